// Whole jobs on the MODFLOW-2000 test models tc1 and tc3, run as a user runs
// them: the model's files in data/, the name files in run/, kestraview started
// in run/ with the MODFLOW-2000 stand-in. tc1 (multi-time heads with ITT 2,
// river flows with NQCL -18) has heads and a river flow as predictions and as
// omitted entries (tests/data/integration/tc1m.ohd, tc1m.orv, tc1.sets); tc3
// (single-time heads, prior information, DATA lines) has four heads as
// predictions and three omitted (tc3m.hob, tc3.sets), and prefixes of its own.
#include "tests/support/shell.h"
#include "tests/test_temp.h"
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestraview::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

int count_lines_starting(const std::string& text, const std::string& start) {
  int n = 0;
  for (const std::string& l : lines_of(text))
    if (l.rfind(start, 0) == 0) ++n;
  return n;
}

const fs::path kData = fs::path(KV_TEST_DATA);

/// Files of the model other than those the system reads: present, never read.
const char* const kPlaceholders[] = {"bas", "lpf", "wel", "pcg", "oc", "rch", "riv", "zon", "mlt"};

/// A scratch copy of one test model laid out as MODFLOW-2000's own test runs are.
class ModelRun : public ::testing::Test {
 protected:
  ModelRun()
      : root_(::kestraview::testing::test_temp_directory() /
              ("kv_integ_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
  }
  ~ModelRun() override {
    if (std::getenv("KV_KEEP_SCRATCH") == nullptr) fs::remove_all(root_);
  }

  void data(const std::string& name, const std::string& text) {
    write_file(root_ / "data" / name, text);
  }
  void run_file(const std::string& name, const std::string& text) {
    write_file(root_ / "run" / name, text);
  }
  std::string data(const std::string& name) const { return read_file(root_ / "data" / name); }
  std::string run_file(const std::string& name) const { return read_file(root_ / "run" / name); }
  bool run_exists(const std::string& name) const { return fs::exists(root_ / "run" / name); }

  /// tc1 with or without its SEN and PES files (MAX-ITER 10, no prior information).
  void tc1(bool sen, bool pes) {
    for (const char* f : {"tc1.obs", "tc1.dis", "tc1.sen"})
      data(f, read_file(kData / "sensitivity" / f));
    data("tc1m.ohd", read_file(kData / "integration" / "tc1m.ohd"));
    data("tc1m.orv", read_file(kData / "integration" / "tc1m.orv"));
    for (const char* ext : kPlaceholders) data(std::string("tc1.") + ext, "placeholder\n");
    std::string nam = "# tc1\nglobal 11 tc1.glo\nlist 12 tc1.lst\nobs 21 ../data/tc1.obs\n";
    if (sen) nam += "sen 24 ../data/tc1.sen\n";
    if (pes) {
      data("tc1.pes", read_file(kData / "sensitivity" / "tc1.pes"));
      nam += "pes 25 ../data/tc1.pes\n";
    }
    nam +=
        "dis 31 ../data/tc1.dis\nzone 32 ../data/tc1.zon\nmult 33 ../data/tc1.mlt\nbas6 41 "
        "../data/tc1.bas\n"
        "lpf 42 ../data/tc1.lpf\nwel 43 ../data/tc1.wel\npcg 44 ../data/tc1.pcg\noc 45 "
        "../data/tc1.oc\n"
        "riv 47 ../data/tc1.riv\nrch 48 ../data/tc1.rch\n";
    run_file("tc1.nam", nam);
    run_file("tc1.prd",
             "START MF2K_DATA\nMODFLOW_NAME_FILE tc1.nam\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n");
    run_file("tc1.sets", read_file(kData / "integration" / "tc1.sets"));
    run_file(
        "tc1.kvn",
        "PRD 81 tc1.prd\nSETS 82 tc1.sets\nHOB 83 ../data/tc1m.ohd\nRVOB 84 ../data/tc1m.orv\n");
    name_file_ = "tc1.kvn";
  }

  /// tc3 with prior information, its PES file's MAX-ITER set to `maxiter` (-1: no PES file).
  void tc3(int maxiter) {
    for (const char* f : {"tc3.obs", "tc3.dis", "tc3.sen"})
      data(f, read_file(kData / "sensitivity" / f));
    data("tc3m.hob", read_file(kData / "integration" / "tc3m.hob"));
    for (const char* ext : kPlaceholders) data(std::string("tc3.") + ext, "placeholder\n");
    for (const char* ext : {"chd", "bnd", "shd"}) data(std::string("tc3.") + ext, "placeholder\n");
    std::string nam =
        "# tc3\nglobal 11 tc3.glo\nlist 12 tc3.lst\nobs 21 ../data/tc3.obs\nsen 23 "
        "../data/tc3.sen\n";
    if (maxiter >= 0) {
      std::string pes = read_file(kData / "sensitivity" / "tc3.pes");
      pes.replace(
          pes.find("   15  2.0"), 5,
          "   " + std::to_string(maxiter) + std::string(2 - std::to_string(maxiter).size(), ' '));
      data("tc3.pes", pes);
      nam += "pes 24 ../data/tc3.pes\n";
    }
    nam +=
        "dis 31 ../data/tc3.dis\nmult 32 ../data/tc3.mlt\nzone 33 ../data/tc3.zon\nbas6 41 "
        "../data/tc3.bas\n"
        "lpf 42 ../data/tc3.lpf\nwel 43 ../data/tc3.wel\npcg 44 ../data/tc3.pcg\ndata 45 "
        "../data/tc3.bnd\n"
        "oc 46 ../data/tc3.oc\ndata 47 ../data/tc3.shd\nriv 48 ../data/tc3.riv\nchd 49 "
        "../data/tc3.chd\n"
        "rch 50 ../data/tc3.rch\n";
    run_file("tc3.nam", nam);
    run_file(
        "tc3.prd",
        "# prefixes of this job\nSTART MF2K_DATA\nMODFLOW_NAME_FILE tc3.nam\nMODFLOW_COMMAND mf2k\n"
        "END MF2K_DATA\nSTART FILENAMES\nOBSERVATION_RUN_FILENAME_BASE OBSERVED\n"
        "PREDICTION_RUN_FILENAME_BASE PRE\nPARAMETER_ESTIMATION_FILENAME_BASE CAL_\nEND "
        "FILENAMES\n");
    run_file("tc3.sets", read_file(kData / "integration" / "tc3.sets"));
    run_file("tc3.kvn", "# tc3\nPRD 81 tc3.prd\nSETS 82 tc3.sets\nhob 85 ../data/tc3m.hob\n");
    name_file_ = "tc3.kvn";
  }

  /// Runs kestraview in run/ and keeps what the user sees.
  void run() {
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) inputs_.emplace_back(entry.path(), read_file(entry.path()));
    run_file("keyboard.txt", "");
    testing::set_environment("KESTRAVIEW_MODFLOW", KV_STANDIN_EXE);
    status_ = testing::run_in_shell({(root_ / "run").string(), KV_KESTRAVIEW_EXE, name_file_, "keyboard.txt",
                                     "console.txt", "console.txt"});
    testing::set_environment("KESTRAVIEW_MODFLOW", "");
    console_ = run_file("console.txt");
    listing_ = run_file("KESTRAVIEW.OUT");
  }

