// The quick conversion of real constants: whenever it gives a value, the value
// is the one std::from_chars gives (correctly rounded), bit for bit; it
// declines what it cannot convert exactly. The same for the quick rounding of
// values to the digits of an output field against std::to_chars.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fortio/decimal.h"
#include "tests/fortio/format_tables.h"

namespace kestraview::fortio {
namespace {

/// Deterministic constants of every shape: sign, 1 to 21 digits with the point
/// anywhere or absent, leading and trailing zeros, exponents of either letter.
std::vector<std::string> generated_constants() {
  std::vector<std::string> out;
  std::uint64_t state = 12345;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  for (int k = 0; k < 200000; ++k) {
    std::string s;
    if (next(2) == 0) s += '-';
    const std::uint64_t ndigits = 1 + next(21);
    const std::uint64_t point = next(ndigits + 2);  // == ndigits + 1: no point
    for (std::uint64_t d = 0; d < ndigits; ++d) {
      if (d == point) s += '.';
      s += static_cast<char>('0' + (next(4) == 0 ? 0 : next(10)));
    }
    if (point == ndigits) s += '.';
    if (next(2) == 0) {
      s += next(2) == 0 ? 'e' : 'E';
      const std::uint64_t sign = next(3);
      if (sign == 1) s += '-';
      if (sign == 2) s += '+';
      s += std::to_string(next(next(4) == 0 ? 400 : 30));
    }
    out.push_back(s);
  }
  return out;
}

const std::vector<std::string> kTricky = {
    "0", "-0", "-0.0", "0.000", ".5", "5.", "-.5e1", "16777217", "16777219", "-16777217.0",
    "9007199254740993", "9007199254740992", "1.00000005960464477539062500", "0.1", "3.4028235e38",
    "3.4028236e38", "1.17549435e-38", "1.1754942e-38", "7.0e-46", "1e22", "1e23", "1e-22",
    "123456789012345678", "1234567890123456789", "12345678901234567890", "4.35e-3", "8.589973e9",
    "1.5e+01", "1e", "1e+", "1.5.5", "+1.5", "1.5d3", "1,5", "", ".", "-", "e5", "1e1000",
    "2.7755575615628914e-17", "33554431", "33554433", "1.4e-45", "6.103515625e-05",
    // Their nearest double lies half-way between two floats, the decimal value does not.
    "8340712987038313e8", "5331508485478385e5", "5223202460911125e-19", "4728260487318039e-16",
    "8565067462271807e15",
};

template <class T>
void expect_quick_agrees(const std::string& s) {
  T quick = T(-999);
  const bool ok = quick_decimal(s, quick);
  if (!ok) {
    EXPECT_EQ(quick, T(-999)) << s << ": a declined text leaves the value alone";
    return;
  }
  T full = T(0);
  const auto res = std::from_chars(s.data(), s.data() + s.size(), full);
  ASSERT_TRUE(res.ec == std::errc() && res.ptr == s.data() + s.size()) << s;
  EXPECT_EQ(tables::bits_of(quick), tables::bits_of(full)) << s;
}

TEST(QuickDecimal, AgreesWithTheFullConversionBitForBit) {
  for (const std::string& s : kTricky) {
    expect_quick_agrees<float>(s);
    expect_quick_agrees<double>(s);
  }
  for (const std::string& s : generated_constants()) {
    expect_quick_agrees<float>(s);
    expect_quick_agrees<double>(s);
  }
}

/// Values where rounding to few digits is hard: exact ties in binary, values a
/// hair beside a tie, powers of ten and their neighbours, carries into the
/// next decade, the ends of the range and subnormals.
std::vector<double> tricky_values() {
  std::vector<double> v = {0.5, 1.5, 2.5, 3.5, 0.125, 0.375, 0.0625, 1.25, 2.675, 1.005, 0.045,
                           9.9999995, 0.99999995, 999999.5, 9.999995, 9.99999949999, 99999.95,
                           0.999999999999999, 9.5, 0.95, 1234567.5, 8.5e-5, 5e-324, 2.2250738585072014e-308,
                           2.2250738585072009e-308, 1.7976931348623157e308, 1e300, 1e-300, 4503599627370495.5,
                           4503599627370497.0, 9007199254740993.0, 123456.78901234567, 3.0517578125e-05};
  for (int e = -30; e <= 30; ++e) {
    const double p = std::pow(10.0, e);
    for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308), 5 * p, 9.5 * p, 0.5 * p})
      v.push_back(x);
  }
  // Decimals of 1 to 16 digits ending in 5 (ties in decimal, never quite in
  // binary), and doubles of every exponent from their bits.
  std::uint64_t state = 987654321;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  for (int k = 0; k < 20000; ++k) {
    const int digits = 1 + static_cast<int>(next() % 16);
    const double mantissa = static_cast<double>(next() % decimal_detail::kIntegerPowers[digits - 1] * 10 + 5);
    v.push_back(mantissa * std::pow(10.0, static_cast<int>(next() % 40) - 20 - digits));
    std::uint64_t bits = next() & 0x7FFFFFFFFFFFFFFFULL;
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) v.push_back(d);
    v.push_back(static_cast<double>(next() % 100000000) / 1024.0);
  }
  return v;
}

