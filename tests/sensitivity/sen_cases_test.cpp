// Blocks 100 to 300 on the fixtures tc1 and tc3, one run per run type: the
// input files of every run case are written before any model runs. No model
// program exists here, so each run then ends in block 500 with its error exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "sen_fixture.h"

namespace kestraview::sensitivity {
namespace {

using testing::SenFixture;
namespace fs = std::filesystem;

// Describes one run. The defaults give run type 3 on tc1, and a test changes only what it needs.
struct Model {
  std::string base = "tc1";  // tc1: heads and river flows; tc3: heads
  // Decide whether the name file cites the SEN and PES files, and with that the run type at the
  // start: neither gives 1, SEN alone 2, both 3. The files are copied to data/ either way.
  bool sen = true, pes = true;
  // An empty text keeps the fixture as it is.
  std::string sen_text, pes_text, hob_text;  // replacements of the fixtures
  // The plot symbol at the end of an observation line puts it into a set: 1 is calibration, 2 is
  // prediction.
  std::string sets = "2\nHEADS CALIBRATION PLOT-SYMBOL = 1\nFLOWS PREDICTION PLOT-SYMBOL = 2\n";
};

class RunCases : public SenFixture {
 protected:
  /// Writes the model into data/ and the program's own files into run/, and runs
  /// the program from run/. Returns the exit status.
  int run_model(const Model& m) {
    // Units still connected from an earlier run in the same process must not carry over into this
    // one.
    fortio::close_all_units();
    fs::create_directories("data");
    fs::create_directories("run");
    const std::string b = m.base;
    const bool tc1 = (b == "tc1");
    const std::string hob = tc1 ? "tc1.ohd" : "tc3.hob";
    // copy_file throws when the target exists, so data/ must not hold these files yet; a test with
    // several runs has to remove it in between.
    for (const std::string& f : {b + ".obs", b + ".dis", hob, b + ".sen", b + ".pes"})
      fs::copy_file(fs::path(KV_TEST_DATA) / "sensitivity" / f, "data/" + f);
    if (tc1) fs::copy_file(fs::path(KV_TEST_DATA) / "sensitivity" / "tc1.orv", "data/tc1.orv");
    // Replacement texts are written after the copies, so that they overwrite them.
    if (!m.sen_text.empty()) write_file("data/" + b + ".sen", m.sen_text);
    if (!m.pes_text.empty()) write_file("data/" + b + ".pes", m.pes_text);
    if (!m.hob_text.empty()) write_file("data/" + hob, m.hob_text);
    write_file("data/" + b + ".bas", "# not read\n");
    // The program runs from run/, so input paths go through ../data/ while the model's own output
    // files land in run/. The units 24 and 25 given to SEN and PES below come back in the case
    // name files that the tests inspect.
    std::string nam = "global 11 " + b + ".glo\nlist 12 " + b + ".lst\nobs 21 ../data/" + b +
                      ".obs\nhob 22 ../data/" + hob + "\n";
    if (tc1) nam += "rvob 23 ../data/tc1.orv\n";
    if (m.sen) nam += "sen 24 ../data/" + b + ".sen\n";
    if (m.pes) nam += "pes 25 ../data/" + b + ".pes\n";
    nam += "dis 31 ../data/" + b + ".dis\nbas6 41 ../data/" + b + ".bas\n";
    write_file("run/" + b + ".nam", nam);
    write_file("run/kv.nam", "PRD 60 kv.prd\nSETS 61 kv.sets\n");
    // The command names a program that does not exist, which is why even a run with good input
    // ends with a nonzero status.
    write_file("run/kv.prd", "START MF2K_DATA\nMODFLOW_NAME_FILE " + b +
                                 ".nam\nMODFLOW_COMMAND no-such-modflow-program\nEND MF2K_DATA\n");
    write_file("run/kv.sets", m.sets);
    fs::current_path("run");
    RunContext run;
    const int status = driver::run(run, {"kv.nam"});
    // The context is local to this call, so the run type is kept in the fixture for the test to
    // check.
    runtype = run.RUNTYPE;
    // records, run_listing and the existence checks use paths from the directory above run/, so
    // the working directory has to be restored first.
    fs::current_path("..");
    return status;
  }
  // Compares whole lines, so trailing blanks must be gone already, as they are after records and
  // run_listing.
  static bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  /// Records of a case name file, trailing blanks removed.
  std::vector<std::string> records(const std::string& name) {
    auto lines = read_lines("run/" + name);
    for (auto& l : lines) l = rtrim(l);
    return lines;
  }
  std::vector<std::string> run_listing() {
    auto lines = read_lines("run/KESTRAVIEW.OUT");
    for (auto& l : lines) l = rtrim(l);
    return lines;
  }
  // Run type at the end of the last run_model, after ISENALL may have lowered it.
  int runtype = 0;
};

TEST_F(RunCases, RunType1WritesTheObservationAndPredictionCases) {
  Model m;
  m.sen = m.pes = false;
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 1);
  EXPECT_TRUE(fs::exists("run/OB_tc1.NAM"));
  EXPECT_TRUE(fs::exists("run/PR_tc1.NAM"));
  EXPECT_FALSE(fs::exists("run/PE_tc1.NAM"));
  // The observation files of the cases are written beside the user's file in data/, while the name
  // files go to run/.
  EXPECT_TRUE(fs::exists("data/OB_tc1.obs"));
  EXPECT_TRUE(fs::exists("data/PR_tc1.obs"));
}

TEST_F(RunCases, RunType2CitesTheUsersSenFile) {
  Model m;
  m.pes = false;
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 2);
  for (const char* name : {"OB_tc1.NAM", "PR_tc1.NAM"}) {
    const auto lines = records(name);
    EXPECT_TRUE(has_line(lines, "SEN  24 ../data/tc1.sen")) << name;
    for (const auto& l : lines) EXPECT_NE(l.substr(0, 3), "PES") << name;
  }
  EXPECT_FALSE(fs::exists("run/PE_tc1.NAM"));
}

