#include "analysis/nonlinear.h"

#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <cmath>
#include <limits>

namespace kestraview::analysis {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// The values the search steps in: ln b for a log-transformed parameter.
double transformed(const NonlinearParameter& p, double b) { return p.log ? std::log(b) : b; }
double native(const NonlinearParameter& p, double t) { return p.log ? std::exp(t) : t; }

/// Bounds in the values the search steps in, widened to take in b^ (a
/// calibrated value outside BL..BU stays reachable); none when BU <= BL.
struct Bounds {
  double low = -kInfinity, high = kInfinity;
};

Bounds bounds_of(const NonlinearParameter& p, double t_hat) {
  Bounds out;
  if (!(p.upper > p.lower)) return out;
  if (p.log) {
    if (p.lower > 0.0) out.low = std::log(p.lower);
    if (p.upper > 0.0) out.high = std::log(p.upper);
  } else {
    out.low = p.lower;
    out.high = p.upper;
  }
  out.low = std::min(out.low, t_hat);
  out.high = std::max(out.high, t_hat);
  return out;
}

/// The linearised problem at the current values, with the prediction's own
/// error as one more unknown for a prediction interval: S(d) = s - 2 g.d + d.A.d
/// and the limit z + x.d.
struct Linearised {
  double s = 0.0;
  MatrixXd a;
  VectorXd g, x;
};

Linearised linearised(const Linearization& lin, const LimitRequest& request, double error) {
  const int npe = static_cast<int>(lin.g.size());
  const int n = npe + (request.prediction_weight ? 1 : 0);
  Linearised out;
  out.s = lin.ssr;
  out.a = MatrixXd::Zero(n, n);
  out.a.topLeftCorner(npe, npe) = lin.a;
  out.g = VectorXd::Zero(n);
  out.g.head(npe) = lin.g;
  out.x = VectorXd::Zero(n);
  out.x.head(npe) = lin.xz;
  if (request.prediction_weight) {
    // The error is a datum of value 0 whose simulated value is the error itself.
    const double w = *request.prediction_weight;
    out.s += w * error * error;
    out.a(npe, npe) = w;
    out.g(npe) = -w * error;
    out.x(npe) = 1.0;
  }
  return out;
}

struct Step {
  VectorXd d;
  std::string reason;  // set when there is no step
};

/// The step to the extreme of the linearised limit on S(d) = target, with the
/// unknowns in `fixed` held at the steps given in `d_fixed`.
Step constrained_step(const Linearised& lin, double target, int direction, const std::vector<bool>& fixed,
                      const VectorXd& d_fixed) {
  const int n = static_cast<int>(lin.g.size());
  std::vector<int> free_index;
  for (int j = 0; j < n; ++j)
    if (!fixed[static_cast<std::size_t>(j)]) free_index.push_back(j);
  const int nf = static_cast<int>(free_index.size());
  Step out;
  out.d = d_fixed;
  // The fixed steps' share of S and of the free unknowns' gradient.
  double s = lin.s - 2.0 * lin.g.dot(d_fixed) + d_fixed.dot(lin.a * d_fixed);
  const VectorXd a_d = lin.a * d_fixed;
  if (nf == 0) return out;
  MatrixXd a(nf, nf);
  VectorXd g(nf), x(nf);
  for (int i = 0; i < nf; ++i) {
    const int fi = free_index[static_cast<std::size_t>(i)];
    g(i) = lin.g(fi) - a_d(fi);
    x(i) = lin.x(fi);
    for (int k = 0; k < nf; ++k) a(i, k) = lin.a(fi, free_index[static_cast<std::size_t>(k)]);
  }
  const Eigen::LDLT<MatrixXd> ldlt(a);
  if (ldlt.info() != Eigen::Success || !ldlt.isPositive() || (ldlt.vectorD().array() <= 0.0).any()) {
    out.reason = "COEFFICIENT MATRIX NOT POSITIVE DEFINITE";
    return out;
  }
  const VectorXd d0 = ldlt.solve(g);
  const VectorXd u = ldlt.solve(x);
  const double q = x.dot(u);
  const double room = target - (s - g.dot(d0));
  VectorXd d = d0;
  // Where the linearised S cannot reach the target the step goes to its least value.
  if (q > 0.0 && room > 0.0) d += static_cast<double>(direction) * std::sqrt(room / q) * u;
  for (int i = 0; i < nf; ++i) out.d(free_index[static_cast<std::size_t>(i)]) = d(i);
  return out;
}

/// The constrained step with every parameter that would leave its bounds held
/// at the bound it would cross, one after another until none leaves them.
Step bounded_step(const Linearised& lin, double target, int direction, const VectorXd& t,
                  const std::vector<Bounds>& bounds, std::vector<bool>* held = nullptr) {
  const int n = static_cast<int>(lin.g.size());
  const int npe = static_cast<int>(bounds.size());
  std::vector<bool> fixed(static_cast<std::size_t>(n), false);
  VectorXd d_fixed = VectorXd::Zero(n);
  // A parameter held at a bound by an earlier step stays where it is.
  if (held != nullptr)
    for (int j = 0; j < npe; ++j) fixed[static_cast<std::size_t>(j)] = (*held)[static_cast<std::size_t>(j)];
  for (;;) {
    Step step = constrained_step(lin, target, direction, fixed, d_fixed);
    if (!step.reason.empty()) return step;
    bool changed = false;
    for (int j = 0; j < npe; ++j) {
      if (fixed[static_cast<std::size_t>(j)]) continue;
      const double next = t(j) + step.d(j);
      const Bounds& bd = bounds[static_cast<std::size_t>(j)];
      if (next < bd.low || next > bd.high) {
        fixed[static_cast<std::size_t>(j)] = true;
        d_fixed(j) = (next < bd.low ? bd.low : bd.high) - t(j);
        changed = true;
      }
    }
    if (!changed) {
      if (held != nullptr)
        for (int j = 0; j < npe; ++j) (*held)[static_cast<std::size_t>(j)] = fixed[static_cast<std::size_t>(j)];
      return step;
    }
  }
}

/// Shortens a step so that no parameter moves further than the settings allow.
void limit_step(VectorXd& d, const std::vector<NonlinearParameter>& parameters, const VectorXd& t,
                double max_change) {
  double factor = 1.0;
  for (std::size_t j = 0; j < parameters.size(); ++j) {
    const NonlinearParameter& p = parameters[j];
    const int k = static_cast<int>(j);
    const double allowed =
        p.log ? std::log1p(max_change) : max_change * std::max(std::fabs(t(k)), std::fabs(p.scale));
    if (std::fabs(d(k)) > allowed && allowed > 0.0) factor = std::min(factor, allowed / std::fabs(d(k)));
  }
  d *= factor;
}

struct Start {
  Linearised lin;
  double target = 0.0;
  double half_width = 0.0;
  VectorXd t_hat;
  std::vector<Bounds> bounds;
  std::string reason;
};

Start start_of(const std::vector<NonlinearParameter>& parameters, const Linearization& calibrated,
               const LimitRequest& request) {
  Start out;
  const int npe = static_cast<int>(parameters.size());
  out.t_hat = VectorXd(npe);
  for (int j = 0; j < npe; ++j) {
    const NonlinearParameter& p = parameters[static_cast<std::size_t>(j)];
    if (p.log && !(p.value > 0.0)) {
      // ln b has no value: every step of the search would be NaN.
      out.reason = "LOG-TRANSFORMED PARAMETER " + p.name + " HAS NO POSITIVE CALIBRATED VALUE";
      return out;
    }
    out.t_hat(j) = transformed(p, p.value);
    out.bounds.push_back(bounds_of(p, out.t_hat(j)));
  }
  const double room = request.error_variance * request.critical * request.critical;
  out.target = calibrated.ssr + room;
  out.lin = linearised(calibrated, request, 0.0);
  // The linear limit: the calibrated values are taken as the least S, so the
  // step is V x_z c / s_z whatever the gradient at them.
  out.lin.g.setZero();
  const Eigen::LDLT<MatrixXd> ldlt(out.lin.a);
  if (ldlt.info() != Eigen::Success || !ldlt.isPositive() || (ldlt.vectorD().array() <= 0.0).any()) {
    out.reason = "COEFFICIENT MATRIX NOT POSITIVE DEFINITE";
    return out;
  }
  const double q = out.lin.x.dot(ldlt.solve(out.lin.x));
  if (!(q > 0.0) || !(room > 0.0) || static_cast<int>(calibrated.g.size()) != npe) {
    out.reason = "NO LINEAR INTERVAL";
    return out;
  }
  out.half_width = std::sqrt(room * q);
  return out;
}

}  // namespace

