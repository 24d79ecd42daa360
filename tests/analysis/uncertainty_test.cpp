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
  return WeightGroup(row_index, w);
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
  Eigen::Matrix2d cov;
  cov << 1.0, 0.5, 0.5, 1.0;
  in.groups.emplace_back(std::vector<int>{0, 1}, cov.inverse());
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
    WeightGroup flows({2, 3}, cov.bottomRightCorner(2, 2).inverse());
    WeightGroup candidates({4, 5}, cc.inverse());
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
      Eigen::MatrixXd w(2, 2);
      w << 2.0, 0.5, 0.5, 1.0;
      in.groups.emplace_back(std::vector<int>{k, k + 1}, w);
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

// The data of largest worth to each prediction are those of a full sort of
// every datum's figure (largest first, the earlier datum first among equal
// figures), whatever the threads: the figures that cannot pass a ranking are
// left out before the ranking, not after.
TEST(UncertaintyWorth, TheRankedDataAreThoseOfAFullSort) {
  const UncertaintyInput in = many_data();
  const CalibrationInformation info = calibration_information(in);
  for (int threads : {1, 4}) {
    util::ThreadPool pool(threads);
    std::vector<EntryWorth> seen;
    const UncertaintyResult r = compute_uncertainty(
        in, info, [&](std::span<const EntryWorth> batch) { seen.insert(seen.end(), batch.begin(), batch.end()); },
        &pool);
    for (std::size_t z = 0; z < in.predictions.size(); ++z) {
      std::vector<std::pair<double, std::size_t>> all;  // figure, place in the order of the data
      for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k].by_prediction[z]) all.emplace_back(*seen[k].by_prediction[z], k);
      std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      std::vector<RankedWorth> ranked;
      for (const RankedWorth& w : r.predictions[z].largest_worth)
        if (!w.indispensable) ranked.push_back(w);
      ASSERT_EQ(ranked.size(), kRankedEntries) << z;
      for (std::size_t t = 0; t < kRankedEntries; ++t) {
        EXPECT_EQ(ranked[t].percent, all[t].first) << z << " " << t;
        EXPECT_EQ(ranked[t].row, seen[all[t].second].row) << z << " " << t;
      }
    }
  }
}

// Each datum's largest figure is its first largest finite one; without every
// figure asked for, the data come with their largest alone and every ranking
// and note is the same, for any threads.
TEST(UncertaintyWorth, EachDatumsLargestFigureComesWithOrWithoutTheFigures) {
  UncertaintyInput in = many_data();
  // A datum of zero weight is worth 0 to every prediction: its first is its largest.
  for (WeightGroup& g : in.groups)
    if (g.rows().size() == 1 && g.rows()[0] == 20) g = diagonal(20, 0.0);
  const CalibrationInformation info = calibration_information(in);
  const UncertaintyResult all = compute_uncertainty(in, info);
  ASSERT_EQ(all.entry_worth.size(), 3000u);
  int zero_weight = 0;
  for (const EntryWorth& e : all.entry_worth) {
    int largest = -1;
    for (std::size_t z = 0; z < e.by_prediction.size(); ++z) {
      const Figure& f = e.by_prediction[z];
      if (f && std::isfinite(*f) && (largest < 0 || *f > *e.by_prediction[static_cast<std::size_t>(largest)]))
        largest = static_cast<int>(z);
    }
    ASSERT_EQ(e.largest, largest) << e.row;
    if (largest >= 0) {
      EXPECT_EQ(e.largest_percent, *e.by_prediction[static_cast<std::size_t>(largest)]) << e.row;
    }
    if (e.row == 20) {
      EXPECT_EQ(e.largest, 0);
      EXPECT_EQ(e.largest_percent, 0.0);
      ++zero_weight;
    }
  }
  EXPECT_EQ(zero_weight, 1);
  in.each_figure = false;
  for (int threads : {1, 3}) {
    util::ThreadPool pool(threads);
    std::vector<EntryWorth> seen;
    const UncertaintyResult r = compute_uncertainty(
        in, info, [&](std::span<const EntryWorth> batch) { seen.insert(seen.end(), batch.begin(), batch.end()); },
        &pool);
    ASSERT_EQ(seen.size(), all.entry_worth.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_TRUE(seen[i].by_prediction.empty()) << i;
      ASSERT_EQ(seen[i].row, all.entry_worth[i].row) << i;
      ASSERT_EQ(seen[i].largest, all.entry_worth[i].largest) << i;
      ASSERT_EQ(seen[i].largest_percent, all.entry_worth[i].largest_percent) << i;
    }
    for (std::size_t z = 0; z < in.predictions.size(); ++z) {
      const auto& got = r.predictions[z].largest_worth;
      const auto& want = all.predictions[z].largest_worth;
      ASSERT_EQ(got.size(), want.size()) << z;
      for (std::size_t t = 0; t < got.size(); ++t) {
        EXPECT_EQ(got[t].row, want[t].row) << z << " " << t;
        EXPECT_EQ(got[t].percent, want[t].percent) << z << " " << t;
        EXPECT_EQ(got[t].indispensable, want[t].indispensable) << z << " " << t;
      }
    }
    ASSERT_EQ(r.notes.size(), all.notes.size());
    for (std::size_t i = 0; i < r.notes.size(); ++i) EXPECT_EQ(r.notes[i].text, all.notes[i].text) << i;
  }
}