TEST_F(RunCases, RunType3CalibrationWritesTheCopyAndThreeCases) {
  Model m;
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 3);
  // The PE_ copy of the PES file is the one with MAX-ITER set to 0. The calibration case itself
  // must cite the user's own file, checked below, since it is the one that has to iterate.
  EXPECT_TRUE(fs::exists("data/PE_tc1.pes"));
  const auto pe = records("PE_tc1.NAM");
  EXPECT_TRUE(has_line(pe, "SEN  24 ../data/tc1.sen"));
  EXPECT_TRUE(has_line(pe, "PES  25 ../data/tc1.pes"));
  EXPECT_TRUE(
      has_line(run_listing(), "   \"MAX-ITER=0\" PES FILE ../data/PE_tc1.pes WRITTEN - OK"));
  // The other two cases cite the SEN file with the calibrated values, which the
  // calibration that could not run never gave: their name files go.
  for (const char* name : {"OB_tc1.NAM", "PR_tc1.NAM"}) {
    EXPECT_FALSE(fs::exists(std::string("run/") + name)) << name;
    EXPECT_TRUE(has_line(run_listing(), std::string(" DELETING ") + name +
                                            ": IT CITES ../data/PE_tc1.sen, WHICH THIS RUN HAS NOT WRITTEN"));
  }
}

