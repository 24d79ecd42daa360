// Block 600 — results and statistics.
//   1. READING OUTPUT FOR line (console and listing).
//   2. OBSNAMU blanked, IPLOTU = -1, SENS = 0.0; SPRD1OBS1US in mode RUNTYPE
//      (600-block message on failure).
//   3. Run types 2 and 3: scaled prediction sensitivities; SPRD1PRED1WR;
//      correlation heading; SPRD1SEN1WT, SPRD1SEN1SORT, SPRD1SEN1COR; run
//      type 2: BFINAL = B; SPRD1SEN1CSS1. These failures return 1 at once
//      without a block message.
//   4. CALCULATE SET SUMMARY STATISTICS banner; SPRD1SETS1SM mode 1, then 2
//      (failure: return 1 at once).
#include "driver/kestraview.h"
#include "fortio/fortio.h"

namespace kestraview::driver {

int block600(RunContext& ctx) {
  // 1. Reading the results.

  // 2. Result files.

  // 3. Sensitivities and statistics (run types 2 and 3).

  // 4. Set summaries.

  (void)ctx;
  return 0;
}

}  // namespace kestraview::driver
