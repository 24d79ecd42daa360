// The number writer: a real number in a narrow field with as many significant
// digits as fit.
#pragma once

#include <span>

namespace kestraview::util {

/// Writes VAL left-justified into WORD (blank-padded; at most min(NW,15)
/// characters used) and reads it back into TVAL. IFAIL: 0 ok, 1/2 exponent out
/// of range, 3 cannot fit, -1/-2/-3 internal format faults.
void UWRTSIG(int& IFAIL, float VAL, std::span<char> WORD, int NW, int PRECIS, float& TVAL,
             int NOPNT);

}  // namespace kestraview::util