// Each prediction's greedy choice of candidates is its own: chosen side by
// side on the threads, every step is the one chosen alone.
TEST(UncertaintyWorth, TheThreadsChooseTheSameCandidatesForEachPrediction) {
  UncertaintyInput in = many_data();
  for (int k = 2000; k < 2040; ++k) {
    DataRow& d = in.rows[static_cast<std::size_t>(k)];
    d.set = 5;
    d.calibration = false;
    d.candidate = true;
  }
  in.candidate_sets = {5};
  Uniform next(3);
  for (int z = 0; z < 9; ++z) {
    PredictionRow p;
    p.entry = 5000 + z;
    p.set = 4;
    p.x = in.own({next(), next(), 0.5 + next()});
    in.predictions.push_back(p);
  }
  in.greedy_steps = 4;
  const CalibrationInformation info = calibration_information(in);
  const UncertaintyResult alone = compute_uncertainty(in, info);
  ASSERT_TRUE(alone.coefficient_pd);
  for (int threads : {2, 5}) {
    util::ThreadPool pool(threads);
    const UncertaintyResult r = compute_uncertainty(in, info, {}, &pool);
    ASSERT_EQ(r.predictions.size(), alone.predictions.size());
    for (std::size_t z = 0; z < r.predictions.size(); ++z) {
      const auto& g = r.predictions[z].greedy;
      const auto& want = alone.predictions[z].greedy;
      ASSERT_EQ(g.size(), 4u) << z;
      ASSERT_EQ(g.size(), want.size()) << z;
      for (std::size_t t = 0; t < g.size(); ++t) {
        EXPECT_EQ(g[t].row, want[t].row) << z << " " << t;
        EXPECT_EQ(g[t].sd, want[t].sd) << z << " " << t;
        EXPECT_EQ(g[t].percent, want[t].percent) << z << " " << t;
      }
    }
  }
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
      Eigen::MatrixXd w(2, 2);
      w << 2.0, 0.5, 0.5, 1.0;
      in.groups.back() = WeightGroup({k - 1, k}, w);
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
      // The datum that alone determines KV first, as indispensable, for the
      // predictions that depend on KV (the first does not), then the ten
      // others of largest worth.
      const std::size_t first = z > 0 ? 1 : 0;
      ASSERT_EQ(r.predictions[z].largest_worth.size(), kRankedEntries + first);
      ASSERT_EQ(kept.predictions[z].largest_worth.size(), kRankedEntries + first);
      if (first == 1) {
        EXPECT_EQ(r.predictions[z].largest_worth[0].row, 1500);
      }
      for (std::size_t t = 0; t < kRankedEntries + first; ++t) {
        EXPECT_EQ(r.predictions[z].largest_worth[t].row, kept.predictions[z].largest_worth[t].row);
        EXPECT_EQ(r.predictions[z].largest_worth[t].percent, kept.predictions[z].largest_worth[t].percent);
        EXPECT_EQ(r.predictions[z].largest_worth[t].indispensable, t < first);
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

namespace kestraview::analysis {
namespace {

// A candidate correlated with calibration data of its block brings only what
// those data leave unknown. Explicit addition: the block with the candidate
// added has the information X_b C_b^-1 X_b^T of all its rows.
TEST(UncertaintyCorners, ACandidateInACalibrationBlockIsConditionedOnIt) {
  WorthCase c;
  // The flow block (rows 2 and 3) takes candidate 6 as a third row: the
  // covariance of the three, a candidate strongly correlated with row 3.
  Eigen::Matrix3d cov3;
  cov3 << 1.0, 0.4, 0.3, 0.4, 2.0, 1.2, 0.3, 1.2, 1.5;
  UncertaintyInput& in = c.in;
  in.groups.clear();
  in.groups.push_back(diagonal(0, 1.0));
  in.groups.push_back(diagonal(1, 4.0));
  WeightGroup flows({2, 3, 4}, cov3.inverse());
  in.groups.push_back(flows);
  in.groups.push_back(diagonal(5, 1.0 / c.cc(1, 1)));
  const UncertaintyResult r = compute_uncertainty(in);
  ASSERT_TRUE(r.coefficient_pd);

  // The calibration: rows 0 and 1 alone, rows 2 and 3 with their covariance cov3[0:2, 0:2].
  Eigen::MatrixXd x2 = c.x.rightCols(2);
  const Eigen::MatrixXd base = c.x.col(0) * c.x.col(0).transpose() + 4.0 * c.x.col(1) * c.x.col(1).transpose();
  const Eigen::MatrixXd a = base + x2 * cov3.topLeftCorner(2, 2).inverse() * x2.transpose();
  Eigen::MatrixXd x3(2, 3);
  x3 << x2, c.xc.col(0);
  const Eigen::MatrixXd with4 = base + x3 * cov3.inverse() * x3.transpose();
  const Eigen::Vector2d h5 = c.xc.col(1);
  const Eigen::MatrixXd with5 = h5 * h5.transpose() / c.cc(1, 1);
  const auto q = [&](const Eigen::MatrixXd& m) { return c.xz.dot(m.inverse() * c.xz); };
  const double q0 = q(a);
  const double worth4 = 100.0 * (1.0 - std::sqrt(q(with4) / q0));
  ASSERT_EQ(r.candidate_worth.size(), 2u);
  EXPECT_EQ(r.candidate_worth[0].row, 4);
  EXPECT_NEAR(*r.candidate_worth[0].by_prediction[0], worth4, 1e-10);
  // Taken as independent of the block (1 / C_kk, raw sensitivities), as it had been:
  const double independent = 100.0 * (1.0 - std::sqrt(q(a + c.xc.col(0) * c.xc.col(0).transpose() / 1.5) / q0));
  EXPECT_GT(std::fabs(independent - worth4), 1.0);
  // The candidate set (both) and the greedy steps, against explicit addition.
  const double both = q(with4 + with5);
  EXPECT_NEAR(*r.predictions[0].worth[2], 100.0 * (1.0 - std::sqrt(both / q0)), 1e-10);
  const auto& g = r.predictions[0].greedy;
  ASSERT_EQ(g.size(), 2u);
  const double alone5 = q(a + with5);
  const bool four_first = q(with4) < alone5;
  EXPECT_EQ(g[0].row, four_first ? 4 : 5);
  EXPECT_NEAR(*g[0].sd, std::sqrt(*r.error_variance * std::min(q(with4), alone5)), 1e-12);
  EXPECT_NEAR(*g[1].sd, std::sqrt(*r.error_variance * both), 1e-12);
}

// Two candidates in one block with a calibration row: chosen one after the
// other, the second brings what neither the row nor the first leave unknown.
TEST(UncertaintyCorners, TwoCandidatesOfACalibrationBlockChosenTogether) {
  UncertaintyInput in;
  in.npe = 2;
  in.parameter_names = {"HK", "RCH"};
  const double xs[4][2] = {{1, 0}, {0.5, 1}, {1, 1}, {0.2, 2}};
  for (int k = 0; k < 4; ++k) {
    DataRow d;
    d.entry = k + 1;
    d.set = k < 2 ? 1 : 2;
    d.calibration = k < 2;
    d.candidate = k >= 2;
    d.residual = 0.1 * (k + 1);
    d.x = in.own({xs[k][0], xs[k][1]});
    in.rows.push_back(d);
  }
  in.groups.push_back(diagonal(0, 1.0));
  Eigen::Matrix3d cov;
  cov << 1.0, 0.6, 0.5, 0.6, 1.0, 0.7, 0.5, 0.7, 2.0;
  WeightGroup b({1, 2, 3}, cov.inverse());
  in.groups.push_back(b);
  in.groups.push_back(diagonal(0, 1.0));
  in.groups.pop_back();
  // A third calibration datum for a degree of freedom.
  DataRow extra;
  extra.entry = 5;
  extra.set = 1;
  extra.residual = -0.1;
  extra.x = in.own({1, 1});
  in.rows.push_back(extra);
  in.groups.push_back(diagonal(4, 2.0));
  PredictionRow p;
  p.entry = 9;
  p.x = in.own({0.3, 1});
  in.predictions = {p};
  in.candidate_sets = {2};
  in.greedy_steps = 2;
  const UncertaintyResult r = compute_uncertainty(in);
  ASSERT_TRUE(r.coefficient_pd);
  Eigen::MatrixXd xall(2, 3);
  xall << 0.5, 1, 0.2, 1, 1, 2;
  const Eigen::Vector2d x0(1, 0), x4(1, 1), xz(0.3, 1);
  const Eigen::MatrixXd base = x0 * x0.transpose() + 2.0 * x4 * x4.transpose();
  const auto info = [&](std::vector<int> rows) {
    const auto n = static_cast<Eigen::Index>(rows.size());
    Eigen::MatrixXd x(2, n), c(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
      x.col(i) = xall.col(rows[i]);
      for (Eigen::Index j = 0; j < n; ++j) c(i, j) = cov(rows[i], rows[j]);
    }
    return Eigen::MatrixXd(base + x * c.inverse() * x.transpose());
  };
  const auto q = [&](const Eigen::MatrixXd& m) { return xz.dot(m.inverse() * xz); };
  const double q0 = q(info({0}));
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(*r.candidate_worth[static_cast<std::size_t>(k)].by_prediction[0],
                100.0 * (1.0 - std::sqrt(q(info({0, k + 1})) / q0)), 1e-10);
  const double all = q(info({0, 1, 2}));
  EXPECT_NEAR(*r.predictions[0].worth[0], 100.0 * (1.0 - std::sqrt(all / q0)), 1e-10);
  ASSERT_EQ(r.predictions[0].greedy.size(), 2u);
  EXPECT_NEAR(*r.predictions[0].greedy[1].percent, 100.0 * (1.0 - std::sqrt(all / q0)), 1e-10);
}

// A = [[1, 1], [1, 1 + d]] has the scaled pivot d / (1 + d): from 1e-6 down
// (what single-precision sensitivities support) no figure, with the pivot
// and the parameter in the note; above it the figures.
UncertaintyInput pivot_case(double d) {
  UncertaintyInput in = hand_case();
  for (auto& row : in.rows) row.entry = static_cast<int>(&row - in.rows.data()) + 1;
  in.rows[0].x = in.own({1, 1});
  in.rows[1].x = in.own({0, std::sqrt(d / 2)});
  in.rows[2].x = in.own({0, std::sqrt(d / 2)});
  in.calibration_sets = {};
  DataRow cand;
  cand.entry = 7;
  cand.set = 4;
  cand.calibration = false;
  cand.candidate = true;
  cand.x = in.own({1, 0});
  in.rows.push_back(cand);
  in.groups.push_back(diagonal(3, 1.0));
  in.candidate_sets = {4};
  return in;
}

TEST(UncertaintyCorners, PivotsBelowSinglePrecisionGiveNoFigures) {
  struct Case {
    double d;
    bool figures;
    const char* note;
  } cases[] = {
      {1e-4, true, ""},
      {2e-6, true, ""},
      {1e-8, false,
       "THE COEFFICIENT MATRIX HAS A SCALED PIVOT OF 1.00E-08 AT PARAMETER RCH, AT OR BELOW THE 1.00E-06 "
       "THAT SINGLE-PRECISION SENSITIVITIES SUPPORT - NO UNCERTAINTY COMPUTED"},
      {1e-15, false, "THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER RCH - NO UNCERTAINTY COMPUTED"},
  };
  for (const Case& c : cases) {
    const UncertaintyResult r = compute_uncertainty(pivot_case(c.d));
    EXPECT_EQ(r.predictions[0].sd.has_value(), c.figures) << c.d;
    EXPECT_EQ(r.coefficient_pd, c.figures) << c.d;
    // Scheffe's critical values depend on the counts alone.
    EXPECT_NEAR(*r.scheffe_ci, *r.t975, 1e-9) << c.d;
    // Every calibration datum and candidate has its record, figures or not.
    ASSERT_EQ(r.entry_worth.size(), 3u) << c.d;
    ASSERT_EQ(r.candidate_worth.size(), 1u) << c.d;
    EXPECT_EQ(r.candidate_worth[0].row, 3);
    if (c.figures) continue;
    for (const auto& e : r.entry_worth) EXPECT_FALSE(e.by_prediction[0].has_value());
    EXPECT_FALSE(r.candidate_worth[0].by_prediction[0].has_value());
    EXPECT_FALSE(r.predictions[0].contribution[0].has_value());
    ASSERT_EQ(r.notes.size(), 1u) << c.d;
    EXPECT_EQ(r.notes[0].text, c.note);
  }
}

TEST(UncertaintyCorners, ASetWhoseRemovalLeavesAPivotBelowSinglePrecisionHasNoWorth) {
  // Without set 2 (the third datum) A = [[1, 1], [1, 1 + 1e-8]].
  UncertaintyInput in = hand_case();
  in.rows[0].x = in.own({1, 1});
  in.rows[1].x = in.own({0, 1e-4});
  in.rows[2].x = in.own({1, 0});
  const UncertaintyResult r = compute_uncertainty(in);
  ASSERT_TRUE(r.predictions[0].sd.has_value());
  EXPECT_FALSE(r.predictions[0].worth[0].has_value());
  // The set's one datum is indispensable by the same bound.
  int set_notes = 0;
  for (const auto& n : r.notes) {
    if (n.set != 2) continue;
    ++set_notes;
    EXPECT_EQ(n.text,
              "WITHOUT IT THE COEFFICIENT MATRIX HAS A SCALED PIVOT OF 1.00E-08 AT PARAMETER RCH, AT OR BELOW THE "
              "1.00E-06 THAT SINGLE-PRECISION SENSITIVITIES SUPPORT - WORTH UNDEFINED");
  }
  EXPECT_EQ(set_notes, 1);
  ASSERT_FALSE(r.predictions[0].largest_worth.empty());
  EXPECT_EQ(r.predictions[0].largest_worth[0].row, 2);
  EXPECT_TRUE(r.predictions[0].largest_worth[0].indispensable);
}

// A datum whose removal leaves A singular ranks first, as indispensable, for
// the predictions that depend on the direction it alone fixes.
TEST(UncertaintyCorners, IndispensableDataRankFirst) {
  UncertaintyInput in = hand_case();
  for (auto& d : in.rows) d.entry = static_cast<int>(&d - in.rows.data()) + 1;
  in.rows[2].x = in.own({1, 0});  // rows (1, 0), (0, 1), (1, 0): the second alone fixes RCH
  PredictionRow both = in.predictions[0];
  both.x = in.own({1, 1});
  in.predictions.push_back(both);
  const UncertaintyResult r = compute_uncertainty(in);
  // The first prediction (HK alone) does not need the second datum.
  const auto& first = r.predictions[0].largest_worth;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first[0].indispensable);
  const auto& second = r.predictions[1].largest_worth;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].row, 1);
  EXPECT_TRUE(second[0].indispensable);
  // Then the others: without either (1, 0) datum, (A^-1)_11 goes from 1/2 to 1.
  const double sz2 = 0.5 + 1.0, without = 1.0 + 1.0;
  for (std::size_t t = 1; t < 3; ++t) {
    EXPECT_FALSE(second[t].indispensable);
    EXPECT_NEAR(second[t].percent, 100.0 * (std::sqrt(without / sz2) - 1.0), 1e-10);
  }
}

// The parameter-prediction statistic lowers one parameter's standard deviation
// by the fraction f: as a prior equation on it with the weight that does so,
// w = (1 / (1 - f)^2 - 1) / (A^-1)_jj, added to A explicitly.
TEST(UncertaintyCorners, ParameterPredictionStatisticAgainstAPriorEquation) {
  for (double f : {0.1, 0.25, 1.0}) {
    UncertaintyInput in = hand_case();
    in.ppr_reduction = f;
    const UncertaintyResult r = compute_uncertainty(in);
    Eigen::Matrix2d a;
    a << 2, 1, 1, 2;
    const Eigen::Vector2d xz(1, 0);
    const double q0 = xz.dot(a.inverse() * xz);
    for (int j = 0; j < 2; ++j) {
      Eigen::Matrix2d with = a;
      const double w = f < 1.0 ? (1.0 / ((1 - f) * (1 - f)) - 1.0) / a.inverse()(j, j) : 1e300;
      if (f < 1.0) with(j, j) += w;
      const double expected =
          f < 1.0 ? 100.0 * (1.0 - std::sqrt(xz.dot(with.inverse() * xz) / q0)) : *r.predictions[0].contribution[static_cast<std::size_t>(j)];
      EXPECT_NEAR(*r.predictions[0].ppr[static_cast<std::size_t>(j)], expected, 1e-10) << f << " " << j;
    }
    // The prediction is HK itself: lowering its standard deviation by f lowers s_z by f.
    EXPECT_NEAR(*r.predictions[0].ppr[0], 100.0 * f, 1e-10);
  }
}

TEST(UncertaintyCorners, AnOmitSetWithoutSimulatedMembersPointsToCandidateSets) {
  UncertaintyInput in = hand_case();
  DataRow d;
  d.set = 4;
  d.calibration = false;
  in.rows.push_back(d);  // omitted: no sensitivities
  in.groups.push_back(diagonal(3, 1.0));
  in.omit_sets = {4};
  const UncertaintyResult r = compute_uncertainty(in);
  EXPECT_FALSE(r.predictions[0].worth[1].has_value());
  bool noted = false;
  for (const auto& n : r.notes)
    noted = noted || (n.set == 4 && n.text == "ITS MEMBERS ARE SIMULATED IN NEITHER RUN CASE - WORTH UNDEFINED "
                                              "(A CANDIDATE SET GIVES THE WORTH OF DATA NOT YET COLLECTED)");
  EXPECT_TRUE(noted);
}

}  // namespace
}  // namespace kestraview::analysis