  void expect_normal_end() {
    EXPECT_EQ(status_, 0) << console_ << listing_;
    EXPECT_TRUE(has_line(console_, "NORMAL TERMINATION OF KESTRA-VIEW")) << console_;
  }

  /// No input file of the model or of the job was changed.
  void expect_inputs_untouched() {
    for (const auto& [file, text] : inputs_) {
      if (!fs::exists(file))
        ADD_FAILURE() << "deleted: " << file;
      else
        EXPECT_TRUE(read_file(file) == text) << "changed: " << file;
    }
  }

  fs::path root_;
  std::string name_file_;
  std::vector<std::pair<fs::path, std::string>> inputs_;
  int status_ = -1;
  std::string console_, listing_;
};

TEST_F(ModelRun, Tc1ObservationsOnlySplitsMultiTimeHeadsAndRiverFlows) {
  tc1(false, false);
  run();
  expect_normal_end();
  expect_inputs_untouched();
  EXPECT_TRUE(has_line(listing_, " SELECTED RUN TYPE 1 - OBS ONLY ACTIVATED"));
  for (const char* line :
       {"   ../data/tc1m.ohd NUMBER OF OBSERVATIONS:   18",
        "   ../data/tc1m.ohd NUMBER OF PREDICTIONS:     9",
        "   ../data/tc1m.ohd OMITTED QUANTITIES:        5",
        "   ../data/tc1m.orv NUMBER OF OBSERVATIONS:    1",
        "   ../data/tc1m.orv NUMBER OF PREDICTIONS:     1",
        "   ../data/tc1m.orv OMITTED QUANTITIES:        1", "   TOTAL NUMBER OF OBSERVATIONS:   19",
        "   TOTAL NUMBER OF PREDICTIONS:    10", "   TOTAL OMITTED QUANTITIES:        6",
        "   NOTE: 4.12 OF ../data/tc1m.ohd IS NOW COMPARED AS A HEAD, NOT A HEAD CHANGE"})
    EXPECT_TRUE(has_line(listing_, line)) << line;

  // Each head file counts its own slots; a location left with one record is a single-time head.
  const std::string obs = data("OB_tc1m.ohd"), pred = data("PR_tc1m.ohd");
  EXPECT_EQ(lines_of(obs).at(1), "          18           0           0");
  EXPECT_EQ(lines_of(pred).at(1), "           9           0           0");
  EXPECT_TRUE(
      has_line(obs,
               " 7.12            2   10    1    5   272.7713       0.000000       0.000000       "
               "100.5440       1.002500         0     1"));
  EXPECT_TRUE(
      has_line(pred,
               " 4.12            1   13    4    5   272.7713       0.000000       0.000000       "
               "110.5890       2.005000         0     3"));
  EXPECT_EQ(obs.find(" 3.0 "), std::string::npos);  // the omitted location
  EXPECT_EQ(pred.find(" 3.1 "), std::string::npos);

  // The river file of each case holds its one flow with all 18 cells.
  EXPECT_EQ(count_lines_starting(data("OB_tc1m.orv"), "          1. "), 18);
  EXPECT_TRUE(
      has_line(data("PR_tc1m.orv"),
               " TR3           5   0.00000000      -4.09999990      0.379999995               1"
               "           4"));
  EXPECT_EQ(data("OB_tc1m.orv").find("TR12"), std::string::npos);
  EXPECT_EQ(run_file("OB_tc1._os").find("TR12"), std::string::npos);
  EXPECT_TRUE(run_exists("OB_tc1._obw"));
  EXPECT_TRUE(run_exists("PR_tc1._prr"));
  EXPECT_FALSE(run_exists("PR_tc1._spp"));
}

