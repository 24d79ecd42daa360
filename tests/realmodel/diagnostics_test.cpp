// The calibration diagnostics of whole recorded jobs against what the real
// MODFLOW-2000 printed for the same calibration in its global listing: the
// model-selection criteria, the runs statistic, the normal-probability
// correlation R2N and its critical value, and the parameters' linear 95 %
// confidence intervals.
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

/// The number after `label` in `text` (the first such line), if there is one.
std::optional<double> number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t line_end = text.find('\n', at);
  const std::string rest = text.substr(at + label.size(), line_end - at - label.size());
  const std::size_t start = rest.find_first_of("-0123456789.");
  if (start == std::string::npos) return std::nullopt;
  return std::strtod(rest.c_str() + start, nullptr);
}

/// The words of the listing line of parameter `name` in the estimates table.
std::vector<std::string> parameter_line(const std::string& listing, const std::string& name) {
  const std::size_t table = listing.find("PARAMETER ESTIMATES AND LINEAR 95-PERCENT CONFIDENCE INTERVALS");
  if (table == std::string::npos) return {};
  for (std::size_t at = listing.find('\n', table); at != std::string::npos; at = listing.find('\n', at + 1)) {
    const std::vector<std::string> w = words_of(listing.substr(at + 1, listing.find('\n', at + 1) - at - 1));
    if (w.empty()) break;
    if (w[0] == name) return w;
  }
  return {};
}

/// The model's "UPPER 95% C.I.", "FINAL VALUES" and "LOWER 95% C.I." of every
/// parameter from its tables of physical values, by parameter name.
std::map<std::string, std::vector<double>> model_intervals(const std::string& glo) {
  std::map<std::string, std::vector<double>> out;
  std::size_t at = 0;
  const std::string heading = "PHYSICAL PARAMETER VALUES";
  while ((at = glo.find(heading, at)) != std::string::npos) {
    const std::size_t names_at = glo.find("PARAMETER:", at);
    const std::vector<std::string> names =
        words_of(glo.substr(names_at + 10, glo.find('\n', names_at) - names_at - 10));
    auto row = [&](const std::string& label) {
      const std::size_t r = glo.find(label, names_at);
      return words_of(glo.substr(r + label.size(), glo.find('\n', r) - r - label.size()));
    };
    const auto upper = row("UPPER 95% C.I."), final_values = row("FINAL VALUES"), lower = row("LOWER 95% C.I.");
    for (std::size_t k = 0; k < names.size() && k < upper.size(); ++k)
      out[names[k]] = {std::strtod(lower[k].c_str(), nullptr), std::strtod(final_values[k].c_str(), nullptr),
                       std::strtod(upper[k].c_str(), nullptr)};
    at = names_at;
  }
  return out;
}

struct Job3 {
  const char* job;
  const char* name_file;
  const char* pe;
  /// tc2 observes the model's own simulated values: its weighted residuals
  /// are single-precision noise (below 5e-4), not the same in the
  /// calibration's last run and in the observations-only case, and so are
  /// their order statistics and runs.
  bool residuals_of_substance;
};

std::string fortio_int(double v) {
  std::string s = std::to_string(static_cast<long>(std::lround(v)));
  return std::string(s.size() < 8 ? 8 - s.size() : 0, ' ') + s;
}

class Diagnostics : public ::testing::TestWithParam<Job3> {};

