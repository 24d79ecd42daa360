#include "analysis/uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "util/thread_pool.h"

namespace kestraview::analysis {
namespace {

DataRow row(UncertaintyInput& in, int set, double r, double x1, double x2,
            bool calibration = true) {
  DataRow d;
  d.set = set;
  d.residual = r;
  d.calibration = calibration;
  d.x = in.own({x1, x2});
  return d;
}

WeightGroup diagonal(int row_index, double w) {
  WeightGroup g;
  g.rows = {row_index};
  g.w = Eigen::MatrixXd::Constant(1, 1, w);
  return g;
}

// Two parameters, three unit-weight observations, one prediction, worked by hand:
// A = [[2,1],[1,2]], s^2 = (0.01+0.04+0.09)/1, V = s^2/3 [[2,-1],[-1,2]].
UncertaintyInput hand_case() {
  UncertaintyInput in;
  in.npe = 2;
  in.parameter_names = {"HK", "RCH"};
  in.rows = {row(in, 1, 0.1, 1, 0), row(in, 1, -0.2, 0, 1), row(in, 2, 0.3, 1, 1)};
  for (int i = 0; i < 3; ++i) in.groups.push_back(diagonal(i, 1.0));
  PredictionRow p;
  p.entry = 4;
  p.set = 3;
  p.value = 5.0;
  p.x = in.own({1, 0});
  p.weight = 4.0;
  in.predictions = {p};
  in.calibration_sets = {2};
  return in;
}

TEST(Uncertainty, HandWorkedCase) {
  const UncertaintyResult r = compute_uncertainty(hand_case());
  ASSERT_TRUE(r.coefficient_pd);
  EXPECT_EQ(r.n_calibration, 3);
  EXPECT_EQ(r.dof, 1);
  EXPECT_NEAR(*r.error_variance, 0.14, 1e-12);
  EXPECT_NEAR(*r.t975, 12.7062047, 1e-6);
  const PredictionUncertainty& p = r.predictions[0];
  const double sz = std::sqrt(0.14 * 2.0 / 3.0);
  EXPECT_NEAR(*p.sd, sz, 1e-7);
  EXPECT_NEAR(*p.ci_low, 5.0 - 12.7062047 * sz, 1e-5);
  EXPECT_NEAR(*p.ci_high, 5.0 + 12.7062047 * sz, 1e-5);
  const double sp = std::sqrt(sz * sz + 0.14 / 4.0);
  EXPECT_NEAR(*p.pi_high, 5.0 + 12.7062047 * sp, 1e-5);
  // Without set 2 (the third observation) A = I and s_z = sqrt(0.14).
  EXPECT_NEAR(*p.worth[0], 100.0 * (std::sqrt(0.14) / sz - 1.0), 1e-5);
  // Knowing parameter 1 removes all of s_z; knowing parameter 2 leaves sqrt(0.07).
  EXPECT_NEAR(*p.contribution[0], 100.0, 1e-6);
  EXPECT_NEAR(*p.contribution[1], 100.0 * (1.0 - std::sqrt(0.07) / sz), 1e-5);
  // One prediction: Scheffe's critical value sqrt(F(0.95; 1, 1)) is Student's t.
  EXPECT_NEAR(*r.scheffe_ci, *r.t975, 1e-9);
  EXPECT_NEAR(*p.sci_high, *p.ci_high, 1e-9);
  EXPECT_NEAR(*p.spi_low, *p.pi_low, 1e-9);
}

TEST(Uncertainty, SimultaneousIntervalsForSeveralPredictions) {
  UncertaintyInput in = hand_case();
  PredictionRow q = in.predictions[0];
  q.x = in.own({0, 1});
  q.weight.reset();
  in.predictions.push_back(q);
  in.predictions.push_back(q);
  const UncertaintyResult r = compute_uncertainty(in);
  // F(0.95; 2, 1) = 199.5 (tables): d = min(3, NPE) = 2 for the confidence
  // intervals; F(0.95; 3, 1) = 215.7 and d = 3 for the prediction intervals.
  EXPECT_NEAR(*r.scheffe_ci, std::sqrt(2 * 199.4995), 1e-3);
  EXPECT_NEAR(*r.scheffe_pi, std::sqrt(3 * 215.7073), 1e-3);
  const PredictionUncertainty& p = r.predictions[0];
  EXPECT_NEAR(*p.sci_low, 5.0 - *r.scheffe_ci * *p.sd, 1e-12);
  const double sp = std::sqrt(*p.sd * *p.sd + *r.error_variance / 4.0);
  EXPECT_NEAR(*p.spi_high, 5.0 + *r.scheffe_pi * sp, 1e-12);
  EXPECT_FALSE(r.predictions[1].spi_low.has_value());  // no weight: no prediction interval
  EXPECT_TRUE(r.predictions[1].sci_low.has_value());
}

TEST(Uncertainty, NearlySingularMatrixGivesNoFiguresAndNamesTheParameter) {
  // The Cholesky factor of this matrix exists; its smallest scaled pivot is ~1e-16.
  UncertaintyInput in = hand_case();
  in.rows[0].x = in.own({1, 1});
  in.rows[1].x = in.own({2, 2 + 1e-8});
  in.rows[2].x = in.own({1, 1});
  const UncertaintyResult r = compute_uncertainty(in);
  EXPECT_FALSE(r.predictions[0].sd.has_value());
  EXPECT_FALSE(r.predictions[0].sci_low.has_value());
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].text,
            "THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER RCH - NO UNCERTAINTY "
            "COMPUTED");
}

