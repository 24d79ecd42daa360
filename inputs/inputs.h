// The system's own input files and the check of the MODFLOW-2000 name file:
// the program name file, the prediction input file and the model's name file.
#pragma once

#include "state/context.h"

namespace kestraview::inputs {

/// Reads the program name file open on unit INNAM: the PRD and SETS files, the
/// OBS, SEN, PES and observation-package files, and replacement package files
/// for the predictions-only case, each opened on its unit. Sets IUPRD, IUNIT,
/// FNAMES, IUNITPR, FNAMESPR, PRDFIL and SETSFIL; IERR = 1 on failure. The
/// name file is closed on return.
void SPRD1NAM2OPEN(int& IERR, int INNAM, RunContext& ctx);

/// Reads the prediction input file PRDFIL on unit IUPRD: MFNAM, MF2KCOM and the
/// three run-case prefixes. IERR = 1 on failure (its messages are written).
void SPRD1PRD1RD(int& IERR, const Chars<200>& PRDFIL, int IUPRD, RunContext& ctx);

/// Checks the MODFLOW-2000 name file open on unit INMF: every cited file must
/// exist; fills the empty package slots, the GLOBAL, LIST and BAS6 entries and
/// the verbatim DATA lines. Every failure stops the program at once.
void SPRD1NAM1OPEN(int INMF, RunContext& ctx);

}  // namespace kestraview::inputs
