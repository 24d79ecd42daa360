// The underscore-file reader: the result files that MODFLOW-2000 writes for
// the run cases, read into the per-entry and parameter arrays of the run.
#pragma once

#include <string>
#include <vector>

#include "state/context.h"

namespace kestraview::sensitivity {

/// SPRD1OBS1US: mode 1, 2 or 3 (the run type) reads the observation files of
/// the predictions-only case (positions 1..NPRED) and of the
/// observations-only case (the positions that follow), and in modes 2 and 3
/// their "._su" files; mode 4 reads the calibrated parameter values from the
/// calibration case's "._b" into BFINAL. Records are read one at a time and
/// only their leading values are taken, so the five-column "._os" of
/// MODFLOW-2000 1.12 and later reads as well as the older four-column one.
/// The "._su" columns are put under the "._os" position of the same name and
/// plot symbol. SSWR is increased by the sum of squared weighted residuals.
///
/// The results must be complete: every record whole, the six observation
/// files of a case listing the same entries, every record naming an entry of
/// its case and every entry having its record. A file that is missing, empty,
/// ends early or holds a blank, commented-out or unreadable record stops the
/// reading with a report naming the case, the file and the records expected
/// and found, and sets ctx.error_status to the model-failure status. The one
/// exception is a head the model left out of the observation files (a dry
/// cell; it keeps its "._su" row): it is named on the listing and the console
/// and from then on counts as omitted (OBSFLG 'X', NOMIT), so that no
/// statistic takes it in.
void SPRD1OBS1US(int& IERR, int mode, RunContext& ctx, float& SSWR);

/// Position in the result arrays (OBSNAMU, IPLOTU, the value arrays) of each
/// entry i = 1..NTOT, matched by name and plot symbol (several entries of the
/// same name and symbol, as the coordinates of an advective-transport point,
/// take the positions in order); 0 for an entry without values. Element 0 is unused.
std::vector<int> pair_results_with_entries(const RunContext& ctx);

/// Moves the values read from the observation files (WSIM, WOBS, SIMV, OBSV,
/// WRES, RESV, OBSNAMU, IPLOTU) from result-file order into entry order, so
/// that position i belongs to entry i; entries without values (a head that
/// went dry) get 0.0, a blank name and plot symbol -1, and a line on the
/// listing. Used where no sorting step follows (run type 1).
void order_results_by_entry(RunContext& ctx);

}  // namespace kestraview::sensitivity
