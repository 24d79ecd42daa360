// Nonlinear intervals: the search's limits against the linear ones where the
// model is linear, and against limits found by brute force over the
// constraint surface where it is not; the stopping rules, the bounds and a
// failed model run.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "analysis/nonlinear.h"

namespace kestraview::analysis {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

/// A curve y = f(b, t) observed at times t_i with weights w_i, and a prediction at t_pred.
struct Curve {
  // Takes native parameter values, never transformed ones, so code that works with transformed
  // vectors passes them through native() first.
  std::function<double(const std::vector<double>&, double)> f;
  // Parallel arrays: ssr() and linearize() read all three at the same index, so they must have
  // equal lengths.
  std::vector<double> times, observed, weights;
  double t_pred = 0.0;
  // Each value is a starting guess until calibrate() overwrites it with b^; the log flags decide
  // which coordinates the steps are taken in.
  std::vector<NonlinearParameter> parameters;

  // A log parameter needs b > 0 here: 0.25 becomes about -1.386, while 0 gives minus infinity and
  // a negative value NaN.
  double transformed(std::size_t j, double b) const { return parameters[j].log ? std::log(b) : b; }
  double native(std::size_t j, double t) const { return parameters[j].log ? std::exp(t) : t; }
  std::vector<double> native(const VectorXd& t) const {
    std::vector<double> b(parameters.size());
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = native(j, t(static_cast<int>(j)));
    return b;
  }
  VectorXd transformed(const std::vector<double>& b) const {
    VectorXd t(static_cast<int>(b.size()));
    for (std::size_t j = 0; j < b.size(); ++j) t(static_cast<int>(j)) = transformed(j, b[j]);
    return t;
  }
  // The weighted sum of squares S(b). Both calibrate() and the brute-force search depend on it
  // being evaluated at native values.
  double ssr(const std::vector<double>& b) const {
    double s = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const double r = observed[i] - f(b, times[i]);
      s += weights[i] * r * r;
    }
    return s;
  }
  /// Derivatives of f at b with respect to the transformed values (central differences).
  VectorXd gradient(const std::vector<double>& b, double time) const {
    // Stepping in the transformed values gives a log parameter the derivative b df/db instead of
    // df/db, which is what a step in ln b needs.
    const VectorXd t = transformed(b);
    VectorXd out(t.size());
    for (int j = 0; j < t.size(); ++j) {
      // The step grows with the value but has a floor: t = 10 gives 1e-5, while t = 0 still gives
      // 1e-6 and avoids a division by zero.
      const double h = 1e-6 * std::max(1.0, std::fabs(t(j)));
      VectorXd up = t, down = t;
      up(j) += h;
      down(j) -= h;
      out(j) = (f(native(up), time) - f(native(down), time)) / (2.0 * h);
    }
    return out;
  }
  // Builds the normal equations: a = sum w x x^T and g = sum w r x. Because r is observed minus
  // simulated, the solution d of a d = g is added to the transformed values to reduce S. The same
  // struct carries S, the prediction and the prediction's gradient at b.
  Linearization linearize(const std::vector<double>& b) const {
    const int npe = static_cast<int>(b.size());
    Linearization lin;
    lin.a = MatrixXd::Zero(npe, npe);
    lin.g = VectorXd::Zero(npe);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const VectorXd x = gradient(b, times[i]);
      const double r = observed[i] - f(b, times[i]);
      lin.a += weights[i] * x * x.transpose();
      lin.g += weights[i] * r * x;
    }
    lin.ssr = ssr(b);
    lin.z = f(b, t_pred);
    lin.xz = gradient(b, t_pred);
    return lin;
  }
  /// Gauss-Newton to the least S from the parameters' values; they become b^.
  void calibrate() {
    std::vector<double> b;
    for (const auto& p : parameters) b.push_back(p.value);
    // A fixed number of steps with no convergence test. A linear model is at its minimum after the
    // first step, and the rest only repeat it to rounding.
    for (int k = 0; k < 100; ++k) {
      const Linearization lin = linearize(b);
      // The step is added in transformed space and then mapped back, so a log parameter stays
      // positive however long the step is.
      b = native(transformed(b) + lin.a.ldlt().solve(lin.g));
    }
    for (std::size_t j = 0; j < b.size(); ++j) parameters[j].value = b[j];
  }
  std::vector<double> calibrated() const {
    std::vector<double> b;
    for (const auto& p : parameters) b.push_back(p.value);
    return b;
  }
  int dof() const { return static_cast<int>(times.size() - parameters.size()); }
  // S at the stored values over the degrees of freedom; it is the variance at the minimum only
  // once calibrate() has run.
  double error_variance() const { return ssr(calibrated()) / dof(); }
  // The returned function holds a pointer to this curve and to the counter, so both must outlive
  // it. It ignores the run number and never fails; tests that need either supply their own lambda.
  ModelEvaluator evaluator(int* runs = nullptr) const {
    return [this, runs](const std::vector<double>& b, int) -> std::optional<Linearization> {
      if (runs != nullptr) ++*runs;
      return linearize(b);
    };
  }
  // Must follow calibrate(), as the error variance is taken at the stored values. The d argument
  // changes only the critical value.
  LimitRequest request(int direction, int d = 1) const {
    LimitRequest r;
    r.direction = direction;
    r.critical = critical_value(d, dof());
    r.error_variance = error_variance();
    return r;
  }
};