TEST(QuickDigits, AgreeWithTheConverterDigitForDigit) {
  int quick = 0;
  int tried = 0;
  for (const double m : tricky_values()) {
    for (int n = 1; n <= 15; ++n) {
      std::uint64_t digits = 0;
      int exponent = 0;
      ++tried;
      if (!quick_significant(m, n, digits, exponent)) continue;
      ++quick;
      char buf[64];
      const char* end = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific, n - 1).ptr;
      std::string text(buf, static_cast<std::size_t>(end - buf));
      const std::size_t e = text.find('e');
      std::string expected = text.substr(0, 1) + (n > 1 ? text.substr(2, e - 2) : "");
      ASSERT_EQ(std::to_string(digits), expected) << m << " to " << n << " digits";
      ASSERT_EQ(exponent, std::stoi(text.substr(e + 1))) << m << " to " << n << " digits";
    }
    for (int d = 0; d <= 22; ++d) {
      std::uint64_t scaled = 0;
      ++tried;
      if (!quick_fraction(m, d, scaled)) continue;
      ++quick;
      char buf[400];
      const char* end = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed, d).ptr;
      std::string text(buf, static_cast<std::size_t>(end - buf));
      text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
      text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
      ASSERT_EQ(std::to_string(scaled), text) << m << " to " << d << " places";
    }
  }
  EXPECT_GT(quick, tried / 3) << "the quick way takes most of the ordinary values";
}

TEST(QuickDigits, DeclineExactTiesAndWhatNoExactPowerScales) {
  std::uint64_t r = 0;
  int x = 0;
  EXPECT_FALSE(quick_significant(2.5, 1, r, x));
  EXPECT_FALSE(quick_significant(0.125, 2, r, x));
  EXPECT_FALSE(quick_fraction(0.375, 2, r));
  EXPECT_FALSE(quick_significant(1e-300, 6, r, x));
  EXPECT_FALSE(quick_significant(5e-324, 6, r, x));
  EXPECT_FALSE(quick_significant(1.0, 16, r, x));
  EXPECT_FALSE(quick_fraction(1e20, 2, r));
  ASSERT_TRUE(quick_significant(9.9999996, 6, r, x));
  EXPECT_EQ(r, 100000u);
  EXPECT_EQ(x, 1);
}

TEST(QuickDecimal, TakesTheUsualFormsAndDeclinesTheRest) {
  float f = 0;
  double d = 0;
  for (const char* s : {"-2.5000000E-03", "12.75", "3", "-185.17776", "1.2345678e+01", "0.001"}) {
    EXPECT_TRUE(quick_decimal(s, f)) << s;
    EXPECT_TRUE(quick_decimal(s, d)) << s;
  }
  // Other letters and signs, and what is not a number, go to the general converter.
  for (const char* s : {"1.5D3", "+1.5", "1.5+3", "1e", "1.5.5", "", ".", "-", "Inf", "NaN"}) {
    EXPECT_FALSE(quick_decimal(s, f)) << s;
    EXPECT_FALSE(quick_decimal(s, d)) << s;
  }
  // A float half-way case is declined rather than rounded twice.
  EXPECT_FALSE(quick_decimal("16777217", f));
  EXPECT_TRUE(quick_decimal("16777217", d));
  EXPECT_EQ(d, 16777217.0);
}

}  // namespace
}  // namespace kestraview::fortio
