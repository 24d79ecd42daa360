#include "driver/kestraview.h"

#include <new>
#include <stdexcept>
#include <string>

#include "driver/command_line.h"
#include "fortio/fortio.h"

namespace kestraview::driver {

namespace {

/// Blocks 100 to 700 in order; the first failure takes the error exit.
[[noreturn]] void run_blocks(RunContext& ctx, std::string_view tail) {
  try {
    if (block100(ctx, tail) != 0) error_exit(ctx);
    for (int (*block)(RunContext&) : {block200, block300, block400, block500, block600}) {
      if (block(ctx) != 0) error_exit(ctx);
    }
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
  ctx.time_limit_seconds = line.time_limit_seconds;
  ctx.threads = line.threads;
  const std::string tail = command_tail({line.tail});
  try {
    run_blocks(ctx, tail);
  } catch (const fortio::ProgramStop& stop) {
    // Every end of a run arrives here: the console line of the stop, then
    // every file still open is closed, the listing file included.
    if (!stop.console().empty()) fortio::write_line(fortio::kStdout, stop.console());
    fortio::close_all_units();
    fortio::flush(fortio::kStdout);
    return stop.status();
  } catch (const std::exception& fault) {
    // A fault of the program itself: said plainly, never taken for success.
    fortio::write_line(fortio::kStdout, std::string(" INTERNAL ERROR: ") + fault.what());
    fortio::write_line(fortio::kStdout, kErrorTermination);
    fortio::close_all_units();
    fortio::flush(fortio::kStdout);
    return fortio::kExitError;
  }
}

bool block_failed(RunContext& ctx, std::string_view block_message) {
  if (ctx.IERR == 0) return false;
  listing(ctx, block_message);
  return true;
}

}  // namespace kestraview::driver