/// Repeatable noise in [-1, 1).
double noise(int i) { return std::fmod(std::sin(12.9898 * (i + 1)) * 43758.5453, 1.0); }

/// y = b1 exp(-b2 t): a decay observed at t = 0..11 and predicted at t = 16.
Curve decay(bool log_rate) {
  Curve c;
  c.f = [](const std::vector<double>& b, double t) { return b[0] * std::exp(-b[1] * t); };
  for (int i = 0; i < 12; ++i) {
    c.times.push_back(i);
    c.observed.push_back(10.0 * std::exp(-0.3 * i) + 0.3 * noise(i));
    // The weight is the reciprocal square of the noise amplitude: 1 / 0.09, about 11.1.
    c.weights.push_back(1.0 / (0.3 * 0.3));
  }
  // Well past the last observation at t = 11, so the prediction extrapolates and the curvature in
  // the rate shows in its limits.
  c.t_pred = 16.0;
  c.parameters = {{"B1", 9.0, false, 0.0, 0.0, 1.0}, {"RATE", 0.25, log_rate, 0.0, 0.0, 0.01}};
  c.calibrate();
  return c;
}

/// y = b1 + b2 t: linear in both parameters.
Curve line() {
  Curve c;
  c.f = [](const std::vector<double>& b, double t) { return b[0] + b[1] * t; };
  for (int i = 0; i < 8; ++i) {
    c.times.push_back(i);
    c.observed.push_back(2.0 + 0.5 * i + 0.2 * noise(i));
    c.weights.push_back(25.0);
  }
  c.t_pred = 12.0;
  // Starting values away from the 2.0 and 0.5 behind the data; calibrate() replaces them before
  // the curve is returned.
  c.parameters = {{"B1", 1.0, false, 0.0, 0.0, 1.0}, {"B2", 1.0, false, 0.0, 0.0, 1.0}};
  c.calibrate();
  return c;
}