const char* status_word(LimitStatus status) {
  switch (status) {
    case LimitStatus::converged: return "CONVERGED";
    case LimitStatus::not_converged: return "NOT-CONVERGED";
    case LimitStatus::failed: return "FAILED";
    case LimitStatus::no_solution: break;
  }
  return "NO-SOLUTION";
}

std::optional<Linearization> linearization_of(const UncertaintyInput& in, const CalibrationInformation& info,
                                              std::size_t prediction) {
  const int npe = in.npe;
  if (npe < 1 || !info.complete || prediction >= in.predictions.size()) return std::nullopt;
  const PredictionRow& p = in.predictions[prediction];
  if (p.x == nullptr) return std::nullopt;
  Linearization out;
  out.ssr = info.ssr;
  out.a = info.a;
  out.g = VectorXd::Zero(npe);
  out.z = p.value;
  out.xz = Eigen::Map<const VectorXd>(p.x, npe);
  for (const WeightGroup& g : in.groups) {
    std::vector<int> idx;
    for (std::size_t k = 0; k < g.rows().size(); ++k)
      if (in.rows[static_cast<std::size_t>(g.rows()[k])].calibration) idx.push_back(static_cast<int>(k));
    if (idx.empty()) continue;
    const auto n = static_cast<Eigen::Index>(idx.size());
    MatrixXd w;
    if (idx.size() == g.rows().size()) {
      w = g.w();
    } else {
      const Eigen::LLT<MatrixXd> llt(g.w());
      if (llt.info() != Eigen::Success) return std::nullopt;
      const MatrixXd cov = llt.solve(MatrixXd::Identity(g.w().rows(), g.w().cols()));
      MatrixXd sub(n, n);
      for (Eigen::Index a = 0; a < n; ++a)
        for (Eigen::Index b = 0; b < n; ++b)
          sub(a, b) = cov(idx[static_cast<std::size_t>(a)], idx[static_cast<std::size_t>(b)]);
      const Eigen::LLT<MatrixXd> kept(sub);
      if (kept.info() != Eigen::Success) return std::nullopt;
      w = kept.solve(MatrixXd::Identity(n, n));
    }
    MatrixXd x(npe, n);
    VectorXd r(n);
    for (Eigen::Index a = 0; a < n; ++a) {
      const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[static_cast<std::size_t>(idx[static_cast<std::size_t>(a)])])];
      if (row.x == nullptr) return std::nullopt;
      x.col(a) = Eigen::Map<const VectorXd>(row.x, npe);
      r(a) = row.residual;
    }
    out.g += x * (w * r);
  }
  return out;
}