TEST_F(ModelRun, Tc1CalibrationHandsItsEstimatesToTheOtherCases) {
  tc1(true, true);
  run();
  expect_normal_end();
  expect_inputs_untouched();
  EXPECT_TRUE(has_line(listing_, "   WRITING OPTIMAL PARAMETERS TO SENFILE: ../data/PE_tc1.sen"));
  const auto sen = lines_of(data("PE_tc1.sen"));
  ASSERT_EQ(sen.size(), 12u);
  EXPECT_EQ(sen[0], "# KESTRA-VIEW PRODUCED THIS  OPTIMIZED SENSITIVITY FILE ../data/PE_tc1.sen");
  EXPECT_EQ(sen[3].substr(0, 20), "  WELLS_TR    1    0");
  EXPECT_EQ(lines_of(data("PE_tc1.pes")).at(1).substr(0, 12), "           0");
  EXPECT_TRUE(has_line(run_file("OB_tc1.NAM"), "SEN  24 ../data/PE_tc1.sen"));
  EXPECT_TRUE(has_line(run_file("OB_tc1.NAM"), "PES  25 ../data/PE_tc1.pes"));
  EXPECT_TRUE(has_line(run_file("PR_tc1.NAM"), "SEN  24 ../data/PE_tc1.sen"));
  EXPECT_EQ(run_file("PR_tc1.NAM").find("PES "), std::string::npos);
  EXPECT_TRUE(has_line(run_file("PE_tc1.NAM"), "PES  25 ../data/tc1.pes"));
  // One record per prediction and a header in each prediction-sensitivity file.
  for (const char* f : {"PR_tc1._spp", "PR_tc1._spr", "PR_tc1._sps"})
    EXPECT_EQ(lines_of(run_file(f)).size(), 11u) << f;
  EXPECT_TRUE(has_line(listing_, " RUNTYPE = \"CALIBRATION\""));
}

