// The SETS file: its grammar, defaults, the table of sets on the listing and
// the message of every malformed line.
#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "tests/sets/listing.h"

namespace kestraview::sets {
namespace {

using kestraview::testing::Capture;

// Writes small SETS texts to scratch files, runs SPRD1SETS1AL and SPRD1SETS1RP on them and
// compares error codes, set arrays and listing lines with literal expectations. The order is
// fixed: the file is opened on kUnit, a Capture is connected to the listing unit, SPRD1SETS1AL
// reads the count, create_set_group sizes the arrays from it, and then SPRD1SETS1RP fills them.
// read_sets wraps this path and leaves the outcome in a SetsRead; two tests run it by hand to look
// at the steps between. The last test starts from a set table filled in directly. The value of
// kUnit also stands in the expected messages as "UNIT  20", so the two change together.
constexpr int kUnit = 20;

/// A SETS file read by SPRD1SETS1AL and SPRD1SETS1RP into a set table.
struct SetsRead {
  // ierr_rp starts at -1, which neither routine is expected to return, so a test that asks for 0
  // or 1 fails if SPRD1SETS1RP was never reached.
  int ierr_al = 0, ierr_rp = -1, nsets = 0;
  RunContext ctx;
  std::vector<std::string> listing;  // after the "NUMBER OF SETS" line
  bool closed = false;
};

// Returns nothing because ASSERT_EQ can only be used in a void function; the outcome goes into
// `r`. A failed open leaves this helper but not the calling test, which then sees the initial
// values of SetsRead.
void read_sets(SetsRead& r, const std::string& text) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path =
      (::kestraview::testing::test_temp_directory() / ("kv_sets_" + std::string(info->name()) + ".sets")).string();
  {
    // The stream lives in its own block so that it is flushed and closed before the same file is
    // opened on kUnit.
    std::ofstream out(path);
    out << text;
  }
  ASSERT_EQ(fortio::open(kUnit, path, fortio::Status::Old), fortio::kIoOk);
  Capture capture(98);
  SPRD1SETS1AL(r.ierr_al, kUnit, r.nsets, 98);
  // Arrays are sized only from an accepted count. A rejected one, such as -3 or 2000000000, must
  // not reach create_set_group.
  if (r.ierr_al == 0) {
    r.ctx.NSETS = r.nsets;
    r.ctx.create_set_group();
    SPRD1SETS1RP(r.ierr_rp, r.nsets, r.ctx.ISETTYPE, r.ctx.ISETPRNT, r.ctx.ISENSCAL, r.ctx.IPLOTSYM, r.ctx.VARMULT,
                 kUnit, r.ctx.SETNAM, r.ctx.ISYMBOL, 98);
  }
  // This has to be asked before the close on the next line, which would hide whether SPRD1SETS1RP
  // closed the file itself.
  r.closed = !fortio::is_connected(kUnit);
  fortio::close(kUnit);
  r.listing = capture.lines();
  // Drops the count line written by SPRD1SETS1AL, so that expectations start with the first line
  // of SPRD1SETS1RP. The test for empty is needed because erasing from an empty vector is
  // undefined.
  if (!r.listing.empty()) r.listing.erase(r.listing.begin());
  std::filesystem::remove(path);
}

// The count is the leading number of the first line that is no comment; words after it are
// ignored, as in "2 sets follow". It is refused when zero, negative or larger than the number of
// lines left. Blank lines count as lines here: 3 is accepted before "A", "" and "C", while 4
// before three lines is refused.
TEST(SetsFile, NumberOfSets) {
  struct Row {
    const char* name;
    std::string text;
    int nsets;
    int ierr;
    std::vector<std::string> listing;  // the whole listing of SPRD1SETS1AL; @ stands for the file
    std::string next_line;             // the line read after SPRD1SETS1AL (it leaves the file there)
  };
  const std::vector<Row> rows = {
      {"comments before the count", "# sets\n#\n2 sets follow\nA\nB\n", 2, 0, {"   NUMBER OF SETS:     2"}, "A"},
      {"as many sets as lines", "3\nA\n\nC\n", 3, 0, {"   NUMBER OF SETS:     3"}, "A"},
      {"blank first data line", "\n", 0, 1,
       {"   NUMBER OF SETS:     0", "", " NSETS PROVIDED AS ZERO - STOPPING", "STOP EXECUTION (SPRD1SETS1AL)"}, ""},
      {"negative", "-3\n", -3, 1,
       {"   NUMBER OF SETS:    -3", "", " NSETS CAN NOT BE NEGATIVE -- STOPPING", "STOP EXECUTION (SPRD1SETS1AL)"}, ""},
      {"garbled count, more sets than lines", "# sets\n2000000000\nA\n\n", 2000000000, 1,
       {"   NUMBER OF SETS: 2000000000", "", " NSETS = 2000000000 IN @ IS MORE THAN THE 2 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1SETS1AL)"},
       ""},
      {"one set more than lines", "4\nA\nB\nC\n", 4, 1,
       {"   NUMBER OF SETS:     4", "", " NSETS = 4 IN @ IS MORE THAN THE 3 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1SETS1AL)"},
       ""},
  };
  for (const auto& row : rows) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = (::kestraview::testing::test_temp_directory() / (std::string(info->name()) + ".sets")).string();
    {
      std::ofstream out(path);
      out << row.text;
    }
    ASSERT_EQ(fortio::open(kUnit, path, fortio::Status::Old), fortio::kIoOk);
    Capture listing(98);
    // No row expects 99, so the comparison below also shows that nsets is assigned when the count
    // is refused.
    int ierr = 0, nsets = 99;
    SPRD1SETS1AL(ierr, kUnit, nsets, 98);
    std::string next;
    // Counting the lines that follow means reading ahead; this read shows that the file is back at
    // the first set line afterwards. After an error `next` stays empty, as those rows expect.
    if (ierr == 0) fortio::read_line(kUnit, next);
    fortio::close(kUnit);
    std::vector<std::string> expected = row.listing;
    for (auto& line : expected)
      if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, path);
    EXPECT_EQ(nsets, row.nsets) << row.name;
    EXPECT_EQ(ierr, row.ierr) << row.name;
    // lines() closes unit 98 before reading the text back. The next row opens the same file again
    // with Replace, so nothing of this row is left in it.
    EXPECT_EQ(listing.lines(), expected) << row.name;
    EXPECT_EQ(next, row.next_line) << row.name;
    std::filesystem::remove(path);
  }
}

