#include "analysis/diagnostics.h"
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <numbers>
#include <vector>

namespace kestraview::analysis {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Three parameters; four observations with weights of their own, a block of
// three correlated flows (a prediction in the block too, which only shapes
// the weights of the others), and a prior equation on the second parameter.
// The residuals are those of the weighted least-squares fit, so the
// estimates are converged.
struct HandCase {
  static constexpr int kNpe = 3;
  MatrixXd x{kNpe, 9};  // columns: 4 singles, 3 block rows, the prior equation, the prediction
  MatrixXd cov{4, 4};   // the block: three flows and the prediction
  std::vector<double> w{1.0, 2.0, 0.5, 1.5};
  double prior_w = 4.0;
  VectorXd y{8};
  VectorXd b, r;
  UncertaintyInput in;

  HandCase() {
    x << 1.0, 0.2, 0.7, 1.1, 0.4, 0.9, 0.3, 0.0, 0.6,  //
        0.1, 1.0, 0.3, -0.4, 0.8, 0.2, 1.2, 1.0, 0.5,  //
        0.5, -0.3, 1.0, 0.2, 0.6, -0.5, 0.9, 0.0, 0.4;
    cov << 1.0, 0.4, 0.2, 0.3,  //
        0.4, 2.0, 0.6, 0.1,     //
        0.2, 0.6, 1.5, 0.2,     //
        0.3, 0.1, 0.2, 1.0;
    y << 0.3, -0.1, 0.7, 0.2, -0.4, 0.5, 0.1, 0.25;
    // The weighted least-squares fit over the eight calibration data.
    const MatrixXd wfull = weights_without(-1);
    const MatrixXd xc = x.leftCols(8);
    const MatrixXd a = xc * wfull * xc.transpose();
    b = a.ldlt().solve(xc * wfull * y);
    r = y - xc.transpose() * b;

    in.npe = kNpe;
    in.parameter_names = {"HK", "RCH", "KV"};
    for (int k = 0; k < 9; ++k) {
      DataRow d;
      d.entry = k + 1;
      d.set = 1;
      d.calibration = k < 8;
      d.residual = k < 8 ? r(k) : 0.0;
      d.x = k < 8 ? in.own({x(0, k), x(1, k), x(2, k)}) : nullptr;
      in.rows.push_back(d);
    }
    for (int k = 0; k < 4; ++k) in.groups.push_back(single(k, w[static_cast<std::size_t>(k)]));
    WeightGroup block({4, 5, 6, 8}, cov.inverse());
    in.groups.push_back(block);
    in.groups.push_back(single(7, prior_w));
  }

  static WeightGroup single(int row, double weight) {
    return WeightGroup(row, weight);
  }

  /// The weight matrix of the calibration data (8 x 8) without datum
  /// `removed` (-1: none), whose row and column are then zero: the block's
  /// rows kept have the inverse of their own covariance as weights.
  MatrixXd weights_without(int removed) const {
    MatrixXd wm = MatrixXd::Zero(8, 8);
    for (int k = 0; k < 4; ++k)
      if (k != removed) wm(k, k) = w[static_cast<std::size_t>(k)];
    if (removed != 7) wm(7, 7) = prior_w;
    std::vector<int> kept;
    for (int k = 0; k < 3; ++k)
      if (4 + k != removed) kept.push_back(k);
    const auto n = static_cast<Eigen::Index>(kept.size());
    MatrixXd c(n, n);
    for (Eigen::Index a = 0; a < n; ++a)
      for (Eigen::Index bb = 0; bb < n; ++bb) c(a, bb) = cov(kept[a], kept[bb]);
    const MatrixXd ci = c.inverse();
    for (Eigen::Index a = 0; a < n; ++a)
      for (Eigen::Index bb = 0; bb < n; ++bb) wm(4 + kept[a], 4 + kept[bb]) = ci(a, bb);
    return wm;
  }
};

TEST(CalibrationDiagnostics, APackedFigureKeepsEveryValueAndItsAbsence) {
  const PackedFigure none;
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(Figure(none).has_value());
  EXPECT_EQ(none.value_or(-1.0), -1.0);
  EXPECT_FALSE(PackedFigure(Figure()).has_value());
  EXPECT_FALSE(PackedFigure(std::nullopt).has_value());
  for (double v : {0.0, -0.0, 1.5e-300, -7.25, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()}) {
    const PackedFigure f(v);
    ASSERT_TRUE(f.has_value()) << v;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*f), std::bit_cast<std::uint64_t>(v)) << v;
    EXPECT_EQ(Figure(f), Figure(v)) << v;
    EXPECT_EQ(PackedFigure(Figure(v)), f) << v;
  }
  // A NaN that arithmetic gives is a value (of no meaning), not an absence.
  const double zero = 0.0;
  const PackedFigure nan(zero / zero);
  EXPECT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_FALSE(nan == none);
  EXPECT_EQ(none, PackedFigure());
  EXPECT_LE(sizeof(DatumInfluence), 24u);
}