TEST(Uncertainty, CorrelationOfTheEstimatesIsFromTheCalibrationDataAlone) {
  // A = [[2,1],[1,2]]: A^-1 is proportional to [[2,-1],[-1,2]], r = -0.5; the
  // prediction (sensitivities 1, 0, weight 4) would make it -0.2 if taken in.
  const UncertaintyResult r = compute_uncertainty(hand_case());
  ASSERT_EQ(r.correlation.matrix.rows(), 2);
  EXPECT_EQ(r.correlation.matrix(0, 0), 1.0);
  EXPECT_NEAR(r.correlation.matrix(0, 1), -0.5, 1e-14);
  EXPECT_NEAR(r.correlation.matrix(1, 0), -0.5, 1e-14);
  // Parameters of very different size: the same correlation; and without
  // degrees of freedom (two data, two parameters) it is still defined.
  UncertaintyInput small = hand_case();
  small.rows = {row(small, 1, 0.1, 1e-9, 0), row(small, 1, -0.2, 0, 1e7), row(small, 2, 0.3, 1e-9, 1e7)};
  EXPECT_NEAR(compute_uncertainty(small).correlation.matrix(0, 1), -0.5, 1e-12);
  small.rows.pop_back();
  small.groups.pop_back();
  small.rows[1].x = small.own({1e-9, 1e7});
  const UncertaintyResult no_dof = compute_uncertainty(small);
  EXPECT_EQ(no_dof.dof, 0);
  ASSERT_EQ(no_dof.correlation.matrix.rows(), 2);
  EXPECT_NEAR(no_dof.correlation.matrix(0, 1), -std::sqrt(0.5), 1e-12);
  // A singular matrix has none, and says why.
  UncertaintyInput singular = hand_case();
  for (auto& d : singular.rows) d.x = singular.own({1, 1});
  const UncertaintyResult none = compute_uncertainty(singular);
  EXPECT_EQ(none.correlation.matrix.size(), 0);
  EXPECT_EQ(none.correlation.note, "THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER RCH");
}