// Covers the grammar in one file. Blank lines between sets are skipped, commas separate words as
// blanks do, keywords may be in lower case, and "#" starts a comment only before the count: after
// it, "#" is the name of set 3. Reading stops at the fifth set, so the last line is not taken as a
// sixth.
TEST(SetsFile, KeywordsDefaultsAndTable) {
  SetsRead r;
  read_sets(r,
            "# five sets\n"
            "5\n"
            "SETA CALIBRATION PLOT-SYMBOL = 1\n"
            "\n"
            "LongSetName12 prediction mult = 4.0 print plot-symbols = 2 8 9\n"
            "   \n"
            "# OMIT SENSCAL = 12\n"
            "Low, MULT,=,1E-6, SENSCAL = 13, PLOT-SYMBOL = -5 NOPRINT\n"
            "NewWells Candidate PLOT-SYMBOL = 6\n"
            "ignored: after the last set\n");
  ASSERT_EQ(r.ierr_al, 0);
  ASSERT_EQ(r.ierr_rp, 0);
  const auto& c = r.ctx;
  // The name has 13 characters and SETNAM keeps 12, which cuts the final "2".
  EXPECT_EQ(c.SETNAM(2).str(), "LongSetName1");
  EXPECT_EQ(c.SETNAM(3).str(), "#");
  // Type 1 is calibration, 2 prediction and 0 omit. Set 4 names no type and gets 1, the default.
  EXPECT_EQ(c.ISETTYPE.vec(), (std::vector<int>{1, 2, 0, 1, kCandidateSetType}));
  EXPECT_EQ(c.ISETPRNT.vec(), (std::vector<int>{0, 1, 0, 0, 0}));
  // Set 2 gives no SENSCAL and gets 11, set 4 keeps its 13, and the 12 given for the OMIT set ends
  // as 0.
  EXPECT_EQ(c.ISENSCAL.vec(), (std::vector<int>{0, 11, 0, 13, 0}));
  EXPECT_EQ(c.VARMULT.vec(), (std::vector<float>{1.0f, 4.0f, 1.0f, 1.0e-6f, 1.0f}));
  // ISYMBOL is the number of plot symbols, not a symbol: "= 2 8 9" means two symbols, 8 and 9. Set
  // 3 names none and still counts one, whose slot holds kNotSupplied.
  EXPECT_EQ(c.ISYMBOL.vec(), (std::vector<int>{1, 2, 1, 1, 1}));
  EXPECT_EQ(c.IPLOTSYM(1, 1), 1);
  EXPECT_EQ(c.IPLOTSYM(2, 1), 8);
  EXPECT_EQ(c.IPLOTSYM(2, 2), 9);
  EXPECT_EQ(c.IPLOTSYM(2, 3), kNotSupplied);
  EXPECT_EQ(c.IPLOTSYM(3, 1), kNotSupplied);
  EXPECT_EQ(c.IPLOTSYM(4, 1), -5);
  EXPECT_TRUE(r.closed);
  // The table has one line per plot symbol, so five sets give six lines. Names are cut to 8
  // characters and the type follows without a gap, hence "LongSetNaPREDICTION".
  EXPECT_EQ(r.listing, (std::vector<std::string>{
                           "",
                           "   INFORMATION ON CALIBRATION/PREDICTION/PRIOR_INFO SETS LISTED IN SETS FILE",
                           "   DEFAULTS USED (EXCEPT FOR PLOT-SYMBOL) WHERE NO INFORMATION SUPPLIED",
                           "",
                           "   SET NAME TYPE          VARIANCE     PLOT-SYMBOL  STATS AND",
                           "                          MULTIPLIER                SENSITIVITY?",
                           "   -------- ------------  ----------   -----------  ------------",
                           "   SETA     CALIBRATION     1.0000     1            NO",
                           "   LongSetNaPREDICTION      4.0000     8            YES",
                           "   LongSetNaPREDICTION      4.0000     9            YES",
                           "   #        OMIT            1.0000     not supplied NO",
                           "   Low      CALIBRATION    1.00000E-06 -5           NO",
                           "   NewWells CANDIDATE       1.0000     6            NO",
                       }));
}

