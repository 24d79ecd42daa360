// Whole jobs of every run type on a small model, with the MODFLOW-2000
// stand-in: the cases run, the results are read and paired with their
// entries, and the prediction and summary files are written.
#include <gtest/gtest.h>

#include <regex>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "report/report.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::e2e {
namespace {

constexpr const char* kNormalEnd = "NORMAL TERMINATION OF KESTRA-VIEW";
constexpr const char* kErrorEnd = "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT";

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
  }
  ~EndToEnd() override { fs::current_path(fs::temp_directory_path()); }

  Outcome run(const std::map<std::string, std::string>& env = {}) {
    model_.write_all();
    return run_kestraview("model.kvn", env);
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  void expect_normal_end(const Outcome& out) {
    EXPECT_EQ(out.status, 0) << out.console << "\n----\n" << out.listing;
    EXPECT_TRUE(has(out.console, kNormalEnd)) << out.console;
  }
  void expect_error_end(const Outcome& out) {
    EXPECT_NE(out.status, 0);
    EXPECT_TRUE(has(out.console, kErrorEnd)) << out.console;
  }

  Scratch scratch_;
  Model model_;
};

/// Rows of a result file by name: the numbers of each row (the name excluded).
std::map<std::string, std::vector<double>> rows_by_name(const std::string& file, std::size_t name_word,
                                                        bool header) {
  std::map<std::string, std::vector<double>> rows;
  auto lines = lines_of(read_text(file));
  for (std::size_t l = header ? 1 : 0; l < lines.size(); ++l) {
    std::stringstream ss(lines[l]);
    std::vector<std::string> words;
    std::string w;
    while (ss >> w) words.push_back(w);
    if (words.size() <= name_word) continue;
    std::vector<double> values;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k != name_word) values.push_back(std::strtod(words[k].c_str(), nullptr));
    }
    rows[words[name_word]] = values;
  }
  return rows;
}

/// The prediction files: name -> values (UNDEF as NaN).
std::map<std::string, std::vector<double>> prediction_records(const std::string& file) {
  std::map<std::string, std::vector<double>> out;
  const auto lines = lines_of(read_text(file));
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::stringstream ss(lines[l]);
    std::string name, word;
    ss >> name >> word;  // name, plot symbol
    std::vector<double> values;
    while (ss >> word) values.push_back(word == "UNDEF" ? NAN : std::strtod(word.c_str(), nullptr));
    out[name] = values;
  }
  return out;
}

TEST_F(EndToEnd, RunType1ObservationsOnly) {
  model_.sen = false;
  model_.pes = false;
  write_text("OB_run1._su", "stale\n");  // every "._su" of an earlier run goes
  const Outcome out = run();
  EXPECT_FALSE(fs::exists("OB_run1._su"));
  EXPECT_TRUE(has(out.listing, "\n DELETING HANGING UNDERSCORE FILES FOR RUNTYPE  1\n   DELETING - OB_run1._su\n"
                               " DELETED HANGING UNDERSCORE FILES FOR RUNTYPE  1\n"))
      << out.listing;
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "SELECTED RUN TYPE 1 - OBS ONLY ACTIVATED"));
  EXPECT_TRUE(has(out.listing, " RUNNING OBSERVATIONS-ONLY CASE"));
  EXPECT_TRUE(has(out.listing, " RUNNING PREDICTIONS-ONLY CASE"));
  EXPECT_TRUE(has(out.listing, "   ALL OBSERVATION UNDERSCORE FILES READ - OK"));
  EXPECT_FALSE(has(out.listing, "SENSITIVITY UNDERSCORE"));
  EXPECT_TRUE(fs::exists("OB_run1._os"));
  EXPECT_TRUE(fs::exists("PR_run1._os"));
  EXPECT_FALSE(fs::exists("PR_run1._spp"));
  EXPECT_TRUE(has(read_text("OB_run1.console"), "Normal termination of MODFLOW-2000"));
}

TEST_F(EndToEnd, RunType1WithADryHeadNamesIt) {
  model_.sen = false;
  model_.pes = false;
  const Outcome out = run({{"KV_STANDIN_DRY", "h2"}});
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "\n WARNING: NO VALUE FROM THE OBSERVATIONS-ONLY CASE FOR h2 (PLOT SYMBOL 1): A HEAD IN A "
                               "DRY CELL, LEFT OUT OF EVERY STATISTIC\n"))
      << out.listing;
}

