// Calibration diagnostics: what each calibration datum does to the estimates
// (leverage, Cook's D, DFBETAS), whether the weighted residuals look like
// independent normal errors (the normal-probability correlation R2N and the
// runs test), the model-selection criteria AIC, AICc and BIC, and the
// estimates with their linear 95 % confidence intervals.
//
// Works on the same calibration data and coefficient matrix as the
// uncertainty of the predictions, factorised once.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/uncertainty.h"

namespace kestraview::util {
class ThreadPool;
}

namespace kestraview::analysis {

/// What the diagnostics take beyond the calibration data of UncertaintyInput.
struct DiagnosticsInput {
  std::vector<double> estimates;       // NPE values of the parameters as estimated (native units)
  std::vector<bool> log_transformed;   // NPE: sensitivities are with respect to ln b
  /// The weighted residuals of the calibration observations (not the prior
  /// equations), in entry order, as the model wrote them.
  std::vector<double> weighted_residuals;
  /// The weighted residuals of the prior equations, which the runs test
  /// counts after the observations (as the model counts all residuals).
  std::vector<double> prior_weighted_residuals;
};

/// Influence of one calibration datum (observation or prior equation).
struct DatumInfluence {
  int row = 0;  // index into UncertaintyInput::rows
  bool large_cooks_d = false;  // above 4 / n
  bool large_dfbetas = false;  // some |DFBETAS| above 2 / sqrt(n)
  PackedFigure leverage;
  PackedFigure cooks_d;
};

/// One parameter's estimate and its linear 95 % confidence interval (for a
/// log-transformed parameter found on ln b and taken back).
struct ParameterInterval {
  double estimate = 0.0;
  bool log_transformed = false;
  Figure sd;                 // standard deviation (of ln b when log-transformed)
  Figure low, high;
  Figure ratio;              // (high - low) / |estimate|
};

struct DiagnosticsResult {
  int n = 0;    // calibration observations + prior equations
  int npe = 0;
  double cooks_threshold = 0.0;    // 4 / n
  double dfbetas_threshold = 0.0;  // 2 / sqrt(n)
  double leverage_threshold = 0.0; // 2 NPE / n
  /// Per calibration datum, in the order of the weight groups.
  std::vector<DatumInfluence> data;
  int n_residuals = 0;  // weighted residuals of the observations (R2N)
  int n_runs_residuals = 0;  // of the observations and prior equations (the runs test)
  Figure r2n;           // correlation of ordered weighted residuals with normal order statistics
  Figure r2n_critical;  // its 5 % critical value
  int runs = 0, n_positive = 0, n_negative = 0;
  Figure runs_statistic;  // standard normal, with the continuity correction
  Figure mlof, aic, aicc, bic;
  std::vector<ParameterInterval> parameters;
  std::vector<std::string> notes;
};

/// Receives the DFBETAS of one datum (NPE figures) as soon as they are
/// computed; they are not kept after the call.
using DfbetasSink = std::function<void(int row, std::span<const Figure> dfbetas)>;

/// The 5 % critical value of R2N for n residuals: Royston's (1993)
/// normal approximation of ln(1 - W') for the Shapiro-Francia statistic, the
/// same correlation of ordered residuals with normal scores. Empty below 5.
Figure r2n_critical_value(int n);

/// Appends the records of one datum's DFBETAS to `text`. Called on the worker
/// threads, several at a time, each with its own `text`: it may write nothing
/// else.
using DfbetasFormatter = std::function<void(int row, std::span<const Figure> dfbetas, std::string& text)>;

/// Receives, on the calling thread and in the order of the data, the records
/// a formatter made of a run of data (never empty).
using DfbetasWriter = std::function<void(std::string& text)>;

/// Computes the diagnostics; `info` is the calibration information of `in`.
/// With a pool the solves of several chunks of data run side by side; the
/// figures, and the order in which `sink` hears of them, are the same.
DiagnosticsResult compute_diagnostics(const UncertaintyInput& in, const CalibrationInformation& info,
                                      const DiagnosticsInput& d, const DfbetasSink& sink = {},
                                      util::ThreadPool* pool = nullptr);

/// The same, with each datum's DFBETAS made into records by `format` on the
/// worker threads beside the figures, and handed to `write` in order: the
/// text is the same for any number of threads.
DiagnosticsResult compute_diagnostics(const UncertaintyInput& in, const CalibrationInformation& info,
                                      const DiagnosticsInput& d, const DfbetasFormatter& format,
                                      const DfbetasWriter& write, util::ThreadPool* pool);

}  // namespace kestraview::analysis
