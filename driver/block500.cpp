// Block 500 — MODFLOW-2000 runs.
//   1. Banner RUN MODFLOW SIMULATIONS; MF2KCOM and the case name files left-adjusted.
//   2. Run type 3 with MAXITER > 0: the calibration case (URUNMF2K), READING
//      OUTPUT FOR line, SPRD1OBS1US mode 4, SPRD1SEN1WR.
//   3. The observations-only case (URUNMF2K).
//   4. The predictions-only case (URUNMF2K).
// Every failure writes the 500-block message with block_failed() and returns 1.
#include "driver/kestraview.h"
#include "fortio/fortio.h"

namespace kestraview::driver {

int block500(RunContext& ctx) {
  // 1. Banner.

  // 2. Calibration case (run type 3, MAXITER > 0).

  // 3. Observations-only case.

  // 4. Predictions-only case.

  (void)ctx;
  return 0;
}

}  // namespace kestraview::driver
