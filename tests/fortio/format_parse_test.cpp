// The format parser: what it accepts, how it reads case and blanks, what it
// refuses, and the cache that keeps one parse per format text.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fortio/format.h"
#include "fortio/fortio.h"

namespace kestraview::fortio {
namespace {

// Covers missing or unbalanced parentheses, missing widths, stray commas, zero repeat counts and
// unknown descriptors. Less obvious entries are (I5.7), which asks for seven digits in five
// columns, and (10HABC), whose count runs past the end of the text.
TEST(FormatParse, MalformedFormatsAreProgramFaults) {
  const std::vector<std::string> bad = {
      "",            "I5",          "(I5",         "(I5))",      "(I5) X",      "(Q5)",
      "(I)",         "(F10)",       "(F10.)",      "(E12.4E)",   "(E12.4E0)",   "(3)",
      "('abc)",      "(I5,,I5)",    "(I5,)",       "(,I5)",      "(0I5)",       "(0(I5))",
      "(T)",         "(T0)",        "(TL)",        "(B)",        "(BX)",        "(-2X)",
      "(P)",         "(2(I5)",      "(I5.7)",      "(5:)",       "(3T5)",       "(10HABC)",
  };
  for (const std::string& text : bad) {
    EXPECT_THROW(parse_format(text), std::invalid_argument) << text;
  }
}

// Unlike parse_format, is_valid_format reports a malformed text through its result instead of an
// exception.
TEST(FormatParse, FormatsFromInputFilesCanBeChecked) {
  EXPECT_TRUE(is_valid_format("(10F10.3)"));
  EXPECT_TRUE(is_valid_format("(5G14.7)"));
  EXPECT_FALSE(is_valid_format("(FREE)"));
  EXPECT_FALSE(is_valid_format("(10F10.3"));
  EXPECT_FALSE(is_valid_format("10F10.3"));
}

// Equivalence is judged by output: both spellings write the same list, and the records must match.
// This stays valid if the parsed representation changes.
TEST(FormatParse, CaseAndBlanksDoNotMatter) {
  struct Case {
    std::string format;
    std::string same_as;
  };
  const std::vector<Case> cases = {
      {"( 1x , a , i 5 , f 10 . 3 )", "(1X,A,I5,F10.3)"},
      {"(1x,a,g5.0,1pe12.4e3)", "(1X,A,G5.0,1PE12.4E3)"},
      {"(t10,tl2,tr3,bn,bz,a,'x',i5,f5.1)", "(T10,TL2,TR3,BN,BZ,A,'x',I5,F5.1)"},
      {"(A,I3,1P E12.4)", "(A,I3,1P,E12.4)"},
      {"(A/I5/F5.1)", "(A,/,I5,/,F5.1)"},
      {"(3HA B,A,I2,F5.1)", "('A B',A,I2,F5.1)"},
  };
  // The first item is made from a view of this string, so it is a named variable that lives as
  // long as the list.
  const std::string text = "abc";
  const std::vector<Item> list = {Item(std::string_view(text)), Item(std::int32_t{42}), Item(1.25f)};
  for (const Case& c : cases) {
    EXPECT_EQ(format_records(c.format, list), format_records(c.same_as, list)) << c.format;
  }
}

// Inside a literal, two of its own delimiters stand for one, so '''' writes a single apostrophe
// and """" a single quotation mark. The other kind of quote needs no doubling.
TEST(FormatParse, LiteralsKeepBlanksAndDoubledQuotes) {
  EXPECT_EQ(fformat("('  a  b ','''',\"\"\"\")"), "  a  b '\"");
  EXPECT_EQ(fformat("(\"it's\")"), "it's");
}

// When items remain at the end of a format, output resumes at this index. The items are counted
// flat, with the opening and closing of a group as entries of their own: in the third case 10( is
// 0, 1X is 1, G10.3 is 2, the closing is 3, the colon 4, the slash 5, and the last group opens at
// 6. The fourth case shows that a nested group does not count.
TEST(FormatParse, ReversionPointIsTheLastTopLevelGroup) {
  struct Case {
    std::string format;
    std::size_t reversion;  // index into the items
  };
  const std::vector<Case> cases = {
      {"(I5)", 0},
      {"(1X,2(I2,'/'),F5.1)", 1},
      {"(10(1X,G10.3),:,/,(11X,11(1X,G10.3)))", 6},
      {"(3(1X,2(I2,'/')),'|')", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_format(c.format).reversion, c.reversion) << c.format;
  }
}

TEST(FormatParse, TheCacheParsesEachTextOnce) {
  const Format& a = cached_format("(1X,A12,1X,I6,500(1X,G14.7))");
  // The text comes from a separate string object, so equal addresses show that the lookup goes by
  // content and not by pointer.
  const Format& b = cached_format(std::string("(1X,A12,1X,I6,500(1X,G14.7))"));
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &cached_format("(1X,A12,1X,I6,50(1X,G14.7))"));
}

TEST(FormatParse, ItemsThatTheDescriptorCannotWriteAreProgramFaults) {
  EXPECT_THROW(fformat("(I5)", 1.5f), std::invalid_argument);
  EXPECT_THROW(fformat("(F8.2)", std::int32_t{1}), std::invalid_argument);
  EXPECT_THROW(fformat("(A)", 2.0), std::invalid_argument);
  EXPECT_THROW(fformat("('no data')", std::int32_t{1}), std::invalid_argument);
  // I5 takes the first integer, and reversion then returns to (1X), which can never consume the
  // second. Without the exception the format would repeat forever.
  EXPECT_THROW(fformat("(I5,(1X))", std::int32_t{1}, std::int32_t{2}), std::invalid_argument);
}

TEST(FormatOutputExtras, GeneralAndListForOtherKinds) {
  struct Case {
    std::string format;
    std::string expected;
  };
  const std::string name = "ab";
  EXPECT_EQ(fformat("(G6.2)", std::int32_t{42}), "    42");
  EXPECT_EQ(fformat("(G6.2)", std::string_view(name)), "    ab");
  EXPECT_EQ(fformat("(L3,L1)", true, false), "  TF");
  EXPECT_EQ(fformat("(I0,'|',I0)", std::int32_t{-12}, std::int32_t{0}), "-12|0");
  EXPECT_EQ(fformat("(F0.3)", 0.5), "0.500");
  // REAL(8) under G: the switch values are worked in double precision.
  EXPECT_EQ(fformat("(G14.7)", 0.1), " 0.1000000    ");
  // With seven significant digits, 1.0e7 is too large for the fixed form, so G switches to an
  // exponent.
  EXPECT_EQ(fformat("(G14.7)", 1.0e7), " 0.1000000E+08");
  EXPECT_EQ(fformat("(1P,D23.15E3)", 1234.5), " 1.234500000000000D+003");
  // The value needs a sign, 17 characters for the digits and point, and five for the exponent: 23
  // in all, one more than the field has.
  EXPECT_EQ(fformat("(1P,D22.15E3)", -2.0), "**********************");
  // Scale factor moving the point left of the rounding position.
  EXPECT_EQ(fformat("(-3P,F8.1)", 12345.0f), "    12.3");
  // The scale factor multiplies by 10**-5 before rounding: 12345 becomes 0.12345 and is written as
  // 0.12.
  EXPECT_EQ(fformat("(-5P,F8.2)", 12345.0f), "    0.12");
}

// Five values fit in one pass of the format, so 25 values give five records. The count starts at 1
// because the last record has no newline after it.
TEST(FormatOutputExtras, LongListsReuseTheFormat) {
  std::vector<float> values(25, 1.0f);
  const std::string text = fformat("(5G14.7)", values);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 5u);
  // G14.7 writes 1.0 with seven significant digits in ten columns and leaves four blanks where an
  // exponent would stand.
  EXPECT_EQ(text.substr(0, 14), "  1.000000    ");
}

}  // namespace
}  // namespace kestraview::fortio