/// The extreme of the prediction over S(b) = target by brute force: rays from
/// b^ in every direction of the transformed plane (scaled by the parameters'
/// linear standard deviations), each cut where S reaches the target; points
/// outside BL..BU are left out, and the bounds' own lines are searched too.
double brute_force_limit(const Curve& c, double target, int direction, bool with_bounds = false) {
  const VectorXd t_hat = c.transformed(c.calibrated());
  // Left unscaled by the error variance: it only sets the relative lengths of the ray directions,
  // and cut() finds the actual distance along each.
  const MatrixXd v = c.linearize(c.calibrated()).a.inverse();
  const double s1 = std::sqrt(v(0, 0)), s2 = std::sqrt(v(1, 1));
  // Starts at the infinity that any finite candidate beats; it is returned unchanged if no point
  // qualifies.
  double best = direction > 0 ? -INFINITY : INFINITY;
  auto consider = [&](const VectorXd& t) {
    const std::vector<double> b = c.native(t);
    if (with_bounds) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        const auto& p = c.parameters[j];
        // Bounds count only when upper exceeds lower. The 1e-12 slack keeps points that lie on a
        // bound but drift off it by rounding in the log and exp.
        if (p.upper > p.lower && (b[j] < p.lower - 1e-12 || b[j] > p.upper + 1e-12)) return;
      }
    }
    const double z = c.f(b, c.t_pred);
    best = direction > 0 ? std::max(best, z) : std::min(best, z);
  };
  // Finds where S reaches the target along from + s u. The start must lie inside the region, since
  // the bisection keeps lo as the inside end and returns it.
  auto cut = [&](const VectorXd& from, const VectorXd& u) -> std::optional<VectorXd> {
    double lo = 0.0, hi = 1.0;
    while (c.ssr(c.native(from + hi * u)) < target) {
      hi *= 2.0;
      // A ray along which S levels off below the target has no crossing. Doubling from 1 passes
      // the cap at 2^20 = 1048576, and the ray is dropped.
      if (hi > 1e6) return std::nullopt;
    }
    for (int k = 0; k < 200; ++k) {
      const double mid = 0.5 * (lo + hi);
      (c.ssr(c.native(from + mid * u)) < target ? lo : hi) = mid;
    }
    return from + lo * u;
  };
  // One ray every 360 / 7200 = 0.05 degrees. Near the extreme the prediction changes only to
  // second order in the angle, so this spacing resolves it finely.
  constexpr int kRays = 7200;
  for (int k = 0; k < kRays; ++k) {
    const double theta = 2.0 * std::numbers::pi * k / kRays;
    VectorXd u(2);
    // Scaling each axis by its own deviation spreads the rays over a region whose two parameters
    // may differ greatly in size.
    u << s1 * std::cos(theta), s2 * std::sin(theta);
    if (const auto t = cut(t_hat, u)) consider(*t);
  }
  // With an active bound the extreme can sit at the corner where the bound meets S = target, which
  // the rays from b^ would almost surely miss. Each bound's line is therefore cut separately.
  if (with_bounds) {
    for (std::size_t j = 0; j < 2; ++j) {
      const auto& p = c.parameters[j];
      if (!(p.upper > p.lower)) continue;
      for (double bound : {p.lower, p.upper}) {
        VectorXd on = t_hat;
        on(static_cast<int>(j)) = c.transformed(j, bound);
        // cut() needs a start inside the region, so a bound line is searched only if b^ moved onto
        // it still has S no greater than the target.
        if (c.ssr(c.native(on)) > target) continue;
        VectorXd u = VectorXd::Zero(2);
        // Moves only the other parameter (1 - j), keeping this one on its bound.
        u(static_cast<int>(1 - j)) = j == 0 ? s2 : s1;
        for (double sign : {1.0, -1.0})
          if (const auto t = cut(on, sign * u)) consider(*t);
      }
    }
  }
  return best;
}

// In a linear model the linear limit's values already lie on S = S(b^) + critical^2 s^2. The first
// run therefore lands on the limit, and the second only shows that z no longer changes. The
// separate counter checks that the reported runs equal the actual evaluator calls.
TEST(NonlinearSearch, LinearModelGivesTheLinearLimitsInTwoRuns) {
  const Curve c = line();
  const Linearization lin = c.linearize(c.calibrated());
  const double sz = std::sqrt(c.error_variance() * lin.xz.dot(lin.a.ldlt().solve(lin.xz)));
  for (int d : {1, 2}) {
    for (int direction : {1, -1}) {
      int runs = 0;
      const LimitRequest request = c.request(direction, d);
      const LimitResult r = search_limit(c.parameters, lin, request, {}, c.evaluator(&runs));
      EXPECT_EQ(r.status, LimitStatus::converged);
      EXPECT_EQ(r.runs, 2);
      EXPECT_EQ(runs, 2);
      EXPECT_NEAR(r.z, lin.z + direction * request.critical * sz, 1e-9 * std::fabs(lin.z));
      EXPECT_NEAR(r.linear, lin.z + direction * request.critical * sz, 1e-9 * std::fabs(lin.z));
      EXPECT_NEAR(r.ssr, r.target, 1e-9 * r.target);
    }
  }
}

