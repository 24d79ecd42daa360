// A flow prediction in a group with a variance-covariance matrix, with the
// real MODFLOW-2000: tc2 with its drain flows given a full 5 x 5 covariance
// matrix (IOWTQ 1) and DRN4 and DRN5 predicted. The model reads the
// statistic on each drain line and ignores it; the prediction intervals take
// the prediction's error variance from its diagonal element of the block.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

/// The rows of a CSV table of the report, by the quoted name in the first field.
std::map<std::string, std::vector<std::string>> csv_rows(const fs::path& file) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& line : lines_of(read_text(file))) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) fields.push_back(f);
    if (fields.empty()) continue;
    std::string name = fields[0];
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    rows[name] = fields;
  }
  return rows;
}

double listed(const std::string& listing, const std::string& label) {
  const std::size_t at = listing.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? 0.0 : std::strtod(listing.c_str() + at + label.size(), nullptr);
}

TEST(PredictionVariance, APredictionInACovarianceBlockTakesItsVarianceFromTheBlock) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("pred_variance");
  job.copy_recorded("tc2");
  // The drain flows' covariance matrix (EVF 1): DRN4's variance 900, DRN5's
  // 400; their statistics (coefficients of variation 0.30) would give 34.0 and 3.85.
  std::string odr = read_text(job.data() / "tc2.odr");
  const std::string item2 = "   1.0 1.0   0               Item 2: TOMULT EVFDR IOWTQDR";
  ASSERT_NE(odr.find(item2), std::string::npos);
  odr.replace(odr.find(item2), item2.size(), "   1.0 1.0   1               Item 2: TOMULT EVFDR IOWTQDR");
  while (!odr.empty() && odr.back() == '\n') odr.pop_back();
  odr += "\n(5F10.2) -1\n"
         "   2500.00    300.00    200.00    100.00     50.00\n"
         "    300.00   6400.00    400.00    200.00    100.00\n"
         "    200.00    400.00   1600.00    300.00    150.00\n"
         "    100.00    200.00    300.00    900.00    120.00\n"
         "     50.00    100.00    150.00    120.00    400.00\n";
  write_text(job.data() / "tc2.odr", odr);
  std::string sets = read_text(job.run() / "tc2.sets");
  const std::string candidate = "NEWDRN    CANDIDATE    PLOT-SYMBOL = 7";
  ASSERT_NE(sets.find(candidate), std::string::npos);
  sets.replace(sets.find(candidate), candidate.size(), "NEWDRN    PREDICTION   PLOT-SYMBOL = 7");
  write_text(job.run() / "tc2.sets", sets);

  const Outcome out = job.run_with(mf2k, "tc2.kvn");
  ASSERT_EQ(out.status, 0) << out.console << out.listing;
  const double s2 = listed(out.listing, "CALCULATED ERROR VARIANCE..................:");
  const double t = listed(out.listing, "STUDENT T (0.975, DEGREES OF FREEDOM)......:");
  const auto rows = csv_rows(job.run() / "PR_tc2_uncertainty.csv");
  struct Case {
    const char* name;
    double block_variance, statistic_variance;
  } cases[] = {{"DRN4", 900.0, std::pow(0.30 * 19.43909, 2)}, {"DRN5", 400.0, std::pow(0.30 * 6.536743, 2)}};
  for (const Case& c : cases) {
    const auto it = rows.find(c.name);
    ASSERT_NE(it, rows.end()) << c.name;
    const std::vector<std::string>& f = it->second;
    ASSERT_GE(f.size(), 9u);
    // Half the interval's width (the value column is the shortest text of the single-precision value).
    const double sd = std::strtod(f[4].c_str(), nullptr);
    const double half = 0.5 * (std::strtod(f[8].c_str(), nullptr) - std::strtod(f[7].c_str(), nullptr));
    // The listing prints s^2 and t with 7 digits.
    EXPECT_NEAR(half, t * std::sqrt(sd * sd + s2 * c.block_variance), 2e-6 * half) << c.name;
    EXPECT_GT(std::fabs(half - t * std::sqrt(sd * sd + s2 * c.statistic_variance)), 0.1 * half) << c.name;
  }
}

}  // namespace
}  // namespace kestraview::realmodel
