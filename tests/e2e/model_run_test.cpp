// Model execution: programs started without a shell, their console output
// kept, the check of a case, the deletion of stale files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/model_run.h"
#include "platform/platform.h"
#include "fortio/fortio.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::driver {
namespace {

using e2e::Scratch;
using platform::ProgramResult;
using platform::run_program;
using platform::delete_file;

TEST(RunProgram, HandsTheArgumentOverUninterpretedAndKeepsTheOutput) {
  Scratch s("runprog");
  testing::set_environment("KV_STANDIN_ECHO", "0");
  // Shell syntax, and the quotes and backslashes that Windows command lines escape.
  for (const std::string tricky : {"a b; rm -rf x $(y) > z '\"", "C:\\my dir\\", "\\\"q\\\\\" %PATH% & ^x |y",
                                   "tc1.nam", ""}) {
    const ProgramResult r = run_program(KV_STANDIN, tricky, s.file("out.txt"));
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_status, 0);
    std::string echoed = e2e::read_text(s.file("out.txt"));
    std::erase(echoed, '\r');  // a Windows program's console lines end in CR LF
    EXPECT_EQ(echoed, tricky + "\n");
  }
  // The environment belongs to the whole process, so the setting is cleared before other tests
  // start the same program.
  testing::set_environment("KV_STANDIN_ECHO", "");
  EXPECT_FALSE(std::filesystem::exists(s.file("z")));
}

// A failed start comes back in the result, with started false and a text in error, so callers must
// look at started before they use exit_status.
TEST(RunProgram, AProgramThatCannotBeStartedIsReported) {
  Scratch s("runprog2");
  const ProgramResult r = run_program(s.file("no-such-program"), "x", s.file("out.txt"));
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
}

// A nonzero status is not a failed start: started stays true and the 3 is handed on unchanged.
TEST(RunProgram, TheExitStatusIsReturned) {
  Scratch s("runprog3");
  testing::set_environment("KV_STANDIN_ECHO", "3");
  const ProgramResult r = run_program(KV_STANDIN, "x", s.file("out.txt"));
  // Cleared before the assertion, because a failing ASSERT_TRUE leaves the test at once and would
  // skip this line.
  testing::set_environment("KV_STANDIN_ECHO", "");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 3);
}

// True means that the file is absent afterwards, not that this call removed it, so the second
// deletion succeeds too. The blank and the semicolon in the name would split it in a shell
// command.
TEST(DeleteFile, RemovesTheFileAndAcceptsOneThatIsGone) {
  Scratch s("delete");
  e2e::write_text(s.file("a b;c"), "x");
  EXPECT_TRUE(delete_file(s.file("a b;c")));
  EXPECT_FALSE(std::filesystem::exists(s.file("a b;c")));
  EXPECT_TRUE(delete_file(s.file("a b;c")));
}

TEST(ConsoleFile, IsTheNameFileWithItsExtensionReplaced) {
  // The rows cover an extension in capitals, blanks around the name, a dot that belongs to a
  // directory and so starts no extension, and a name without an extension, which gets .console
  // appended.
  const struct {
    const char* name;
    const char* console;
  } rows[] = {{"OB_run1.NAM", "OB_run1.console"},
              {"  PR_run1.nam  ", "PR_run1.console"},
              {"dir.x/PE_run1", "dir.x/PE_run1.console"},
              {"OB_run1", "OB_run1.console"}};
  for (const auto& r : rows) EXPECT_EQ(console_file_name(r.name), r.console) << r.name;
}

