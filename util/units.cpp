#include "util/units.h"

#include <algorithm>

#include "fortio/fortio.h"

namespace kestraview::util {

int IGETUNIT(int first, int last) {
  // A unit number the runtime cannot connect is never free, so the search stays in 1..99.
  const int lo = std::max(first, 1);
  const int hi = std::min(last, fortio::kMaxUnit);
  for (int unit = lo; unit <= hi; ++unit) {
    if (!fortio::is_connected(unit)) return unit;
  }
  return -1;
}

void UCLOSEALL(std::span<const int> IUNIT, int n) {
  const int slots = std::min<int>(n, static_cast<int>(IUNIT.size()) - 1);
  for (int k = 1; k <= slots; ++k) {
    const int unit = IUNIT[static_cast<std::size_t>(k)];
    if (unit != 0 && fortio::is_connected(unit)) fortio::close(unit);
  }
}

}  // namespace kestraview::util