TEST(CalibrationDiagnostics, InfluenceEqualsExplicitDeletionOfEachDatum) {
  const HandCase c;
  const CalibrationInformation info = calibration_information(c.in);
  DiagnosticsInput d;
  d.estimates = {1.0, 2.0, 3.0};
  d.log_transformed = {false, false, false};
  std::vector<std::vector<Figure>> dfbetas(9);
  const DiagnosticsResult r = compute_diagnostics(c.in, info, d, [&](int row, std::span<const Figure> f) {
    dfbetas[static_cast<std::size_t>(row)].assign(f.begin(), f.end());
  });
  ASSERT_EQ(r.n, 8);
  ASSERT_EQ(r.data.size(), 8u);
  const MatrixXd xc = c.x.leftCols(8);
  const MatrixXd wfull = c.weights_without(-1);
  const MatrixXd a = xc * wfull * xc.transpose();
  const MatrixXd ainv = a.inverse();
  const double ssr = c.r.dot(wfull * c.r);
  const double s2 = ssr / (8 - 3);
  EXPECT_NEAR((xc * wfull * c.r).norm(), 0.0, 1e-12);  // converged
  for (const DatumInfluence& e : r.data) {
    const int k = e.row;
    const MatrixXd wk = c.weights_without(k);
    const MatrixXd ak = xc * wk * xc.transpose();
    const VectorXd delta = ak.ldlt().solve(xc * wk * c.r);  // b(-k) - b
    const VectorXd rk = c.r - xc.transpose() * delta;
    const double ssrk = rk.dot(wk * rk);
    const double cooks = delta.dot(a * delta) / (3 * s2);
    ASSERT_TRUE(e.cooks_d.has_value()) << k;
    EXPECT_NEAR(*e.cooks_d, cooks, 1e-10) << k;
    ASSERT_EQ(dfbetas[static_cast<std::size_t>(k)].size(), 3u);
    for (int j = 0; j < 3; ++j) {
      const double expected = -delta(j) / std::sqrt(ssrk / (8 - 1 - 3) * ainv(j, j));
      EXPECT_NEAR(*dfbetas[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)], expected, 1e-10) << k << " " << j;
    }
    // The leverage: g^T A^-1 g / W_kk with g = X W e_k, the diagonal of the hat
    // matrix for a datum with a weight of its own.
    const VectorXd g = xc * wfull.col(k);
    EXPECT_NEAR(*e.leverage, g.dot(ainv * g) / wfull(k, k), 1e-12) << k;
    if (k < 4 || k == 7) {
      EXPECT_NEAR(*e.leverage, wfull(k, k) * xc.col(k).dot(ainv * xc.col(k)), 1e-12) << k;
    }
    EXPECT_EQ(e.large_cooks_d, cooks > 4.0 / 8) << k;
  }
  // The model-selection criteria from ln det W and the weighted sum of squares.
  const double mlof = 8 * std::log(2 * std::numbers::pi) - std::log(wfull.determinant()) + ssr;
  EXPECT_NEAR(*r.mlof, mlof, 1e-10);
  EXPECT_NEAR(*r.aic, mlof + 6, 1e-10);
  EXPECT_NEAR(*r.aicc, mlof + 6 + 2.0 * 3 * 4 / (8 - 3 - 1), 1e-10);
  EXPECT_NEAR(*r.bic, mlof + 3 * std::log(8.0), 1e-10);
  // The intervals: b +- t(0.975, 5) s sqrt((A^-1)_jj).
  constexpr double t5 = 2.570581836;
  for (int j = 0; j < 3; ++j) {
    const double sd = std::sqrt(s2 * ainv(j, j));
    EXPECT_NEAR(*r.parameters[static_cast<std::size_t>(j)].low, d.estimates[static_cast<std::size_t>(j)] - t5 * sd, 1e-8);
    EXPECT_NEAR(*r.parameters[static_cast<std::size_t>(j)].ratio, 2 * t5 * sd / d.estimates[static_cast<std::size_t>(j)], 1e-8);
  }
}

TEST(CalibrationDiagnostics, ALogTransformedParameterHasItsIntervalOnLnB) {
  const HandCase c;
  DiagnosticsInput d;
  d.estimates = {1.0, 2.0, 3.0};
  d.log_transformed = {false, true, false};
  const DiagnosticsResult r = compute_diagnostics(c.in, calibration_information(c.in), d);
  const ParameterInterval& p = r.parameters[1];
  EXPECT_NEAR(std::log(*p.low) + std::log(*p.high), 2 * std::log(2.0), 1e-12);
  EXPECT_NEAR(std::log(*p.high / 2.0), 2.570581836 * *p.sd, 1e-8);
}