TEST(ModelProgram, TheEnvironmentNamesTheProgramElseThePredictionInputFile) {
  RunContext ctx;
  ctx.MF2KCOM = "  mf2k   ";
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  EXPECT_EQ(model_program(ctx), "mf2k");
  // A value of blanks counts as unset, so MF2KCOM, trimmed to "mf2k", is used again.
  testing::set_environment("KESTRAVIEW_MODFLOW", "   ");
  EXPECT_EQ(model_program(ctx), "mf2k");
  testing::set_environment("KESTRAVIEW_MODFLOW", "/opt/mf2k/bin/mf2k");
  EXPECT_EQ(model_program(ctx), "/opt/mf2k/bin/mf2k");
  // cmd keeps the quotes of  set KESTRAVIEW_MODFLOW="C:\Program Files\mf2k\mf2k.exe"
  testing::set_environment("KESTRAVIEW_MODFLOW", " \"C:\\Program Files\\mf2k\\mf2k.exe\" ");
  EXPECT_EQ(model_program(ctx), "C:\\Program Files\\mf2k\\mf2k.exe");
  // Single quotes are stripped like double ones, while the blank inside the path stays.
  testing::set_environment("KESTRAVIEW_MODFLOW", "'/opt/my mf2k/mf2k'");
  EXPECT_EQ(model_program(ctx), "/opt/my mf2k/mf2k");
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
}

// Each test works inside its own scratch directory, named after the test, so the relative file
// names below are shared by the test and the code it calls.
class ModelRun : public ::testing::Test {
 protected:
  ModelRun() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    // The directory is changed first because the listing is opened by a relative name.
    std::filesystem::current_path(scratch_.path());
    fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);
  }
  ~ModelRun() override {
    // The tests have already closed this unit through listing(), so closing it again must be
    // harmless.
    fortio::close(kUnitListing);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
  }
  // Closing the unit completes the file before it is read. Call this last, since the code under
  // test can no longer write to the listing afterwards.
  std::string listing() {
    fortio::close(kUnitListing);
    return e2e::read_text(scratch_.file("KESTRAVIEW.OUT"));
  }
  Scratch scratch_;
  RunContext ctx_;
  // Starts at a value that is neither 0 nor 1, so a call that never sets it fails either
  // expectation.
  int ierr_ = -1;
};

// Success needs both signs: the termination line in the console file and the check file, which is
// ._sc for case kind 2.
TEST_F(ModelRun, ACaseThatEndsNormallyAndLeavesItsCheckFileRan) {
  e2e::write_text("OB_run1._sc", "x\n");
  e2e::write_text("OB_run1.console", " Normal termination of MODFLOW-2000\n");
  CHECKRUN(ctx_, ierr_, 2, "OB_run1", "OB_run1.console");
  EXPECT_EQ(ierr_, 0);
  // The name is padded with blanks to 200 characters: 11 for OB_run1._sc plus 189.
  EXPECT_EQ(listing(), "  - CHECKING FOR OB_run1._sc" + std::string(189, ' ') + "\n  - CHECK RUN OKAY\n");
}

// The check file exists here, so the missing termination line alone must set ierr_ to 1.
TEST_F(ModelRun, ACaseWithoutNormalTerminationDidNotRunAndItsLastLinesAreQuoted) {
  e2e::write_text("PE_run1._sc", "x\n");
  std::string output;
  for (int k = 1; k <= 12; ++k) output += " line " + std::to_string(k) + "\n";
  e2e::write_text("PE_run1.console", output);
  CHECKRUN(ctx_, ierr_, 3, "PE_run1", "PE_run1.console");
  EXPECT_EQ(ierr_, 1);
  std::string want = "  - CHECKING FOR PE_run1._sc" + std::string(189, ' ') +
                     "\n\n MODFLOW DID NOT REPORT \"Normal termination of MODFLOW-2000\" - THE CASE DID NOT RUN"
                     " TO ITS END\n\n\n ERROR READING MODFLOW UNDERSCORE FILES - CHECK TO CONFIRM MODFLOW EXECUTED"
                     " CORRECLTY\n LAST LINES OF THE MODFLOW OUTPUT IN PE_run1.console:\n";
  // Of the 12 lines written only the last ten are quoted, 3 to 12, each indented by three more
  // blanks.
  for (int k = 3; k <= 12; ++k) want += "    line " + std::to_string(k) + "\n";
  EXPECT_EQ(listing(), want);
}

