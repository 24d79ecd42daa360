// Block 300 — observation packages and run-case files.
//   1. READING ACTIVE OBSERVATION PACKAGES.
//   2. Sizing pass: SPRD1HOB1AL, then the other packages of IOBSPK (COB
//      refused; ADV2 -> SPRD1ADV2AL; flow packages -> SPRD1OB1AL).
//   3. NTOT; the entry group:
//      create_group(ctx, [&] { ctx.create_entry_group(order); }).
//   4. Head observations: SPRD1HOB1RP, READ line, counts, FILE FOR lines.
//   5. Other observation packages: SPRD1ADV2RP / SPRD1OB1RP, counts.
//   6. PROCESSED ALL OBSERVATION PACKAGES OKAY and the TOTAL counts.
//   7. Run type 3: MAX-ITER lines, SPRD1PES1RP (200-block message).
//   8. Consistency checks (NOBS, NOBS+NPRIOR, NOBS > NPE, prior information
//      with a negative MAX-ITER, NPRED): IERR = 1, error exit.
//   9. FNEW(1..3,27), OBSBASE, PREBASE, PESBASE; SPRD1OBS1WR.
//  10. PREPARING .NAM FILES FOR ...; SPRD1NAM1WR per case; MODFLOW .NAM FILES WRITTEN - OK.
//  11. UCLOSEALL(IUNIT, 100).
// A failure writes its block message with block_failed() and returns 1.
#include "driver/kestraview.h"
#include "driver/run_locks.h"
#include "fortio/fortio.h"
#include "observations/observations.h"
#include "util/units.h"
#include "sensitivity/pes_file.h"
#include "sets/sets.h"

