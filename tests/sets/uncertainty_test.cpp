#include "sets/uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestraview::sets {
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
}  // namespace kestraview::sets