TEST_F(EndToEnd, RunType1WithFlowsAndAdvectiveTransportPairsValuesWithTheirEntries) {
  model_.sen = false;
  model_.pes = false;
  model_.flows = true;
  model_.full_covariance = true;
  model_.adv = true;
  const Outcome out = run();
  expect_normal_end(out);
  // The prediction-set summary lists each prediction with its own simulated and observed value.
  const auto os = rows_by_name("PR_run1._os", 3, false);
  int a3 = 0, listed = 0;
  for (const auto& line : lines_of(read_text("PR_run1._pro"))) {
    std::stringstream ss(line);
    std::vector<std::string> w;
    std::string word;
    while (ss >> word) w.push_back(word);
    if (w.size() < 6 || os.count(w[3]) == 0) continue;
    SCOPED_TRACE(line);
    ++listed;
    if (w[3] == "a3") {
      ++a3;
      continue;
    }
    EXPECT_NEAR(std::stod(w[4]), os.at(w[3]).at(0), 1e-3 * std::fabs(os.at(w[3]).at(0)));
    EXPECT_NEAR(std::stod(w[5]), os.at(w[3]).at(1), 1e-3 * std::fabs(os.at(w[3]).at(1)));
  }
  EXPECT_EQ(a3, 3);
  EXPECT_EQ(listed, 6);  // p1, p2, q2 and the three coordinates of a3
}

TEST_F(EndToEnd, RunType2ScaledPredictionSensitivitiesBelongToTheirPredictions) {
  model_.pes = false;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "SELECTED RUN TYPE 2 - OBS AND SEN ACTIVATED"));
  EXPECT_TRUE(has(out.listing, "   ALL SENSITIVITY UNDERSCORE FILES READ - OK"));
  const auto header = lines_of(read_text("PR_run1._spp")).at(0);
  EXPECT_EQ(header, "PREDICTION  SYMBOL    HK_1         RCH_1        WELL_Q     ");
  const auto os = rows_by_name("PR_run1._os", 3, false);
  const auto su = rows_by_name("PR_run1._su", 0, true);
  const auto spp = prediction_records("PR_run1._spp");
  const auto spr = prediction_records("PR_run1._spr");
  const auto sps = prediction_records("PR_run1._sps");
  // Parameter values as they scale: HK_1 is log-transformed (by 1); WELL_Q = -150 by its magnitude.
  const double b[] = {1.0, 3.0e-4, 150.0};
  const struct {
    const char* name;
    double stat;
    int flag;
  } predictions[] = {{"p1", 0.5, 1}, {"p2", 0.02, 2}};  // a standard deviation; a coefficient of variation
  ASSERT_EQ(spp.size(), 2u);
  for (const auto& p : predictions) {
    SCOPED_TRACE(p.name);
    const double sim = os.at(p.name).at(0), obs = os.at(p.name).at(1);
    const double z = p.flag == 1 ? p.stat : p.stat * sim;
    for (int k = 0; k < 3; ++k) {
      const double s = 0.01 * b[k] * su.at(p.name).at(static_cast<std::size_t>(k) + 1);
      const double tol = [](double v) { return 2e-6 * std::fabs(v) + 1e-30; }(s * 100.0 / obs);
      EXPECT_NEAR(spp.at(p.name).at(static_cast<std::size_t>(k)), 100.0 / obs * s, tol * 10);
      EXPECT_NEAR(spr.at(p.name).at(static_cast<std::size_t>(k)), 100.0 / sim * s, tol * 10);
      EXPECT_NEAR(sps.at(p.name).at(static_cast<std::size_t>(k)), 100.0 / z * s,
                  2e-5 * std::fabs(100.0 / z * s));
    }
  }
}

TEST_F(EndToEnd, RunType3WithoutCalibration) {
  model_.maxiter = 0;
  write_text("run1._os", "stale\n");
  write_text("PE_run1._b", "stale\n");
  const Outcome out = run();
  // A result file under the bare OUTNAM is the user's own and stays.
  EXPECT_TRUE(fs::exists("run1._os"));
  EXPECT_FALSE(has(out.listing, "   DELETING - run1._os\n"));
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "SELECTED RUN TYPE 3 - OBS, SEN, AND PES ACTIVATED"));
  EXPECT_FALSE(has(out.listing, "RUNNING CALIBRATION CASE"));
  EXPECT_FALSE(fs::exists("PE_run1._b"));  // the stale one was deleted, no calibration wrote one
  EXPECT_TRUE(fs::exists("PR_run1._sps"));
}

