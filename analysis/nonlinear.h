// Nonlinear confidence and prediction intervals of a prediction: each limit is
// the extreme value of the prediction over the parameter values that the
// calibration data cannot reject, S(b) = S(b^) + s^2 c^2, found by a modified
// Gauss-Newton iteration that runs the model once per iteration.
//
// The search knows nothing of files or model runs: the caller hands it the
// calibrated values, their linearisation and an evaluator that runs the model
// at given values and linearises it there.
#pragma once

#include <Eigen/Dense>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/uncertainty.h"

namespace kestraview::analysis {

/// A parameter of the search, as its SEN file gives it.
struct NonlinearParameter {
  std::string name;
  double value = 0.0;     // calibrated value b^
  bool log = false;       // log-transformed: the search steps in ln b
  double lower = 0.0;     // BL
  double upper = 0.0;     // BU (no bounds when BU <= BL)
  double scale = 0.0;     // BSCAL: a native value's steps are limited relative to max(|b|, BSCAL)
};

struct NonlinearSettings {
  double z_tolerance = 0.001;         // change of the limit that ends the search, of the linear half-width
  double constraint_tolerance = 0.01;  // |S(b) - target| allowed, of the target
  int max_iterations = 20;            // model runs of one limit
  double max_change = 2.0;            // largest step: of max(|b|, BSCAL), or ln(1 + max_change) of ln b
};

/// The model linearised at some parameter values: the weighted sum of squared
/// residuals of the calibration data (prior information included), A = X^T W X
/// and g = X^T W r (r observed minus simulated), the prediction's simulated
/// value and its sensitivities. Sensitivities are with respect to the values the
/// search steps in: ln b for a log-transformed parameter, b for any other.
struct Linearization {
  double ssr = 0.0;
  Eigen::MatrixXd a;
  Eigen::VectorXd g;
  double z = 0.0;
  Eigen::VectorXd xz;
};

/// The linearisation of a model run from its data and predictions as the
/// linear analysis takes them: A and S from `info`, g from the calibration
/// rows (a weight block that holds other rows too weighs its calibration rows
/// by the inverse of their own covariance), z and its sensitivities from
/// prediction `prediction` (index into in.predictions). Empty when a
/// calibration datum or the prediction has no sensitivities or a block's
/// weights have no inverse.
std::optional<Linearization> linearization_of(const UncertaintyInput& in, const CalibrationInformation& info,
                                              std::size_t prediction);

/// Runs the model at the parameter values `b` (in the parameters' order) as
/// model run `run` (1, 2, ...) of a search; empty when the run failed.
using ModelEvaluator = std::function<std::optional<Linearization>(const std::vector<double>& b, int run)>;

/// One limit to search for.
struct LimitRequest {
  int direction = 1;                        // +1 the upper limit, -1 the lower
  double critical = 0.0;                    // c: sqrt(d F(0.95; d, n - NPE))
  double error_variance = 0.0;              // s^2 of the calibration
  std::optional<double> prediction_weight;  // the prediction's weight: a prediction interval
};

enum class LimitStatus { converged, not_converged, failed, no_solution };

/// Word for a status in the files and the listing: CONVERGED, NOT-CONVERGED, FAILED, NO-SOLUTION.
const char* status_word(LimitStatus status);

struct LimitIteration {
  double z = 0.0;    // the limit's value at the iteration's parameter values
  double ssr = 0.0;  // S(b) there (with the prediction's error term for a prediction interval)
};

struct LimitResult {
  LimitStatus status = LimitStatus::no_solution;
  int runs = 0;              // model runs of the search
  double target = 0.0;       // S(b^) + s^2 c^2
  double half_width = 0.0;   // c s_z of the linear interval (c s_p for a prediction interval)
  double linear = 0.0;       // the linear limit
  double z = 0.0;            // the limit found (at the last values run)
  double ssr = 0.0;          // S(b) there
  double error = 0.0;        // the prediction's own error there (prediction intervals)
  std::vector<double> b;     // the parameter values of the limit (the last run's)
  std::vector<LimitIteration> iterations;
  std::string reason;        // why a search failed or has no solution
};

/// Critical value sqrt(d F(0.95; d, dof)); d = 1 gives Student's t at 0.975.
double critical_value(int d, int dof);

/// The parameter values of the linear limit, b^ +- V x_z c / s_z (with the
/// bounds held, the others moved along the constraint), and the prediction's
/// own error there for a prediction interval; empty when the linearisation
/// gives no interval (A not positive definite, no sensitivity to the parameters).
std::optional<std::pair<std::vector<double>, double>> linear_limit_values(
    const std::vector<NonlinearParameter>& parameters, const Linearization& calibrated, const LimitRequest& request);

/// Searches for one limit from the linear limit's values: each iteration one
/// model run, then the step to the extreme of the linearised prediction on the
/// linearised constraint, limited in size and held within the bounds (BL and BU,
/// widened to take in b^). Ends converged when the limit changed by less than
/// the tolerance and S is within its tolerance of the target, not converged
/// after the largest number of runs, failed when a model run failed (with the
/// last values that ran), without solution when the linearisation gives no step.
/// `progress`, when given, hears of each iteration as it ends.
LimitResult search_limit(const std::vector<NonlinearParameter>& parameters, const Linearization& calibrated,
                         const LimitRequest& request, const NonlinearSettings& settings,
                         const ModelEvaluator& evaluate,
                         const std::function<void(int run, const LimitIteration&)>& progress = {});

}  // namespace kestraview::analysis
