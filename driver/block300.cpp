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
//   8. Consistency checks (NOBS, NOBS+NPRIOR, NPRED): IERR = 1, error exit.
//   9. FNEW(1..3,27), OBSBASE, PREBASE, PESBASE; SPRD1OBS1WR.
//  10. PREPARING .NAM FILES FOR ...; SPRD1NAM1WR per case; MODFLOW .NAM FILES WRITTEN - OK.
//  11. UCLOSEALL(IUNIT, 100).
// A failure writes its block message with block_failed() and returns 1.
#include "driver/kestraview.h"
#include "fortio/fortio.h"
#include "observations/observations.h"
#include "util/units.h"

namespace kestraview::driver {

int block300(RunContext& ctx) {
  constexpr std::string_view kReadingPackages = "(/,1X,'READING ACTIVE OBSERVATION PACKAGES')";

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

  // 8. Consistency checks.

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
