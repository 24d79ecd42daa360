// The prediction-uncertainty section of a run: gathers the calibration data,
// the predictions and the sets from the run context, computes the figures and
// writes the listing section and the files "._pun", "._pws", "._ppc", "._ppr" and the
// worth of each datum, "._pwo" (calibration data) and "._pwc" (candidates).
#pragma once

#include "state/context.h"
#include "analysis/uncertainty.h"

namespace kestraview::analysis {

/// The rows, weight groups and predictions of the run, from the entry arrays
/// in entry order (after the results are sorted).
UncertaintyInput gather_uncertainty_input(const RunContext& ctx);

struct AnalysisFigures;

/// A figure in a field of `width` characters written with `format`, or UNDEF
/// right-aligned in it.
std::string figure_cell(const Figure& f, int width, std::string_view format);

/// The name of set `s` (12 characters), blank for a datum in no set (s = 0).
std::string set_name(const RunContext& ctx, int s);

/// Computes the figures and writes the listing section (on ctx.IOUTP) and the
/// three files under PREBASE. IERR = 1 when a file cannot be opened. The
/// figures are kept in `kept` when it is given.
void write_prediction_uncertainty(int& IERR, const RunContext& ctx, AnalysisFigures* kept = nullptr);

}  // namespace kestraview::analysis