// Keywords are applied from left to right and each overwrites what it sets. The order matters for
// plot symbols, because PLOT-SYMBOL writes the first slot only while PLOT-SYMBOLS writes as many
// as it counts.
TEST(SetsFile, LaterKeywordsWin) {
  SetsRead r;
  read_sets(r,
            "3\n"
            "A PLOT-SYMBOL = 7 PLOT-SYMBOLS = 2 8 9\n"
            "B PLOT-SYMBOLS = 2 8 9 PLOT-SYMBOL = 7 OMIT CALIBRATION\n"
            "C PREDICTION SENSCAL = 2 MULT = 2 MULT = 3\n");
  ASSERT_EQ(r.ierr_rp, 0);
  const auto& c = r.ctx;
  EXPECT_EQ(c.IPLOTSYM(1, 1), 8);
  EXPECT_EQ(c.IPLOTSYM(1, 2), 9);
  EXPECT_EQ(c.IPLOTSYM(2, 1), 7);
  // The 9 left by the earlier PLOT-SYMBOLS stays in slot 2; the later PLOT-SYMBOL = 7 replaced
  // just the 8 in slot 1.
  EXPECT_EQ(c.IPLOTSYM(2, 2), 9);
  EXPECT_EQ(c.ISETTYPE(2), 1);
  EXPECT_EQ(c.ISENSCAL(3), 2);
  EXPECT_EQ(c.VARMULT(3), 3.0f);
}

// The check for duplicates respects case, unlike the comparison of keywords.
TEST(SetsFile, NamesDifferingInCaseAreDifferentSets) {
  SetsRead r;
  read_sets(r, "2\nheads PLOT-SYMBOL = 1\nHEADS PLOT-SYMBOL = 2\n");
  EXPECT_EQ(r.ierr_rp, 0);
}

