// Whether a preconnected standard unit is an interactive terminal: a pause
// for the user makes sense only then.
#include <unistd.h>

#include "fortio/fortio.h"

namespace kestraview::fortio {

bool is_terminal(int unit) {
  if (unit == kStdin) return isatty(STDIN_FILENO) == 1;
  if (unit == kStdout) return isatty(STDOUT_FILENO) == 1;
  return false;
}

}  // namespace kestraview::fortio