TEST(NonlinearSearch, LinearPredictionIntervalAddsThePredictionsOwnError) {
  const Curve c = line();
  const Linearization lin = c.linearize(c.calibrated());
  const double s2 = c.error_variance();
  const double omega = 4.0;
  // The prediction's own error adds s2 / omega, here s2 / 4, to the variance from the parameters
  // before the root is taken.
  const double sp = std::sqrt(s2 * lin.xz.dot(lin.a.ldlt().solve(lin.xz)) + s2 / omega);
  for (int direction : {1, -1}) {
    LimitRequest request = c.request(direction);
    request.prediction_weight = omega;
    const LimitResult r = search_limit(c.parameters, lin, request, {}, c.evaluator());
    EXPECT_EQ(r.status, LimitStatus::converged);
    EXPECT_NEAR(r.z, lin.z + direction * request.critical * sp, 1e-9 * std::fabs(lin.z));
    EXPECT_NEAR(r.ssr, r.target, 1e-9 * r.target);
    // The error carries the sign of the direction: positive for the upper limit, negative for the
    // lower.
    EXPECT_GT(direction * r.error, 0.0);
  }
}

TEST(NonlinearSearch, StartsFromTheLinearLimitsValues) {
  const Curve c = decay(false);
  const Linearization lin = c.linearize(c.calibrated());
  const LimitRequest request = c.request(1);
  const MatrixXd v = c.error_variance() * lin.a.inverse();
  const double sz = std::sqrt(lin.xz.dot(v * lin.xz));
  // The linear limit's step from b^ is V xz critical / sz, which changes the linearised prediction
  // by exactly critical * sz.
  const VectorXd expected = c.transformed(c.calibrated()) + v * lin.xz * request.critical / sz;
  const auto start = linear_limit_values(c.parameters, lin, request);
  ASSERT_TRUE(start);
  // Native and transformed values coincide here because decay(false) has no log parameter, so the
  // two can be compared directly.
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(start->first[static_cast<std::size_t>(j)], expected(j), 1e-12);
  std::vector<double> first;
  search_limit(c.parameters, lin, request, {}, [&](const std::vector<double>& b, int run) {
    if (run == 1) first = b;
    return std::optional<Linearization>(c.linearize(b));
  });
  // Compared exactly, without a tolerance: the first run must use the very values
  // linear_limit_values() returns.
  EXPECT_EQ(first, start->first);
}

TEST(NonlinearSearch, NonlinearLimitsMatchBruteForceOverTheConstraint) {
  // The log flag changes the coordinates the search steps in but not the constraint in native
  // values, so both forms are held to brute force.
  for (bool log_rate : {false, true}) {
    const Curve c = decay(log_rate);
    const Linearization lin = c.linearize(c.calibrated());
    for (int direction : {1, -1}) {
      const LimitResult r = search_limit(c.parameters, lin, c.request(direction), {}, c.evaluator());
      SCOPED_TRACE(testing::Message() << "log " << log_rate << " direction " << direction);
      EXPECT_EQ(r.status, LimitStatus::converged);
      EXPECT_LE(std::fabs(r.ssr - r.target), 0.01 * r.target);
      // Uses the search's own target, so this comparison tests the extreme found on the
      // constraint, not how the target was computed.
      const double brute = brute_force_limit(c, r.target, direction);
      // Within the tolerance of the search, and the nonlinear limit differs from the linear one.
      EXPECT_NEAR(r.z, brute, 0.01 * r.half_width);
      // Guards the test itself: were the two limits nearly equal, a search that merely returned
      // the linear one could pass.
      EXPECT_GT(std::fabs(r.z - r.linear), 0.05 * r.half_width);
      EXPECT_LE(r.runs, 20);
    }
  }
}

