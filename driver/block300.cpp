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

namespace kestraview::driver {

int block300(RunContext& ctx) {
  constexpr std::string_view kReadingPackages = "(/,1X,'READING ACTIVE OBSERVATION PACKAGES')";

  // 1. Banner.
  fortio::fwrite(ctx.IOUTP, kReadingPackages);

  // 2. Sizing pass over the observation packages.

  // 3. Entry group.

  // 4. Head observations.

  // 5. Other observation packages.

  // 6. Totals.

  // 7. PES file and prior information (run type 3).

  // 8. Consistency checks.

  // 9. New OBS files and the output bases.

  // 10. Name files of the run cases.

  // 11. Every package file closed.
  UCLOSEALL(ctx.IUNIT, NIUNIT);
  return 0;
}

}  // namespace kestraview::driver
