// The parts of the platform interface that are the same on every system.
#include <charconv>
#include <string>

#include "platform/platform.h"

namespace kestraview::platform {

namespace {

/// Seconds as the listing shows them: "5", "0.5", "1800".
std::string seconds_text(double seconds) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
  return std::string(text, end);
}

}  // namespace

std::string describe_end(const ProgramResult& result, double time_limit_seconds) {
  switch (result.end) {
    case ProgramEnd::NotStarted:
      return "NOT STARTED: " + result.error;
    case ProgramEnd::Exited:
      return "EXIT STATUS " + std::to_string(result.exit_status);
    case ProgramEnd::Signalled:
      return "ENDED BY SIGNAL " + std::to_string(result.signal) + " (" + signal_name(result.signal) + ")";
    case ProgramEnd::TimeLimit:
      return "TIME LIMIT OF " + seconds_text(time_limit_seconds) + " SECONDS PASSED";
    case ProgramEnd::Interrupted:
      return "INTERRUPTED BY SIGNAL " + std::to_string(result.signal) + " (" + signal_name(result.signal) + ")";
    case ProgramEnd::WaitFailed:
      return "NOT WAITED FOR: " + result.error;
  }
  return {};
}

bool processor_has_avx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  // The compiler's check asks the processor and whether the system saves
  // the 256-bit registers' state.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace kestraview::platform