TEST_F(EndToEnd, RunType3CalibrationHandsItsEstimatesToTheOtherCases) {
  model_.maxiter = 5;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, " RUNNING CALIBRATION CASE"));
  EXPECT_TRUE(has(out.listing, "   - USING VALUES FROM ITERATION NO:    4"));
  EXPECT_TRUE(has(out.listing, "   ALL PARAMETER-ESTIMATION UNDERSCORE FILES READ - OK"));
  // The other two cases run the calibrated SEN file, the observations-only case with the PES copy.
  auto cites = [](const char* name_file, const std::string& record) {
    for (std::string line : lines_of(read_text(name_file))) {
      line.erase(line.find_last_not_of(' ') + 1);
      if (line == record) return true;
    }
    return false;
  };
  EXPECT_TRUE(cites("OB_run1.NAM", "SEN  25 PE_model.sen"));
  EXPECT_TRUE(cites("OB_run1.NAM", "PES  26 PE_model.pes"));
  EXPECT_TRUE(cites("PR_run1.NAM", "SEN  25 PE_model.sen"));
  EXPECT_TRUE(fs::exists("PE_model.sen"));
  // The observations-only case started from the calibrated values: its first
  // parameter-value set is the calibration's last one.
  const auto pe = lines_of(read_text("PE_run1._b"));
  const auto ob = lines_of(read_text("OB_run1._b"));
  ASSERT_GE(pe.size(), 4u);
  ASSERT_GE(ob.size(), 4u);
  for (int j = 1; j <= 3; ++j) {
    const auto want = numbers_of(pe[pe.size() - 4 + static_cast<std::size_t>(j)]);
    const auto got = numbers_of(ob[static_cast<std::size_t>(j)]);
    ASSERT_GE(got.size(), 3u);
    EXPECT_NEAR(got[2], want[2], 1e-5 * std::fabs(want[2])) << ob[static_cast<std::size_t>(j)];
  }
}

/// The composite scaled sensitivities of the listing: parameter name -> value.
std::map<std::string, double> listed_css(const std::string& listing) {
  std::map<std::string, double> out;
  const std::string heading = " COMPOSITE SCALED SENSITIVITIES FOR ALL MEMBERS OF\n CALIBRATION SETS\n\n";
  const std::size_t at = listing.find(heading);
  if (at == std::string::npos) return out;
  std::stringstream ss(listing.substr(at + heading.size()));
  std::string line;
  while (std::getline(ss, line)) {
    std::stringstream ls(line);
    std::string name, value;
    if (!(ls >> name >> value)) break;
    out[name] = std::stod(value);
  }
  return out;
}

// Without prior information the composite scaled sensitivities of the
// calibration sets are those the model writes into the observations-only
// case's "._sc", whether or not the head file had to be split (every head that
// is not omitted carries its weight into the statistics).
TEST_F(EndToEnd, CompositeScaledSensitivitiesAreThoseOfTheModel) {
  const struct {
    const char* title;
    bool pes;
    bool head_predictions;
  } cases[] = {{"run type 2, heads split", false, true},
               {"run type 2, heads not split", false, false},
               {"run type 3 without calibration", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Model model;
    model.pes = c.pes;
    model.maxiter = 0;
    model.flows = true;
    model.predictions = c.head_predictions;
    model.write_all();
    const Outcome out = run_kestraview("model.kvn");
    expect_normal_end(out);
    const auto css = listed_css(out.listing);
    const auto sc = rows_by_name("OB_run1._sc", 0, false);
    ASSERT_EQ(css.size(), 3u) << out.listing;
    for (const auto& [name, values] : sc) {
      ASSERT_EQ(css.count(name), 1u) << name;
      EXPECT_NEAR(css.at(name), values.at(0), 2e-6 * std::fabs(values.at(0))) << name;
    }
  }
}

// The MODFLOW-2000 test model tc1 as a whole job: multi-time heads of a
// two-layer model in a head file that needs no split, river flows as the
// predictions, five log-transformed parameters, a calibration of MAX-ITER 10.
TEST_F(EndToEnd, TheTestModelTc1) {
  for (const auto& e : fs::directory_iterator(fs::path(KV_TEST_DATA) / "e2e" / "tc1")) {
    fs::copy_file(e.path(), e.path().filename());
  }
  const Outcome out = run_kestraview("tc1.kvn");
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, " RUNNING CALIBRATION CASE"));
  const auto spp = prediction_records("PR_tc1._spp");
  EXPECT_EQ(spp.size(), 3u);
  for (const char* name : {"SS", "TR3", "TR12"}) EXPECT_EQ(spp.count(name), 1u) << name;
  const auto css = listed_css(out.listing);
  const auto sc = rows_by_name("OB_tc1._sc", 0, false);
  ASSERT_EQ(css.size(), 9u) << out.listing;
  for (const auto& [name, values] : sc) {
    ASSERT_EQ(css.count(name), 1u) << name;
    EXPECT_NEAR(css.at(name), values.at(0), 2e-6 * std::fabs(values.at(0))) << name;
  }
  // The worth of each calibration datum to the three predictions: a header,
  // then one record per head observation (name, plot symbol, set, three figures).
  const auto pwo = lines_of(read_text("PR_tc1._pwo"));
  ASSERT_GT(pwo.size(), 1u);
  for (std::size_t l = 1; l < pwo.size(); ++l) {
    std::stringstream ss(pwo[l]);
    std::vector<std::string> words;
    for (std::string w; ss >> w;) words.push_back(w);
    ASSERT_EQ(words.size(), 6u) << pwo[l];
    EXPECT_EQ(words[2], "HEADS") << pwo[l];
  }
  EXPECT_TRUE(fs::exists("PR_tc1._pwc"));
  EXPECT_TRUE(has(out.listing, " DATA THAT MATTER MOST TO EACH PREDICTION"));
}