// The reverse case: the console reports a normal end, yet the absent check file, ._os for kind 1,
// still fails the run.
TEST_F(ModelRun, AMissingCheckFileFailsTheCase) {
  e2e::write_text("OB_run1.console", " Normal termination of MODFLOW-2000\n");
  CHECKRUN(ctx_, ierr_, 1, "OB_run1", "OB_run1.console");
  EXPECT_EQ(ierr_, 1);
  const std::string text = listing();
  EXPECT_NE(text.find("  - CHECKING FOR OB_run1._os"), std::string::npos);
  EXPECT_NE(text.find("\n\n\n ERROR READING MODFLOW UNDERSCORE FILES - CHECK TO CONFIRM MODFLOW EXECUTED CORRECLTY\n"),
            std::string::npos);
}

TEST_F(ModelRun, StaleFilesAreDeletedAndListedOnlyWhenTheyExist) {
  e2e::write_text("OB_run1._os", "x\n");
  // The trailing blanks are trimmed before the file is looked up and listed. The ._ww file does
  // not exist, and the exact comparison below shows that it adds no line.
  UDELOLD(ctx_, "OB_run1._os  ");
  UDELOLD(ctx_, "OB_run1._ww");
  EXPECT_FALSE(std::filesystem::exists("OB_run1._os"));
  EXPECT_EQ(listing(), "   DELETING - OB_run1._os\n");
}

TEST_F(ModelRun, RunsTheStandInOnACaseAndChecksIt) {
  e2e::Model model;
  model.write_all();
  testing::set_environment("KESTRAVIEW_MODFLOW", KV_STANDIN);
  // The name file is copied under the case's name because the console file takes its name from it,
  // here OB_case.console.
  e2e::write_text("OB_case.nam", e2e::read_text("model.nam"));
  // The environment variable wins over this value, which then appears in the listing only as the
  // command that was replaced.
  ctx_.MF2KCOM = "mf2k";
  URUNMF2K(ctx_, "OB_case.nam", 2, " OBSERVATIONS-ONLY CASE", ierr_, "run1");
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  EXPECT_EQ(ierr_, 0);
  const std::string text = listing();
  EXPECT_NE(text.find("\n RUNNING OBSERVATIONS-ONLY CASE                  OB_case.nam\n"
                      " MODFLOW PROGRAM NAMED BY THE ENVIRONMENT VARIABLE KESTRAVIEW_MODFLOW IN PLACE OF mf2k\n"
                      " (COMMAND = " +
                      std::string(KV_STANDIN) + " OB_case.nam > OB_case.console)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  - COMPLETED OBSERVATIONS-ONLY CASE             OB_case.nam\n"), std::string::npos) << text;
  EXPECT_NE(e2e::read_text("OB_case.console").find("Normal termination of MODFLOW-2000"), std::string::npos);
}

}  // namespace
}  // namespace kestraview::driver

namespace kestraview::driver {
namespace {

// On a terminal a running case reports its time every 5 seconds in its first
// minute and every minute after, so an hour-long calibration writes 70 lines.
TEST(ModelRunProgress, ReportsEveryFiveSecondsThenEveryMinute) {
  // The next report is the first multiple strictly after the elapsed time, so 5.0 gives 10.0 and
  // not 5.0 again. From 60 the step is a minute counted from the start of the run: 61.0 gives
  // 120.0, not 121.0.
  const std::pair<double, double> cases[] = {{0.0, 5.0},   {1.0, 5.0},    {5.0, 10.0},  {9.99, 10.0},
                                             {50.2, 55.0}, {55.0, 60.0},  {60.0, 120.0}, {61.0, 120.0},
                                             {3599.0, 3600.0}};
  for (const auto& [elapsed, next] : cases) EXPECT_DOUBLE_EQ(next_progress_report(elapsed), next) << elapsed;
}

}  // namespace
}  // namespace kestraview::driver
