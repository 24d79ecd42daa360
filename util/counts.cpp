/*
 * Compares a count with the number of lines that follow it; an excess is reported and returned as
 * false, and stopping is left to the caller.
 */
#include "util/counts.h"

#include <string>

#include "fortio/fortio.h"

namespace kestraview::util {

bool count_within_lines(int IOUTP, std::string_view fname, std::string_view name, int value,
                        int lines) {
  constexpr std::string_view kTooMany =
      "(/,1X,A,' = ',I0,' IN ',A,' IS MORE THAN THE ',I0,' LINES THAT FOLLOW IT - STOPPING')";
  if (value <= lines) return true;
  fortio::fwrite(IOUTP, kTooMany, name, value, fname, lines);
  return false;
}

int lines_to_end(int unit) {
  // Counting reads the unit to its end, so those lines cannot be read again without repositioning.
  std::string line;
  int lines = 0;
  while (fortio::read_line(unit, line) == 0) ++lines;
  return lines;
}

}  // namespace kestraview::util
