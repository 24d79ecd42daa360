#include "driver/kestraview.h"

#include <new>
#include <stdexcept>
#include <string>

#include "driver/command_line.h"
#include "fortio/fortio.h"
#include "platform/platform.h"

namespace kestraview::driver {

namespace {

/// Blocks 100 to 700 in order; the first failure takes the error exit.
[[noreturn]] void run_blocks(RunContext& ctx, std::string_view tail) {
  try {
    // An interrupt is acted on between blocks (and by the wait for each
    // model): a failure that it caused is reported as the interrupt.
    ctx.listing_mark = 0;
    const int failed = block100(ctx, tail);
    stop_if_interrupted(ctx);
    if (failed != 0) error_exit(ctx);
    ctx.blocks_completed = 100;
    for (int (*block)(RunContext&) : {block200, block300, block400, block500, block600}) {
      ctx.listing_mark = fortio::position(ctx.IOUTP);
      const int rc = block(ctx);
      stop_if_interrupted(ctx);
      if (rc != 0) error_exit(ctx);
      ctx.blocks_completed += 100;
    }
    // The nonlinear searches follow the results they start from.
    ctx.listing_mark = fortio::position(ctx.IOUTP);
    const int searched = block650(ctx);
    stop_if_interrupted(ctx);
    if (searched != 0) error_exit(ctx);
    ctx.listing_mark = fortio::position(ctx.IOUTP);
    block700(ctx);
  } catch (const std::bad_alloc&) {
    allocation_failure(ctx);
  } catch (const std::length_error&) {
    allocation_failure(ctx);
  }
}

}  // namespace

std::string command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  if (tail.size() > 200) tail.resize(200);
  return tail;
}

int run(RunContext& ctx, const std::vector<std::string>& args) {
  const CommandLine line = parse_command_line(args);
  if (!line.error.empty()) {
    fortio::write_line(fortio::kStdout, " " + line.error);
    fortio::write_line(fortio::kStdout, usage_text());
    fortio::flush(fortio::kStdout);
    return fortio::kExitUsage;
  }
  if (line.help || line.version) {
    fortio::write_line(fortio::kStdout, line.help ? usage_text() : "kestraview " + std::string(kVersion));
    fortio::flush(fortio::kStdout);
    return fortio::kExitNormal;
  }
  if (!line.search_limit.empty()) return search_limit_command(ctx, line.search_limit);
  ctx.time_limit_seconds = line.time_limit_seconds;
  ctx.threads = line.threads;
  ctx.nonlinear = line.nonlinear || line.gather || !line.limits_list.empty();
  ctx.limits_list = line.limits_list;
  ctx.gather = line.gather;
  ctx.nonlinear_from_command_line = line.nonlinear;
  ctx.nonlinear_names = line.nonlinear_names;
  ctx.jobs = line.jobs;
  ctx.worth_table = line.worth_table;
  ctx.dfbetas_table = line.dfbetas_table;
  const std::string tail = command_tail({line.tail});
  // Every write of the run is checked: a file that cannot be written stops it.
  fortio::on_write_failure([&ctx](const fortio::WriteFailure& failure) { write_failed(ctx, failure); });
  platform::install_interrupt_handlers();
  int status = fortio::kExitError;
  std::string console;
  try {
    run_blocks(ctx, tail);
  } catch (const fortio::ProgramStop& stop) {
    // Every end of a run arrives here.
    status = stop.status();
    console = stop.console();
  } catch (const std::exception& fault) {
    // A fault of the program itself: said plainly, never taken for success.
    fortio::write_line(fortio::kStdout, std::string(" INTERNAL ERROR: ") + fault.what());
    console = std::string(kErrorTermination);
  }
  // Every error exit names its cause on the console, whichever part of the
  // program stopped the run (a reader's own stop too): the listing's first
  // error line of the step that failed, when the console has not had it yet.
  if (status >= fortio::kExitError && status <= fortio::kExitModelFailure) show_cause(ctx);
  // A stop that an interrupt caused or overtook (a prompt cut short, the
  // normal end) ends as the interrupt.
  const int signal = platform::interrupt_signal();
  if (signal != 0 && status != fortio::kExitSignalBase + signal) {
    try {
      interrupted_exit(ctx, signal);
    } catch (const fortio::ProgramStop& stop) {
      status = stop.status();
      console = stop.console();
    }
  }
  status = end_run(ctx, status, console);
  fortio::on_write_failure(nullptr);
  return status;
}

bool block_failed(RunContext& ctx, std::string_view block_message) {
  if (ctx.IERR == 0) return false;
  listing(ctx, block_message);
  return true;
}

}  // namespace kestraview::driver
