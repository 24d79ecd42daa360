// The set summary files and the per-set statistics tables.
#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "tests/sets/listing.h"

namespace kestraview::sets {
namespace {

using kestraview::testing::Capture;
using kestraview::testing::read_lines;

// Entries are filled positionally, so the field order matters: `res` comes before `wres`, although
// the residual files print the weighted value first.
struct Member {
  const char* name;
  int plot;
  float sim, obs, wsim, wobs, res, wres;
};

/// Sets: 1 CALIBRATIONS (calibration, symbol 1), 2 PREDS (prediction, 2),
/// 3 EMPTY (calibration, 9, no members), 4 OMITTED (omit, 1). Three head
/// observations and one prediction; two parameters.
struct SummaryFixture {
  RunContext ctx;
  // Scratch directory that holds the summary files; the destructor deletes it with everything in
  // it.
  std::string dir;

  SummaryFixture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The running test's name is part of the path, so the tests in this suite do not read each
    // other's output files.
    dir = (::kestraview::testing::test_temp_directory() / ("kv_sets_summary_" + std::string(info->name()))).string();
    std::filesystem::create_directories(dir);
    // These are path stems, not complete file names: the summary pass appends suffixes such as
    // `._obw` or `._prr`.
    ctx.OBSBASE = dir + "/OB_run1";
    ctx.PREBASE = dir + "/PR_run1";
    ctx.NSETS = 4;
    ctx.create_set_group();
    const char* names[] = {"CALIBRATIONS", "PREDS", "EMPTY", "OMITTED"};
    // Type codes are 1 for calibration, 2 for prediction and 0 for omit. OMITTED shares symbol 1
    // with CALIBRATIONS on purpose: entries with that symbol must still be assigned to set 1, and
    // set 4 must gather no statistics.
    const int types[] = {1, 2, 1, 0}, symbols[] = {1, 2, 9, 1};
    for (int s = 1; s <= 4; ++s) {
      ctx.SETNAM(s) = names[s - 1];
      ctx.ISETTYPE(s) = types[s - 1];
      ctx.ISYMBOL(s) = 1;
      ctx.IPLOTSYM(s, 1) = symbols[s - 1];
    }
    // The plain residuals are observed minus simulated, as in 11 - 10 = 1 for H1. The weighted
    // ones are set independently to -1, 0 and 2, so that a mix-up of the two columns shows and one
    // residual is neither positive nor negative.
    const std::vector<Member> members = {
        {"H1", 1, 10, 11, 10, 11, 1, -1},
        {"H2", 1, 20, 22, 20, 22, 2, 0},
        {"H3", 1, 30, 33, 30, 33, 3, 2},
        {"P1", 2, 5, 0, 5, 0, -5, -5},
    };
    ctx.ND = ctx.NTOT = 4;
    ctx.NPE = 2;
    ctx.create_entry_group(0);
    for (int i = 1; i <= 4; ++i) {
      // The context arrays are indexed from 1 and the vector from 0, hence the shift.
      const Member& m = members[static_cast<std::size_t>(i - 1)];
      ctx.OBSNAM(i) = m.name, ctx.IPLOT(i) = m.plot;
      ctx.SIMV(i) = m.sim, ctx.OBSV(i) = m.obs, ctx.WSIM(i) = m.wsim, ctx.WOBS(i) = m.wobs;
      ctx.RESV(i) = m.res, ctx.WRES(i) = m.wres;
    }
  }
  ~SummaryFixture() { std::filesystem::remove_all(dir); }
};

// Rule line of a statistics table with `n` value columns: a 13-character margin for the set name,
// then 11 characters per column, so `dashes(6)` is 79 characters long.
std::string dashes(int n) {
  std::string s = " ------------";
  for (int k = 0; k < n; ++k) s += " ----------";
  return s;
}

// Heading that lines up with `dashes`: the margin is also 13 characters, and each label must be
// exactly 10 wide, padding included. Trailing blanks are removed because the expected listing
// lines have none; the loop ends at the latest on the text of the margin.
std::string heading(const std::vector<std::string>& labels) {
  std::string s = " SET NAME    ";
  for (const auto& l : labels) s += " " + l;
  while (s.back() == ' ') s.pop_back();
  return s;
}

TEST(SetSummary, CalibrationFilesAndStatistics) {
  SummaryFixture f;
  Capture listing(98);
  int ierr = 0;
  // The last argument selects the pass: 1 handles calibration sets, 2 handles prediction sets.
  SPRD1SETS1SM(ierr, f.ctx, 1);
  ASSERT_EQ(ierr, 0);
  const std::string values_head2 = "                                                  SIMULATED     OBSERVATION";
  const std::string values_head3 = "                                                  EQUIVALENT";
  // The 12-character set name starts in column 2, but the 8-wide set number is written from column
  // 12 and overlays the last two letters, which leaves CALIBRATIO.
  EXPECT_EQ(read_lines(f.dir + "/OB_run1._obw"),
            (std::vector<std::string>{"  SETNAM    SETNUM      PLOTSYMBOL   OBSNAME       WEIGHTED      WEIGHTED",
                                      values_head2, values_head3,
                                      " CALIBRATIO       1           1    H1                 10.0000       11.0000",
                                      " CALIBRATIO       1           1    H2                 20.0000       22.0000",
                                      " CALIBRATIO       1           1    H3                 30.0000       33.0000"}));
  EXPECT_EQ(read_lines(f.dir + "/OB_run1._obo")[0],
            "  SETNAM    SETNUM      PLOTSYMBOL   OBSNAME      UNWEIGHTED    UNWEIGHTED");
  // The weighted residual is in the first value column and the plain one in the second, so H1
  // reads -1 and then 1.
  EXPECT_EQ(read_lines(f.dir + "/OB_run1._obr"),
            (std::vector<std::string>{"  SETNAM    SETNUM      PLOTSYMBOL   OBSNAME      DIFFERENCE    DIFFERENCE",
                                      " CALIBRATIO       1           1    H1                 -1.0000        1.0000",
                                      " CALIBRATIO       1           1    H2                  0.0000        2.0000",
                                      " CALIBRATIO       1           1    H3                  2.0000        3.0000"}));
  // Each entry holds the number of the set that claimed it in this pass. P1 belongs to a
  // prediction set and therefore stays 0.
  EXPECT_EQ(f.ctx.ISETNUM.vec(), (std::vector<int>{1, 1, 1, 0}));
  // Columns 1 to 6 come from the plain and then the weighted simulated values, 7 to 9 from the
  // plain residuals, and 10 to 17 from the weighted ones. With weighted residuals -1, 0 and 2, one
  // is above zero and one below, the average is 1/3 and the sum of squares is 1 + 0 + 4 = 5.
  // Dividing by 3 members less 2 parameters gives a variance of 5, and its root is the standard
  // error.
  const std::vector<float> expected = {30, 10, 20, 30, 10, 20, 3, 0, 2, 1, 1, 2, -1, 1.0f / 3, 5, 5, std::sqrt(5.0f), 0, 0, 0};
  for (int c = 1; c <= 20; ++c) {
    EXPECT_FLOAT_EQ(f.ctx.SETSTATS(1, c), expected[static_cast<std::size_t>(c - 1)]) << "column " << c;
    EXPECT_EQ(f.ctx.SETSTATS(2, c), 0.0f) << "prediction set, column " << c;
    EXPECT_EQ(f.ctx.SETSTATS(4, c), 0.0f) << "omitted set, column " << c;
    // A calibration set without members is marked by -3.0e35 in column 20, while the prediction
    // and omitted sets keep 0 there.
    EXPECT_EQ(f.ctx.SETSTATS(3, c), c == 20 ? -3.0e35f : 0.0f) << "empty set, column " << c;
  }
  // The whole listing is compared, so extra lines fail too. An empty calibration set still gets a
  // row in both tables; prediction and omitted sets get none.
  EXPECT_EQ(listing.lines(),
            (std::vector<std::string>{
                "", "", " WRITING SUMMARY UNDERSCORES FOR MEMBERS OF CALIBRATION SETS ==",
                "", " RECORDING CALIBRATION SUMMARY STATISTICS:",
                "", " == SUMMARY STATISTICS FOR CALIBRATION SETS ==", "",
                dashes(6),
                heading({" UWRES-MAX", " UWRES-MIN", " UWRES-AVG", " NRESGT0  ", " NRESLT0  ", "  RES-MAX "}),
                dashes(6),
                " CALIBRATIONS 3.00000000 0.00000000 2.00000000       1          1    2.00000000",
                " EMPTY        --- NO OBS/PRIOR/PRED BELONG TO THIS SET ---",
                dashes(6),
                "",
                dashes(5),
                heading({"  RES-MIN ", "  RES-AVG ", "  SOSWR   ", "   EVP    ", "    SE    "}),
                dashes(5),
                " CALIBRATIONS -1.0000000 .333333343 5.00000000 5.00000000 2.23606801",
                " EMPTY",
                dashes(5),
            }));
}

TEST(SetSummary, FewerMembersThanParametersLeaveNoErrorVariance) {
  SummaryFixture f;
  // Three members less three parameters leave a divisor of 0, so variance and standard error both
  // take the marker -1.0e35 instead of a quotient.
  f.ctx.NPE = 3;
  Capture listing(98);
  int ierr = 0;
  SPRD1SETS1SM(ierr, f.ctx, 1);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(f.ctx.SETSTATS(1, 16), -1.0e35f);
  EXPECT_EQ(f.ctx.SETSTATS(1, 17), -1.0e35f);
  const auto lines = listing.lines();
  ASSERT_GE(lines.size(), 19u);
  // Index 18 is the CALIBRATIONS row of the second table. The sum of squares is still 5, since it
  // does not depend on the parameter count.
  EXPECT_EQ(lines[18], " CALIBRATIONS -1.0000000 .333333343 5.00000000 -1.0000E35 -1.0000E35");
}

TEST(SetSummary, PredictionFilesStatisticsAndInterpretation) {
  SummaryFixture f;
  f.ctx.SIMV(4) = -2.0e20f;  // no value: shown as NAN in the prediction tables
  Capture listing(98);
  int ierr = 0;
  SPRD1SETS1SM(ierr, f.ctx, 2);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(read_lines(f.dir + "/PR_run1._prw")[0],
            "  SETNAM    SETNUM      PLOTSYMBOL   OBSNAME        SCALED        SCALED");
  EXPECT_EQ(read_lines(f.dir + "/PR_run1._pro")[0],
            "  SETNAM    SETNUM      PLOTSYMBOL   OBSNAME       UNSCALED      UNSCALED");
  EXPECT_EQ(read_lines(f.dir + "/PR_run1._prr")[1],
            " PREDS            2           2    P1                 -5.0000       -5.0000");
  // The prediction pass numbers only P1; the head observations stay 0 although their set exists.
  EXPECT_EQ(f.ctx.ISETNUM.vec(), (std::vector<int>{0, 0, 0, 2}));
  const auto lines = listing.lines();
  const std::vector<std::string> tables = {
      "", " == SUMMARY STATISTICS FOR PREDICTION SETS ==", "",
      dashes(5),
      heading({"USLARGEST ", "USSMALLEST", "USAVERAGE ", " LARGEST  ", " SMALLEST "}),
      dashes(5),
      " PREDS        ~ NAN ~    ~ NAN ~    ~ NAN ~   5.00000000 5.00000000 5",
      dashes(5),
      "",
      dashes(5),
      heading({" AVERAGE  ", "USDIFF-MAX", "USDIFF-MIN", "USDIFF-AVG", "  NGTREF  "}),
      dashes(5),
      " PREDS        .00000000 0.00000000 -5.0000000 -5.0000000       1",
  };
  // The first five lines precede the tables and are skipped here. Whatever is printed between
  // these tables and the closing text is not compared.
  ASSERT_GE(lines.size(), 5 + tables.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 5 + static_cast<long>(tables.size())), tables);
  // Matched from the end of the listing, so it must be the last thing written. The calibration
  // pass prints no such text.
  const std::vector<std::string> tail = {
      "", "", " *INTERPRETING RUN STATISTICS FOR PREDICTION SETS*", "",
      "The KESTRA-VIEW tabulation of summary statistics pertains to",
      "predictions, observations and prior information identified in",
      "the OBS-SEN-PES process input files, and listed as members of",
      "SETS in the \"SETS\" input file. Statistics are presented for",
      "each SET.  For PREDICTIONS, statistics are of three types:", "",
      "   ABSOLUTE    - USLARGEST, USSMALLEST, USAVERAGE",
      "                 LARGEST, SMALLEST, AVERAGE",
      "   DEVIATIONAL - USDIFF-MAX, USDIFF-MIN, USDIFF-AVG",
      "                 DIFF-MAX, DIFF-MIN, DIFF-AVG",
      "   RELATIVE    - NGTREF, NLTREF", "",
      "This summary table can be used to indicate the deviation of",
      "simulated predictions from reference values. HOWEVER - if",
      "there is no supportable basis for specifying a reference",
      "value, DEVIATIONAL and RELATIVE statistics are meaningless.",
      "THUS use only ABSOLUTE statistics for PREDICTIONS.",
      "(Refer to KESTRA-VIEW documentation).", ""};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);
}

