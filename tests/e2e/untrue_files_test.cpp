// Whole jobs with the stand-in where a file could say something untrue: an
// output name that is a link to an input (inside the folder or outside it),
// report files that cannot be written, a report of an earlier run beside a
// rerun that fails, and a stale file that cannot be deleted. Each ends with
// its exit status and cause on the console, with no input changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_model.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UntrueFiles : public ::testing::Test {
 protected:
  UntrueFiles() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
    model_.pes = false;
    model_.write_all();
  }
  ~UntrueFiles() override { fs::current_path(fs::temp_directory_path()); }
  Scratch scratch_;
  Model model_;
};

// Every output the run writes replaces a link of its name, never the file
// the link points to: the report, the summary, the listing, a case's console
// output, a split package and a result table.
TEST_F(UntrueFiles, NoOutputIsWrittenThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#else
  const std::string hob = read_text("model.hob");
  fs::create_directories("outside");
  write_text("outside/far.txt", "far away\n");
  // (A file of the cases whose link leads to an input of the model is refused
  // as one that would replace it.)
  for (const char* name : {"KESTRAVIEW.html", "KESTRAVIEW.OUT"}) fs::create_symlink("model.hob", name);
  for (const char* name : {"KESTRAVIEW.json", "PR_run1._spp", "OB_model.hob", "OB_run1.console"}) {
    fs::create_symlink(fs::absolute("outside/far.txt"), name);
  }
  const Outcome out = run_kestraview("model.kvn");
  EXPECT_EQ(out.status, 0) << out.console;
  EXPECT_EQ(read_text("model.hob"), hob);
  EXPECT_EQ(read_text("outside/far.txt"), "far away\n");
  for (const char* name : {"KESTRAVIEW.html", "KESTRAVIEW.OUT", "OB_run1.console", "OB_model.hob", "KESTRAVIEW.json",
                           "PR_run1._spp"}) {
    EXPECT_FALSE(fs::is_symlink(name)) << name;
    EXPECT_TRUE(fs::is_regular_file(name)) << name;
  }
  EXPECT_TRUE(has(read_text("KESTRAVIEW.json"), "\"exit_status\":0")) << read_text("KESTRAVIEW.json");
#endif
}

// A report file that cannot be written fails the run (exit 1), named with
// the reason, and the other report file, which would give exit status 0, goes too.
TEST_F(UntrueFiles, AReportFileThatCannotBeWrittenFailsTheRun) {
  for (const char* name : {"KESTRAVIEW.html", "KESTRAVIEW.json"}) {
    SCOPED_TRACE(name);
    fs::remove_all(name);
    const Outcome good = run_kestraview("model.kvn");
    ASSERT_EQ(good.status, 0) << good.console;
    fs::remove(name);
    fs::create_directories(fs::path(name) / "inside");  // a folder of that name, never deleted
    const Outcome out = run_kestraview("model.kvn");
    EXPECT_EQ(out.status, 1) << out.console;
    EXPECT_TRUE(has(out.console, std::string(" ERROR DELETING FILE ") + name)) << out.console;
    EXPECT_FALSE(has(out.console, "NORMAL TERMINATION")) << out.console;
    const char* other = std::string(name) == "KESTRAVIEW.html" ? "KESTRAVIEW.json" : "KESTRAVIEW.html";
    EXPECT_FALSE(fs::exists(other)) << "the earlier run's report is gone";
    fs::remove_all(name);
  }
}

// A rerun that fails before it writes anything leaves no report of the run
// before it: the listing it could not open is all there is to see.
TEST_F(UntrueFiles, AFailedRerunLeavesNoEarlierReport) {
  const Outcome good = run_kestraview("model.kvn");
  ASSERT_EQ(good.status, 0) << good.console;
  ASSERT_TRUE(fs::exists("KESTRAVIEW.json"));
  fs::remove("KESTRAVIEW.OUT");
  fs::create_directories("KESTRAVIEW.OUT/inside");
  const Outcome out = run_kestraview("model.kvn");
  EXPECT_EQ(out.status, 1) << out.console;
  EXPECT_TRUE(has(out.console, " ERROR OPENING KESTRA-VIEW OUTPUT FILE KESTRAVIEW.OUT - ")) << out.console;
  EXPECT_FALSE(fs::exists("KESTRAVIEW.json"));
  EXPECT_FALSE(fs::exists("KESTRAVIEW.html"));
}

// A stale result that cannot be deleted stops the run before the model runs:
// no old result is read as this run's.
// A table of an earlier run that this run does not write again is gone: a
// rerun with no sensitivities (run type 1) leaves no correlation of the run before.
TEST_F(UntrueFiles, ARerunLeavesNoTableOfTheRunBefore) {
  const Outcome first = run_kestraview("model.kvn");
  ASSERT_EQ(first.status, 0) << first.console;
  const char* tables[] = {"OB_run1_calibration_correlation.csv", "OB_run1_correlation.csv", "OB_run1_css.csv"};
  for (const char* t : tables) ASSERT_TRUE(fs::exists(t)) << t;
  model_.sen = false;
  model_.files.clear();  // written again from the settings
  model_.write_all();
  const Outcome rerun = run_kestraview("model.kvn");
  ASSERT_EQ(rerun.status, 0) << rerun.console;
  for (const char* t : tables) EXPECT_FALSE(fs::exists(t)) << t;
}

