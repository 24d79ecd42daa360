// The quick conversion of the usual real constant ("-2.5000000E-03", "12.75",
// "3") to a REAL(4) or REAL(8), used by formatted and list-directed input
// before the general converter, and the quick rounding of a REAL(8) to the
// decimal digits of an output field, used by the numeric editing before
// std::to_chars. Each gives the correctly rounded result or declines; it
// never gives another result than the general converter would.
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

// 10**0 .. 10**19 as integers.
constexpr std::uint64_t kIntegerPowers[] = {1ULL,
                                            10ULL,
                                            100ULL,
                                            1000ULL,
                                            10000ULL,
                                            100000ULL,
                                            1000000ULL,
                                            10000000ULL,
                                            100000000ULL,
                                            1000000000ULL,
                                            10000000000ULL,
                                            100000000000ULL,
                                            1000000000000ULL,
                                            10000000000000ULL,
                                            100000000000000ULL,
                                            1000000000000000ULL,
                                            10000000000000000ULL,
                                            100000000000000000ULL,
                                            1000000000000000000ULL,
                                            10000000000000000000ULL};

/// s rounded to the nearest integer when s is within s * 2**-53 of an exact
/// value (one rounding of a product or quotient by an exact power of ten) and
/// that value cannot lie on the other side of a half-way point than s does;
/// false otherwise. 0 <= s < 2**52, so that the fraction of s is exact.
inline bool round_scaled(double s, std::uint64_t& r) {
  const auto whole = static_cast<std::uint64_t>(s);  // s >= 0: its floor
  const double fraction = s - static_cast<double>(whole);
  const double margin = s * 0x1p-52;  // twice the largest error of s
  if (fraction - 0.5 <= margin && 0.5 - fraction <= margin) return false;
  r = whole + (fraction > 0.5 ? 1 : 0);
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

/// m > 0 rounded to n significant digits (1 <= n <= 15), exact ties to even:
/// `digits` (10**(n-1) <= digits < 10**n) and the exponent X with
/// m ~ d1.d2...dn x 10**X, as std::to_chars in scientific form with n - 1
/// digits gives them. m is scaled by an exact power of ten (one rounding);
/// false when that cannot be done or the scaled value lies too near a
/// half-way point to decide, which an exact tie always does.
inline bool quick_significant(double m, int n, std::uint64_t& digits, int& exponent) {
  using decimal_detail::kIntegerPowers;
  using decimal_detail::kPowers;
  if (!(m >= std::numeric_limits<double>::min() && m <= std::numeric_limits<double>::max()) || n < 1 ||
      n > 15) {
    return false;
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &m, sizeof bits);
  const int binary = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // floor(log2 m)
  // floor(log10 m), or one either side; corrected below.
  int x = (binary * 78913) >> 18;
  for (int pass = 0; pass < 3; ++pass) {
    const int k = n - 1 - x;
    if (k < -22 || k > 22) return false;
    const double s = k >= 0 ? m * kPowers[k] : m / kPowers[-k];
    if (s >= kPowers[n]) {
      ++x;
      continue;
    }
    if (s < kPowers[n - 1]) {
      --x;
      continue;
    }
    std::uint64_t r = 0;
    if (!decimal_detail::round_scaled(s, r)) return false;
    if (r == kIntegerPowers[n]) {  // 9.99...96 rounds up into the next decade
      r = kIntegerPowers[n - 1];
      ++x;
    }
    digits = r;
    exponent = x;
    return true;
  }
  return false;
}

/// m >= 0 (finite) times 10**d rounded to an integer (0 <= d <= 22), exact
/// ties to even: the digits of m rounded to d places after the point, as
/// std::to_chars in fixed form with d digits gives them. False when the scaled
/// value reaches 2**52 or lies too near a half-way point to decide.
inline bool quick_fraction(double m, int d, std::uint64_t& scaled) {
  if (!(m >= 0) || d < 0 || d > 22) return false;
  const double s = m * decimal_detail::kPowers[d];
  if (!(s < 0x1p52)) return false;
  return decimal_detail::round_scaled(s, scaled);
}

}  // namespace kestraview::fortio