TEST(SetSummary, OnlyCalibrationSetsLeaveThePredictionPassItsHeading) {
  SummaryFixture f;
  // PREDS becomes a calibration set, which leaves no set of type 2. The statistics routine is
  // called directly and must return after its heading, without empty tables.
  f.ctx.ISETTYPE(2) = 1;
  Capture listing(98);
  SPRD1SETS1RSS(f.ctx.NSETS, f.ctx.SETSTATS, f.ctx.ISETTYPE, f.ctx.SETNAM, 2, 0, 98);
  EXPECT_EQ(listing.lines(), (std::vector<std::string>{"", " RECORDING PREDICTION SUMMARY STATISTICS:"}));
}

// The member records are built field by field; they must be what the
// record's format gives: the set number tabbed back over the end of a long set
// name, counts and plot symbols too wide for their fields, names with blanks,
// values that round, overflow their fields or are not numbers.
TEST(SetSummary, MemberRecordsAreThoseOfTheirFormat) {
  SummaryFixture f;
  // Twelve letters fill the name field completely, so the set number overwrites K and L.
  f.ctx.SETNAM(1) = "ABCDEFGHIJKL";
  const float inf = std::numeric_limits<float>::infinity();
  // A 12-wide field with 4 decimals has room for seven integer digits, or six after a minus sign.
  // Thus 12345.67891 fits, whereas 1.0e9 and -1.0e7 do not.
  const std::vector<Member> members = {
      {"H1", 1, -0.0f, 0.00005f, 0.00004999f, -0.00005f, 12345.67891f, -9999999.9999f},
      {"  LEADING", 1, 1.0e9f, -1.0e7f, 99999.99995f, 1.5e-45f, std::nanf(""), inf},
      {"TWELVE_CHARS", 1, -inf, 3.4e38f, -123.45678f, 0.5f, 1.0e-5f, -1.0e-5f},
  };
  for (std::size_t k = 0; k < members.size(); ++k) {
    const int i = static_cast<int>(k) + 1;
    const Member& m = members[k];
    f.ctx.OBSNAM(i) = m.name;
    f.ctx.SIMV(i) = m.sim, f.ctx.OBSV(i) = m.obs, f.ctx.WSIM(i) = m.wsim, f.ctx.WOBS(i) = m.wobs;
    f.ctx.RESV(i) = m.res, f.ctx.WRES(i) = m.wres;
  }
  // The symbol field is 8 wide: -1234567 fills it exactly and 123456789 is one digit too long.
  for (const int plot : {1, -1234567, 123456789}) {
    for (int i = 1; i <= 3; ++i) f.ctx.IPLOT(i) = plot;
    // The set's symbol must change along with the entries' symbols, or the three members would no
    // longer belong to set 1 and no records would be written for them.
    f.ctx.IPLOTSYM(1, 1) = plot;
    Capture listing(98);
    int ierr = 0;
    SPRD1SETS1SM(ierr, f.ctx, 1);
    ASSERT_EQ(ierr, 0);
    constexpr std::string_view kRecord = "(1X,A12,T12,I8,T24,I8,T36,A12,T50,F12.4,T64,F12.4)";
    // Each suffix is paired with its two value arrays in printing order, which is why `WRES`
    // precedes `RESV`.
    const std::pair<const char*, std::array<const Array1<float>*, 2>> files[] = {
        {"._obw", {&f.ctx.WSIM, &f.ctx.WOBS}}, {"._obo", {&f.ctx.SIMV, &f.ctx.OBSV}}, {"._obr", {&f.ctx.WRES, &f.ctx.RESV}}};
    for (const auto& [suffix, values] : files) {
      std::ifstream in(f.dir + "/OB_run1" + suffix);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      // Guards the index below, which counts back from the end because the files differ in heading
      // length: `._obw` has three heading lines and `._obr` has one. With six lines, entry 1 is at
      // index 6 - 4 + 1 = 3.
      ASSERT_GE(lines.size(), 4u) << suffix;  // after the heading, the three members
      for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(lines[lines.size() - 4 + static_cast<std::size_t>(i)],
                  fortio::fformat(kRecord, f.ctx.SETNAM(1), 1, plot, f.ctx.OBSNAM(i), (*values[0])(i), (*values[1])(i)))
            << suffix << " entry " << i << " plot " << plot;
      }
    }
  }
}

