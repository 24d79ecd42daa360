// The statistics of block 600 as they were computed, kept in the run context
// for the report and the tables written at the end of the run.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "sets/sets.h"
#include "sets/uncertainty.h"

namespace kestraview::sets {

struct RunFigures {
  std::optional<CorrelationResult> correlation;
  std::optional<CssResult> css;
  std::optional<UncertaintyResult> uncertainty;
  /// Entry and set of each prediction of `uncertainty`, in its order, and the
  /// entry of each of its data rows (what its rankings of data refer to).
  std::vector<int> prediction_entry, prediction_set;
  std::vector<int> row_entry;
};

/// The figures kept in `ctx`, created when none are kept yet.
inline RunFigures& kept_figures(RunContext& ctx) {
  if (!ctx.figures) ctx.figures = std::make_shared<RunFigures>();
  return *ctx.figures;
}

}  // namespace kestraview::sets
