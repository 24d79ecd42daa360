#include "util/units.h"

#include <algorithm>

#include "fortio/fortio.h"

namespace kestraview::util {

int IGETUNIT(int first, int last) {
  // The runtime searches its own table, and only 1..99: a unit number it cannot
  // connect is never free.
  return fortio::lowest_free_unit(first, last);
}

void UCLOSEALL(std::span<const int> IUNIT, int n) {
  const int slots = std::min<int>(n, static_cast<int>(IUNIT.size()) - 1);
  for (int k = 1; k <= slots; ++k) {
    const int unit = IUNIT[static_cast<std::size_t>(k)];
    if (unit != 0 && fortio::is_connected(unit)) fortio::close(unit);
  }
}

}  // namespace kestraview::util