// tc1 with the heads of its third location as data not yet collected: they go
// to the predictions case's head file, get sensitivities there and a worth of
// their own, and stay out of the calibration statistics and the prediction files.
TEST_F(EndToEnd, CandidateHeadsOfTc1AreSimulatedWithThePredictions) {
  for (const auto& e : fs::directory_iterator(fs::path(KV_TEST_DATA) / "e2e" / "tc1")) {
    fs::copy_file(e.path(), e.path().filename());
  }
  std::string ohd;
  for (std::string line : lines_of(read_text("tc1.ohd"))) {
    const std::string first = line.substr(0, line.find(' '));
    if (first == "3.0" || first == "3.1" || first == "3.12") {
      std::size_t end = line.find("ITEM");
      end = line.find_last_not_of(' ', end == std::string::npos ? line.size() - 1 : end - 1);
      ASSERT_EQ(line[end], '1') << line;  // the plot symbol
      line[end] = '3';
    }
    ohd += line + "\n";
  }
  write_text("tc1.ohd", ohd);
  write_text("tc1.sets",
             "3\nHEADS CALIBRATION PLOT-SYMBOL = 1\nRIVER PREDICTION PLOT-SYMBOL = 2\n"
             "NEWHEADS CANDIDATE PLOT-SYMBOL = 3\n");
  const Outcome out = run_kestraview("tc1.kvn");
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "   NEWHEADS CANDIDATE       1.0000     3")) << out.listing;
  EXPECT_TRUE(has(read_text("PR_tc1.ohd"), "3.12"));
  EXPECT_FALSE(has(read_text("OB_tc1.ohd"), "3.12"));
  EXPECT_EQ(prediction_records("PR_tc1._spp").size(), 3u);  // the river flows only
  const auto pwc = lines_of(read_text("PR_tc1._pwc"));
  ASSERT_EQ(pwc.size(), 4u) << read_text("PR_tc1._pwc");
  for (const char* name : {"3.0", "3.1", "3.12"}) EXPECT_TRUE(has(read_text("PR_tc1._pwc"), " " + std::string(name) + " "));
  EXPECT_FALSE(has(read_text("PR_tc1._pwo"), " 3.12 "));
  EXPECT_TRUE(has(read_text("PR_tc1._pws"), "NEWHEADS"));
  EXPECT_TRUE(has(out.listing, " CANDIDATES CHOSEN ONE AFTER ANOTHER FOR EACH PREDICTION"));
}

