// Result files that a model left incomplete or damaged end the run with the
// model-failure status and a message naming the case, the file and the
// records expected and found; a head in a dry cell, which the model leaves
// out of its observation files, is named and left out of the statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fortio/stop.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::e2e {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// configure() turns these into switches of the model. Sensitivities are on in both later setups,
// so a calibration is a sensitivity run that also iterates.
enum class RunSetup { kObservationsOnly, kSensitivities, kCalibration };

/// One damaged result file and the message it must give.
struct Damage {
  // Serves both as the end of the scratch folder's name and as the name of the gtest case, so it
  // must be unique in the table and hold only letters, digits and underscores.
  const char* title;
  RunSetup setup;
  // The prefix of the files of the case to damage, so that the other cases of the same run stay
  // whole.
  const char* only_case;  // KV_STANDIN_FAIL_CASE
  // A file suffix and the kind of damage, joined by a colon, as in "._os:droplast".
  const char* damage;     // KV_STANDIN_DAMAGE
  const char* heading;    // the case and the file
  // May be just the beginning of the line, because the test looks for it as a substring with no
  // line end after it.
  const char* fault;      // the line naming the fault
  // The records before the bad one count as found: with record 2 garbled, 1 of 4. A surplus record
  // counts too, giving 5 of 4. In the ._su rows the first record is no entry, so a fault in record
  // 2 leaves 0 found and one in record 3 leaves 1.
  int expected, found;
};

// Sets all three switches for whichever setup is given, so the result does not depend on the
// defaults of Model. Only a calibration gets a maxiter above zero.
void configure(Model& model, RunSetup setup) {
  model.sen = setup != RunSetup::kObservationsOnly;
  model.pes = setup == RunSetup::kCalibration;
  model.maxiter = setup == RunSetup::kCalibration ? 3 : 0;
}

class DamagedResults : public ::testing::TestWithParam<Damage> {
 protected:
  // The working folder is changed before the test body runs, because the body writes the model and
  // names model.kvn by relative paths.
  DamagedResults() : scratch_(std::string("damaged_") + GetParam().title) {
    fs::current_path(scratch_.path());
  }
  // This body runs before scratch_ is destroyed, so the process has already left the scratch
  // folder when that member goes.
  ~DamagedResults() override { fs::current_path(fs::temp_directory_path()); }
  Scratch scratch_;
};

TEST_P(DamagedResults, StopTheRunNamingCaseFileAndRecords) {
  const Damage& d = GetParam();
  Model model;
  configure(model, d.setup);
  model.write_all();
  const Outcome out = run_kestraview(
      "model.kvn", {{"KV_STANDIN_DAMAGE", d.damage}, {"KV_STANDIN_FAIL_CASE", d.only_case}});
  EXPECT_EQ(out.status, fortio::kExitModelFailure) << out.console << "\n----\n" << out.listing;
  // The counts are padded to eight places exactly as in the report, so a change of its layout
  // fails here. With such numbers the text takes 54 characters and fits the buffer.
  char counts[80];
  std::snprintf(counts, sizeof counts, " RECORDS EXPECTED: %8d   RECORDS FOUND: %8d\n", d.expected,
                d.found);
  // The line breaks tie the heading to the start of a line and the fault to the line right below
  // it. Finding the two texts apart from each other would not be enough.
  const std::string report =
      std::string("\n INCOMPLETE RESULTS OF THE ") + d.heading + "\n " + d.fault;
  // The listing and the console must both carry the full report, so a user who sees just one of
  // them still learns the file and the counts.
  for (const std::string* text : {&out.listing, &out.console}) {
    EXPECT_TRUE(has(*text, report)) << report << "\n----\n" << *text;
    EXPECT_TRUE(has(*text, counts)) << counts << "\n----\n" << *text;
  }
  EXPECT_TRUE(has(out.console, "KESTRA-VIEW TERMINATED WITH ERRORS")) << out.console;
  EXPECT_FALSE(has(out.listing, "NORMAL TERMINATION"));
}

