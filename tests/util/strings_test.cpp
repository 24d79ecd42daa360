/*
 * Pins down the routines of util/text.h by exact results, through tables of cases and a few single
 * calls. The texts mostly have a set length and are filled up with blanks, so the expected strings
 * spell out their trailing blanks. Word bounds and lengths count characters from 1. Error paths
 * are checked by catching fortio::ProgramStop and looking at its status, together with its console
 * text or the report captured from the listing unit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "tests/util/unit_capture.h"
#include "util/text.h"

namespace kestraview::util {
namespace {

// Cuts text to L characters or fills it up with blanks: "ONE" with L = 20 becomes ONE and 17
// blanks.
std::string buffer(std::string_view text, std::size_t L) {
  std::string s(text.substr(0, L));
  s.resize(L, ' ');
  return s;
}

TEST(Ulinesplit, FirstWords) {
  struct Case {
    const char* line;
    int NUM;
    // -1 goes with a blank line, 1 with fewer than NUM words and 0 with NUM words found, even if
    // more follow, as in the first " X, YY ,Z  W" case.
    int IFAIL;
    std::vector<int> LW, RW;  // the bounds recorded
    const char* after;        // the line afterwards
  } cases[] = {
      {"", 2, -1, {}, {}, ""},
      {"\t \t", 1, -1, {}, {}, ""},  // only tabs and blanks: blank once the tabs are gone
      {"ONE", 2, 1, {1}, {3}, "ONE"},
      {"A\tB", 2, 0, {1, 3}, {1, 3}, "A B"},
      {" X, YY ,Z  W", 3, 0, {2, 5, 9}, {2, 6, 9}, " X, YY ,Z  W"},
      {" X, YY ,Z  W", 4, 0, {2, 5, 9, 12}, {2, 6, 9, 12}, " X, YY ,Z  W"},
      {"'a b' c", 2, 0, {1, 4}, {2, 5}, "'a b' c"},  // no quoting
      {",,,", 1, 1, {}, {}, ",,,"},
  };
  for (const auto& c : cases) {
    std::string line = buffer(c.line, 20);
    std::vector<int> LW(static_cast<std::size_t>(c.NUM), 0), RW(static_cast<std::size_t>(c.NUM), 0);
    // No case expects 99, so a call that leaves IFAIL unset fails the check.
    int IFAIL = 99;
    ULINESPLIT(IFAIL, c.NUM, LW, RW, line);
    EXPECT_EQ(IFAIL, c.IFAIL) << c.line;
    for (std::size_t k = 0; k < c.LW.size(); ++k) {
      EXPECT_EQ(LW[k], c.LW[k]) << c.line << " word " << k;
      EXPECT_EQ(RW[k], c.RW[k]) << c.line << " word " << k;
    }
    EXPECT_EQ(line, buffer(c.after, 20)) << c.line;
  }
}

TEST(Utabrem, TabsBecomeBlanks) {
  std::string line = "\tA\t\tB\t";
  UTABREM(line);
  EXPECT_EQ(line, " A  B ");
}

TEST(Ucase, CopiesInTheRequestedCase) {
  struct Case {
    const char* in;
    std::size_t out_length;
    int ICASE;
    const char* out;
  } cases[] = {
      {"abc", 5, 1, "ABC  "},
      {"ABC xY", 8, -1, "abc xy  "},
      {"mixed Case", 10, 0, "mixed Case"},
      {"      ", 4, 1, "    "},
      {"abc   ", 3, 1, "ABC"},  // trailing blanks beyond the output are no error
      {"a[z]{`@~", 8, 1, "A[Z]{`@~"},
      {"A[Z]{`@~", 8, -1, "a[z]{`@~"},
      {"", 2, 1, "  "},
  };
  for (const auto& c : cases) {
    // The '?' filling shows any position left unwritten: "abc" into 5 characters must turn the
    // last two into blanks.
    std::string out(c.out_length, '?');
    UCASE(c.in, out, c.ICASE);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Ucase, SameBufferInAndOut) {
  std::string word = "head_1  ";
  UCASE(word, word, 1);
  EXPECT_EQ(word, "HEAD_1  ");
}

TEST(Ucase, WordLongerThanTheOutputStops) {
  std::string out(3, ' ');
  // Three characters cannot hold "abcd", and what is cut off is not blank, unlike "abc   " in the
  // table above.
  try {
    UCASE("abcd", out, 1);
    ADD_FAILURE() << "no stop";
  } catch (const fortio::ProgramStop& stop) {
    EXPECT_NE(stop.status(), 0);
    EXPECT_EQ(stop.console(), "STRING-LENGTH ERROR IN UCASE");
  }
}

TEST(Ucasetrans, HiAndLo) {
  std::string s = "Abc def1 ";
  UCASETRANS(s, "hi");
  EXPECT_EQ(s, "ABC DEF1 ");
  UCASETRANS(s, "lo");
  EXPECT_EQ(s, "abc def1 ");
}

TEST(Ucasetrans, OtherActionIsTheFramedFatalReport) {
  // The action must match exactly: capitals, a shortened word and a trailing blank are refused
  // like an unknown word.
  for (const char* action : {"HI", "up", "h", "hi "}) {
    testing::CapturedUnit listing(kListingUnit);
    std::string s = "abc";
    int NUMERR = 0;
    try {
      UCASETRANS(s, action, NUMERR, kListingUnit);
      ADD_FAILURE() << "no stop";
    } catch (const fortio::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 100);
    }
    EXPECT_EQ(NUMERR, 1);
    const std::string stars(78, '*');
    EXPECT_EQ(listing.text(), "\n " + stars +
                                  "\n\n Error condition prevents continued execution:-\n\n"
                                  " Error calling subroutine UCASETRANS.\n\n " +
                                  stars + "\n")
        << action;
    EXPECT_EQ(s, "abc");
  }
}

TEST(Ulshift, RemovesLeadingBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  ab c ", "ab c   "},
      {"abc", "abc"},
      {"   ", "   "},
      {"\t x", "\t x"},  // a tab is not a blank here
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    ULSHIFT(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(NonbLen, LastNonBlank) {
  struct Case {
    const char* s;
    // Only the first N characters count: "abc  " gives 2 for N = 2, while N = 10 on "abc" still
    // gives 3.
    int N;
    int expected;
  } cases[] = {
      {"abc  ", 5, 3}, {"abc  ", 2, 2}, {"   ", 3, 0}, {"a\t ", 3, 2},
      {"abc", 10, 3},  {"", 0, 0},      {" a", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NONB_LEN(c.s, c.N), c.expected) << '"' << c.s << '"' << c.N;
  }
  EXPECT_EQ(NONB_LEN1("ab c   "), 4);
  EXPECT_EQ(NONB_LEN1("      "), 0);
  EXPECT_EQ(NBLNK("x\t"), 2);
  EXPECT_EQ(NBLNK(""), 0);
}

}  // namespace
}  // namespace kestraview::util