TEST(Uncertainty, FullCovarianceRemovalUsesTheCovarianceOfTheRowsKept) {
  UncertaintyInput in = hand_case();
  // Rows 0 and 1 share a covariance [[1,0.5],[0.5,1]]; row 1 is moved to set 2.
  in.rows[1].set = 2;
  in.groups.clear();
  WeightGroup g;
  g.rows = {0, 1};
  Eigen::Matrix2d cov;
  cov << 1.0, 0.5, 0.5, 1.0;
  g.w = cov.inverse();
  in.groups.push_back(g);
  in.groups.push_back(diagonal(2, 1.0));
  const UncertaintyResult r = compute_uncertainty(in);
  ASSERT_TRUE(r.coefficient_pd);

  Eigen::MatrixXd x(2, 3);
  x << 1, 0, 1, 0, 1, 1;
  Eigen::MatrixXd w = Eigen::MatrixXd::Zero(3, 3);
  w.topLeftCorner(2, 2) = cov.inverse();
  w(2, 2) = 1.0;
  const Eigen::Vector3d res(0.1, -0.2, 0.3);
  const double s2 = res.dot(w * res) / 1.0;
  EXPECT_NEAR(*r.error_variance, s2, 1e-12);
  const Eigen::Vector2d xz(1, 0);
  const double sz = std::sqrt(s2 * xz.dot((x * w * x.transpose()).inverse() * xz));
  EXPECT_NEAR(*r.predictions[0].sd, sz, 1e-9);
  // Without set 2 (rows 1 and 2): only row 0 with its own variance 1.0 remains,
  // which leaves the second parameter without information.
  EXPECT_FALSE(r.predictions[0].worth[0].has_value());
}

TEST(Uncertainty, OmitSetWorthAddsItsMembers) {
  UncertaintyInput in = hand_case();
  in.rows.push_back(row(in, 4, 0.0, 1, 0, /*calibration=*/false));
  in.groups.push_back(diagonal(3, 1.0));
  in.omit_sets = {4};
  const UncertaintyResult r = compute_uncertainty(in);
  EXPECT_EQ(r.n_calibration, 3);  // the candidate datum is not calibration data
  // A + x x^T = [[3,1],[1,2]]; its inverse (1,1) element is 2/5.
  const double sz = std::sqrt(0.14 * 2.0 / 3.0);
  const double szp = std::sqrt(0.14 * 0.4);
  EXPECT_NEAR(*r.predictions[0].worth[1], 100.0 * (1.0 - szp / sz), 1e-6);
}

TEST(Uncertainty, FiguresWithoutMeaningStayEmpty) {
  struct Case {
    const char* what;
    void (*change)(UncertaintyInput&);
    bool noted;  // the run as a whole has a note
  } cases[] = {
      {"no degrees of freedom", [](UncertaintyInput& in) { in.rows[2].calibration = false; }, true},
      {"singular coefficient matrix",
       [](UncertaintyInput& in) {
         for (auto& d : in.rows) d.x = in.own({1, 1});
       },
       true},
      {"prediction without sensitivities",
       [](UncertaintyInput& in) { in.predictions[0].x = nullptr; }, false},
  };
  for (const auto& c : cases) {
    UncertaintyInput in = hand_case();
    c.change(in);
    const UncertaintyResult r = compute_uncertainty(in);
    EXPECT_FALSE(r.predictions[0].sd.has_value()) << c.what;
    EXPECT_EQ(!r.notes.empty(), c.noted) << c.what;
  }
  UncertaintyInput in = hand_case();
  in.calibration_sets = {9};  // a set without members
  const UncertaintyResult r = compute_uncertainty(in);
  EXPECT_FALSE(r.predictions[0].worth[0].has_value());
  EXPECT_TRUE(r.predictions[0].sd.has_value());
}

}  // namespace
}  // namespace kestraview::analysis

namespace kestraview::analysis {
namespace {

// The worth figures against explicit recomputation: two parameters, four
// observations (two with weights of their own, two in a full block), one
// prediction, two candidates in a full block of their own.
struct WorthCase {
  Eigen::MatrixXd x{2, 4}, cov{4, 4}, xc{2, 2}, cc{2, 2};
  Eigen::Vector4d r{0.1, -0.2, 0.3, 0.05};
  Eigen::Vector2d xz{1, 2};
  UncertaintyInput in;

