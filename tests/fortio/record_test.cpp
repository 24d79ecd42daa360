// Records built field by field against the same records under their format
// texts: the writers of the new package files depend on the two agreeing
// character for character.
#include "fortio/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kestraview::fortio {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(RecordText, GeneralFieldsAsTheirFormat) {
  // The values crowd around 0.1 and 1e7, between which G with seven digits prints without an
  // exponent, and add signed zeros, the largest and smallest float, infinities and NaN.
  for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.09999999f, 0.099999994f, 1e-30f, -1.5e-5f,
                  123456.7f, 9999999.0f, 9999999.5f, 1e7f, 3.4028235e38f, 1.4e-45f, 100.97f,
                  std::nextafter(1.0f, 0.0f), kInf, -kInf, std::nanf("")}) {
    // Width 14 holds the exponent form with seven digits and width 10 does not, so the narrow
    // field also compares what both sides write when a value does not fit.
    for (int w : {14, 10}) {
      const std::string format = "(1X,G" + std::to_string(w) + ".7)";
      RecordText r;
      r.skip(1).general(v, w, 7);
      EXPECT_EQ(r.view(), fformat(format, v)) << v << " under " << format;
    }
  }
}

TEST(RecordText, IntegersAndCountsAsTheirFormat) {
  // 9999 and -999 just fill an I4 field, while 10000 and -1000 are one character too long.
  for (std::int32_t v : {0, 7, -7, 9999, -999, 10000, -1000, 123456789,
                         std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()}) {
    RecordText r;
    // Plain integers are checked against plain arguments and counts against Count arguments,
    // because a count is a field kind of its own on both sides. The I1 field overflows already at
    // -7.
    r.skip(1).integer(v, 4).skip(2).count(v, 4).skip(1).count(v, 1);
    EXPECT_EQ(r.view(), fformat("(1X,I4,2X,I4,1X,I1)", v, Count{v}, Count{v})) << v;
  }
}

TEST(RecordText, TextFieldsAndBlanksAsTheirFormat) {
  struct Row {
    std::string_view text;
    // A width of -1 stands for A without a width: the field is as long as its text.
    int w;
    std::string format;
  };
  // Text shorter than the field, longer, exactly twelve characters and empty, so padding, cutting
  // and the exact fit are all compared.
  for (const Row& row : {Row{"H1", 12, "(1X,A12,3X)"}, Row{"NAME-LONGER-THAN", 12, "(1X,A12,3X)"},
                         Row{"ABCDEFGHIJKL", 12, "(1X,A12,3X)"}, Row{"", 4, "(1X,A4,3X)"},
                         Row{"WHOLE TEXT", -1, "(1X,A,3X)"}}) {
    RecordText r;
    r.skip(1).text(row.text, row.w).skip(3);  // blanks with no field after them are not written
    EXPECT_EQ(r.view(), fformat(row.format, row.text)) << row.text;
  }
}

TEST(RecordText, FixedFieldsAsTheirFormat) {
  // 0.5, 1.5 and 2.5 are exact ties when no decimals are kept, and 99999.5 gains a digit on
  // rounding, so it no longer fits F6.0 together with its point.
  for (float v : {0.0f, -0.0f, 1.0f, 0.5f, 1.5f, 2.5f, -0.5f, 12345678.0f, 123456789.0f, 99999.5f,
                  1e-30f, kInf, std::nanf("")}) {
    RecordText r;
    r.skip(4).fixed(v, 8, 0).fixed(v, 6, 0).fixed(v, 10, 3);
    EXPECT_EQ(r.view(), fformat("(4X,F8.0,F6.0,F10.3)", v, v, v)) << v;
  }
}

TEST(RecordText, ExponentFieldsAsTheirFormat) {
  // 9.999995 and 9.9999949999 lie on the edge where rounding to five decimals carries into the
  // exponent; values such as 1e-100 need three exponent digits.
  for (double v : {0.0, -0.0, 1.0, -1.0, 0.1, 9.999995, 9.9999949999, -99999.95, 1e-100, 1e100,
                   1e-300, 5e-324, 1.7976931348623157e308, 123.456789, 2.5e-3,
                   std::numeric_limits<double>::infinity(), std::nan("")}) {
    RecordText r;
    // The last argument is the scale factor, 1 for the 1P field and 0 for the one after 0P.
    // 123.456789 is 1.23457E+02 in the first and 0.123457E+03 in the second. The format needs its
    // 0P because a scale factor holds until it is changed.
    r.skip(1).exponent(v, 12, 5, 1).skip(1).exponent(v, 13, 6, 0);
    EXPECT_EQ(r.view(), fformat("(1X,1P,E12.5,0P,1X,E13.6)", v, v)) << v;
  }
}

TEST(RecordText, WorthRecordWithTabs) {
  constexpr std::string_view kRow = "(1X,A12,T14,I8,T26,A12,T38,9999(1X,1P,E12.5))";
  const Chars<12> name("h99001");
  RecordText r;
  // The name ends in column 13, so tab(14) moves nothing; the integer ends in column 21, and
  // tab(26) leaves four blank columns before the next text.
  r.skip(1).text(name.view(), 12).tab(14).integer(2, 8).tab(26).text("CAL", 12).tab(38);
  for (double v : {12.5, -0.003, 1e-12}) r.skip(1).exponent(v, 12, 5, 1);
  EXPECT_EQ(r.view(), fformat(kRow, name, 2, "CAL", 12.5, -0.003, 1e-12));
}

TEST(RecordText, HeadObservationRecord) {
  constexpr std::string_view kItem3 = "(1X,A12,4(1X,I4),5(1X,G14.7),2(1X,I5))";
  const Chars<12> name("h100000");
  RecordText r;
  r.skip(1).text(name.view(), 12);
  // 12345 and -100000 are too long for four columns, as -123456 is for its five below, so
  // overflowing fields are compared inside a whole record too.
  for (std::int32_t v : {-3, 100, 12345, -100000}) r.skip(1).count(v, 4);
  for (float v : {0.0f, 0.25f, -0.5f, 109.76f, 1e-3f}) r.skip(1).general(v, 14, 7);
  r.skip(1).integer(1, 5).skip(1).integer(-123456, 5);
  EXPECT_EQ(r.view(), fformat(kItem3, name, Count{-3}, Count{100}, Count{12345}, Count{-100000},
                              0.0f, 0.25f, -0.5f, 109.76f, 1e-3f, 1, -123456));
}

TEST(RecordText, AdvectiveTransportPointRecord) {
  constexpr std::string_view kPoint = "(1X,A12,3(I5),3(1X,G14.7),4(1X,G14.7,1X,I4))";
  const Chars<12> name("PT-1");
  RecordText r;
  r.skip(1).text(name.view(), 12).integer(1, 5).integer(123456, 5).integer(-3, 5);
  for (float v : {0.5f, 0.25f, 1e9f}) r.skip(1).general(v, 14, 7);
  // The format repeats a value and integer pair four times: this loop writes three pairs and the
  // next statement the fourth, whose 12345 overflows I4.
  for (int k = 0; k < 3; ++k) r.skip(1).general(2.0f * static_cast<float>(k), 14, 7).skip(1).integer(k, 4);
  r.skip(1).general(86400.0f, 14, 7).skip(1).integer(12345, 4);
  EXPECT_EQ(r.view(), fformat(kPoint, name, 1, 123456, -3, 0.5f, 0.25f, 1e9f, 0.0f, 0, 2.0f, 1,
                              4.0f, 2, 86400.0f, 12345));
}

}  // namespace
}  // namespace kestraview::fortio