TEST(CalibrationDiagnostics, ResidualStatistics) {
  struct Case {
    std::vector<double> e, prior;
    int runs, positive, negative;
    double z;
  } cases[] = {
      // E = 2 n+ n- / n + 1 = 3.4, SD^2 = 2 n+ n- (2 n+ n- - n) / (n^2 (n - 1)) = 0.84: fewer runs.
      {{1, 2, -1, -2, 3}, {}, 3, 3, 2, (3 - 3.4 + 0.5) / std::sqrt(0.84)},
      // More runs than expected: (R - E - 0.5) / SD.
      {{1, -1, 2, -2}, {3}, 5, 3, 2, (5 - 3.4 - 0.5) / std::sqrt(0.84)},
      // tc1's counts as the model printed them: -0.846.
      {{}, {}, 13, 13, 17, -0.845501},
  };
  for (Case c : cases) {
    if (c.e.empty()) {
      // 13 runs of 13 positive and 17 negative residuals: + (12 -), five
      // times + -, then 7 +.
      c.e.push_back(1.0);
      c.e.insert(c.e.end(), 12, -1.0);
      for (int k = 0; k < 5; ++k) c.e.insert(c.e.end(), {1.0, -1.0});
      c.e.insert(c.e.end(), 7, 1.0);
    }
    DiagnosticsInput d;
    d.weighted_residuals = c.e;
    d.prior_weighted_residuals = c.prior;
    UncertaintyInput in;
    const DiagnosticsResult r = compute_diagnostics(in, CalibrationInformation{}, d);
    EXPECT_EQ(r.runs, c.runs);
    EXPECT_EQ(r.n_positive, c.positive);
    EXPECT_EQ(r.n_negative, c.negative);
    EXPECT_NEAR(*r.runs_statistic, c.z, 1e-4);
  }
  // Residuals that are their own normal scores correlate perfectly; a
  // quadratic of them does not.
  DiagnosticsInput d;
  const int n = 40;
  for (int i = 0; i < n; ++i) d.weighted_residuals.push_back([&] {
      // Phi^-1((i + 0.5) / n) by bisection, to stay apart from the code.
      double lo = -10, hi = 10;
      const double p = (i + 0.5) / n;
      for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
      }
      return 3.0 * lo + 1.0;
    }());
  UncertaintyInput in;
  DiagnosticsResult r = compute_diagnostics(in, CalibrationInformation{}, d);
  EXPECT_NEAR(*r.r2n, 1.0, 1e-12);
  for (double& e : d.weighted_residuals) e = e * e;
  r = compute_diagnostics(in, CalibrationInformation{}, d);
  EXPECT_LT(*r.r2n, 0.9);
  // Many residuals are ordered in runs side by side and merged: R2N is that
  // of one sort, to the last bit, on any number of threads.
  d.weighted_residuals.clear();
  std::uint32_t state = 7;
  for (int i = 0; i < 70001; ++i) {
    state = state * 1664525u + 1013904223u;
    d.weighted_residuals.push_back(std::ldexp(static_cast<double>(state >> 8) - 8388608.0, -20) + (i % 5 == 0 ? 0.0 : 0.25));
  }
  const DiagnosticsResult one = compute_diagnostics(in, CalibrationInformation{}, d);
  for (const int threads : {2, 5}) {
    util::ThreadPool pool(threads);
    const DiagnosticsResult many = compute_diagnostics(in, CalibrationInformation{}, d, DfbetasSink{}, &pool);
    ASSERT_TRUE(many.r2n.has_value());
    EXPECT_EQ(*many.r2n, *one.r2n) << threads;
  }
}

TEST(CalibrationDiagnostics, CriticalValueOfR2N) {
  // The model's table gives 0.948 for 43 residuals (tc2's global listing);
  // below 5 there is none.
  EXPECT_NEAR(*r2n_critical_value(43), 0.948, 0.0005);
  EXPECT_FALSE(r2n_critical_value(4).has_value());
  EXPECT_LT(*r2n_critical_value(35), 0.943);  // the model: "less than 0.943" below 35
  EXPECT_GT(*r2n_critical_value(1000), *r2n_critical_value(100));
}

