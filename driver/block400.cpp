// Block 400 — stale result files of earlier runs.
//   1. DELETING HANGING UNDERSCORE FILES FOR RUNTYPE line.
//   2. UDELOLD for every stale file of the run type, in order.
//   3. DELETED HANGING UNDERSCORE FILES FOR RUNTYPE line; WSIM, WOBS, SIMV,
//      OBSV, WRES and RESV set to 0.0.
#include "driver/kestraview.h"
#include "fortio/fortio.h"

namespace kestraview::driver {

int block400(RunContext& ctx) {
  // 1. Banner.

  // 2. Stale files deleted.

  // 3. Closing line; value arrays cleared.

  (void)ctx;
  return 0;
}

}  // namespace kestraview::driver