  WorthCase() {
    x << 1, 0, 1, 1, 0, 1, 1, -1;
    cov << 1, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0.4, 0, 0, 0.4, 2;
    xc << 2, 0.5, 1, 1.5;
    cc << 0.5, 0.2, 0.2, 0.8;
    in.npe = 2;
    in.parameter_names = {"HK", "RCH"};
    for (int k = 0; k < 4; ++k) {
      DataRow d;
      d.entry = k + 1;
      d.set = k < 2 ? 1 : 2;
      d.residual = r(k);
      d.x = in.own({x(0, k), x(1, k)});
      in.rows.push_back(d);
    }
    for (int k = 0; k < 2; ++k) {
      DataRow d;
      d.entry = 6 + k;
      d.set = 5;
      d.calibration = false;
      d.candidate = true;
      d.x = in.own({xc(0, k), xc(1, k)});
      in.rows.push_back(d);
    }
    in.groups.push_back(diagonal(0, 1.0));
    in.groups.push_back(diagonal(1, 4.0));
    WeightGroup flows, candidates;
    flows.rows = {2, 3};
    flows.w = cov.bottomRightCorner(2, 2).inverse();
    candidates.rows = {4, 5};
    candidates.w = cc.inverse();
    in.groups.push_back(flows);
    in.groups.push_back(candidates);
    PredictionRow p;
    p.entry = 5;
    p.set = 4;
    p.value = 5.0;
    p.x = in.own({xz(0), xz(1)});
    p.weight = 4.0;
    in.predictions = {p};
    in.calibration_sets = {1, 2};
    in.candidate_sets = {5};
  }

  /// x_z^T (X_keep C_keep^-1 X_keep^T + extra)^-1 x_z by explicit inversion.
  double q_without(int removed, const Eigen::MatrixXd& extra) const {
    std::vector<int> keep;
    for (int k = 0; k < 4; ++k)
      if (k != removed) keep.push_back(k);
    const auto n = static_cast<Eigen::Index>(keep.size());
    Eigen::MatrixXd xk(2, n), ck(n, n);
    for (Eigen::Index a = 0; a < n; ++a) {
      xk.col(a) = x.col(keep[a]);
      for (Eigen::Index b = 0; b < n; ++b) ck(a, b) = cov(keep[a], keep[b]);
    }
    const Eigen::MatrixXd a = xk * ck.inverse() * xk.transpose() + extra;
    return xz.dot(a.inverse() * xz);
  }
  double s2() const { return r.dot(cov.inverse() * r) / 2.0; }
};

TEST(UncertaintyWorth, EveryFigureAgainstExplicitRecomputation) {
  const WorthCase c;
  const UncertaintyResult r = compute_uncertainty(c.in);
  ASSERT_TRUE(r.coefficient_pd);
  const Eigen::MatrixXd none = Eigen::MatrixXd::Zero(2, 2);
  const double s2 = c.s2();
  const double q = c.q_without(-1, none);
  const double sz = std::sqrt(s2 * q);
  EXPECT_NEAR(*r.error_variance, s2, 1e-12);
  EXPECT_NEAR(*r.predictions[0].sd, sz, 1e-12);

  // Each calibration observation removed, weights of the rest from their covariance.
  ASSERT_EQ(r.entry_worth.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r.entry_worth[k].row, k);
    const double expected = 100.0 * (std::sqrt(c.q_without(k, none) / q) - 1.0);
    EXPECT_NEAR(*r.entry_worth[k].by_prediction[0], expected, 1e-10) << "entry " << k + 1;
  }
  // Each candidate alone (precision 1/C_kk), then both together (C_SS^-1).
  ASSERT_EQ(r.candidate_worth.size(), 2u);
  double alone[2];
  for (int k = 0; k < 2; ++k) {
    const Eigen::Vector2d h = c.xc.col(k);
    alone[k] = c.q_without(-1, h * h.transpose() / c.cc(k, k));
    EXPECT_EQ(r.candidate_worth[k].row, 4 + k);
    EXPECT_NEAR(*r.candidate_worth[k].by_prediction[0], 100.0 * (1.0 - std::sqrt(alone[k] / q)),
                1e-10);
  }
  const double both = c.q_without(-1, c.xc * c.cc.inverse() * c.xc.transpose());
  ASSERT_EQ(r.worth_sets.size(), 3u);
  EXPECT_NEAR(*r.predictions[0].worth[2], 100.0 * (1.0 - std::sqrt(both / q)), 1e-10);
  // The sets removed explicitly too.
  Eigen::MatrixXd x2 = c.x.rightCols(2), c2 = c.cov.bottomRightCorner(2, 2);
  EXPECT_NEAR(*r.predictions[0].worth[0],
              100.0 * (std::sqrt(c.xz.dot((x2 * c2.inverse() * x2.transpose()).inverse() * c.xz) / q) - 1.0),
              1e-10);