TEST(CalibrationDiagnostics, AnIndispensableDatumHasNoInfluenceFigure) {
  // Only the third datum informs B: without it B is undetermined.
  UncertaintyInput in;
  in.npe = 2;
  in.parameter_names = {"A", "B"};
  const double xs[4][2] = {{1, 0}, {2, 0}, {1, 1}, {3, 0}};
  for (int k = 0; k < 4; ++k) {
    DataRow row;
    row.entry = k + 1;
    row.residual = 0.1 * k - 0.1;
    row.x = in.own({xs[k][0], xs[k][1]});
    in.rows.push_back(row);
    in.groups.emplace_back(k, 1.0);
  }
  std::vector<int> called;
  const DiagnosticsResult r = compute_diagnostics(in, calibration_information(in), DiagnosticsInput{},
                                                  [&](int row, std::span<const Figure> f) {
                                                    called.push_back(row);
                                                    EXPECT_EQ(f.size(), 2u);
                                                  });
  EXPECT_EQ(called, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(r.data[2].cooks_d.has_value());
  EXPECT_TRUE(r.data[0].cooks_d.has_value());
  ASSERT_FALSE(r.notes.empty());
}

// Many data (several chunks, and several batches of them): the figures, and
// the order in which the DFBETAS arrive, are the same with a pool of threads
// as without one.
TEST(CalibrationDiagnostics, ThreadsGiveTheSameFiguresInTheSameOrder) {
  UncertaintyInput in;
  in.npe = 4;
  in.parameter_names = {"A", "B", "C", "D"};
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
  };
  constexpr int kData = 2500;
  for (int k = 0; k < kData; ++k) {
    DataRow d;
    d.entry = k + 1;
    d.set = 1;
    d.calibration = true;
    d.residual = 0.1 * next();
    d.x = in.own({next(), next(), next(), 1.0 + next()});
    in.rows.push_back(d);
  }
  // Most data weighted alone; groups of three with weights among them begin
  // at every 61st datum and just before the end of each chunk of 128 data
  // solved together, so that some groups cross from one chunk to the next.
  for (int k = 0; k < kData;) {
    const int m = (k % 61 == 0 || k % 128 == 127) && k + 3 <= kData ? 3 : 1;
    std::vector<int> rows;
    for (int q = 0; q < m; ++q) rows.push_back(k + q);
    if (m == 1) {
      in.groups.emplace_back(std::move(rows), MatrixXd::Constant(1, 1, 1.0 + next()));
    } else {
      MatrixXd l = MatrixXd::Identity(m, m);
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < a; ++b) l(a, b) = 0.3 * next();
      in.groups.emplace_back(std::move(rows), l * l.transpose());
    }
    k += m;
  }
  const CalibrationInformation info = calibration_information(in);
  DiagnosticsInput d;
  d.estimates = {1.0, 2.0, 3.0, 4.0};
  d.log_transformed = {false, false, false, false};
  const auto run = [&](util::ThreadPool* pool) {
    std::vector<std::pair<int, std::vector<Figure>>> heard;
    const DiagnosticsResult r = compute_diagnostics(
        in, info, d, [&](int row, std::span<const Figure> f) { heard.emplace_back(row, std::vector<Figure>(f.begin(), f.end())); },
        pool);
    return std::make_pair(r, heard);
  };
  const auto [alone, alone_heard] = run(nullptr);
  util::ThreadPool pool(5);
  const auto [shared, shared_heard] = run(&pool);
  ASSERT_EQ(alone_heard.size(), static_cast<std::size_t>(kData));
  EXPECT_EQ(alone_heard, shared_heard);
  ASSERT_EQ(alone.data.size(), shared.data.size());
  for (std::size_t k = 0; k < alone.data.size(); ++k) {
    EXPECT_EQ(alone.data[k].leverage, shared.data[k].leverage) << k;
    EXPECT_EQ(alone.data[k].cooks_d, shared.data[k].cooks_d) << k;
  }

  // Records formed on the workers arrive whole and in the order the sink
  // hears the figures, for any number of threads.
  const auto record = [](int row, std::span<const Figure> f, std::string& text) {
    text += std::to_string(row);
    for (const Figure& v : f) text += v ? "," + std::to_string(*v) : std::string(",-");
    text += '\n';
  };
  std::string expected;
  for (const auto& [row, f] : alone_heard) record(row, f, expected);
  for (int threads : {1, 3, 8}) {
    util::ThreadPool formed_pool(threads);
    std::string text;
    int writes = 0;
    const DiagnosticsResult r = compute_diagnostics(
        in, info, d, DfbetasFormatter(record),
        DfbetasWriter([&](std::string& t) {
          EXPECT_FALSE(t.empty());
          text += t;
          ++writes;
        }),
        &formed_pool);
    EXPECT_EQ(text, expected) << threads;
    EXPECT_GT(writes, 1) << threads;
    ASSERT_EQ(r.data.size(), alone.data.size());
    for (std::size_t k = 0; k < r.data.size(); ++k) {
      EXPECT_EQ(r.data[k].cooks_d, alone.data[k].cooks_d) << k;
      EXPECT_EQ(r.data[k].large_dfbetas, alone.data[k].large_dfbetas) << k;
    }
  }
}

}  // namespace
}  // namespace kestraview::analysis
