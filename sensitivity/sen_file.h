// The Sensitivity-process input file of MODFLOW-2000 (the SEN file, package
// slot 25): its two header lines, the parameter table, and the new SEN file
// that carries the calibrated parameter values into the runs after a
// calibration.
//
// The routines work on the run context: the SEN file's unit and name are
// IUNIT(25) and FNAMES(25); the header integers are NPLIST, ISENALL, ISENSU,
// ISENPU and the four items kept only to be written back
// (sen_line1_item3 ... sen_line2_item4); the parameter table is the parameter
// group (PARNAM, ISENS, LN, B, BL, BU, BSCAL, BFINAL, PARNAMU) with IPPTR and
// NPE. Messages go to the listing file IOUTP. Each routine sets IERR to 1 on
// failure and leaves it alone otherwise.
#pragma once

#include <string>
#include <string_view>

#include "state/context.h"

namespace kestraview::sensitivity {

/// First pass: opens the SEN file when it is not yet connected, reads the two
/// header lines into NPLIST, ISENALL, ISENSU, ISENPU and the other header items,
/// and rewinds the file. A negative NPLIST is refused.
void SPRD1SEN1AL(int& IERR, RunContext& ctx);

/// Second pass (run types 2 and 3, after the parameter group exists): reads the
/// header again and, unless ISENALL is negative, the NPLIST parameter lines into
/// the parameter table. ISENALL = 0: ISENS as read, NPE and IPPTR from the
/// positive flags; ISENALL > 0: every ISENS = 1, NPE = NPLIST, IPPTR(k) = k;
/// ISENALL < 0: no lines read, every ISENS = 0, NPE = 0. Closes the file.
void SPRD1SEN1RP(int& IERR, RunContext& ctx);

/// Writes the SEN file of the runs that follow a calibration: the header and
/// every parameter line with the calibrated value BFINAL(i) in place of B(i).
/// Call it in block 500 after the calibration case's parameter values have been
/// read into BFINAL and its parameter names into PARNAMU (which must match
/// PARNAM, pattern PARNAMU), when the SEN file is no longer connected:
///   sensitivity::SPRD1SEN1WR(ctx.IERR, ctx);   // then test ctx.IERR
/// The file is PAR_PREF(1:3) put before the file part of FNAMES(25), written on
/// the unit IUNIT(25); its name is returned in FNSENPAR.
void SPRD1SEN1WR(int& IERR, RunContext& ctx);

/// The run type follows the SEN file's ISENALL (block 200, step 8): writes the
/// READ - OK line and the ISENALL lines. ISENALL < 0 turns the run into run
/// type 1 and leaves the PES file out of the observations-only and
/// predictions-only cases; ISENALL > 0 turns run type 3 into run type 2, since
/// parameters are not estimated when every parameter gets sensitivities.
void report_isenall(RunContext& ctx);

/// Grid sensitivities (block 200, step 9): with ISENSU positive the MODFLOW-2000
/// name-file line of that unit is replaced by a prefixed line per case
/// (GSOBSLN, GSPRELN, GSPARLN) and blanked in NAMLIN. Without such a line the
/// message is written and false returned: the run then stops at once.
bool grid_sensitivity_lines(RunContext& ctx);

}  // namespace kestraview::sensitivity