TEST_P(Diagnostics, AgreeWithTheModelsOwnStatistics) {
  const Job3& c = GetParam();
  Job job(std::string("diag_") + c.job);
  job.copy_recorded(c.job);
  const Outcome out = job.replay(c.name_file);
  ASSERT_EQ(out.status, 0) << out.console;
  const std::string glo = read_text(recorded_jobs() / c.job / "recorded" / c.pe / (std::string(c.pe) + ".glo"));
  const std::string& listing = out.listing;
  ASSERT_NE(listing.find("CALIBRATION DIAGNOSTICS"), std::string::npos);
  // The model prints 5 significant digits of figures from single-precision
  // weights: its maximum-likelihood function differs by a few thousandths.
  const auto aic = number_after(listing, "AIC (MLOF + 2 NPE)..........................:");
  const auto bic = number_after(listing, "BIC (MLOF + NPE LN N).......................:");
  ASSERT_TRUE(aic && bic);
  EXPECT_NEAR(*aic, *number_after(glo, "AIC STATISTIC---- ="), 0.01);
  EXPECT_NEAR(*bic, *number_after(glo, "BIC STATISTIC---- ="), 0.01);
  const auto r2n = number_after(listing, "CORRELATION WITH NORMAL ORDER STATISTICS (R2N):");
  const auto runs = number_after(listing, "RUNS STATISTIC (STANDARD NORMAL)..............:");
  ASSERT_TRUE(r2n && runs);
  if (c.residuals_of_substance) {
    EXPECT_NEAR(*r2n, *number_after(glo, "FOR OBSERVATIONS ="), 0.0005);
    // The counts of all residuals, observations and prior equations.
    EXPECT_NE(listing.find("RESIDUALS >= 0: " + fortio_int(*number_after(glo, "# RESIDUALS >= 0. :")) +
                           "   < 0: " + fortio_int(*number_after(glo, "# RESIDUALS < 0.  :")) +
                           "   RUNS: " + fortio_int(*number_after(glo, "NUMBER OF RUNS  :"))),
              std::string::npos)
        << listing;
    if (glo.find("THE NUMBER OF RUNS EQUALS THE EXPECTED NUMBER OF RUNS") != std::string::npos) {
      // The model says so whenever the runs are not fewer than expected
      // (ERUNS - RUNS < 1E-30): with more runs, as here, the statistic is
      // positive, (R - E - 0.5) / SD.
      const double np = *number_after(glo, "# RESIDUALS >= 0. :"), nn = *number_after(glo, "# RESIDUALS < 0.  :");
      const double r = *number_after(glo, "NUMBER OF RUNS  :"), n = np + nn;
      const double e = 2 * np * nn / n + 1, sd = std::sqrt(2 * np * nn * (2 * np * nn - n) / (n * n * (n - 1)));
      ASSERT_GT(r, e);
      EXPECT_NEAR(*runs, (r - e - 0.5) / sd, 0.0005);
    } else {
      EXPECT_NEAR(*runs, *number_after(glo, "RUNS STATISTIC VALUE OF"), 0.0005);
    }
  }
  if (const auto critical = number_after(glo, "critical value for correlation at the 5% significance level is")) {
    EXPECT_NEAR(*number_after(listing, "ITS 5-PERCENT CRITICAL VALUE..................:"), *critical, 0.0005);
  }
  // Intervals: the model prints 3 significant digits (of log10 values for
  // log-transformed parameters in its first table, of physical values in the
  // second); ours are found from the sensitivities at the estimates.
  const auto intervals = model_intervals(glo);
  ASSERT_FALSE(intervals.empty());
  int compared = 0;
  for (const auto& [name, v] : intervals) {
    const std::vector<std::string> w = parameter_line(listing, name);
    ASSERT_GE(w.size(), 7u) << name;
    const double low = std::strtod(w[4].c_str(), nullptr), estimate = std::strtod(w[2].c_str(), nullptr),
                 high = std::strtod(w[5].c_str(), nullptr);
    EXPECT_NEAR(estimate, v[1], 0.006 * std::fabs(v[1])) << name;
    // The widest intervals (a parameter the data hardly fix) move most with
    // the sensitivities of the last iteration; the others agree to the print.
    const double width = std::fabs(std::log(std::fabs(v[2] / v[0])));
    const double tol = width > 5.0 ? 0.1 : 0.006;
    EXPECT_NEAR(low, v[0], tol * std::fabs(v[0])) << name;
    EXPECT_NEAR(high, v[2], tol * std::fabs(v[2])) << name;
    ++compared;
  }
  std::cout << "  " << c.job << ": AIC " << *aic << ", BIC " << *bic << ", R2N " << *r2n << ", runs " << *runs
            << ", " << compared << " parameter intervals\n";
}

INSTANTIATE_TEST_SUITE_P(Jobs, Diagnostics,
                         ::testing::Values(Job3{"tc1", "tc1.kvn", "PE_tc1", true},
                                           Job3{"tc2", "tc2.kvn", "PE_tc2", false},
                                           Job3{"tc3", "ex.kvn", "PE_ex", true}),
                         [](const auto& info) { return std::string(info.param.job); });

}  // namespace
}  // namespace kestraview::realmodel

namespace kestraview::realmodel {
namespace {

// tc1 with its river flows as a calibration set of their own: without them
// the heads leave A with a scaled pivot far below what the model's seven
// significant digits support (though above the old bound of 1e-13), so the
// set's worth is UNDEF, with the pivot and the parameter in the note.
TEST(RecordedUncertainty, ASetWhoseRemovalLeavesAPivotBelowSinglePrecisionHasNoWorth) {
  Job job("pivot_tc1");
  job.copy_recorded("tc1");
  // The same classes of the entries as recorded (all calibration or predictions), in three sets.
  write_text(job.run() / "kv.sets",
             "3\nHEADS CALIBRATION PLOT-SYMBOL = 1\nRIVER CALIBRATION PLOT-SYMBOL = 2\n"
             "PRED PREDICTION PLOT-SYMBOLS = 2 7 8\n");
  const Outcome out = job.replay("tc1.kvn");
  ASSERT_EQ(out.status, 0) << out.console;
  const std::string note = "NOTE: SET RIVER: WITHOUT IT THE COEFFICIENT MATRIX HAS A SCALED PIVOT OF ";
  const std::size_t at = out.listing.find(note);
  ASSERT_NE(at, std::string::npos) << out.listing;
  const double pivot = std::strtod(out.listing.c_str() + at + note.size(), nullptr);
  EXPECT_GT(pivot, 1e-13);
  EXPECT_LT(pivot, 1e-6);
  EXPECT_NE(out.listing.find(" SINGLE-PRECISION SENSITIVITIES SUPPORT - WORTH UNDEFINED", at), std::string::npos);
  const Table pws = read_table(job.run() / "PR_tc1._pws");
  ASSERT_EQ(pws.heads.size(), 3u);
  EXPECT_EQ(pws.heads[2], "RIVER");
  const std::vector<std::string> lines = lines_of(read_text(job.run() / "PR_tc1._pws"));
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> w = words_of(lines[k]);
    ASSERT_EQ(w.size(), 3u) << lines[k];
    EXPECT_EQ(w[2], "UNDEF") << lines[k];
  }
}

}  // namespace
}  // namespace kestraview::realmodel
