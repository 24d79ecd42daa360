#include "util/uwrtsig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestraview::util {
namespace {

struct Case {
  float VAL;
  int NW;
  int NOPNT;
  std::size_t buffer;  // length of WORD; 0: the width
  int PRECIS;
  const char* text;
  float TVAL;
  int IFAIL;
};

void check(const Case& c) {
  const std::size_t length = c.buffer ? c.buffer : static_cast<std::size_t>(c.NW);
  std::string WORD(length, '?');
  float TVAL = -12345.0f;
  int IFAIL = 99;
  UWRTSIG(IFAIL, c.VAL, WORD, c.NW, c.PRECIS, TVAL, c.NOPNT);
  std::string expected = c.text;
  expected.resize(length, ' ');
  EXPECT_EQ(IFAIL, c.IFAIL) << c.VAL << " in " << c.NW;
  EXPECT_EQ(WORD, expected) << c.VAL << " in " << c.NW;
  if (c.IFAIL == 0) {
    EXPECT_FLOAT_EQ(TVAL, c.TVAL) << c.VAL << " in " << c.NW;
  }
}

TEST(Uwrtsig, FixedPointForms) {
  const Case cases[] = {
      {0.5f, 10, 0, 0, 0, ".500000000", 0.5f, 0},
      {-0.5f, 10, 0, 0, 0, "-.50000000", -0.5f, 0},
      {2.0f, 10, 0, 0, 0, "2.00000000", 2.0f, 0},
      {0.0f, 10, 0, 0, 0, "0.00000000", 0.0f, 0},
      {-0.0f, 10, 0, 0, 0, "0.00000000", 0.0f, 0},  // a negative zero is written as zero
      {12345.678f, 10, 0, 0, 0, "12345.6777", 12345.6777f, 0},
      {-12345.678f, 10, 0, 0, 0, "-12345.678", -12345.678f, 0},
      {123456789.0f, 10, 0, 0, 0, "123456792.", 123456792.0f, 0},
      {1.0f / 3.0f, 12, 0, 0, 0, ".33333334327", 0.33333334327f, 0},
      {-1.0f / 3.0f, 12, 0, 0, 0, "-.3333333433", -0.3333333433f, 0},
      {-2.0f, 13, 0, 0, 0, "-2.0000000000", -2.0f, 0},
      {0.5f, 10, 0, 6, 0, ".50000", 0.5f, 0},  // never beyond the caller's buffer
      // Rounding that overflows the field takes one decimal fewer.
      {999.99997f, 8, 0, 0, 0, "1000.000", 1000.0f, 0},
      {9.999999f, 7, 0, 0, 0, "10.0000", 10.0f, 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Uwrtsig, ExponentFormsWithPoint) {
  const Case cases[] = {
      {0.0001220703125f, 10, 0, 0, 0, "1.22070E-4", 1.2207e-4f, 0},  // three zeros after the point
      {1.0e-5f, 10, 0, 0, 0, "1.00000E-5", 1.0e-5f, 0},
      {1099511627776.0f, 10, 0, 0, 0, "1099.512E9", 1.099512e12f, 0},
      {1.0e10f, 10, 0, 0, 0, "10.00000E9", 1.0e10f, 0},
      {1.0e20f, 10, 0, 0, 0, "1.00000E20", 1.0e20f, 0},
      {3.0e38f, 10, 0, 0, 0, "3.00000E38", 3.0e38f, 0},
      {-3.0e38f, 10, 0, 0, 0, "-3.0000E38", -3.0e38f, 0},
      {1.0e-37f, 10, 0, 0, 0, "1.0000E-37", 1.0e-37f, 0},
      // Exponent -10 becomes -9 through the form 0.ddd without its zero.
      {1.234567e-10f, 10, 0, 0, 0, ".123457E-9", 1.23457e-10f, 0},
      {1.234567e-10f, 11, 0, 0, 0, ".1234567E-9", 1.234567e-10f, 0},
      {-1.234567e-10f, 11, 0, 0, 0, "-.123457E-9", -1.23457e-10f, 0},
      // Rounding carries the exponent from 9 to 10: one more digit before the point.
      {9999998976.0f, 9, 0, 0, 0, "10.0000E9", 1.0e10f, 0},
      {9999998779392.0f, 9, 0, 0, 0, "10000.0E9", 1.0e13f, 0},
      {1.0e20f, 10, 0, 0, 1, "1.00000D20", 1.0e20f, 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Uwrtsig, FullPrecisionForWideFields) {
  const Case cases[] = {
      {0.5f, 16, 0, 0, 0, "5.0000000D-01", 0.5f, 0},
      {-2.0f, 16, 0, 0, 0, "-2.0000000D+00", -2.0f, 0},
      {0.5f, 13, 0, 0, 0, "5.0000000D-01", 0.5f, 0},
      {-2.0f, 14, 0, 0, 0, "-2.0000000D+00", -2.0f, 0},
      {1234.5678f, 16, 0, 0, 0, "1.2345677D+03", 1234.5677f, 0},  // 1234.56774902
      {1.0e-30f, 16, 0, 0, 0, "1.0000000D-30", 1.0e-30f, 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Uwrtsig, WithoutPoint) {
  const Case cases[] = {
      {1048576.0f, 8, 1, 8, 0, "1048576.", 1048576.0f, 0},
      {16777216.0f, 8, 1, 8, 0, "167772E2", 16777200.0f, 0},
      {12345678.0f, 8, 1, 8, 0, "123457E2", 12345700.0f, 0},
      // With room for the point behind the field the whole number fits.
      {12345678.0f, 8, 1, 9, 0, "12345678", 12345678.0f, 0},
      {1.5e-20f, 8, 1, 8, 0, "1500E-23", 1.5e-20f, 0},
      {0.5f, 8, 1, 8, 0, ".5000000", 0.5f, 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Uwrtsig, Failures) {
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {std::numeric_limits<float>::denorm_min(), 10, 0, 0, 0, "", 0.0f, 1},
      {1.0e-38f, 10, 0, 0, 0, "", 0.0f, 1},  // 9.99999935E-39: exponent -39
      {inf, 10, 0, 0, 0, "", 0.0f, 1},
      {-inf, 10, 0, 0, 0, "", 0.0f, 1},
      {std::numeric_limits<float>::quiet_NaN(), 10, 0, 0, 0, "", 0.0f, 1},
      {0.001f, 3, 0, 0, 0, "", 0.0f, 3},  // no significant digit before the field ends
      {-5.0f, 2, 0, 0, 0, "", 0.0f, 3},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace kestraview::util

namespace kestraview::util {
namespace {

// Every value in range fits each width the system uses, and reads back within
// what the width's significant digits allow.
TEST(Uwrtsig, EveryValueInRangeFitsTheWidthsInUse) {
  struct Width {
    int NW;
    int NOPNT;
    double tolerance;  // relative error of the value read back
  } widths[] = {{8, 1, 2e-2}, {10, 0, 2e-4}, {11, 0, 2e-5}, {12, 0, 2e-6}, {16, 0, 1e-7}};
  const float mantissas[] = {1.0f, 1.5f, 3.3333333f, 5.55555f, 9.999999f, 9.9999995f};
  for (const Width& w : widths) {
    for (int k = -37; k <= 37; ++k) {
      for (float m : mantissas) {
        for (float sign : {1.0f, -1.0f}) {
          const float VAL = sign * m * std::pow(10.0f, static_cast<float>(k));
          if (!std::isfinite(VAL) || VAL == 0.0f) continue;
          std::string WORD(static_cast<std::size_t>(w.NW), '?');
          int IFAIL = 99;
          float TVAL = 0.0f;
          UWRTSIG(IFAIL, VAL, WORD, w.NW, 0, TVAL, w.NOPNT);
          ASSERT_EQ(IFAIL, 0) << VAL << " in " << w.NW;
          EXPECT_NE(WORD[0], ' ') << VAL << " in " << w.NW;
          EXPECT_LE(std::fabs(static_cast<double>(TVAL) - VAL), w.tolerance * std::fabs(VAL))
              << VAL << " in " << w.NW << ": " << WORD;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestraview::util