  // Greedy: the better candidate first, then both together.
  const auto& g = r.predictions[0].greedy;
  ASSERT_EQ(g.size(), 2u);
  const int first = alone[0] < alone[1] ? 0 : 1;
  EXPECT_EQ(g[0].row, 4 + first);
  EXPECT_NEAR(*g[0].sd, std::sqrt(s2 * alone[first]), 1e-12);
  EXPECT_EQ(g[1].row, 5 - first);
  EXPECT_NEAR(*g[1].sd, std::sqrt(s2 * both), 1e-12);
  EXPECT_NEAR(*g[1].percent, 100.0 * (1.0 - std::sqrt(both / q)), 1e-10);

  // Scheffe with one prediction: d = 1 both ways, the critical value is t.
  EXPECT_NEAR(*r.scheffe_ci, *r.t975, 1e-10);
  EXPECT_NEAR(*r.scheffe_pi, *r.t975, 1e-10);
}

TEST(UncertaintyWorth, DataThatAloneDetermineAParameterHaveNoWorthFigure) {
  // Two observations, two parameters, one more observation: removing either of
  // the first two leaves a parameter undetermined; the third can go.
  UncertaintyInput in = hand_case();
  for (auto& d : in.rows) d.entry = static_cast<int>(&d - in.rows.data()) + 1;
  in.rows[2].x = in.own({1, 0});
  const UncertaintyResult r = compute_uncertainty(in);
  ASSERT_EQ(r.entry_worth.size(), 3u);
  EXPECT_TRUE(r.entry_worth[0].by_prediction[0].has_value());
  EXPECT_FALSE(r.entry_worth[1].by_prediction[0].has_value());
  EXPECT_TRUE(r.entry_worth[2].by_prediction[0].has_value());
  int noted = 0;
  for (const auto& n : r.notes)
    if (n.entry == 2) {
      ++noted;
      EXPECT_EQ(n.text, "WITHOUT IT THE PARAMETERS ARE NOT ALL DETERMINED - WORTH UNDEFINED");
    }
  EXPECT_EQ(noted, 1);
}

TEST(UncertaintyWorth, ALoneCalibrationSetSaysWhyItsRemovalHasNoValue) {
  UncertaintyInput in = hand_case();
  for (auto& d : in.rows) d.set = 1;
  in.calibration_sets = {1};
  const UncertaintyResult r = compute_uncertainty(in);
  EXPECT_FALSE(r.predictions[0].worth[0].has_value());
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].set, 1);
  EXPECT_NE(r.notes[0].text.find("ALL CALIBRATION DATA ARE ITS MEMBERS"), std::string::npos);
  EXPECT_EQ(r.entry_worth.size(), 3u);
}

}  // namespace
}  // namespace kestraview::analysis

namespace kestraview::analysis {
namespace {

// Enough data for many chunks of the worth computation: weights of their own
// and blocks of two, data without sensitivities among them, and one datum
// that alone determines a parameter.
/// Repeatable numbers in [-0.5, 0.5).
class Uniform {
 public:
  explicit Uniform(std::uint64_t seed) : state_(seed) {}
  double operator()() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0 - 0.5;
  }