TEST(NonlinearSearch, StoppingRules) {
  const Curve c = decay(false);
  const Linearization lin = c.linearize(c.calibrated());
  struct Case {
    const char* what;
    NonlinearSettings settings;
    LimitStatus status;
  };
  NonlinearSettings two_runs;
  two_runs.max_iterations = 2;
  NonlinearSettings tight_z;
  tight_z.z_tolerance = 1e-7;
  NonlinearSettings tight_s;
  tight_s.constraint_tolerance = 1e-8;
  const Case cases[] = {{"defaults", {}, LimitStatus::converged},
                        {"at most two runs", two_runs, LimitStatus::not_converged},
                        {"a tighter change of z", tight_z, LimitStatus::converged},
                        {"a tighter constraint", tight_s, LimitStatus::converged}};
  // The run count under default settings is the baseline; tightening a tolerance must not make the
  // search stop sooner.
  const LimitResult loose = search_limit(c.parameters, lin, c.request(1), {}, c.evaluator());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const LimitResult r = search_limit(c.parameters, lin, c.request(1), k.settings, c.evaluator());
    EXPECT_EQ(r.status, k.status);
    ASSERT_EQ(static_cast<int>(r.iterations.size()), r.runs);
    EXPECT_LE(r.runs, k.settings.max_iterations);
    if (r.status != LimitStatus::converged) {
      EXPECT_EQ(r.runs, k.settings.max_iterations);
      continue;
    }
    // Converged: both rules hold at the last run, and not both at the run before.
    const auto& last = r.iterations.back();
    // Protects the size() - 2 index below, which would wrap around with fewer than two runs.
    ASSERT_GE(r.iterations.size(), 2u);
    const double change = std::fabs(last.z - r.iterations[r.iterations.size() - 2].z);
    EXPECT_LE(change, k.settings.z_tolerance * r.half_width);
    EXPECT_LE(std::fabs(last.ssr - r.target), k.settings.constraint_tolerance * r.target);
    EXPECT_GE(r.runs, loose.runs);
  }
}

TEST(NonlinearSearch, ModelThatStopsRespondingEndsWithoutSolution) {
  // A saturating model: far out the values no longer depend on A, so the
  // linearised problem has no step there; the search says so rather than
  // report a limit.
  Curve c;
  // At b[0] = 20, tanh rounds to exactly 1 in double precision, so the central difference for A is
  // zero and its row and column of the matrix vanish.
  c.f = [](const std::vector<double>& b, double t) { return std::tanh(b[0]) * (1.0 + t) + b[1]; };
  for (int i = 0; i < 6; ++i) {
    c.times.push_back(i);
    c.observed.push_back(0.5 * (1.0 + i) + 0.1 * noise(i));
    c.weights.push_back(1.0);
  }
  c.t_pred = 3.0;
  c.parameters = {{"A", 0.5, false, 0.0, 0.0, 1.0}, {"B", 0.0, false, 0.0, 0.0, 1.0}};
  c.calibrate();
  const Linearization lin = c.linearize(c.calibrated());
  LimitRequest request = c.request(1);
  request.error_variance = 1e6;  // far beyond what the tanh term can add
  const LimitResult r = search_limit(c.parameters, lin, request, {}, c.evaluator());
  EXPECT_EQ(r.status, LimitStatus::no_solution);
  EXPECT_EQ(r.reason, "COEFFICIENT MATRIX NOT POSITIVE DEFINITE");
  ASSERT_EQ(static_cast<int>(r.iterations.size()), r.runs);
  EXPECT_GE(r.runs, 1);
  // The runs recorded before the search gave up must still hold finite figures.
  for (const auto& it : r.iterations) EXPECT_TRUE(std::isfinite(it.z) && std::isfinite(it.ssr));
}