// The bundled example (the test model tc3 with prior information, four heads
// as predictions) runs as a whole job.
TEST_F(EndToEnd, TheBundledExample) {
  for (const auto& e : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "examples" / "tc3")) {
    fs::copy_file(e.path(), e.path().filename());
  }
  const Outcome out = run_kestraview("ex.kvn");
  expect_normal_end(out);
  EXPECT_EQ(prediction_records("PR_ex._sps").size(), 4u);
  EXPECT_TRUE(has(out.listing, "CALIBRATION SETS - INCLUDING PRIOR INFORMATION"));
  for (const char* f : {"OB_ex._obw", "OB_ex._obo", "OB_ex._obr", "PR_ex._prw", "PR_ex._pro", "PR_ex._prr"}) {
    EXPECT_TRUE(fs::exists(f)) << f;
  }
}

TEST_F(EndToEnd, FlowObservationsWithDiagonalWeights) {
  model_.flows = true;
  model_.pes = false;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_EQ(prediction_records("PR_run1._spp").count("q2"), 1u);
}

TEST_F(EndToEnd, FlowObservationsWithAFullCovarianceMatrix) {
  model_.flows = true;
  model_.full_covariance = true;
  model_.pes = false;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_EQ(prediction_records("PR_run1._spp").count("q2"), 1u);
}

TEST_F(EndToEnd, AdvectiveTransportObservations) {
  model_.adv = true;
  model_.pes = false;
  const Outcome out = run();
  expect_normal_end(out);
  const auto lines = lines_of(read_text("PR_run1._spp"));
  int a3 = 0;
  for (const auto& l : lines) a3 += l.rfind("a3", 0) == 0 ? 1 : 0;
  EXPECT_EQ(a3, 3);  // one record per coordinate of a two-layer model
}

TEST_F(EndToEnd, AdvectiveTransportWithAFullWeightMatrix) {
  model_.adv = true;
  model_.adv_full_covariance = true;
  model_.pes = false;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "   READ WEIGHT MATRIX - OK\n"));
  EXPECT_EQ(prediction_records("PR_run1._spp").count("a3"), 1u);
}

TEST_F(EndToEnd, PriorInformationInACalibration) {
  model_.prior = true;
  model_.maxiter = 3;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_TRUE(has(read_text("OB_run1._os"), "EQ_SUM"));
  EXPECT_TRUE(has(out.listing, " COMPOSITE SCALED SENSITIVITIES FOR ALL MEMBERS OF\n CALIBRATION SETS - INCLUDING "
                               "PRIOR INFORMATION\n"))
      << out.listing;
}

TEST_F(EndToEnd, PriorInformationWithoutCalibration) {
  model_.prior = true;
  model_.maxiter = 0;
  const Outcome out = run();
  expect_normal_end(out);
  EXPECT_TRUE(has(read_text("OB_run1._os"), "EQ_SUM"));
}

TEST_F(EndToEnd, ACalibrationThatStopsHalfWayEndsTheRunWithErrors) {
  model_.maxiter = 5;
  // Files of an earlier run must not pass for this run's results.
  write_text("PE_run1._sc", " HK_1  1.0\n");
  write_text("PE_run1._b", " PARAMETER-VALUE SET    1:\n");
  const Outcome out = run({{"KV_STANDIN_FAIL", "stop"}, {"KV_STANDIN_FAIL_CASE", "PE_"}});
  expect_error_end(out);
  EXPECT_TRUE(has(out.listing, "\n MODFLOW DID NOT REPORT \"Normal termination of MODFLOW-2000\" - THE CASE DID NOT "
                               "RUN TO ITS END\n"))
      << out.listing;
  EXPECT_TRUE(has(out.listing, " LAST LINES OF THE MODFLOW OUTPUT IN PE_run1.console:\n"));
  EXPECT_TRUE(has(out.listing, "    ERROR: SIMULATION STOPPED BY THE TEST"));
  EXPECT_TRUE(has(out.listing, "\n ERROR RUNNING MODFLOW CASE - 500 BLOCK - STOPPING (KESTRAVIEW)\n"));
  // MODFLOW-2000's own reason is in its global listing: quoted, and the listings named.
  EXPECT_TRUE(has(out.listing, "\n FIRST ERROR LINE OF PE_run1.console:\n   ERROR: SIMULATION STOPPED BY THE TEST"));
  EXPECT_TRUE(has(out.listing, "\n FIRST ERROR LINE OF PE_model.glo:\n"
                               "   CALCULATION OF EXPONENTIAL -- STOP EXECUTION (PES1GAU1AP)\n"))
      << out.listing;
  // Only the listing this run's model wrote (the stand-in's stop writes no list file).
  EXPECT_TRUE(has(out.listing, "\n MODFLOW-2000 GIVES THE REASON IN ITS OWN LISTINGS OF THE CASE: PE_model.glo\n"))
      << out.listing;
  EXPECT_TRUE(std::regex_search(out.console, std::regex("\n   CALIBRATION CASE ENDED AFTER [0-9.]+ S - FAILED \\(EXIT STATUS 0\\)\n")))
      << out.console;
  EXPECT_TRUE(has(out.console, "\n RUN TIMES (WALL CLOCK):\n   CALIBRATION CASE  ")) << out.console;
  EXPECT_TRUE(has(out.console, "\n MODFLOW: CALCULATION OF EXPONENTIAL -- STOP EXECUTION (PES1GAU1AP)\n"
                               " SEE PE_model.glo\n"))
      << out.console;
  EXPECT_FALSE(fs::exists("OB_run1.console"));  // no later case ran
  // No name file is left citing the calibrated SEN file that was never written.
  EXPECT_FALSE(fs::exists("PE_model.sen"));
  for (const char* name : {"OB_run1.NAM", "PR_run1.NAM"}) {
    EXPECT_FALSE(fs::exists(name)) << name;
    EXPECT_TRUE(has(out.listing, std::string(" DELETING ") + name +
                                     ": IT CITES PE_model.sen, WHICH THIS RUN HAS NOT WRITTEN\n"));
  }
  EXPECT_TRUE(fs::exists("PE_run1.NAM"));  // the case that ran keeps its own
}

