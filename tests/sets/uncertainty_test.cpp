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