TEST(NonlinearSearch, BoundsAreHeldAndTheLimitIsTheBestWithinThem) {
  for (int direction : {1, -1}) {
    Curve c = line();
    const Linearization lin = c.linearize(c.calibrated());
    const LimitResult free = search_limit(c.parameters, lin, c.request(direction), {}, c.evaluator());
    // A bound on the slope halfway between b^ and where the free limit takes it.
    const double b2_hat = c.parameters[1].value;
    // For example, a slope of 0.5 that the free search takes to 0.7 is bounded at 0.6, which the
    // bounded search has to run into.
    const double bound = b2_hat + 0.5 * (free.b[1] - b2_hat);
    // The prediction at t = 12 lies beyond the data, so the upper limit raises the slope and the
    // lower one reduces it. The bound goes on that side; the other is set 10 away, where it cannot
    // act.
    c.parameters[1].lower = direction > 0 ? b2_hat - 10.0 : bound;
    c.parameters[1].upper = direction > 0 ? bound : b2_hat + 10.0;
    const LimitResult r = search_limit(c.parameters, lin, c.request(direction), {}, c.evaluator());
    SCOPED_TRACE(direction);
    EXPECT_EQ(r.status, LimitStatus::converged);
    EXPECT_NEAR(r.b[1], bound, 1e-12 * std::fabs(bound));
    // Holding the slope back must leave the limit strictly nearer the prediction than the free
    // one, in either direction.
    EXPECT_LT(direction * r.z, direction * free.z);
    // The constraint is still reached with the slope held, by moving the other parameter.
    EXPECT_NEAR(r.ssr, r.target, 0.01 * r.target);
    EXPECT_NEAR(r.z, brute_force_limit(c, r.target, direction, true), 1e-3 * r.half_width);
  }
}

TEST(NonlinearSearch, FailedModelRunEndsTheLimitWithTheLastValuesThatRan) {
  const Curve c = decay(true);
  const Linearization lin = c.linearize(c.calibrated());
  std::vector<double> ran;
  const LimitResult r = search_limit(c.parameters, lin, c.request(-1), {},
                                     [&](const std::vector<double>& b, int run) -> std::optional<Linearization> {
                                       if (run == 3) return std::nullopt;
                                       // Recorded after the failure check, so it keeps run 2's
                                       // values when run 3 fails. The failed run counts in r.runs
                                       // but adds no iteration.
                                       ran = b;
                                       return c.linearize(b);
                                     });
  EXPECT_EQ(r.status, LimitStatus::failed);
  EXPECT_EQ(r.runs, 3);
  EXPECT_EQ(r.iterations.size(), 2u);
  EXPECT_EQ(r.b, ran);
  EXPECT_EQ(r.reason, "MODEL RUN 3 FAILED");
}

TEST(NonlinearSearch, NoIntervalWithoutSensitivityToTheParameters) {
  Curve c = line();
  c.t_pred = 0.0;
  Linearization lin = c.linearize(c.calibrated());
  // The line's gradient at t = 0 is (1, 0), not zero, so it is cleared by hand. Then s_z is 0 and
  // the linear step, which divides by it, does not exist.
  lin.xz.setZero();
  int runs = 0;
  const LimitResult r = search_limit(c.parameters, lin, c.request(1), {}, c.evaluator(&runs));
  EXPECT_EQ(r.status, LimitStatus::no_solution);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(r.reason, "NO LINEAR INTERVAL");
  EXPECT_FALSE(linear_limit_values(c.parameters, lin, c.request(1)));
}

// A log-transformed parameter whose calibrated value is not above 0 has no
// ln b to step in: no model run, the reason said (never a NaN in a SEN file).
TEST(NonlinearSearch, NoSearchWhereALogTransformedParameterHasNoPositiveValue) {
  Curve c = line();
  const Linearization lin = c.linearize(c.calibrated());
  for (double value : {0.0, -9.0}) {
    // Changes a copy, so c keeps its calibrated values for the request and only the log check can
    // stop the search.
    std::vector<NonlinearParameter> parameters = c.parameters;
    parameters[0].log = true;
    parameters[0].value = value;
    int runs = 0;
    const LimitResult r = search_limit(parameters, lin, c.request(1), {}, c.evaluator(&runs));
    EXPECT_EQ(r.status, LimitStatus::no_solution) << value;
    EXPECT_EQ(runs, 0) << value;
    EXPECT_EQ(r.reason, "LOG-TRANSFORMED PARAMETER " + parameters[0].name + " HAS NO POSITIVE CALIBRATED VALUE");
  }
}