// A modeller who plots after a failed re-run must not find the results of the run before it.
TEST_F(EndToEnd, AFailedReRunLeavesNoResultOfTheRunBefore) {
  model_.maxiter = 5;
  expect_normal_end(run());
  const std::vector<std::string> results = {"PR_run1._spp", "PR_run1._spr", "PR_run1._sps", "OB_run1._obw",
                                            "OB_run1._obo", "OB_run1._obr", "PR_run1._prw", "PR_run1._pro",
                                            "PR_run1._prr", "PR_run1._pun", "PR_run1._pws", "PR_run1._ppc"};
  for (const std::string& f : results) ASSERT_TRUE(fs::exists(f)) << f;
  const Outcome out = run({{"KV_STANDIN_FAIL", "silent"}, {"KV_STANDIN_FAIL_CASE", "PR_"}});
  expect_error_end(out);
  for (const std::string& f : results) {
    EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(has(out.listing, "   DELETING - " + f + "\n")) << f;
  }
  // The calibrated SEN file goes before the calibration, which writes it anew.
  EXPECT_LT(out.listing.find("   DELETING - PE_model.sen\n"), out.listing.find(" RUNNING CALIBRATION CASE"));
  // The cause is on the console, before the report's name and the termination line.
  EXPECT_TRUE(has(out.console, " ERROR READING MODFLOW UNDERSCORE FILES - CHECK TO CONFIRM MODFLOW EXECUTED "
                               "CORRECLTY\n" + std::string(report::kReportLine) +
                               "\nKESTRA-VIEW TERMINATED WITH ERRORS"))
      << out.console;
}

TEST_F(EndToEnd, AModelThatWritesNothingFailsItsCheck) {
  model_.pes = false;
  write_text("OB_run1._sc", "stale\n");
  const Outcome out = run({{"KV_STANDIN_FAIL", "silent"}});
  expect_error_end(out);
  EXPECT_TRUE(has(out.listing, "ERROR READING MODFLOW UNDERSCORE FILES - CHECK TO CONFIRM MODFLOW EXECUTED CORRECLTY"));
  EXPECT_FALSE(fs::exists("OB_run1._sc"));
}

TEST_F(EndToEnd, AModelProgramThatCannotBeStartedEndsTheRunWithErrors) {
  model_.pes = false;
  const Outcome out = run({{"KESTRAVIEW_MODFLOW", scratch_.file("no-such-mf2k")}});
  expect_error_end(out);
  EXPECT_EQ(out.status, 3);  // a model run that could not start
  // The reason is the system's own text ("No such file or directory" on POSIX).
  const std::string reason = platform::run_program(scratch_.file("no-such-mf2k"), "x", "reason.txt").error;
  EXPECT_TRUE(has(out.listing, "\n MODFLOW COULD NOT BE STARTED: " + scratch_.file("no-such-mf2k") + " - " +
                                   reason + "\n"))
      << out.listing;
  EXPECT_TRUE(has(out.listing, "\n ERROR RUNNING MODFLOW CASE - 500 BLOCK - STOPPING (KESTRAVIEW)\n"));
}