TEST(SetSummary, UnopenableFile) {
  SummaryFixture f;
  // The parent folders do not exist, so opening the first file, `._obw`, fails.
  f.ctx.OBSBASE = f.dir + "/no/such/folder/OB_run1";
  Capture listing(98);
  int ierr = 0;
  SPRD1SETS1SM(ierr, f.ctx, 1);
  EXPECT_EQ(ierr, 1);
  const auto lines = listing.lines();
  // Exactly five lines means the error message ends the listing: no statistics heading or table
  // follows a failed open.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], " ERROR OPENING SUMMARY UNDERSCORE FILE " + f.dir + "/no/such/folder/OB_run1._obw");
}

TEST(SetSummary, IllegalPassStops) {
  SummaryFixture f;
  Capture listing(98);
  // A pass other than 1 or 2 raises `ProgramStop` rather than setting an error code, and the
  // explanation must already be in the listing when it is thrown.
  EXPECT_THROW(SPRD1SETS1RSS(f.ctx.NSETS, f.ctx.SETSTATS, f.ctx.ISETTYPE, f.ctx.SETNAM, 3, 0, 98),
               fortio::ProgramStop);
  EXPECT_EQ(listing.lines(),
            (std::vector<std::string>{"", " ILLEGAL CALL TO SUBROUTINE OBS1BAS6RSS:-", " IOP MUST BE 1 OR 2."}));
}

}  // namespace
}  // namespace kestraview::sets