TEST(NonlinearSearch, LinearizationOfTheRunsData) {
  // Two data of their own weight (one omitted), a block of two calibration
  // data and a datum that is not, and a prediction.
  UncertaintyInput in;
  in.npe = 2;
  const double* xs[] = {in.own({1.0, 0.5}), in.own({-2.0, 1.0}), in.own({0.3, 0.7}), in.own({1.5, -0.2}),
                        in.own({0.4, 0.4})};
  // The data left out have nonzero residuals, the last a large 1.0, so including either by mistake
  // would shift g and the sum of squares.
  const double residuals[] = {0.2, -0.1, 0.3, 0.05, 1.0};
  const bool calibration[] = {true, false, true, true, false};
  for (int k = 0; k < 5; ++k) {
    DataRow row;
    row.entry = k + 1;
    row.calibration = calibration[k];
    row.residual = residuals[k];
    row.x = xs[k];
    in.rows.push_back(row);
  }
  // Groups refer to rows by index from 0, whereas the entries set above count from 1.
  in.groups.push_back({{0}, MatrixXd::Constant(1, 1, 4.0)});
  in.groups.push_back({{1}, MatrixXd::Constant(1, 1, 9.0)});
  MatrixXd w(3, 3);
  // Filled row by row, a symmetric weight matrix: the inverse of the covariance of the three data
  // in the block.
  w << 2.0, 0.5, 0.2, 0.5, 3.0, 0.1, 0.2, 0.1, 1.0;
  in.groups.push_back({{2, 3, 4}, w});
  PredictionRow p;
  p.value = 7.5;
  p.x = in.own({0.25, -1.0});
  in.predictions.push_back(p);
  const auto lin = linearization_of(in, calibration_information(in), 0);
  ASSERT_TRUE(lin);
  // The block's calibration rows weigh by the inverse of their own covariance.
  const MatrixXd kept = w.inverse().topLeftCorner(2, 2).inverse();
  MatrixXd x(2, 2);
  // Columns are the third and fourth data and rows are the parameters, so x * kept * r adds
  // directly to g.
  x << 0.3, 1.5, 0.7, -0.2;
  VectorXd r(2);
  r << 0.3, 0.05;
  // The kept weights work out to [[1.96, 0.48], [0.48, 2.99]], less than the block's own corner
  // because the omitted datum is correlated with both. The single datum gives (0.8, 0.4) and the
  // block (0.62385, 0.3697), so g = (1.42385, 0.7697).
  const VectorXd g = 4.0 * 0.2 * Eigen::Map<const VectorXd>(xs[0], 2) + x * kept * r;
  const MatrixXd a = 4.0 * Eigen::Map<const VectorXd>(xs[0], 2) * Eigen::Map<const VectorXd>(xs[0], 2).transpose() +
                     x * kept * x.transpose();
  EXPECT_LT((lin->g - g).norm(), 1e-12);
  EXPECT_LT((lin->a - a).norm(), 1e-12);
  // By hand: 0.16 from the single datum plus 0.198275 from the block, 0.358275 in all.
  EXPECT_NEAR(lin->ssr, 4.0 * 0.04 + r.dot(kept * r), 1e-12);
  EXPECT_EQ(lin->z, 7.5);
  EXPECT_EQ(lin->xz, (VectorXd(2) << 0.25, -1.0).finished());
  // A calibration datum without sensitivities gives no linearisation.
  in.rows[0].x = nullptr;
  EXPECT_FALSE(linearization_of(in, calibration_information(in), 0));
}

TEST(NonlinearSearch, CriticalValues) {
  // d = 1: Student's t at 0.975; d = 2 with 10 degrees of freedom: sqrt(2 F(0.95; 2, 10)).
  EXPECT_NEAR(critical_value(1, 10), 2.228138851986, 1e-9);
  // About 2.8645, wider than the 2.2281 for d = 1 at the same degrees of freedom.
  EXPECT_NEAR(critical_value(2, 10), std::sqrt(2.0 * 4.102821015130), 1e-9);
}

}  // namespace
}  // namespace kestraview::analysis
