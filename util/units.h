// Automatic unit numbers and the closing of the package units.
#pragma once

#include <span>

namespace kestraview::util {

/// Lowest free unit in first..last (units outside 1..99 never qualify); -1 when none is free.
int IGETUNIT(int first, int last);

/// Closes every unit of slots 1..n that is non-zero and connected. IUNIT is laid out as the
/// run context holds it: entry k belongs to slot k, entry 0 is not a slot.
void UCLOSEALL(std::span<const int> IUNIT, int n);

}  // namespace kestraview::util
