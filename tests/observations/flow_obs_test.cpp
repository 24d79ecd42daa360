/*
 * Drives the sizing pass SPRD1OB1AL and the reading pass SPRD1OB1RP over MODFLOW-2000 flow
 * observation files and checks how entries are split by plot symbol into an OB_ file for
 * observations and a PR_ file for predictions. The sizing pass yields the counts that dimension
 * the entry arrays, so it comes before the reading pass, or a test sets ND and NTOT by hand.
 * Results are judged from the context (classes, scaled statistics, weight matrix, new file names),
 * the written files and the listing. Sets of type 1 give class C, type 2 predictions and type 0
 * omitted entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "observations/observations.h"
#include "sets/sets.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::data_file;
using testing::lines_of;

constexpr int kRvobPosition = 5;  // RVOB in IOBSPK
constexpr int kDrobPosition = 4;
constexpr int kGbobPosition = 6;

class FlowObsTest : public testing::ScratchTest {
 protected:
  // Sizing must come first: its ND becomes NTOT and its NQT goes to create_entry_group before
  // SPRD1OB1RP stores any entry. A failed ASSERT leaves just this helper, not the test; ierr then
  // stays at -1, so a caller that checks it fails too.
  void split(const std::string& fname, int slot_number, int position) {
    ctx.FNAMES[slot_number] = fname;
    ctx.IUNIT[slot_number] = 23;
    int IERR = 0, NQ = 0, NQC = 0, NQT = 0;
    SPRD1OB1AL(IERR, 23, ctx.FNAMES[slot_number], NQ, NQC, NQT, ctx.ND, ctx);
    ASSERT_EQ(IERR, 0);
    ctx.NTOT = ctx.ND;
    ctx.create_entry_group(NQT);
    SPRD1OB1RP(ierr, 23, nobs, npred, nomit, ctx.FNAMES[slot_number], position, NQ, NQC, NQT,
               iprn, ctx);
  }
  // The start value -1 is neither the 0 of success nor the 1 of a refusal, so a reading pass that
  // was not reached can't look like either.
  int ierr = -1, nobs = 0, npred = 0, nomit = 0, iprn = -1;
};

TEST_F(FlowObsTest, RiverFlowsSplitWithTheirCellsAndScaledStatistics) {
  copy_fixture("tc1_split.orv");
  // Symbol 2 belongs to a type 1 set and symbol 5 to a type 2 set, so the entries split into
  // classes C and P.
  use_sets({{"RIVCAL", 1, 9.0f, {2}}, {"PREDS", 2, 4.0f, {5}}});
  split("tc1_split.orv", slot::RVOB, kRvobPosition);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(npred, 1);
  EXPECT_EQ(nomit, 0);
  EXPECT_EQ(lines_of("OB_tc1_split.orv"), lines_of(data_file("expected/OB_tc1_split.orv")));
  EXPECT_EQ(lines_of("PR_tc1_split.orv"), lines_of(data_file("expected/PR_tc1_split.orv")));
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "   NUMBER OF FLOW-OBSERVATION CELL GROUPS...:      1",
                           "   NUMBER OF CELLS IN CELL GROUPS...........:     18",
                           "   NUMBER OF CELL FLOWS.....................:      3"}));
  EXPECT_EQ(ctx.OBSTYP(1), "RIVER");
  EXPECT_EQ(ctx.OBSFLG(1), 'C');
  EXPECT_EQ(ctx.OBSFLG(3), 'P');
  // STAT holds a standard deviation here, so it grows by the square root of the multiplier: 9
  // gives a factor of 3, and 1.2 is 0.4 x 3.
  EXPECT_NEAR(ctx.STAT(1), 1.2f, 1e-6);
  // Diagonal weights: 1 / (standard deviation squared x EVF), rows mapped to entries.
  EXPECT_EQ(ctx.WMROW, 3);
  EXPECT_EQ(ctx.WMCOL, 3);
  EXPECT_NEAR(ctx.XWTQ(1, 1), 1.0f / (1.2f * 1.2f), 1e-4);
  EXPECT_NEAR(ctx.XWTQ(3, 3), 1.0f / (0.42f * 0.42f), 1e-3);
  // IWTROW maps an entry number to its row in XWTQ; nothing is omitted here, so entry and row
  // agree.
  EXPECT_EQ(ctx.IWTROW(1), 1);
  EXPECT_EQ(ctx.IWTROW(3), 3);
  EXPECT_EQ(ctx.IWTDIAG(2), 1);
}

TEST_F(FlowObsTest, FileWithObservationsOnlyIsUsedUnchanged) {
  copy_fixture("tc1.orv");
  split("tc1.orv", slot::RVOB, kRvobPosition);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 3);
  // With neither a prediction nor an omitted entry there is nothing to split, so the first name
  // stays that of the input and the second is NO_FILE.
  EXPECT_EQ(ctx.FNEW[1][slot::RVOB], "tc1.orv");
  EXPECT_EQ(ctx.FNEW[2][slot::RVOB], "NO_FILE");
  EXPECT_FALSE(std::filesystem::exists("OB_tc1.orv"));
}

TEST_F(FlowObsTest, FullCovarianceMatrixIsScaledPlacedAndWrittenInFullPrecision) {
  // Item 2 holds EVF = 2.0 and IOWTQ = 3; the positive IOWTQ makes the reader expect a format line
  // and a 4 x 4 covariance matrix after the cells, in the order d1 to d4.
  write_file("cov.drob",
             "# drain flows with a full matrix\n"
             "1 2 4\n"
             "1.0 2.0 3\n"
             "4 2\n"
             "d1 1 0.0 -1.0 1.0 0 1\n"
             "d2 1 0.0 -2.0 1.0 0 1\n"
             "d3 1 0.0 -3.0 1.0 0 5\n"
             "d4 1 0.0 -4.0 1.0 0 3\n"
             "1 1 1 1.0\n"
             "1 1 2 0.333\n"
             "(4F10.3) 0\n"
             "     4.000     1.000     0.500     0.250\n"
             "     1.000     9.000     0.000     0.000\n"
             "     0.500     0.000    16.000     0.300\n"
             "     0.250     0.000     0.300    25.000\n");
  use_sets({{"PREDS", 2, 4.0f, {5}}, {"LEFTOUT", 0, 1.0f, {3}}});
  split("cov.drob", slot::DROB, kDrobPosition);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ctx.IWTMAT, 1);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(npred, 1);
  EXPECT_EQ(nomit, 1);
  EXPECT_EQ(ctx.WMROW, 3);
  EXPECT_EQ(ctx.WMCOL, 3);
  // Each covariance is multiplied by EVF and by the square roots of both multipliers: 4 x 2 = 8
  // for d1, 0.5 x 2 x sqrt(4) = 2 between d1 and d3, and 16 x 2 x 4 = 128 for d3. The omitted d4
  // takes no row, which leaves a 3 x 3 block.
  const float expected[3][3] = {{8, 2, 2}, {2, 18, 0}, {2, 0, 128}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(ctx.XWTQ(i, j), expected[i - 1][j - 1], 1e-5);
  // Row 4 lies outside the 3 x 3 block and has a 1 on its diagonal; IWTROW(4) = 0 tells that the
  // entry d4 has no row.
  EXPECT_FLOAT_EQ(ctx.XWTQ(4, 4), 1.0f);
  EXPECT_EQ(ctx.IWTROW(3), 3);
  EXPECT_EQ(ctx.IWTROW(4), 0);
  EXPECT_EQ(ctx.IWTDIAG(1), 0);
  const auto lst = listing();
  EXPECT_EQ(lst[3], "   READING COVARIANCE MATRIX WITH FORMAT (4F10.3)            ");
  EXPECT_EQ(lst[4], "   - COVARIANCES READ OKAY");
  // EVF stays in its own item as 2.00000000, so the matrix is written without it: 4, 1 and 9, not
  // 8, 2 and 18. Applying it here as well would count it twice when the file is read back. The
  // format line is rewritten for two columns of eight decimals.
  EXPECT_EQ(lines_of("OB_cov.drob"),
            (std::vector<std::string>{
                "# drain flows with a full matrix",
                "# KESTRA-VIEW PRODUCED THIS DRAIN FILE FOR OBSERVATIONS",
                "           1           2           2",
                "   1.00000000       2.00000000               1",
                "           2           2",
                " d1           1   0.00000000      -1.00000000       1.00000000               0   "
                "        1",
                " d2           1   0.00000000      -2.00000000       1.00000000               0   "
                "        1",
                "          1.    1.     1.   1.000000    ",
                "          1.    1.     2.  0.3330000    ",
                " '(2E16.8)'          0",
                "  0.40000000E+01  0.10000000E+01",
                "  0.10000000E+01  0.90000000E+01"}));
  // d3 alone forms a 1 x 1 matrix of 16 x 4 = 64; its covariances with d1 and d2 appear in neither
  // file, although XWTQ keeps them.
  EXPECT_EQ(lines_of("PR_cov.drob"),
            (std::vector<std::string>{
                "# drain flows with a full matrix",
                "# KESTRA-VIEW PRODUCED THIS DRAIN FILE FOR PREDICTIONS",
                "           1           2           1",
                "   1.00000000       2.00000000               1",
                "           1           2",
                " d3           1   0.00000000      -3.00000000       1.00000000               0   "
                "        5",
                "          1.    1.     1.   1.000000    ",
                "          1.    1.     2.  0.3330000    ",
                " '(1E16.8)'          0",
                "  0.64000000E+02"}));
}

TEST_F(FlowObsTest, OmittedAndObservedEntriesGiveAnObservationsFileOnly) {
  copy_fixture("tc1.orv");
  use_sets({{"LEFTOUT", 0, 1.0f, {2}}});
  // Entry a has the omitted symbol 2 and b belongs to no set. The group's cell count is -2: the
  // sign asks for factors of 1, so the 0.5 given for the cells is not carried over.
  write_file("two.orv",
             "1 2 2\n1.0 1.0 0\n2 -2\na 1 0.0 1.0 1.0 0 2\nb 1 0.0 1.0 1.0 0 1\n"
             "1 1 1 0.5\n1 2 1 0.5\n");
  split("two.orv", slot::RVOB, kRvobPosition);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ctx.FNEW[1][slot::RVOB], "OB_two.orv");
  EXPECT_EQ(ctx.FNEW[2][slot::RVOB], "NO_FILE");
  EXPECT_EQ(ctx.FNEW[3][slot::RVOB], "OB_two.orv");
  const auto lines = lines_of("OB_two.orv");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "           1           2           1");
  EXPECT_EQ(lines[5], "          1.    1.     1.   1.000000    ");  // NQCL < 0: factor 1
  EXPECT_EQ(ctx.WMROW, 1);
  EXPECT_EQ(ctx.IWTROW(2), 1);
}

TEST_F(FlowObsTest, AllEntriesOmittedLeavesThePackageOut) {
  write_file("all.orv", "1 1 1\n1.0 1.0 0\n1 1\na 1 0.0 1.0 1.0 0 2\n1 1 1 1.0\n");
  use_sets({{"LEFTOUT", 0, 1.0f, {2}}});
  split("all.orv", slot::RVOB, kRvobPosition);
  EXPECT_EQ(ierr, 0);
  // An empty split is no error: ierr is 0 and the three file names say NO_FILE, so the package is
  // left out with a note.
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(ctx.FNEW[c][slot::RVOB], "NO_FILE");
  EXPECT_EQ(listing().back(), "   NOTE: ALL ENTRIES ARE \"OMIT\": FILE WILL NOT BE USED");
}

TEST_F(FlowObsTest, UnsupportedPackagesAreRefused) {
  struct Case {
    int position;
    std::vector<std::string> listing;
  } cases[] = {
      {7, {"", " OBSERVATION TYPE STREAM       NOT PRESENTLY SUPPORTED"}},
      {9, {"", " OBSERVATION TYPE DTOB         NOT PRESENTLY SUPPORTED"}},
      {10, {"", " OBSERVATION TYPE SFOB         NOT PRESENTLY SUPPORTED"}},
      {1, {"", " ERROR ENCOUNTERED WITH OBSERVATION PACKAGES"}},
  };
  for (const Case& c : cases) {
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    int IERR = 0, no = 0, np = 0, nx = 0, ip = 0;
    // No x.stob is written by this test: the refusal rests on the position, before any count or
    // entry matters.
    SPRD1OB1RP(IERR, 23, no, np, nx, Chars<100>("x.stob"), c.position, 0, 0, 0, ip, ctx);
    EXPECT_EQ(IERR, 1);
    EXPECT_EQ(listing(), c.listing);
  }
}

TEST_F(FlowObsTest, BadInputGivesItsMessageAndTheErrorExit) {
  // In the third case a group of 2 flows meets NQT = 1. In the last, two entries need a 2 x 2
  // matrix but one row is given, so row 2 is the one reported.
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"1 1 1\n1.0 1.0 -1\n", "bad.drob: ILLEGAL IOWTQ VALUE."},
      {"1 1 1\n1.0 0.0 0\n", "bad.drob: ILLEGAL EVF VALUE."},
      {"1 1 1\n1.0 1.0 0\n2 1\n", " MORE FLOW OBSERVATIONS IN bad.drob THAN NQT =        1 - STOPPING"},
      {"1 1 1\n1.0 1.0 0\n1 1\na 1 0.0 1.0\n",
       " UNEXPECTED END OF FILE bad.drob WHILE READING ITEM 4 - STOPPING"},
      {"1 1 1\n1.0 1.0 1\n1 1\na 1 0.0 1.0 1.0 0 1\n1 1 1 1.0\n(4I10) 0\n         1\n",
       " FMTIN (4I10) OF bad.drob IS NOT A READABLE FORMAT - STOPPING"},
      {"1 1 2\n1.0 1.0 1\n2 1\na 1 0.0 1.0 1.0 0 1\nb 1 0.0 1.0 1.0 0 1\n1 1 1 1.0\n"
       "(2F10.0) 0\n       1.0       0.0\n",
       " ERROR READING ROW      2 OF THE COVARIANCE MATRIX OF bad.drob - STOPPING"},
  };
  for (const Case& c : cases) {
    write_file("bad.drob", c.text);
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    // Closing unit 23 and resetting the counters keeps what a refused file left behind out of the
    // next case; room for 2 entries covers the largest case.
    fortio::close(23);
    ctx.NENTRY = 0;
    ctx.WMROW = ctx.WMCOL = 0;
    ctx.ND = ctx.NTOT = 2;
    ctx.create_entry_group(2);
    int IERR = 0, no = 0, np = 0, nx = 0, ip = 0;
    // The last case passes NQT = 1 yet gets past its two entries, as the reading pass takes the
    // counts from the file's own item 1.
    SPRD1OB1RP(IERR, 23, no, np, nx, Chars<100>("bad.drob"), kDrobPosition, 1, 1, 1, ip, ctx);
    EXPECT_EQ(IERR, 1) << c.text;
    const auto lst = listing();
    // The index lst.size() - 2 is unsigned and would wrap around for a shorter listing, so this
    // check has to end the test first.
    ASSERT_GE(lst.size(), 2u) << c.text;
    EXPECT_EQ(lst[lst.size() - 2], c.message) << c.text;
    EXPECT_EQ(lst.back(), "STOP EXECUTION (SPRD1OB1RP)") << c.text;
    // A refused file must leave no partial OB_ file behind.
    EXPECT_FALSE(std::filesystem::exists("OB_bad.drob"));
  }
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

class FlowLabelTest : public testing::ScratchTest {};

TEST_F(FlowLabelTest, EveryReadPackageCarriesItsLabel) {
  struct Case {
    int position, slot_number;
    const char* label;
  } cases[] = {{4, slot::DROB, "DRAIN"},
               {5, slot::RVOB, "RIVER"},
               {6, slot::GBOB, "GHB"},
               {8, slot::CHOB, "CONST_HEAD"}};
  use_sets({{"PREDS", 2, 1.0f, {2}}});
  for (const Case& c : cases) {
    write_file("f.txt", "1 1 2\n1.0 1.0 0\n2 1\na 1 0.0 1.0 1.0 0 1\nb 1 0.0 1.0 1.0 0 2\n"
                        "1 1 1 1.0\n");
    fortio::close(23);
    // Starting NENTRY at 0 again makes the first entry of each case number 1, which the check of
    // OBSTYP(1) relies on.
    ctx.NENTRY = 0;
    ctx.WMROW = ctx.WMCOL = 0;
    ctx.ND = ctx.NTOT = 2;
    ctx.create_entry_group(2);
    ctx.FNAMES[c.slot_number] = "f.txt";
    int IERR = 0, no = 0, np = 0, nx = 0, ip = 0;
    SPRD1OB1RP(IERR, 23, no, np, nx, ctx.FNAMES[c.slot_number], c.position, 1, 1, 2, ip, ctx);
    EXPECT_EQ(IERR, 0) << c.label;
    EXPECT_EQ(ctx.OBSTYP(1), c.label);
    EXPECT_EQ(testing::lines_of("OB_f.txt")[0],
              std::string("# KESTRA-VIEW PRODUCED THIS ") + c.label + " FILE FOR OBSERVATIONS");
    EXPECT_EQ(testing::lines_of("PR_f.txt")[0],
              std::string("# KESTRA-VIEW PRODUCED THIS ") + c.label + " FILE FOR PREDICTIONS");
    EXPECT_EQ(ctx.FNEW[1][c.slot_number], "OB_f.txt");
  }
}

// Each written covariance carries the square roots of the multipliers of both
// of its entries, row and column, whichever sets they come from; the weight
// matrix that the statistics use is the inverse of the same scaled block.
TEST_F(FlowObsTest, CovariancesOfEntriesFromSetsWithDifferentMultipliers) {
  write_file("mult.drob",
             "1 2 4\n"
             "1.0 1.0 1\n"
             "4 1\n"
             "a1 1 0.0 -1.0 1.0 0 1\n"
             "a2 1 0.0 -2.0 1.0 0 2\n"
             "p1 1 0.0 -3.0 1.0 0 5\n"
             "p2 1 0.0 -4.0 1.0 0 6\n"
             "1 1 1 1.0\n"
             "(4F10.3) 0\n"
             "     1.000     0.500     0.000     0.000\n"
             "     0.500     1.000     0.000     0.000\n"
             "     0.000     0.000     1.000     0.200\n"
             "     0.000     0.000     0.200     1.000\n");
  use_sets({{"CALA", 1, 4.0f, {1}}, {"CALB", 1, 9.0f, {2}}, {"PREDA", 2, 16.0f, {5}},
            {"PREDB", 2, 25.0f, {6}}});
  split("mult.drob", slot::DROB, kDrobPosition);
  ASSERT_EQ(ierr, 0);
  const auto written = [](const std::string& name) {
    const auto lines = lines_of(name);
    return std::vector<std::string>(lines.end() - 2, lines.end());
  };
  // 0.5 x sqrt(4) x sqrt(9) = 3; 0.2 x sqrt(16) x sqrt(25) = 4.
  EXPECT_EQ(written("OB_mult.drob"), (std::vector<std::string>{"  0.40000000E+01  0.30000000E+01",
                                                                "  0.30000000E+01  0.90000000E+01"}));
  EXPECT_EQ(written("PR_mult.drob"), (std::vector<std::string>{"  0.16000000E+02  0.40000000E+01",
                                                                "  0.40000000E+01  0.25000000E+02"}));
  // The two blocks lie along the diagonal of XWTQ, with zeros between observations and
  // predictions; EVF is 1 here, so the values equal the written ones.
  const float placed[4][4] = {{4, 3, 0, 0}, {3, 9, 0, 0}, {0, 0, 16, 4}, {0, 0, 4, 25}};
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(ctx.XWTQ(i, j), placed[i - 1][j - 1], 1e-5) << i << j;
  int wt_ierr = 0;
  // This step replaces the covariances in XWTQ by their inverse, so the placed values have to be
  // checked before it runs.
  sets::SPRD1SEN1WT(wt_ierr, ctx, 0);
  ASSERT_EQ(wt_ierr, 0);
  // The block 4, 3, 3, 9 has determinant 36 - 9 = 27 and inverse (9, -3, -3, 4) / 27; the block
  // 16, 4, 4, 25 has determinant 400 - 16 = 384.
  const double weights[4][4] = {{9.0 / 27, -3.0 / 27, 0, 0},
                                {-3.0 / 27, 4.0 / 27, 0, 0},
                                {0, 0, 25.0 / 384, -4.0 / 384},
                                {0, 0, -4.0 / 384, 16.0 / 384}};
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(ctx.XWTQ(i, j), weights[i - 1][j - 1], 1e-6) << i << j;
}

// NQC only bounds the cells of all groups, as MODFLOW-2000 takes it: files whose
// groups hold fewer cells are read and their NQC is written back unchanged;
// groups holding more cells than NQC are refused while they are read.
TEST_F(FlowObsTest, CellTotalIsAnUpperBound) {
  // Twelve cells in rows 1 to 12, used by both groups of the first case: 24 cells against NQC =
  // 72.
  std::string twelve_cells;
  for (int r = 1; r <= 12; ++r) twelve_cells += "1 " + std::to_string(r) + " 1 1.0\n";
  struct Case {
    const char* what;
    std::string text;
    std::string result;  // the observations file's item 1, or the last listing line
  } cases[] = {
      {"GBOB as shipped: 72 cells announced, 24 follow",
       "# ghb flows\n 2 72 3  NQGB NQCGB NQTGB\n1.0 1.0 0\n2 12\ng1 1 0.0 -4.4 0.4 1 1\n"
       "g2 1 0.0 -4.1 0.4 1 1\n" + twelve_cells + "1 -12\ng3 1 0.0 -2.2 0.2 1 5\n" + twelve_cells,
       "           1          72           2"},
      {"cells add up to NQC exactly",
       "2 3 2\n1.0 1.0 0\n1 1\nq1 1 0.0 -1.0 0.1 1 1\n1 1 1 1.0\n"
       "1 -2\nq2 1 0.0 -2.0 0.1 1 5\n1 2 1 0.5\n1 3 1 0.5\n",
       "           1           3           1"},
      {"a group without cells", "1 5 2\n1.0 1.0 0\n2 0\nq1 1 0.0 -1.0 0.1 1 1\nq2 1 0.0 -1.0 0.1 1 5\n",
       "           1           5           1"},
      {"more cells than NQC",
       "2 2 2\n1.0 1.0 0\n1 1\nq1 1 0.0 -1.0 0.1 1 1\n1 1 1 1.0\n"
       "1 -2\nq2 1 0.0 -2.0 0.1 1 5\n1 2 1 0.5\n1 3 1 0.5\n",
       " MORE CELLS IN THE GROUPS OF f.gbob THAN NQC =        2 - STOPPING"},
  };
  for (const Case& c : cases) {
    // The cases reuse one name, so an OB_ file from the previous case could otherwise be taken for
    // the result of this one.
    std::filesystem::remove("OB_f.gbob");
    write_file("f.gbob", c.text);
    fortio::close_all_units();
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    // A new context per case starts the counters and entry arrays afresh; the single set makes
    // symbol 5 a prediction, and its multiplier 1 leaves the statistics unchanged.
    auto fresh = std::make_unique<RunContext>();
    RunContext& x = *fresh;
    x.NSETS = 1;
    x.create_set_group();
    x.SETNAM(1) = "PREDS";
    x.ISETTYPE(1) = 2;
    x.VARMULT(1) = 1.0f;
    x.ISYMBOL(1) = 1;
    x.IPLOTSYM(1, 1) = 5;
    x.FNAMES[slot::GBOB] = "f.gbob";
    x.IUNIT[slot::GBOB] = 23;
    int IERR = 0, NQ = 0, NQC = 0, NQT = 0, ierr = -1, nobs = 0, npred = 0, nomit = 0, iprn = 0;
    SPRD1OB1AL(IERR, 23, x.FNAMES[slot::GBOB], NQ, NQC, NQT, x.ND, x);
    ASSERT_EQ(IERR, 0) << c.what;
    x.NTOT = x.ND;
    x.create_entry_group(NQT);
    SPRD1OB1RP(ierr, 23, nobs, npred, nomit, x.FNAMES[slot::GBOB], kGbobPosition, NQ, NQC, NQT,
               iprn, x);
    // The expected text decides the branch: rfind with position 0 tests whether it begins with "
    // MORE", as the refusal message does and the count lines do not.
    const bool refused = c.result.rfind(" MORE", 0) == 0;
    EXPECT_EQ(ierr, refused ? 1 : 0) << c.what;
    if (!refused) {
      EXPECT_EQ(npred, 1) << c.what;
      const auto written = lines_of("OB_f.gbob");
      const auto marker = std::find(written.begin(), written.end(),
                                    "# KESTRA-VIEW PRODUCED THIS GHB FILE FOR OBSERVATIONS");
      ASSERT_TRUE(marker != written.end() && marker + 1 != written.end()) << c.what;
      EXPECT_EQ(*(marker + 1), c.result) << c.what;
    } else {
      const auto lst = listing();
      EXPECT_NE(std::find(lst.begin(), lst.end(), c.result), lst.end()) << c.what;
      EXPECT_EQ(lst.back(), "STOP EXECUTION (SPRD1OB1RP)") << c.what;
    }
  }
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

class SizingFailureTest : public testing::ScratchTest {};

TEST_F(SizingFailureTest, FlowAndAdvectiveTransportSizingPassesReportTheirFailures) {
  // A count above the number of lines left can't be true: after item 1 the garbled flow file has 4
  // lines, far fewer than 999999999. In the .ADV input, NPTH and NTT2 are held to the same limit.
  struct Case {
    bool adv;
    const char* text;  // nullptr: the file does not exist
    std::vector<std::string> listing;
  } cases[] = {
      {false, nullptr, {"ERROR OPENING FILE f.obx."}},
      {false, "# only comments\n",
       {"ERROR READING MODFLOW OBSERVATION FILE f.obx.", "STOP EXECUTION (SPRD1OB1AL)"}},
      {false, "1 1 -4\n",
       {"", " NQT =         -4 IN f.obx MUST NOT BE NEGATIVE - STOPPING",
        "STOP EXECUTION (SPRD1OB1AL)"}},
      // A garbled count is refused before it sizes any array.
      {false, "# flows\n 1 2 999999999\n1.0 1.0 0\n1 -1\nq1 1 0.0 -4.4 0.4 1 1\n1 1 1 1.0\n",
       {"", " NQT = 999999999 IN f.obx IS MORE THAN THE 4 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1OB1AL)"}},
      {false, "2000000000 1 1\n1.0 1.0 0\n",
       {"", " NQ = 2000000000 IN f.obx IS MORE THAN THE 1 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1OB1AL)"}},
      {true, "1 123456789 0 1 1 0.5 1.0\nCONSTANT 0.3\n",
       {"", " NTT2 = 123456789 IN f.obx IS MORE THAN THE 1 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1ADV2AL)"}},
      {true, "77777777 1 0 1 1 0.5 1.0\nCONSTANT 0.3\n",
       {"", " NPTH = 77777777 IN f.obx IS MORE THAN THE 1 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1ADV2AL)"}},
      {true, nullptr, {"ERROR OPENING .ADV FILE f.obx."}},
      {true, "\n# c\n", {"", "", " ERROR PROCESSING .ADV FILE f.obx", "STOP EXECUTION (SPRD1ADV2AL)"}},
  };
  for (const Case& c : cases) {
    fortio::close(25);  // before the file is removed: Windows keeps an open file's name
    std::filesystem::remove("f.obx");
    if (c.text != nullptr) write_file("f.obx", c.text);
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    int IERR = 0, ND = 0, a = 0, b = 0, k = 0;
    if (c.adv) {
      ctx.IUNIT[slot::ADV2] = 25;
      ctx.FNAMES[slot::ADV2] = "f.obx";
      SPRD1ADV2AL(IERR, ND, a, b, k, ctx);
    } else {
      int nqt = 0;
      SPRD1OB1AL(IERR, 25, Chars<100>("f.obx"), a, b, nqt, ND, ctx);
    }
    EXPECT_EQ(IERR, 1) << (c.text ? c.text : "missing");
    // ND must stay 0 after a refusal, since it is the count that the entry arrays are sized from.
    EXPECT_EQ(ND, 0);
    EXPECT_EQ(listing(), c.listing) << (c.text ? c.text : "missing");
  }
}

}  // namespace
}  // namespace kestraview::observations
