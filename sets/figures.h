// The statistics of block 600 as they were computed, kept in the run context
// for the report and the tables written at the end of the run.
#pragma once

#include <memory>
#include <optional>

#include "sets/sets.h"

namespace kestraview::sets {

struct RunFigures {
  std::optional<CorrelationResult> correlation;
  std::optional<CssResult> css;
};

/// The figures kept in `ctx`, created when none are kept yet.
inline RunFigures& kept_figures(RunContext& ctx) {
  if (!ctx.figures) ctx.figures = std::make_shared<RunFigures>();
  return *ctx.figures;
}

}  // namespace kestraview::sets
