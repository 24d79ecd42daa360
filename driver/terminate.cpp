// The ends of a run: normal end, error exit, allocation failure, release
// failure and the immediate stop. Each ends in a fortio::ProgramStop that
// run() turns into the console line, the closing of every unit and the exit
// status.
#include <exception>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "util/units.h"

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

[[noreturn]] void stop_with_errors(int status = fortio::kExitError) {
  fortio::stop(status, std::string(kErrorTermination));
}

}  // namespace

void normal_end(RunContext& ctx) {
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  release_arrays(ctx);
  fortio::stop(fortio::kExitNormal, std::string(kNormalTermination));
}

void error_exit(RunContext& ctx) {
  if (!ctx.case_seconds.empty()) write_run_times(ctx);
  release_arrays(ctx);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors(ctx.error_status);
}

void allocation_failure(RunContext& ctx) {
  constexpr std::string_view kAllocating = "(/,/,1X,'ERROR ALLOCATING ARRAYS - STOPPING (KESTRAVIEW)')";
  listing(ctx, kAllocating);
  fortio::fwrite(fortio::kStdout, kAllocating);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void release_failure(RunContext& ctx) {
  constexpr std::string_view kDeallocating =
      "(/,1X,'ERROR DEALLOCATING ARRAYS - STOPPING (KESTRAVIEW)')";
  listing(ctx, kDeallocating);
  fortio::fwrite(fortio::kStdout, kDeallocating);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void immediate_stop() { fortio::stop(fortio::kExitError); }

}  // namespace kestraview::driver