// Each text is meant to pass SPRD1SETS1AL and fail in SPRD1SETS1RP. The end-of-file rows do so
// because blank lines satisfy the line count but supply no set: "A" and a blank line are two lines
// and one set.
TEST(SetsFile, MalformedLines) {
  struct Row {
    const char* name;
    std::string sets;  // the set lines after a count of 2
    std::vector<std::string> listing;
  };
  const std::string eq = " \"=\" SIGN EXPECTED FOLLOWING ";
  // Words are split at blanks before they are compared, so "MULT=2.5" is one unknown keyword, and
  // in "MULT =2.5" the word after MULT is "=2.5", not "=". The number of blank lines before a
  // message differs with the check that raises it and is part of the expectation.
  const std::vector<Row> rows = {
      {"MULT=2.5 as one word", "A MULT=2.5\nB\n", {"", " UNKNOWN SET KEYWORD \"MULT=2.5\" ENCOUNTERED ON UNIT  20", ""}},
      {"MULT =2.5", "A MULT =2.5\nB\n", {"", eq + "\"MULT\" KEYWORD ON UNIT  20", ""}},
      {"MULT at the end of the line", "A MULT\nB\n", {"", eq + "\"MULT\" KEYWORD ON UNIT  20", ""}},
      {"SENSCAL without =", "A SENSCAL 3\nB\n", {"", eq + "\"SENSCAL\" KEYWORD ON UNIT  20", ""}},
      {"MULT = and no number", "A MULT =\nB\n",
       {"", " INAPPROPRIATE NUMBER FOLLOWING \"MULT\" KEYWORD ON UNIT  20", ""}},
      {"MULT = 0", "A MULT = 0\nB\n", {"", " INAPPROPRIATE NUMBER FOLLOWING \"MULT\" KEYWORD ON UNIT  20", ""}},
      {"MULT = -1", "A MULT = -1\nB\n", {"", " INAPPROPRIATE NUMBER FOLLOWING \"MULT\" KEYWORD ON UNIT  20", ""}},
      {"MULT = abc", "A MULT = abc\nB\n", {"", " CANNOT READ NUMBER FOLLOWING \"MULT\" KEYWORD ON UNIT  20", ""}},
      {"SENSCAL = 4", "A SENSCAL = 4\nB\n",
       {"", " INAPPROPRIATE NUMBER FOLLOWING \"SENSCAL\" KEYWORD ON UNIT  20", ""}},
      {"SENSCAL = 1.5", "A SENSCAL = 1.5\nB\n",
       {"", " CANNOT READ NUMBER FOLLOWING \"SENSCAL\" KEYWORD ON UNIT  20", ""}},
      {"PLOT-SYMBOL = x", "A PLOT-SYMBOL = x\nB\n",
       {"", " CANNOT READ NUMBER FOLLOWING \"PLOT-SYMBOL\" KEYWORD ON UNIT  20", ""}},
      {"PLOT-SYMBOL = -99999999", "A PLOT-SYMBOL = -99999999\nB\n",
       {"", " ILLEGAL PLOT-SYMBOL - DO NOT USE -99999999", ""}},
      {"a PLOT-SYMBOLS value -99999999", "A PLOT-SYMBOLS = 2 4 -99999999\nB\n",
       {"", " ILLEGAL PLOT-SYMBOL - DO NOT USE -99999999", ""}},
      {"PLOT-SYMBOLS = 0", "A PLOT-SYMBOLS = 0\nB\n",
       {"", "", " ISYMBOL MUST BE GREATER THAN ZERO IN SET A            - STOPPING", ""}},
      {"PLOT-SYMBOLS = 21", "A PLOT-SYMBOLS = 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21\nB\n",
       {"", "", " ISYMBOL GREATER THAN 20 IN SET A            - INCREASE SIZE OF PARAMETER \"ISETCNT\" IN",
        "  MODULE AND RECOMPILE KESTRAVIEW", ""}},
      {"too few plot symbols", "A PLOT-SYMBOLS = 3 1 2\nB\n",
       {"", "", " ERROR: \"PLOT-SYMBOLS\" KEYWORD USED BUT INSUFFICIENT PLOT SYMBOLS FOLLOW.", ""}},
      {"plot symbol not a number", "A PLOT-SYMBOLS = 2 1 x\nB\n",
       {"", " CANNOT READ NUMBER FOLLOWING \"PLOT-SYMBOLS\" KEYWORD ON UNIT  20", ""}},
      {"PLOT-SYMBOLS count not a number", "A PLOT-SYMBOLS = two 1 2\nB\n",
       {"", " CANNOT READ NUMBER FOLLOWING \"PLOT-SYMBOLS\" KEYWORD ON UNIT  20", ""}},
      {"illegal set name", "-99999999 PLOT-SYMBOL = 1\nB\n", {" ILLEGAL SET NAME --  -99999999", ""}},
      {"unknown keyword", "A PLOT-SYMBOL = 1 WEIGHTED\nB\n",
       {"", " UNKNOWN SET KEYWORD \"WEIGHTED\" ENCOUNTERED ON UNIT  20", ""}},
      {"keyword compared on 12 characters", "A VERYLONGKEYWORDX\nB\n",
       {"", " UNKNOWN SET KEYWORD \"VERYLONGKEYW\" ENCOUNTERED ON UNIT  20", ""}},
      {"duplicate names", "SAME PLOT-SYMBOL = 1\nSAME PLOT-SYMBOL = 2\n",
       {"", " THE SAME SET NAME - \"SAME\" IS USED MORE THAN ONCE ON UNIT  20", ""}},
      {"names equal in 12 characters", "ABCDEFGHIJKLx\nABCDEFGHIJKLy\n",
       {"", " THE SAME SET NAME - \"ABCDEFGHIJKL\" IS USED MORE THAN ONCE ON UNIT  20", ""}},
      {"end of file", "A\n\n", {"", " END-OF-FILE REACHED DURING ATTEMPT TO READ SETS DATA ON UNIT  20", ""}},
      {"end of file at once: blank lines only", "\n\n", {"", " END-OF-FILE REACHED DURING ATTEMPT TO READ SETS DATA ON UNIT  20", ""}},
  };
  for (const auto& row : rows) {
    SetsRead r;
    read_sets(r, "2\n" + row.sets);
    EXPECT_EQ(r.ierr_rp, 1) << row.name;
    // After an error the file is left to the caller. read_sets closes it, which frees kUnit for
    // the next row.
    EXPECT_FALSE(r.closed) << row.name << ": the file stays open";
    EXPECT_EQ(r.listing, row.listing) << row.name;
  }
}