TEST_F(ModelRun, Tc3WithoutCalibrationCarriesThePriorInformationThroughTheObservationsCase) {
  tc3(0);
  run();
  expect_normal_end();
  expect_inputs_untouched();
  EXPECT_TRUE(has_line(run_file("OBStc3.NAM"), "PES  24 ../data/tc3.pes"));
  EXPECT_EQ(run_file("PREtc3.NAM").find("PES "), std::string::npos);
  EXPECT_FALSE(run_exists("CALtc3.NAM"));
  const std::string os = run_file("OBStc3._os");
  for (const char* eq : {"EQ-Q_3", "EQ-Q_4", "EQ-HK_2", "EQ-RCH_1", "EQ-RCH_3", "EQ-KRB_1"}) {
    EXPECT_NE(os.find(eq), std::string::npos) << eq;
    EXPECT_NE(run_file("OBStc3._obo").find(std::string(" PRIOR            4           9    ") + eq),
              std::string::npos)
        << eq;
  }
  EXPECT_TRUE(has_line(listing_, " \"MAXITER = 0\" RUNTYPE OUTPUT FILES"));
}

TEST_F(ModelRun, Tc3SensitivitiesWithPrefixesOfItsOwn) {
  tc3(-1);
  run();
  expect_normal_end();
  expect_inputs_untouched();
  EXPECT_TRUE(has_line(listing_, " SELECTED RUN TYPE 2 - OBS AND SEN ACTIVATED"));
  for (const char* f :
       {"OBStc3.NAM", "PREtc3.NAM", "OBStc3._su", "PREtc3._su", "OBStc3._obw", "PREtc3._prw"})
    EXPECT_TRUE(run_exists(f)) << f;
  EXPECT_TRUE(has_line(run_file("OBStc3.NAM"), "HOB  85 ../data/OBStc3m.hob"));
  EXPECT_TRUE(has_line(run_file("PREtc3.NAM"), "HOB  85 ../data/PREtc3m.hob"));
  EXPECT_TRUE(has_line(run_file("OBStc3.NAM"), "DATA 45 ../data/tc3.bnd"));
  // The four predictions, each with a value for every one of the 12 parameters.
  const auto spp = lines_of(run_file("PREtc3._spp"));
  ASSERT_EQ(spp.size(), 5u);
  for (std::size_t i = 1; i < spp.size(); ++i) {
    std::stringstream s(spp[i]);
    std::string name, word;
    int symbol = 0, values = 0;
    s >> name >> symbol;
    while (s >> word) ++values;
    EXPECT_EQ(name, "head-" + std::to_string(4 + i));
    EXPECT_EQ(symbol, 2);
    EXPECT_EQ(values, 12) << spp[i];
  }
  EXPECT_EQ(lines_of(run_file("OBStc3._os")).size(), 25u);  // 32 heads, 4 predictions, 3 omitted
}

