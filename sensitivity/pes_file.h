// The Parameter-Estimation-process input file of MODFLOW-2000 (the PES file,
// package slot 26): its sizes, its control lines and parameter-name list, and
// the copy with MAX-ITER 0 that the runs after a calibration use.
//
// The routines work on the run context: the PES file's unit and name are
// IUNIT(26) and FNAMES(26); the sizes are MAXITER, NPESLN, IPR, MPR, MPRDIM;
// the parameter table of the SEN file (PARNAM, LN, NPLIST) and, for the prior
// information, the set group and the entry group are read; PRM, WTPRM and
// PESWK2 are filled. Messages go to the listing file IOUTP. Both routines set
// IERR to 1 on failure.
#pragma once

#include <string>

#include "state/context.h"

namespace kestraview::sensitivity {

/// Modes of the second pass: whether the copy with MAX-ITER 0 is written.
constexpr int kPesNegativeMaxIter = 0;
constexpr int kPesNoCopy = 1;
constexpr int kPesWriteCopy = 2;

/// The mode of the second pass for a MAX-ITER: 2 when above 0, 1 when 0, 0 below.
int pes_mode(int MAXITER);

/// First pass: MAXITER, IPR and MPR (MPRDIM) and the number of lines (NPESLN).
/// Prior information with a full weight matrix (IPR > 0) and negative counts
/// are refused. The end of the file ends the pass without a message.
void SPRD1PES1AL(int& IERR, RunContext& ctx);

/// Second pass: reads the five control lines and the parameter-name list
/// (checked against the SEN file's parameters), hands the MPR prior-information
/// equations to SPRD1PES1PI (NPRIOR = IPR + MPR) and, in mode 2, writes the copy
/// with MAX-ITER 0, named PAR_PREF(1:3) before the file part of FNAMES(26).
void SPRD1PES1RP(int mode, int& IERR, RunContext& ctx);

/// Name of the copy with MAX-ITER 0: PAR_PREF(1:3) before the file part of FNAMES(26), whole.
std::string copy_name(const RunContext& ctx);

}  // namespace kestraview::sensitivity