 private:
  std::uint64_t state_;
};

UncertaintyInput many_data() {
  UncertaintyInput in;
  in.npe = 3;
  in.parameter_names = {"HK", "RCH", "KV"};
  Uniform next(7);
  for (int k = 0; k < 3000; ++k) {
    DataRow d;
    d.entry = k + 1;
    d.set = 1 + k % 3;
    d.residual = next();
    if (k % 97 != 13) d.x = in.own({next(), next(), k == 1500 ? 1.0 : 0.0});
    in.rows.push_back(d);
  }
  for (int k = 0; k < 3000;) {
    if (k % 50 == 7 && k + 1 < 3000) {
      WeightGroup g;
      g.rows = {k, k + 1};
      g.w.resize(2, 2);
      g.w << 2.0, 0.5, 0.5, 1.0;
      in.groups.push_back(g);
      k += 2;
    } else {
      in.groups.push_back(diagonal(k, 1.0 + 0.001 * k));
      ++k;
    }
  }
  for (int z = 0; z < 3; ++z) {
    PredictionRow p;
    p.entry = 4000 + z;
    p.set = 4;
    p.x = in.own({1.0 + z, -0.5, 0.25 * z});
    in.predictions.push_back(p);
  }
  in.calibration_sets = {1, 2, 3};
  return in;
}

// The coefficient matrix formed by several threads is the serial one bit for
// bit: 37 parameters, data of three sets with weights of their own (chunks
// full and partial), blocks of two, and a weight below zero among them, which
// is added in its place between the chunks.
TEST(UncertaintyInformation, ThreadsFormTheSameCoefficientMatrix) {
  UncertaintyInput in;
  in.npe = 37;
  Uniform next(11);
  for (int k = 0; k < 2000; ++k) {
    DataRow d;
    d.entry = k + 1;
    d.set = 1 + (k / 7) % 3;
    d.residual = next();
    std::vector<double> x(37);
    for (double& v : x) v = next();
    d.x = in.own(x);
    in.rows.push_back(d);
    if (k % 50 == 7 && k > 0) {
      WeightGroup g;
      g.rows = {k - 1, k};
      g.w.resize(2, 2);
      g.w << 2.0, 0.5, 0.5, 1.0;
      in.groups.back() = g;
    } else {
      in.groups.push_back(diagonal(k, k == 1234 ? -0.25 : 1.0 + 0.001 * k));
    }
  }
  const CalibrationInformation serial = calibration_information(in);
  for (int threads : {1, 2, 5}) {
    util::ThreadPool pool(threads);
    const CalibrationInformation info = calibration_information(in, &pool);
    ASSERT_EQ(info.n_calibration, serial.n_calibration);
    EXPECT_EQ(std::memcmp(&info.ssr, &serial.ssr, sizeof(double)), 0);
    ASSERT_EQ(info.a.size(), serial.a.size());
    EXPECT_EQ(std::memcmp(info.a.data(), serial.a.data(), sizeof(double) * static_cast<std::size_t>(info.a.size())), 0)
        << threads << " threads";
  }
}

TEST(UncertaintyWorth, TheThreadsShareOutTheWorthWithoutChangingIt) {
  const UncertaintyInput in = many_data();
  const CalibrationInformation info = calibration_information(in);
  const UncertaintyResult kept = compute_uncertainty(in, info);
  ASSERT_TRUE(kept.coefficient_pd);
  ASSERT_EQ(kept.entry_worth.size(), 3000u);
  for (int threads : {1, 2, 5}) {
    util::ThreadPool pool(threads);
    std::vector<EntryWorth> seen;
    const UncertaintyResult r = compute_uncertainty(
        in, info, [&](std::span<const EntryWorth> batch) { seen.insert(seen.end(), batch.begin(), batch.end()); },
        &pool);
    ASSERT_EQ(seen.size(), kept.entry_worth.size()) << threads << " threads";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(seen[i].row, kept.entry_worth[i].row) << i;
      ASSERT_EQ(seen[i].by_prediction, kept.entry_worth[i].by_prediction) << i;
    }
    ASSERT_EQ(r.notes.size(), kept.notes.size());
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
      EXPECT_EQ(r.notes[i].text, kept.notes[i].text);
      EXPECT_EQ(r.notes[i].entry, kept.notes[i].entry);
    }
    for (std::size_t z = 0; z < in.predictions.size(); ++z) {
      ASSERT_EQ(r.predictions[z].largest_worth.size(), kRankedEntries);
      for (std::size_t t = 0; t < kRankedEntries; ++t) {
        EXPECT_EQ(r.predictions[z].largest_worth[t].row, kept.predictions[z].largest_worth[t].row);
        EXPECT_EQ(r.predictions[z].largest_worth[t].percent, kept.predictions[z].largest_worth[t].percent);
      }
    }
  }
  // Data without sensitivities have empty figures; the one datum that alone
  // determines a parameter is named.
  for (const EntryWorth& e : kept.entry_worth) {
    if (e.row % 97 == 13) {
      EXPECT_FALSE(e.by_prediction[0].has_value()) << e.row;
    }
  }
  bool named = false;
  for (const auto& n : kept.notes) named = named || n.entry == 1501;
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace kestraview::analysis