// The observations-only case holds h1..h4 (heads), the predictions-only case p1 and p2.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedResults,
    ::testing::Values(
        Damage{"empty_r", RunSetup::kSensitivities, "OB_", "._r:empty",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._r",
               "THE FILE ENDS EARLY: OB_run1._os HOLDS 4 RECORDS", 4, 0},
        Damage{"empty_r_type1", RunSetup::kObservationsOnly, "OB_", "._r:empty",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._r",
               "THE FILE ENDS EARLY: OB_run1._os HOLDS 4 RECORDS", 4, 0},
        Damage{"deleted_os", RunSetup::kSensitivities, "PR_", "._os:delete",
               "PREDICTIONS-ONLY CASE IN FILE PR_run1._os", "THE FILE CANNOT BE OPENED", 2, 0},
        Damage{"short_os", RunSetup::kObservationsOnly, "OB_", "._os:droplast",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._os",
               "THE FILE ENDS EARLY: OB_run1._ww HOLDS 4 RECORDS", 4, 3},
        Damage{"cut_w", RunSetup::kSensitivities, "OB_", "._w:cut",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._w",
               "RECORD 4 IS NOT A WHOLE RESULT RECORD: 1.4", 4, 3},
        Damage{"blank_ww", RunSetup::kSensitivities, "OB_", "._ww:blank",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._ww", "RECORD 2 IS BLANK", 4, 1},
        Damage{"commented_w", RunSetup::kObservationsOnly, "PR_", "._w:comment",
               "PREDICTIONS-ONLY CASE IN FILE PR_run1._w",
               "RECORD 2 IS NOT A WHOLE RESULT RECORD: #", 2, 1},
        Damage{"garbled_os", RunSetup::kObservationsOnly, "OB_", "._os:garble",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._os",
               "RECORD 2 IS NOT A WHOLE RESULT RECORD: NOT-A-NUMBER   ???   x  garbled", 4, 1},
        Damage{"extra_os", RunSetup::kObservationsOnly, "OB_", "._os:duplicate",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._os",
               "RECORD 5: MORE RECORDS THAN THE CASE HAS ENTRIES", 4, 5},
        Damage{"short_nm", RunSetup::kSensitivities, "OB_", "._nm:droplast",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._nm",
               "THE FILE ENDS EARLY: OB_run1._os HOLDS 4 RECORDS", 4, 3},
        Damage{"short_su", RunSetup::kSensitivities, "OB_", "._su:droplast",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._su", "THE FILE ENDS EARLY", 4, 3},
        Damage{"cut_su", RunSetup::kSensitivities, "PR_", "._su:cut",
               "PREDICTIONS-ONLY CASE IN FILE PR_run1._su",
               "RECORD 3 IS NOT A WHOLE SENSITIVITY RECORD", 2, 1},
        Damage{"blank_su", RunSetup::kSensitivities, "OB_", "._su:blank",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._su", "RECORD 2 IS BLANK", 4, 0},
        Damage{"commented_su", RunSetup::kSensitivities, "OB_", "._su:comment",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._su",
               "RECORD 2 IS NOT A WHOLE SENSITIVITY RECORD", 4, 0},
        Damage{"renamed_su", RunSetup::kSensitivities, "OB_", "._su:rename",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._su",
               "RECORD 2 IS NOSUCHNAME (PLOT SYMBOL 1), WHICH IS NO ENTRY OF THE CASE (OR IS "
               "LISTED TOO OFTEN)",
               4, 0},
        Damage{"extra_su", RunSetup::kSensitivities, "OB_", "._su:duplicate",
               "OBSERVATIONS-ONLY CASE IN FILE OB_run1._su",
               "MORE RECORDS THAN THE CASE HAS ENTRIES", 4, 5},
        Damage{"short_b", RunSetup::kCalibration, "PE_", "._b:droplast",
               "CALIBRATION CASE IN FILE PE_run1._b",
               "THE FILE ENDS BEFORE THE VALUES OF EVERY PARAMETER", 3, 2}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.title); });

class DryHead : public ::testing::Test {
 protected:
  // gtest sets the current test's info before it builds the fixture, so the name can be read here
  // and gives each test a folder of its own.
  DryHead() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
  }
  ~DryHead() override { fs::current_path(fs::temp_directory_path()); }
  Scratch scratch_;
};

TEST_F(DryHead, IsNamedAndLeftOutOfEveryStatisticWithoutFailingTheRun) {
  // Both setups run in the same scratch folder, so files of the first pass are still there when
  // the second one starts.
  for (const RunSetup setup : {RunSetup::kObservationsOnly, RunSetup::kSensitivities}) {
    SCOPED_TRACE(static_cast<int>(setup));
    Model model;
    configure(model, setup);
    model.write_all();
    // One head from each case: h2 is an observation and p1 a prediction, so the warning is tested
    // for both cases in one run.
    const Outcome out = run_kestraview("model.kvn", {{"KV_STANDIN_DRY", "h2,p1"}});
    EXPECT_EQ(out.status, 0) << out.console << "\n----\n" << out.listing;
    for (const std::string line :
         {" WARNING: NO VALUE FROM THE OBSERVATIONS-ONLY CASE FOR h2 (PLOT SYMBOL "
          "1): A HEAD IN A DRY CELL, LEFT OUT OF "
          "EVERY STATISTIC\n",
          " WARNING: NO VALUE FROM THE PREDICTIONS-ONLY CASE FOR p1 (PLOT SYMBOL "
          "2): A HEAD IN A DRY CELL, LEFT OUT OF "
          "EVERY STATISTIC\n"}) {
      EXPECT_TRUE(has(out.listing, line)) << out.listing;
      EXPECT_TRUE(has(out.console, line)) << out.console;
    }
    // The set summaries list the heads that have values, and only those.
    const std::string obo = read_text("OB_run1._obo"), pro = read_text("PR_run1._pro");
    // The blanks around a name make it match as a whole word, so that " h1 " is not found inside a
    // longer name such as h10.
    EXPECT_TRUE(has(obo, " h1 ") && has(obo, " h3 ")) << obo;
    EXPECT_FALSE(has(obo, " h2 ")) << obo;
    EXPECT_TRUE(has(pro, " p2 ")) << pro;
    EXPECT_FALSE(has(pro, " p1 ")) << pro;
    // The ._spp file and the composite sensitivities are looked at only in the setup that turns
    // sensitivities on.
    if (setup == RunSetup::kSensitivities) {
      EXPECT_FALSE(has(read_text("PR_run1._spp"), " p1 "));
      EXPECT_TRUE(has(out.listing, "COMPOSITE SCALED SENSITIVITIES")) << out.listing;
    }
  }
}

// A missing value is excused for heads alone. A flow such as q1 cannot be in a dry cell, so its
// missing record must fail the run instead of giving a warning.
TEST_F(DryHead, ThatIsNotAHeadIsAnIncompleteFile) {
  Model model;
  configure(model, RunSetup::kObservationsOnly);
  // Adds the flow observations, among them q1, which the dry list below then names.
  model.flows = true;
  model.write_all();
  const Outcome out = run_kestraview("model.kvn", {{"KV_STANDIN_DRY", "q1"}});
  EXPECT_EQ(out.status, fortio::kExitModelFailure) << out.listing;
  EXPECT_TRUE(has(out.listing, "\n THE FILE ENDS EARLY: NO RECORD FOR q1 (PLOT SYMBOL 1)\n"))
      << out.listing;
}

}  // namespace
}  // namespace kestraview::e2e