double critical_value(int d, int dof) {
  const boost::math::fisher_f dist(static_cast<double>(d), static_cast<double>(dof));
  return std::sqrt(static_cast<double>(d) * boost::math::quantile(dist, 0.95));
}

std::optional<std::pair<std::vector<double>, double>> linear_limit_values(
    const std::vector<NonlinearParameter>& parameters, const Linearization& calibrated, const LimitRequest& request) {
  const Start start = start_of(parameters, calibrated, request);
  if (!start.reason.empty()) return std::nullopt;
  const Step step = bounded_step(start.lin, start.target, request.direction, start.t_hat, start.bounds);
  if (!step.reason.empty()) return std::nullopt;
  const int npe = static_cast<int>(parameters.size());
  std::vector<double> b(parameters.size());
  for (int j = 0; j < npe; ++j)
    b[static_cast<std::size_t>(j)] = native(parameters[static_cast<std::size_t>(j)], start.t_hat(j) + step.d(j));
  return std::make_pair(b, request.prediction_weight ? step.d(npe) : 0.0);
}

LimitResult search_limit(const std::vector<NonlinearParameter>& parameters, const Linearization& calibrated,
                         const LimitRequest& request, const NonlinearSettings& settings,
                         const ModelEvaluator& evaluate,
                         const std::function<void(int run, const LimitIteration&)>& progress) {
  LimitResult out;
  const Start start = start_of(parameters, calibrated, request);
  out.target = start.target;
  out.half_width = start.half_width;
  out.linear = calibrated.z + request.direction * start.half_width;
  out.b.resize(parameters.size());
  for (std::size_t j = 0; j < parameters.size(); ++j) out.b[j] = parameters[j].value;
  if (!start.reason.empty()) {
    out.reason = start.reason;
    return out;
  }
  const int npe = static_cast<int>(parameters.size());
  Step step = bounded_step(start.lin, start.target, request.direction, start.t_hat, start.bounds);
  if (!step.reason.empty()) {
    out.reason = step.reason;
    return out;
  }
  VectorXd t = start.t_hat + step.d.head(npe);
  double error = request.prediction_weight ? step.d(npe) : 0.0;
  std::optional<double> previous;
  // Steps shrink by half whenever one took S much further from the target
  // than the step before had left it: near a bound that one step holds and
  // the next frees, full steps can otherwise go back and forth for ever.
  double damping = 1.0;
  // Parameters that reached a bound stay at it for the rest of the search, so
  // that the set of free parameters only grows smaller and steps do not
  // alternate between holding a parameter and freeing it.
  std::vector<bool> held(parameters.size(), false);
  double previous_miss = std::numeric_limits<double>::infinity();
  for (int run = 1; run <= settings.max_iterations; ++run) {
    std::vector<double> b(parameters.size());
    for (int j = 0; j < npe; ++j) b[static_cast<std::size_t>(j)] = native(parameters[static_cast<std::size_t>(j)], t(j));
    const std::optional<Linearization> lin = evaluate(b, run);
    out.runs = run;
    if (!lin) {
      out.status = LimitStatus::failed;
      out.reason = "MODEL RUN " + std::to_string(run) + " FAILED";
      return out;
    }
    const Linearised here = linearised(*lin, request, error);
    out.b = b;
    out.error = error;
    out.z = lin->z + error;
    out.ssr = here.s;
    out.iterations.push_back({out.z, out.ssr});
    if (progress) progress(run, out.iterations.back());
    const bool z_settled = previous && std::fabs(out.z - *previous) <= settings.z_tolerance * out.half_width;
    const bool on_constraint = std::fabs(out.ssr - out.target) <= settings.constraint_tolerance * out.target;
    if (z_settled && on_constraint) {
      out.status = LimitStatus::converged;
      return out;
    }
    if (run == settings.max_iterations) break;
    const double miss = std::fabs(out.ssr - out.target) / out.target;
    if (miss > 2.0 * previous_miss && miss > settings.constraint_tolerance) damping = std::max(damping / 2.0, 1.0 / 64.0);
    previous_miss = miss;
    step = bounded_step(here, out.target, request.direction, t, start.bounds, &held);
    if (!step.reason.empty()) {
      out.status = LimitStatus::no_solution;
      out.reason = step.reason;
      return out;
    }
    limit_step(step.d, parameters, t, settings.max_change);
    step.d *= damping;
    t += step.d.head(npe);
    if (request.prediction_weight) error += step.d(npe);
    previous = out.z;
  }
  out.status = LimitStatus::not_converged;
  return out;
}

}  // namespace kestraview::analysis