TEST_F(RunCases, RunType3WithoutCalibrationCitesTheUsersPesFileForObservations) {
  // tc3 with MAX-ITER 0; its last three heads become predictions.
  Model m;
  m.base = "tc3";
  std::string pes = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc3.pes");
  // Both texts are 10 characters wide, so the columns of the line do not shift. If the fixture
  // lacked the text, find would give npos and replace would throw.
  pes.replace(pes.find("   15  2.0"), 10, "    0  2.0");
  m.pes_text = pes;
  std::string hob = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc3.hob");
  for (const char* name : {"head-30 ", "head-31 ", "head-32 "}) {
    // The blank at the end of the name makes the match whole. From the end of that line the search
    // goes back over blanks and carriage returns to the last character, the plot symbol, which
    // becomes 2.
    const std::size_t at = hob.find(name);
    const std::size_t end = hob.find('\n', at);
    hob[hob.find_last_not_of(" \r", end - 1)] = '2';
  }
  m.hob_text = hob;
  m.sets = "2\nHEADS CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PLOT-SYMBOL = 2\n";
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 3);
  // With MAX-ITER 0 there is nothing to calibrate: no PE_ copy and no PE_ case are needed, and the
  // observation case can cite the user's PES file directly.
  EXPECT_FALSE(fs::exists("data/PE_tc3.pes"));
  EXPECT_FALSE(fs::exists("run/PE_tc3.NAM"));
  const auto ob = records("OB_tc3.NAM");
  EXPECT_TRUE(has_line(ob, "SEN  24 ../data/tc3.sen"));
  EXPECT_TRUE(has_line(ob, "PES  25 ../data/tc3.pes"));
  // The prior equations go with the observation case alone; the prediction case has no PES line.
  for (const auto& l : records("PR_tc3.NAM")) EXPECT_NE(l.substr(0, 3), "PES");
  const auto listing = run_listing();
  EXPECT_TRUE(has_line(listing, "   EQUATIONS OF PRIOR INFORMATION ON PARAMETERS"));
  EXPECT_TRUE(has_line(listing, "   PES FILE ../data/tc3.pes READ - OK"));
}

TEST_F(RunCases, IsenallAboveZeroRunsWithoutEstimation) {
  Model m;
  std::string sen = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc1.sen");
  // The first 10 columns hold NPLIST and ISENALL in fields of 5: 9 parameters stay, and ISENALL
  // becomes 1.
  sen.replace(0, 10, "    9    1");
  m.sen_text = sen;
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 2);
  EXPECT_FALSE(fs::exists("data/PE_tc1.pes"));
  EXPECT_FALSE(fs::exists("run/PE_tc1.NAM"));
  const auto listing = run_listing();
  EXPECT_TRUE(has_line(listing, "   RUNTYPE = 2 - PARAMETERS ARE NOT ESTIMATED WHEN ISENALL > 0;"));
  // The run type falls to 2 before the PES file would be opened for MAX-ITER, so this line must be
  // absent.
  EXPECT_FALSE(has_line(listing, " READING PES FILE ../data/tc1.pes FOR MAX-ITER"));
}

TEST_F(RunCases, IsenallBelowZeroRunsObservationsOnly) {
  Model m;
  std::string sen = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc1.sen");
  // Same two fields as NPLIST 9 and ISENALL -1, which lowers the run type from 3 to 1.
  sen.replace(0, 10, "    9   -1");
  m.sen_text = sen;
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 1);
  for (const char* name : {"OB_tc1.NAM", "PR_tc1.NAM"})
    for (const auto& l : records(name)) EXPECT_NE(l.substr(0, 3), "PES") << name;
  EXPECT_TRUE(has_line(run_listing(), "   RUNTYPE = 1 - OBSERVATIONS FOR CURRENT PARAMETER SET"));
}

