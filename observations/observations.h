// The Observation-process files of MODFLOW-2000: the OBS file, the
// discretization header, the head, flow and advective-transport observation
// packages (read, split into observations and predictions, and written once per
// run case), and the name files of the run cases.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/context.h"
#include "fortio/chars.h"

namespace kestraview::observations {

// ---- OBS file --------------------------------------------------------------

/// Reads OUTNAM and ISCALS of the OBS file; OUTPATH (in ctx) gets the folder part of OUTNAM.
void SPRD1OBS1AL(int& IERR, int& ISCALS, int ISENACT, int IUOBS, Chars<200>& OUTNAM,
                 const Chars<100>& FNOBS, RunContext& ctx);
/// Forms FNEW(1..3,27) (the case prefixes before the file part of the user's OBS
/// file) and the output bases OBSBASE, PREBASE, PESBASE from OUTPATH and OUTNAM.
void form_case_names(RunContext& ctx);
/// Writes the OBS file of each run case (FNEW(1..3,27), bases OBSBASE, PREBASE, PESBASE).
void SPRD1OBS1WR(int& IERR, int ISCALS, int RUNTYPE, RunContext& ctx);

// ---- discretization header -------------------------------------------------

/// Reads NLAY, NROW, NCOL, NPER, ITMUNI, LENUNI and LAYCBD of the DIS file.
void SPRD1DIS1AL(int& IERR, int IUDIS, RunContext& ctx);

// ---- head observations -----------------------------------------------------

/// Sizing pass of the head-observation file: NH, MOBS, MAXM, NLINES; NHTOT and ND grow by NH.
void SPRD1HOB1AL(int& IERR, const Chars<100>& FNAME, int IUHOB, int& NH, int& MOBS, int& MAXM,
                 int& NHTOT, int& MOBSDIM, int& NHDIM, int& ND, int& NLINES, RunContext& ctx);
/// Reading pass: classifies and appends every head entry, weighs it into HWT and
/// writes the new head files of the cases when the split calls for them.
void SPRD1HOB1RP(int& IERR, int& NOBSPK, int& NPREDPK, int& NOMITPK, const Chars<100>& FNAME,
                 int IUHOB, int& NHWT, RunContext& ctx);

// ---- flow observations (DROB, RVOB, GBOB, CHOB) ----------------------------

/// Sizing pass of one flow-observation file; ND grows by NQT.
void SPRD1OB1AL(int& IERR, int IUFLW, const Chars<100>& FNAME, int& NQ, int& NQC, int& NQT,
                int& ND, RunContext& ctx);
/// Reading pass of the flow-observation package at position `list_position`
/// (1-based) of IOBSPK: entries appended, weights or the covariance block placed
/// in XWTQ, the new files written.
void SPRD1OB1RP(int& IERR, int IUFLW, int& NOBSPK, int& NPREDPK, int& NOMITPK,
                const Chars<100>& FNAME, int list_position, int NQ, int NQC, int NQT, int& IPRN,
                RunContext& ctx);

// ---- advective-transport observations --------------------------------------

/// Sizing pass of the ADV2 file: NPTH, NTT2, KTDIM; ND grows by KTDIM x NTT2.
void SPRD1ADV2AL(int& IERR, int& ND, int& NPTH, int& NTT2, int& KTDIM, RunContext& ctx);
/// Reading pass of the ADV2 file, with its porosity arrays and weights; new files written.
void SPRD1ADV2RP(int& IERR, int& NOBSPK, int& NPREDPK, int& NOMITPK, int NPTH, int NTT2,
                 int KTDIM, RunContext& ctx);

/// Reads one 2-D real array (NCOL x NROW, column index fastest) under its control record.
/// Messages go to IOUT (0: nowhere).
void U2DREL(std::span<float> A, std::string_view TITLE, int NROW, int NCOL, int K, int IN, int IOUT);
/// Writes one 2-D real array back as an input array: a constant record when all values
/// are equal, otherwise an INTERNAL array with every value. Returns the IOSTAT.
int ULAPRWC1(std::span<const float> A, int NCOL, int NROW, int K, int IOUT, int IPRN,
             std::string_view TITLE);

// ---- run-case name files ---------------------------------------------------

/// Grid-sensitivity lines of the three cases (blank when none).
struct GridSensitivityLines {
  Chars<100> GSOBSLN, GSPRELN, GSPARLN;
};

/// Stops the run (message on the listing and the console, the cause for the
/// report) for a file name that the code page in which MODFLOW-2000 reads
/// names cannot hold (platform::name_for_model).
void refuse_name_for_model(RunContext& ctx, const std::string& name);

/// Writes the MODFLOW-2000 name file of one case ("OBS ", "PRED", "PES ") and sets
/// NAMOBS, NAMPRE, NAMPAR and FNSENPAR in ctx. IERR = 1 when the name file would
/// replace one of the model's input files.
void SPRD1NAM1WR(int& IERR, std::string_view case_code, const GridSensitivityLines& gs,
                 RunContext& ctx);

// ---- block-300 helpers -----------------------------------------------------

/// Order of the weight matrix of the flow and advective-transport entries, known
/// after the sizing pass.
int weight_matrix_order(const RunContext& ctx);

/// The READ line, the count lines and the FILE FOR lines of one package after
/// its reading pass; NCANDPK of its NPREDPK entries for the predictions file are
/// candidates (-1: the job has no CANDIDATE set).
void write_package_counts(const RunContext& ctx, int slot_number, std::string_view fname,
                          int NOBSPK, int NPREDPK, int NOMITPK, int NCANDPK = -1);

/// Candidates (class N) among entries first..last; -1 when the job has no CANDIDATE set.
int candidates_in_entries(const RunContext& ctx, int first, int last);

/// Sizing pass of block 300 over every observation package present (COB refused).
/// Returns IERR; the caller writes the block message.
int size_observation_packages(RunContext& ctx);
/// Reading passes of block 300: heads, the flow packages, advective transport, each
/// with its count lines, then the totals. Returns IERR.
int read_observation_packages(RunContext& ctx);

/// The count lines with a label (a file name, or "TOTAL"): observations,
/// predictions, omitted quantities and, when `ncand` is not negative (the job
/// has CANDIDATE sets), the candidates, which `npred` includes (they go to the
/// predictions file) but the predictions line does not.
void write_count_lines(int IOUTP, std::string_view label, int nobs, int npred, int nomit, int ncand = -1);

}  // namespace kestraview::observations