namespace kestraview::driver {

namespace {

/// Step 7: the PES file's control lines and prior information; in mode 2 the
/// copy with MAX-ITER 0. Returns 1 after the block message.
int read_pes_file(RunContext& ctx) {
  constexpr std::string_view kCalibration =
      "(/,1X,'MAX-ITER>0 IN ',A,' - CALIBRATION WILL BE',' COMPLETED.',/,3X,"
      "'A NEW .PES FILE WILL BE CREATED WITH MAX-ITER=0',/,3X,"
      "'TO CALCULATE STATISTICS OF THE CALIBRATED MODEL.')";
  constexpr std::string_view kStatisticsOnly =
      "(3X,'MAX-ITER=0 IN ',A,' - CALIBRATION WILL NOT BE',' COMPLETED.',/,3X,"
      "'STATISTICS WITH RESPECT TO THE PARAMETERS LISTED',/,3X,"
      "'IN THE .SEN FILE WILL BE CALCULATED.')";
  const auto pes_name = ctx.FNAMES[slot::PES].trimmed();
  if (ctx.MAXITER > 0) fortio::fwrite(ctx.IOUTP, kCalibration, pes_name);
  if (ctx.MAXITER == 0) fortio::fwrite(ctx.IOUTP, kStatisticsOnly, pes_name);
  sensitivity::SPRD1PES1RP(sensitivity::pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  return block_failed(ctx, kBlock200Message) ? 1 : 0;
}

/// Step 8: the run can go on only with observations, enough of them for the
/// parameters with sensitivities, and predictions. Returns 1 after the message.
int check_counts(RunContext& ctx) {
  constexpr std::string_view kNoObservations =
      "(/,1X,'NOBS: ',T10,I4,'  RUNTYPE: ',T24,I4,/,1X,"
      "'CAN NOT RUN CALIBRATION WITHOUT OBSERVATIONS - STOPPING')";
  constexpr std::string_view kTooFewData =
      "(/,1X,'NOBS+NPRIOR: ',T14,I4,'  NPE: ',T24,I4,'  RUNTYPE: ',T36,I4,/,1X,"
      "'NOBS+NPRIOR < NPE - PES CANNOT BE RUN FOR CALIBRATION')";
  constexpr std::string_view kTooFewObservations =
      "(/,1X,'NOBS: ',I6,'  NPE: ',I6,'  RUNTYPE: ',I2,/,1X,"
      "'NOBS MUST BE GREATER THAN NPE (PRIOR INFORMATION NOT COUNTED)',"
      "' - PES CANNOT BE RUN - STOPPING')";
  constexpr std::string_view kPriorUnread =
      "(/,1X,'MAX-ITER: ',I6,'  MPR: ',I6,'  RUNTYPE: ',I2,/,1X,"
      "'NO RUN CASE CITES THE PES FILE WHEN MAX-ITER < 0, SO ITS PRIOR INFORMATION',/,1X,"
      "'WOULD HAVE NO RESULTS - STOPPING')";
  constexpr std::string_view kNoPredictions =
      "(/,1X,'NPRED: ',T10,I4,'  RUNTYPE: ',T24,I4,/,1X,"
      "'NO PREDICTIONS CITED IN _OB FILES - STOPPING')";
  const bool estimation = (ctx.RUNTYPE == 3);
  // MODFLOW-2000 stops parameter estimation unless the observations alone
  // outnumber the parameters with sensitivities; every case that cites a PES
  // file would fail after the models had run.
  const bool pes_cited = estimation && ctx.MAXITER >= 0;
  if (estimation && ctx.NOBS < 1) {
    fortio::fwrite(ctx.IOUTP, kNoObservations, ctx.NOBS, ctx.RUNTYPE);
  } else if (estimation && ctx.NOBS + ctx.NPRIOR < ctx.NPE) {
    fortio::fwrite(ctx.IOUTP, kTooFewData, ctx.NOBS + ctx.NPRIOR, ctx.NPE, ctx.RUNTYPE);
  } else if (pes_cited && ctx.NOBS <= ctx.NPE) {
    fortio::fwrite(ctx.IOUTP, kTooFewObservations, fortio::Count{ctx.NOBS}, fortio::Count{ctx.NPE},
                   ctx.RUNTYPE);
  } else if (estimation && ctx.MAXITER < 0 && ctx.NPRIOR > 0) {
    // The result reader expects rows for the equations that no model run writes.
    fortio::fwrite(ctx.IOUTP, kPriorUnread, ctx.MAXITER, fortio::Count{ctx.NPRIOR}, ctx.RUNTYPE);
  } else if (ctx.NPRED < 1) {
    fortio::fwrite(ctx.IOUTP, kNoPredictions, ctx.NPRED, ctx.RUNTYPE);
  } else {
    return 0;
  }
  ctx.IERR = 1;
  return 1;
}

}  // namespace

int block300(RunContext& ctx) {
  constexpr std::string_view kReadingPackages = "(/,1X,'READING ACTIVE OBSERVATION PACKAGES')";

  // Another run writing the files of these cases keeps this one off them:
  // the package copies below are the first of them.
  if (!lock_case_files(ctx)) {
    ctx.IERR = 1;
    return 1;
  }

  // 1. Banner.
  fortio::fwrite(ctx.IOUTP, kReadingPackages);

  // 2. Sizing pass over the observation packages.
  ctx.IERR = observations::size_observation_packages(ctx);
  if (block_failed(ctx, kBlock300Message)) return 1;

  // 3. Entry group.
  ctx.NTOT = ctx.ND + ctx.IPR + ctx.MPR;
  const int weight_order = observations::weight_matrix_order(ctx);
  create_group(ctx, [&] { ctx.create_entry_group(weight_order); });

  // 4. Head observations. 5. Other observation packages. 6. Totals.
  ctx.IERR = observations::read_observation_packages(ctx);
  if (block_failed(ctx, kBlock300Message)) return 1;

  // 7. PES file and prior information (run type 3).
  if (ctx.RUNTYPE == 3 && read_pes_file(ctx) != 0) return 1;

  sets::warn_entries_without_set(ctx);
  sets::warn_sets_without_entries(ctx);

  // 8. Consistency checks.
  if (check_counts(ctx) != 0) return 1;

  // 9. New OBS files and the output bases.
  observations::form_case_names(ctx);
  observations::SPRD1OBS1WR(ctx.IERR, ctx.ISCALS, ctx.RUNTYPE, ctx);
  if (block_failed(ctx, kBlock300Message)) return 1;

  // 10. Name files of the run cases.
  constexpr std::string_view kPreparing = "(/,1X,'PREPARING .NAM FILES FOR ',A)";
  constexpr std::string_view kNamWritten = "(3X,'MODFLOW .NAM FILES WRITTEN - OK')";
  fortio::fwrite(ctx.IOUTP, kPreparing,
                 ctx.RUNTYPE == 1   ? "OBS-ONLY CASE"
                 : ctx.RUNTYPE == 2 ? "OBS-SEN CASE"
                                    : "OBS-SEN-PES CASE");
  const observations::GridSensitivityLines gs{ctx.GSOBSLN, ctx.GSPRELN, ctx.GSPARLN};
  int nam_error = 0;
  if (ctx.RUNTYPE == 3 && ctx.MAXITER > 0) observations::SPRD1NAM1WR(nam_error, "PES ", gs, ctx);
  // With a calibration, the other two cases cite the SEN file that gets the
  // calibrated values only after the calibration case has run.
  if (ctx.RUNTYPE == 3 && ctx.MAXITER > 0) {
    for (const Chars<200>* name : {&ctx.NAMOBS, &ctx.NAMPRE}) {
      ctx.pending_citations.push_back({std::string(name->trimmed()), std::string(ctx.FNSENPAR.trimmed())});
    }
  }
  observations::SPRD1NAM1WR(nam_error, "OBS ", gs, ctx);
  observations::SPRD1NAM1WR(nam_error, "PRED", gs, ctx);
  ctx.IERR = nam_error;
  if (block_failed(ctx, kBlock300Message)) return 1;
  fortio::fwrite(ctx.IOUTP, kNamWritten);

  // 11. Every package file closed.
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  return 0;
}

}  // namespace kestraview::driver
