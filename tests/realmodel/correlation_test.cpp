// The correlation of the parameter estimates from the calibration data alone,
// against the "._mc" that MODFLOW-2000 writes for the observations-only case
// of the same job (the correlation of its own estimates from those data), on
// the recorded jobs replayed and on a HUF model run with the real
// MODFLOW-2000: in the table, in KESTRAVIEW.json and in the
// listing. The combined correlation matrix, which takes the predictions in as
// if they were observed, is kept beside it under its own name.
#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

/// The figures of a CSV table after its first column, row by row, and its column heads.
struct Csv {
  std::vector<std::string> heads;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> cells;
};

std::vector<std::string> split_csv(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> cells;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) {
    if (cell.size() >= 2 && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
    cells.push_back(cell);
  }
  return cells;
}

Csv read_csv(const fs::path& file) {
  Csv t;
  const auto lines = lines_of(read_text(file));
  if (lines.empty()) return t;
  t.heads = split_csv(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto cells = split_csv(lines[i]);
    if (cells.empty()) continue;
    t.names.push_back(cells[0]);
    t.cells.emplace_back(cells.begin() + 1, cells.end());
  }
  return t;
}

/// Agreement of a correlation (at most 1 in size) formed from the model's
/// printed sensitivities with the one it forms from its own.
constexpr double kAgreement = 5.0e-6;

struct Recorded {
  const char* job;
  const char* name_file;
  const char* ob;
};

class CalibrationCorrelation : public ::testing::TestWithParam<Recorded> {};

/// Compares the job's correlation from the calibration data alone, in `run`,
/// with the model's "._mc" of the observations-only case `ob`.
void expect_the_models_correlation(const fs::path& run, const std::string& ob, const std::string& listing) {
  // The model's file: a line of parameter names, then the matrix row by row.
  const auto lines = lines_of(read_text(run / (ob + "._mc")));
  ASSERT_FALSE(lines.empty());
  const std::vector<std::string> names = words_of(lines[0]);
  std::vector<std::string> printed;
  for (std::size_t i = 1; i < lines.size(); ++i)
    for (const auto& w : words_of(lines[i])) printed.push_back(w);
  const std::size_t n = names.size();
  ASSERT_EQ(printed.size(), n * n);

  const Csv ours = read_csv(run / (ob + "_calibration_correlation.csv"));
  ASSERT_EQ(ours.heads, [&] {
    std::vector<std::string> h{"parameter"};
    h.insert(h.end(), names.begin(), names.end());
    return h;
  }());
  ASSERT_EQ(ours.names, names);
  // The model forms its matrix from sensitivities it holds to full
  // precision; ours come from the seven digits of its "._su", which the
  // inversion magnifies by up to the condition number of the matrix (printed
  // below): nearly collinear estimates (tc1's WELLS_TR and HK_1, r = -0.996)
  // are the most sensitive to them: moving each figure of tc1's "._su" by one
  // unit of its seventh digit moves its correlations by up to 1.1e-5.
  // Agreement to a few units of the sixth decimal place is what that leaves.
  Eigen::MatrixXd r_ours(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t k = 0; k < n; ++k)
      r_ours(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(k)) = std::strtod(ours.cells[r].at(k).c_str(), nullptr);
  const Eigen::VectorXd eigen = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(r_ours).eigenvalues();
  ASSERT_GT(eigen.minCoeff(), 0.0);
  const double condition = eigen.maxCoeff() / eigen.minCoeff();
  double worst = 0.0;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t k = 0; k < n; ++k) {
      const std::string& word = printed[r * n + k];
      const double model = std::strtod(word.c_str(), nullptr);
      const double mine = std::strtod(ours.cells[r].at(k).c_str(), nullptr);
      EXPECT_LE(std::fabs(mine - model), kAgreement + 1.01 * printed_resolution(word))
          << names[r] << " / " << names[k] << ": " << mine << " against the model's " << word;
      worst = std::max(worst, std::fabs(mine - model));
    }
  std::cout << "  " << ob << "._mc: " << n * n << " figures, largest difference " << worst
            << " (condition number " << condition << ")\n";

  // KESTRAVIEW.json names both matrices, the one from the calibration data first.
  const std::string summary = read_text(run / "KESTRAVIEW.json");
  const auto alone = summary.find("\"calibration_correlation\"");
  const auto combined = summary.find("\"combined_correlation\"");
  ASSERT_NE(alone, std::string::npos);
  ASSERT_NE(combined, std::string::npos);
  EXPECT_LT(alone, combined);
  EXPECT_NE(summary.find("from the calibration data alone"), std::string::npos);
  EXPECT_NE(summary.find("the observations and the predictions alike"), std::string::npos);
  EXPECT_NE(summary.find(ob + "_calibration_correlation.csv"), std::string::npos);

  // The listing gives it a section of its own beside the combined matrix.
  EXPECT_NE(listing.find("CORRELATION MATRIX OF THE PARAMETER ESTIMATES FROM THE CALIBRATION DATA ALONE"),
            std::string::npos);
  EXPECT_NE(listing.find("COMBINED CORRELATION MATRIX"), std::string::npos);
}

TEST_P(CalibrationCorrelation, IsTheModelsOwnCorrelationOfTheObservationsOnlyCase) {
  const Recorded& c = GetParam();
  Job job(std::string("cor_") + c.job);
  job.copy_recorded(c.job);
  const Outcome out = job.replay(c.name_file);
  ASSERT_EQ(out.status, 0) << out.console;
  expect_the_models_correlation(job.run(), c.ob, out.listing);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CalibrationCorrelation,
                         ::testing::Values(Recorded{"tc1", "tc1.kvn", "OB_tc1"}, Recorded{"tc2", "tc2.kvn", "OB_tc2"},
                                           Recorded{"tc3", "ex.kvn", "OB_ex"}),
                         [](const auto& info) { return std::string(info.param.job); });

// A HUF model that no recorded job has, with the real MODFLOW-2000 (run type
// 3; the model writes "._mc" only with parameter estimation): the heads of
// layer 3 are predictions, the other heads and the GHB flows calibrate.
TEST(CalibrationCorrelationRealModel, IsTheModelsOwnCorrelationOnTc1Huf) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("cor_tc1huf");
  job.copy_model_data("tc1huf");
  fs::copy_file(model_data() / "tc1huf.nam", job.run() / "tc1huf.nam");
  write_text(job.run() / "job.kvn", "PRD 81 job.prd\nSETS 82 job.sets\n");
  write_text(job.run() / "job.prd",
             "START MF2K_DATA\nMODFLOW_NAME_FILE tc1huf.nam\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n");
  write_text(job.run() / "job.sets", "2\nCAL CALIBRATION PLOT-SYMBOLS = 2 1 3\nPRED PREDICTION PLOT-SYMBOLS = 1 2\n");
  // Plot symbol 2 (the last word of an item-6 line) for the heads of layer 3.
  std::string hob;
  for (auto line : lines_of(read_text(job.data() / "tc1huf.hob"))) {
    if (line.rfind("H3_", 0) == 0) {
      line.erase(line.find_last_not_of(' ') + 1);
      line = line.substr(0, line.find_last_of(' ') + 1) + "2";
    }
    hob += line + "\n";
  }
  write_text(job.data() / "tc1huf.hob", hob);
  const Outcome out = job.run_with(mf2k, "job.kvn");
  ASSERT_EQ(out.status, 0) << out.console;
  expect_the_models_correlation(job.run(), "OB_tc1huf", out.listing);
}

}  // namespace
}  // namespace kestraview::realmodel