TEST_F(RunCases, TooFewObservationsForTheParametersStopBeforeAnyModelRuns) {
  // Two checks follow each other. With 3 heads, 3 + 6 = 9 is below 12 and the first one stops the
  // run. With 8 heads, 8 + 6 = 14 passes it, and the second stops the run because 8 alone does not
  // exceed 12.
  struct Case {
    const char* what;
    int calibration_heads;
    std::vector<std::string> message;
  } cases[] = {
      // 3 + 6 prior equations < 12 parameters
      {"observations and prior information",
       3,
       {" NOBS+NPRIOR:   9  NPE:  12  RUNTYP   3",
        " NOBS+NPRIOR < NPE - PES CANNOT BE RUN FOR CALIBRATION"}},
      // 8 + 6 >= 12, but MODFLOW-2000 counts the observations alone
      {"observations alone",
       8,
       {" NOBS:      8  NPE:     12  RUNTYPE:  3",
        " NOBS MUST BE GREATER THAN NPE (PRIOR INFORMATION NOT COUNTED) - PES CANNOT BE RUN - "
        "STOPPING"}},
  };
  for (const auto& c : cases) {
    // Each case starts from the test directory without data/ and run/, so that the fixtures can be
    // copied again.
    fs::current_path(dir_);
    fs::remove_all("data");
    fs::remove_all("run");
    Model m;
    m.base = "tc3";
    std::string hob = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc3.hob");
    // Heads after the first calibration_heads move to the prediction set. The blank after the
    // number keeps head-3 from matching head-30.
    for (int k = c.calibration_heads + 1; k <= 32; ++k) {
      const std::size_t at = hob.find("head-" + std::to_string(k) + " ");
      const std::size_t end = hob.find('\n', at);
      hob[hob.find_last_not_of(" \r", end - 1)] = '2';
    }
    m.hob_text = hob;
    m.sets = "2\nHEADS CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PLOT-SYMBOL = 2\n";
    EXPECT_NE(run_model(m), 0) << c.what;
    const auto listing = run_listing();
    const auto at = std::find(listing.begin(), listing.end(), c.message[0]);
    // Must be an ASSERT, because the next line reads the record after the one found.
    ASSERT_NE(at, listing.end()) << c.what;
    EXPECT_EQ(*(at + 1), c.message[1]) << c.what;
    // The heading of the model runs is absent, which shows that the stop came before them.
    EXPECT_FALSE(has_line(listing,
                          " ======================    RUN MODFLOW SIMULATIONS    "
                          "======================"))
        << c.what;
  }
}

// With a negative MAX-ITER no case name file cites the PES file, so no model run
// would write rows for the prior-information equations the statistics expect.
TEST_F(RunCases, PriorInformationWithANegativeMaxIterStopsBeforeAnyModelRuns) {
  Model m;
  m.base = "tc3";
  std::string pes = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc3.pes");
  // Sets MAX-ITER to -1 in the same 10 columns, leaving the rest of the line in place.
  pes.replace(pes.find("   15  2.0"), 10, "   -1  2.0");
  m.pes_text = pes;
  std::string hob = read_file(std::string(KV_TEST_DATA) + "/sensitivity/tc3.hob");
  const std::size_t at = hob.find("head-32 ");
  const std::size_t end = hob.find('\n', at);
  // Only head-32 becomes a prediction. The other 31 heads outnumber the 12 parameters, so the
  // count of observations cannot be what stops this run.
  hob[hob.find_last_not_of(" \r", end - 1)] = '2';
  m.hob_text = hob;
  m.sets = "2\nHEADS CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PLOT-SYMBOL = 2\n";
  EXPECT_NE(run_model(m), 0);
  EXPECT_EQ(runtype, 3);
  const auto listing = run_listing();
  // The 6 equations of tc3 are still counted here, and a positive MPR together with a negative
  // MAX-ITER is what stops the run.
  const auto line = std::find(listing.begin(), listing.end(), " MAX-ITER:     -1  MPR:      6  RUNTYPE:  3");
  ASSERT_NE(line, listing.end());
  EXPECT_EQ(*(line + 1), " NO RUN CASE CITES THE PES FILE WHEN MAX-ITER < 0, SO ITS PRIOR INFORMATION");
  EXPECT_EQ(*(line + 2), " WOULD HAVE NO RESULTS - STOPPING");
  EXPECT_FALSE(fs::exists("run/OB_tc3.NAM"));
  EXPECT_FALSE(has_line(listing, " ======================    RUN MODFLOW SIMULATIONS    ======================"));
}

}  // namespace
}  // namespace kestraview::sensitivity