TEST_F(UntrueFiles, AStaleResultThatCannotBeDeletedStopsTheRun) {
  fs::create_directories("OB_run1._os/inside");
  const Outcome out = run_kestraview("model.kvn");
  EXPECT_EQ(out.status, 1) << out.console;
  EXPECT_TRUE(has(out.console, " ERROR DELETING FILE OB_run1._os - ")) << out.console;
  EXPECT_TRUE(has(out.listing, " ERROR DELETING FILE OB_run1._os - ")) << out.listing;
  EXPECT_FALSE(has(out.listing, "RUNNING")) << "no model ran";
}

// The case's console file that cannot be made is the folder's fault (exit
// 1), named; the model is not blamed.
TEST_F(UntrueFiles, AConsoleFileThatCannotBeMadeIsNamed) {
  fs::create_directories("OB_run1.console/inside");
  const Outcome out = run_kestraview("model.kvn");
  EXPECT_EQ(out.status, 1) << out.console;
  EXPECT_TRUE(has(out.console, " ERROR DELETING FILE OB_run1.console - ")) << out.console;
  EXPECT_FALSE(has(out.console, "MODFLOW COULD NOT BE STARTED")) << out.console;
}

// A reader that stops the run itself (a number too large for an integer)
// still names the cause on the console, not only in the listing.
TEST_F(UntrueFiles, AReadersOwnStopNamesItsCauseOnTheConsole) {
  std::string hob = read_text("model.hob");
  hob.replace(hob.find("    6    0    0"), 15, "2147483648    0    0");
  write_text("model.hob", hob);
  const Outcome out = run_kestraview("model.kvn");
  EXPECT_EQ(out.status, 1) << out.console;
  EXPECT_TRUE(has(out.console, " : ERROR CONVERTING \"2147483648\" TO AN INTEGER IN LINE:")) << out.console;
}

// A calibration whose "._b" lost its last block would hand an earlier
// iteration's values on as calibrated: the second record of the estimation
// ("._pa") disagrees, and the calibration case fails (exit 3) before the
// other cases run.
TEST_F(UntrueFiles, ACalibrationCutAtTheEndOfABlockFailsItsCase) {
  model_.pes = true;
  model_.maxiter = 2;
  model_.files.clear();
  model_.write_all();
  const Outcome out = run_kestraview("model.kvn", {{"KV_STANDIN_DAMAGE", "._b:lastblock"}, {"KV_STANDIN_FAIL_CASE", "PE_"}});
  EXPECT_EQ(out.status, 3) << out.console;
  EXPECT_TRUE(has(out.console, " INCOMPLETE RESULTS OF THE CALIBRATION CASE IN FILE PE_run1._pa")) << out.console;
  EXPECT_FALSE(has(out.listing, "RUNNING OBSERVATIONS-ONLY CASE")) << out.listing;
}

// A UTF-8 byte-order mark at the start of an input file ("UTF-8 with BOM",
// as Notepad saves it) is skipped by every reader: the run's results are
// those of the file without it.
TEST(ByteOrderMark, IsSkippedOnEveryInputKind) {
  const std::string bom = "\xEF\xBB\xBF";
  Scratch plain_scratch("bom_plain");
  fs::current_path(plain_scratch.path());
  Model plain;
  plain.maxiter = 2;
  plain.flows = true;
  plain.adv = true;
  plain.prior = true;
  plain.write_all();
  const Outcome reference = run_kestraview("model.kvn");
  ASSERT_EQ(reference.status, 0) << reference.console;
  const std::string spp = read_text("PR_run1._spp");
  const struct {
    const char* input;
    bool model_reads_it;  // the model reads the file itself too (the stand-in, as MODFLOW-2000, stops on the mark)
  } rows[] = {{"model.kvn", false}, {"model.prd", false},  {"model.sets", false}, {"model.nam", false},
              {"model.obs", false}, {"model.hob", false},  {"model.rvob", false}, {"model.adv", false},
              {"model.pes", true},  {"model.dis", true},   {"model.sen", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    Scratch scratch(std::string("bom_") + row.input);
    fs::current_path(scratch.path());
    Model model = plain;
    model.write_all();
    write_text(row.input, bom + model.files.at(row.input));
    const Outcome out = run_kestraview("model.kvn");
    if (row.model_reads_it) {
      // KESTRAVIEW read it and ran the models; the stop is the model's own.
      EXPECT_TRUE(has(out.listing, " RUNNING ")) << out.listing;
      continue;
    }
    EXPECT_EQ(out.status, 0) << out.console;
    EXPECT_EQ(read_text("PR_run1._spp"), spp);
  }
  fs::current_path(fs::temp_directory_path());
}

}  // namespace
}  // namespace kestraview::e2e
