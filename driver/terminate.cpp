// The ends of a run: normal end, error exit, allocation failure, release
// failure and the immediate stop. Each ends in a fortio::ProgramStop that
// run() turns into the console line, the closing of every unit and the exit
// status.
#include <exception>

#include "driver/kestraview.h"
#include "fortio/fortio.h"

namespace kestraview::driver {

namespace {

/// Releases the array groups that were created, in the order set group,
/// parameter and prior-information groups, entry group with WT, HWT and XWTQ.
void release_arrays(RunContext& ctx) {
  try {
    ctx.release_groups();
  } catch (const std::exception&) {
    release_failure(ctx);
  }
}

[[noreturn]] void stop_with_errors() { fortio::stop(fortio::kExitError, std::string(kErrorTermination)); }

}  // namespace

void UCLOSEALL(const std::array<int, NIUNIT + 1>& IUNIT, int n) {
  for (int i = 1; i <= n && i <= NIUNIT; ++i) {
    if (IUNIT[i] != 0 && fortio::is_connected(IUNIT[i])) fortio::close(IUNIT[i]);
  }
}

void normal_end(RunContext& ctx) {
  UCLOSEALL(ctx.IUNIT, NIUNIT);
  release_arrays(ctx);
  fortio::stop(fortio::kExitNormal, std::string(kNormalTermination));
}

void error_exit(RunContext& ctx) {
  release_arrays(ctx);
  UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void allocation_failure(RunContext& ctx) {
  constexpr std::string_view kAllocating = "(/,/,1X,'ERROR ALLOCATING ARRAYS - STOPPING (KESTRAVIEW)')";
  listing(ctx, kAllocating);
  fortio::fwrite(fortio::kStdout, kAllocating);
  UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void release_failure(RunContext& ctx) {
  constexpr std::string_view kDeallocating =
      "(/,1X,'ERROR DEALLOCATING ARRAYS - STOPPING (KESTRAVIEW)')";
  listing(ctx, kDeallocating);
  fortio::fwrite(fortio::kStdout, kDeallocating);
  UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void immediate_stop() { fortio::stop(fortio::kExitError); }

}  // namespace kestraview::driver
