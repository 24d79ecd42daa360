// The quick conversion of real constants: whenever it gives a value, the value
// is the one std::from_chars gives (correctly rounded), bit for bit; it
// declines what it cannot convert exactly.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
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
