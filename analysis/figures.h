// The linear analysis of the predictions as block 600 computed it, kept in the
// run context for the report and the tables written at the end of the run.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "state/context.h"

namespace kestraview::analysis {

/// The nonlinear limits of one prediction as block 650 found them, in the
/// order CI-LOWER, CI-UPPER, PI-LOWER, PI-UPPER, SCI-LOWER, SCI-UPPER,
/// SPI-LOWER, SPI-UPPER.
struct NonlinearFigures {
  std::array<std::optional<double>, 8> limit;  // empty: none ran
  std::array<int, 8> runs{};
  std::array<std::string, 8> status;           // CONVERGED, NOT-CONVERGED, FAILED, NO-SOLUTION, NOT-SEARCHED
};

struct AnalysisFigures {
  std::optional<UncertaintyResult> uncertainty;
  /// The nonlinear limits of the predictions searched, by entry.
  std::map<int, NonlinearFigures> nonlinear;
  std::optional<DiagnosticsResult> diagnostics;  // of the calibration data
  /// Entry and set of each prediction of `uncertainty`, in its order, and the
  /// entry of each of its data rows (what its rankings of data refer to).
  std::vector<int> prediction_entry, prediction_set;
  std::vector<int> row_entry;
  /// Each calibration datum's largest worth over the predictions, in the
  /// order of the worth file; prediction -1 where it has no figure.
  struct LargestWorth {
    int row = 0;  // index into the rows of `row_entry`
    int prediction = -1;
    double percent = 0.0;
  };
  std::vector<LargestWorth> largest_worth;
};

/// The figures kept in `ctx`, created when none are kept yet.
inline AnalysisFigures& kept_analysis(RunContext& ctx) {
  if (!ctx.analysis) ctx.analysis = std::make_shared<AnalysisFigures>();
  return *ctx.analysis;
}

}  // namespace kestraview::analysis