// Twenty symbols is the largest count accepted; 21 is refused in MalformedLines. A missing number
// reads as 0, which is a legal plot symbol but not a legal MULT, so the same omission is an error
// there.
TEST(SetsFile, PlotSymbolsEdgeValues) {
  SetsRead r;
  read_sets(r, "2\nA PLOT-SYMBOLS = 20 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\nB PLOT-SYMBOL =\n");
  ASSERT_EQ(r.ierr_rp, 0);
  EXPECT_EQ(r.ctx.ISYMBOL(1), 20);
  EXPECT_EQ(r.ctx.IPLOTSYM(1, 20), 20);
  EXPECT_EQ(r.ctx.IPLOTSYM(2, 1), 0);  // a missing number reads as 0
}

}  // namespace
}  // namespace kestraview::sets

namespace kestraview::sets {
namespace {

using kestraview::testing::Capture;

// A name is reported once, with every table that will cut it; a name that
// every table shows whole is not reported.
TEST(SetsFile, NamesThatATableWillCutAreWarnedOnce) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path =
      (::kestraview::testing::test_temp_directory() / ("kv_sets_" + std::string(info->name()) + ".sets")).string();
  // The temporary stream is destroyed at the end of this statement, so the file is complete when
  // it is opened below.
  std::ofstream(path) << "4\nNINECHARS PLOT-SYMBOL = 1\nHEADS8CH PLOT-SYMBOL = 2\n"
                         "ELEVEN_CHAR PREDICTION PLOT-SYMBOL = 3\nA_NAME_OF_15_CH OMIT PLOT-SYMBOL = 4\n";
  RunContext ctx;
  ASSERT_EQ(fortio::open(kUnit, path, fortio::Status::Old), fortio::kIoOk);
  Capture capture(ctx.IOUTP);
  int ierr = 0;
  SPRD1SETS1AL(ierr, kUnit, ctx.NSETS, ctx.IOUTP);
  ASSERT_EQ(ierr, 0);
  ctx.create_set_group();
  // SETNAM keeps 12 characters, so the full length of a longer name can only be reported from this
  // list. HEADS8CH has exactly 8 and stays out of it.
  std::vector<std::string> long_names;
  SPRD1SETS1RP(ierr, ctx.NSETS, ctx.ISETTYPE, ctx.ISETPRNT, ctx.ISENSCAL, ctx.IPLOTSYM, ctx.VARMULT, kUnit,
               ctx.SETNAM, ctx.ISYMBOL, ctx.IOUTP, &long_names);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(ctx.SETNAM(4), "A_NAME_OF_15");
  EXPECT_EQ(long_names, (std::vector<std::string>{"NINECHARS", "ELEVEN_CHAR", "A_NAME_OF_15_CH"}));
  // Reading the lines closes the unit, which the second Capture then connects to a file of its
  // own.
  capture.lines();  // the table of sets; the warnings follow on their own
  Capture warnings(ctx.IOUTP, "warnings");
  warn_long_set_names(ctx, long_names);
  // A table is named when the name is longer than its room of 8, 10 or 12: 9 exceeds the first, 11
  // the first two, 15 all three.
  const std::vector<std::string> expected = {
      "SET NAME NINECHARS HAS 9 CHARACTERS: THE TABLE OF SETS HAS ROOM FOR 8",
      "SET NAME ELEVEN_CHAR HAS 11 CHARACTERS: THE TABLE OF SETS HAS ROOM FOR 8, THE SET-SUMMARY FILES 10",
      "SET NAME A_NAME_OF_15_CH HAS 15 CHARACTERS: THE TABLE OF SETS HAS ROOM FOR 8, THE SET-SUMMARY FILES 10, "
      "EVERY OTHER TABLE AND FILE 12"};
  EXPECT_EQ(ctx.warnings, expected);
  std::vector<std::string> listed;
  for (const std::string& text : expected) listed.push_back(" WARNING: " + text);
  EXPECT_EQ(warnings.lines(), listed);
  std::filesystem::remove(path);
}

// Entries (observations, predictions and prior equations) whose plot symbol no
// set lists are counted and their symbols named, once for the run.
TEST(SetsFile, EntriesWithoutASetAreWarnedWithTheirPlotSymbols) {
  struct Case {
    std::vector<int> observation_symbols;
    std::vector<int> prior_symbols;
    std::vector<std::string> warnings;
  } cases[] = {
      {{1, 1, 2, 3}, {9}, {}},
      {{1, 7, 2, 7, 5}, {9},
       {"3 ENTRIES HAVE PLOT SYMBOLS THAT NO SET LISTS (5 7): USED FOR CALIBRATION WITH VARIANCE "
        "MULTIPLIER 1, IN NO SET SUMMARY"}},
      {{1, 2}, {9, 8},
       {"1 ENTRY HAS A PLOT SYMBOL THAT NO SET LISTS (8): USED FOR CALIBRATION WITH VARIANCE "
        "MULTIPLIER 1, IN NO SET SUMMARY"}},
  };
  for (const Case& c : cases) {
    // A new context for each case keeps the warnings of one case out of the next.
    auto ctx = std::make_unique<RunContext>();
    Capture capture(ctx->IOUTP);
    ctx->NSETS = 3;
    ctx->create_set_group();
    // Set 1 lists symbol 1, set 2 lists 2 and 3, set 3 lists 9. In the second case the entries
    // with 7, 7 and 5 are left over: three entries, but two symbols, named in ascending order.
    const std::vector<std::vector<int>> symbols = {{1}, {2, 3}, {9}};
    for (int s = 1; s <= 3; ++s) {
      ctx->ISYMBOL(s) = static_cast<int>(symbols[s - 1].size());
      for (int j = 1; j <= ctx->ISYMBOL(s); ++j) ctx->IPLOTSYM(s, j) = symbols[s - 1][j - 1];
    }
    // Room for two more observation entries than were read: those slots are not entries.
    ctx->ND = static_cast<int>(c.observation_symbols.size()) + 2;
    ctx->MPR = ctx->NPRIOR = static_cast<int>(c.prior_symbols.size());
    ctx->NTOT = ctx->ND + ctx->MPR;
    ctx->create_entry_group(1);
    // NOBS plus NPRED is the number of entries really read and is two less than ND. For five
    // symbols ND is 7, and slots 6 and 7 must not be counted.
    ctx->NOBS = static_cast<int>(c.observation_symbols.size()) - 1;
    ctx->NPRED = 1;
    for (std::size_t i = 0; i < c.observation_symbols.size(); ++i)
      ctx->IPLOT(static_cast<int>(i) + 1) = c.observation_symbols[i];
    // Prior equations start after ND, behind the unused slots: at entry 8 when five symbols were
    // read.
    for (std::size_t i = 0; i < c.prior_symbols.size(); ++i)
      ctx->IPLOT(ctx->ND + static_cast<int>(i) + 1) = c.prior_symbols[i];
    warn_entries_without_set(*ctx);
    EXPECT_EQ(ctx->warnings, c.warnings);
    EXPECT_EQ(capture.lines().size(), c.warnings.size());
  }
}

}  // namespace
}  // namespace kestraview::sets
