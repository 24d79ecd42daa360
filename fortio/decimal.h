// The quick conversion of the usual real constant ("-2.5000000E-03", "12.75",
// "3") to a REAL(4) or REAL(8), used by formatted and list-directed input
// before the general converter. It gives the correctly rounded value or
// declines; it never gives another value than std::from_chars would.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace kestraview::fortio {

namespace decimal_detail {

// 10**0 .. 10**22 are exact doubles.
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The double nearest to the text, when both its decimal significand (at most
/// 2**53) and its power of ten (at most 22 either way) are exact doubles: then
/// one multiplication or division rounds correctly.
inline bool exact_double(std::string_view s, double& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const mantissa = p;
  while (p != end && *p == '0') ++p;  // leading zeros carry no digit
  const char* const first = p;
  std::uint64_t m = 0;  // wraps beyond 19 digits, which are declined below
  while (p != end && is_digit(*p)) m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
  long significant = p - first;
  long power = 0;
  bool any_digit = p != mantissa;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    if (significant == 0) {
      while (p != end && *p == '0') ++p;
    }
    const char* const digits = p;
    while (p != end && is_digit(*p)) m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
    significant += p - digits;
    power = -(p - fraction);
    any_digit = any_digit || p != fraction;
  }
  if (!any_digit || significant > 19) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end) return false;
    long e = 0;
    for (; p != end && is_digit(*p); ++p) {
      e = e * 10 + (*p - '0');
      if (e > 1000) return false;
    }
    power += negative_exponent ? -e : e;
  }
  if (p != end) return false;
  if (m == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (m > (std::uint64_t{1} << 53) || power < -22 || power > 22) return false;
  double d = static_cast<double>(m);
  d = power < 0 ? d / kPowers[-power] : d * kPowers[power];
  out = negative ? -d : d;
  return true;
}

}  // namespace decimal_detail

/// The correctly rounded value of `s` when it has the form
/// [-]digits[.digits][E[sign]digits] (e or E) and converts exactly the quick
/// way; false otherwise (the caller converts it the general way).
inline bool quick_decimal(std::string_view s, double& out) { return decimal_detail::exact_double(s, out); }

inline bool quick_decimal(std::string_view s, float& out) {
  double d = 0;
  if (!decimal_detail::exact_double(s, d)) return false;
  if (d == 0) {
    out = static_cast<float>(d);
    return true;
  }
  // d is the correctly rounded double of the decimal value. Rounding it again
  // to float gives the correctly rounded float unless d lies exactly half-way
  // between two floats (then the decimal value may lie to either side). In the
  // normal float range such a half-way double has its low 29 bits 1000...0.
  const double a = d < 0 ? -d : d;
  if (a < static_cast<double>(std::numeric_limits<float>::min()) ||
      a > static_cast<double>(std::numeric_limits<float>::max())) {
    return false;
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
  out = static_cast<float>(d);
  return true;
}

}  // namespace kestraview::fortio
