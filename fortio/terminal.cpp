// Whether a preconnected standard unit is an interactive terminal: a pause
// for the user makes sense only then.
#include "fortio/fortio.h"
#include "platform/platform.h"

namespace kestraview::fortio {

bool is_terminal(int unit) {
  if (unit == kStdin) return platform::is_terminal(platform::standard_stream(true));
  if (unit == kStdout) return platform::is_terminal(platform::standard_stream(false));
  return false;
}

}  // namespace kestraview::fortio