// Omitted entries are no members of the calibration set that lists their plot symbol
// (tc1 location 3.0 is omitted through its item 3, its records keep plot symbol 1):
// they have no values and stay out of the set summaries and statistics.
TEST_F(ModelRun, OmittedEntriesAreNoMembersOfTheirCalibrationSet) {
  tc1(false, false);
  run();
  expect_normal_end();
  const std::string obo = run_file("OB_tc1._obo");
  EXPECT_EQ(count_lines_starting(obo, " CAL_HEADS "), 18);
  for (const char* name : {" 3.0 ", " 3.1 ", " 3.12 "})
    EXPECT_EQ(obo.find(name), std::string::npos) << name;
}

// Disabled: in run type 3 block 400 deletes the bare OUTNAM's result files, which
// KESTRAVIEW never writes: here the results of the user's own MODFLOW-2000 run of
// tc1 in the folder the job runs in.
TEST_F(ModelRun, TheUsersOwnModelResultsStay) {
  tc1(true, true);
  const fs::path real = fs::path(KV_SOURCE_DIR) / "tests" / "data" / "underscore";
  for (const char* suffix : {"_os", "_su", "_sc", "_r", "_w"})
    run_file(std::string("tc1.") + suffix, read_file(real / (std::string("tc1.") + suffix)));
  run();
  expect_normal_end();
  expect_inputs_untouched();
  EXPECT_EQ(listing_.find("DELETING - tc1."), std::string::npos);
}

// A negative MAX-ITER with prior information stops in block 300, before any model
// runs: no case would read the prior equations.
TEST_F(ModelRun, ANegativeMaxIterWithPriorInformationStopsBeforeAnyModelRun) {
  tc3(0);
  std::string pes = data("tc3.pes");
  pes.replace(pes.find("   0   2.0"), 10, "  -1   2.0");
  data("tc3.pes", pes);
  run();
  EXPECT_NE(status_, 0);
  EXPECT_FALSE(run_exists("OBStc3.console"));
}

// Files written after the model runs, and the result files deleted before them,
// are checked against the input files as the new package files are: a SETS file
// under the name of one of them stays as it is and the run stops with the
// message that names both.
TEST_F(ModelRun, FilesWrittenAfterTheModelRunsNeverReplaceAnInputFile) {
  struct Row {
    const char* kind;
    const char* sets_name;  // in run/, tc3 run type 2 with the prefixes OBS and PRE
  } rows[] = {
      {"console output of a case", "OBStc3.console"},
      {"prediction sensitivities", "PREtc3._spp"},
      {"set summary", "OBStc3._obw"},
      {"prediction uncertainty", "PREtc3._pun"},
      {"result file of a case, deleted before the runs", "OBStc3._os"},
  };
  for (const Row& row : rows) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    inputs_.clear();
    tc3(-1);
    fs::rename(root_ / "run" / "tc3.sets", root_ / "run" / row.sets_name);
    run_file("tc3.kvn", std::string("# tc3\nPRD 81 tc3.prd\nSETS 82 ") + row.sets_name +
                            "\nhob 85 ../data/tc3m.hob\n");
    run();
    EXPECT_EQ(status_, 1) << row.kind;
    EXPECT_TRUE(has_line(listing_, std::string(" NEW FILE ") + row.sets_name +
                                       " WOULD REPLACE THE INPUT FILE " + row.sets_name +
                                       " - STOPPING"))
        << row.kind << "\n" << listing_;
    EXPECT_FALSE(has_line(console_, "NORMAL TERMINATION OF KESTRA-VIEW")) << row.kind;
    expect_inputs_untouched();
  }
}

}  // namespace
}  // namespace kestraview::testing
