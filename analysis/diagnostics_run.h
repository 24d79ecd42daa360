// The calibration-diagnostics section of a run: gathers the estimates and the
// weighted residuals from the run context, computes the diagnostics from the
// calibration information of the uncertainty step and writes the listing
// section and the tables of each datum's influence ("_influence.csv") and
// DFBETAS ("_dfbetas.csv", written as computed) under OBSBASE.
#pragma once

#include "analysis/diagnostics.h"
#include "state/context.h"

namespace kestraview::analysis {

struct AnalysisFigures;

/// The estimates (BFINAL), log transforms and weighted residuals of the
/// calibration observations, in entry order.
DiagnosticsInput gather_diagnostics_input(const RunContext& ctx);

/// Computes and writes the diagnostics; keeps them in `kept` when given.
/// IERR = 1 when a table cannot be opened or written.
void write_calibration_diagnostics(int& IERR, const RunContext& ctx, const UncertaintyInput& in,
                                   const CalibrationInformation& info, AnalysisFigures* kept);

}  // namespace kestraview::analysis