TEST_F(EndToEnd, ACalibrationThatDoesNotConvergeUsesItsFinalEstimates) {
  model_.maxiter = 3;
  const Outcome out = run({{"KV_STANDIN_FAIL", "noconverge"}, {"KV_STANDIN_FAIL_CASE", "PE_"}});
  expect_normal_end(out);
  EXPECT_TRUE(has(out.listing, "   PARAMETER ESTIMATION DID NOT CONVERGE - USING \"FINAL PARAMETER ESTIMATES\"\n"));
  // Said on the console too, and again in the run summary; the run still ends normally.
  const std::string warning =
      "WARNING: THE CALIBRATION DID NOT CONVERGE - THE OTHER CASES USE ITS FINAL PARAMETER ESTIMATES\n";
  EXPECT_TRUE(has(out.console, " " + warning)) << out.console;
  EXPECT_TRUE(has(out.listing, "\n WARNINGS OF THIS RUN: 1\n   " + warning.substr(9))) << out.listing;
  // Each case's end with its time and status, and at the end the time of each part.
  for (const char* title : {"CALIBRATION CASE", "OBSERVATIONS-ONLY CASE", "PREDICTIONS-ONLY CASE"}) {
    EXPECT_TRUE(std::regex_search(out.console, std::regex("\n   " + std::string(title) +
                                                          " ENDED AFTER [0-9]+\\.[0-9]{2} S - COMPLETED\n")))
        << title << "\n" << out.console;
    EXPECT_TRUE(std::regex_search(out.console, std::regex("\n   " + std::string(title) + " +[0-9]+\\.[0-9]{2} S\n")))
        << title;
  }
  EXPECT_FALSE(has(out.console, "RUNNING FOR")) << "the console is not a terminal";
  EXPECT_TRUE(std::regex_search(out.listing, std::regex("\n RUN TIMES \\(WALL CLOCK\\):\n(   .* S\n){3}"
                                                        "   KESTRAVIEW'S OWN WORK +[0-9]+\\.[0-9]{2} S\n")))
      << out.listing;
}

TEST_F(EndToEnd, GarbledResultsEndTheRunAndLeaveTheInputsUntouched) {
  model_.pes = false;
  model_.fill();
  const auto before = model_.files;
  const Outcome out = run({{"KV_STANDIN_FAIL", "garble"}, {"KV_STANDIN_FAIL_CASE", "OB_"}});
  expect_error_end(out);
  EXPECT_TRUE(has(out.listing, "\n ERROR READING UNDERSCORE FILES - STOPPING\n"));
  EXPECT_TRUE(has(out.listing, "\n ERROR READING MODFLOW OUTPUT - 600 BLOCK - STOPPING (KESTRAVIEW)\n"));
  for (const auto& [name, text] : before) EXPECT_EQ(read_text(name), text) << name;
}

TEST_F(EndToEnd, ATruncatedSensitivityFileEndsTheRun) {
  model_.pes = false;
  const Outcome out = run({{"KV_STANDIN_FAIL", "shortsu"}, {"KV_STANDIN_FAIL_CASE", "OB_"}});
  expect_error_end(out);
  EXPECT_TRUE(has(out.listing, "   FILE PR_run1._su READ - OK\n\n INCOMPLETE RESULTS OF THE OBSERVATIONS-ONLY CASE IN FILE "
                               "OB_run1._su\n THE FILE ENDS EARLY\n RECORDS EXPECTED:        4   RECORDS FOUND:        0\n"
                               "\n ERROR READING UNDERSCORE FILES - STOPPING\n"))
      << out.listing;
  EXPECT_TRUE(has(out.listing, "\n ERROR READING MODFLOW OUTPUT - 600 BLOCK - STOPPING (KESTRAVIEW)\n"));
  EXPECT_FALSE(fs::exists("PR_run1._spp"));
}

TEST_F(EndToEnd, ACaseWithoutPredictionsStopsBeforeAnyModelRun) {
  model_.predictions = false;
  model_.pes = false;
  const Outcome out = run();
  expect_error_end(out);
  EXPECT_TRUE(has(out.listing, "NO PREDICTIONS CITED IN _OB FILES - STOPPING"));
  EXPECT_FALSE(fs::exists("OB_run1.console"));
}

}  // namespace
}  // namespace kestraview::e2e
