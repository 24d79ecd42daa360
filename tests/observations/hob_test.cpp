/*
 * Exercises the head observation passes: SPRD1HOB1AL counts the slots of a file, and SPRD1HOB1RP
 * then reads its locations, classes them by plot symbol and writes the OB_ and PR_ files. The
 * reading pass relies on entry arrays created from the counts, so split runs sizing,
 * create_entry_group and reading in that order. Tests compare the written lines, the new names in
 * FNEW, the statistics and weights in the context, and the listing text. The last test repeats the
 * passes for several thread counts and expects identical results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "observations/observations.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::data_file;
using testing::lines_of;
using testing::pad;

class HobTest : public testing::ScratchTest {
 protected:
  /// Sizing and reading pass of one head file on unit 22.
  void split(const std::string& fname) {
    ctx.FNAMES[slot::HOB] = fname;
    ctx.IUNIT[slot::HOB] = 22;
    int IERR = 0;
    SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], 22, ctx.NH, ctx.MOBS, ctx.MAXM, ctx.NHTOT,
                ctx.MOBSDIM, ctx.NHDIM, ctx.ND, ctx.NLINES, ctx);
    ASSERT_EQ(IERR, 0);
    // ND was raised by the sizing pass and has to reach NTOT before the entry arrays are created.
    // The flow tests pass their NQT where 0 stands in the next call.
    ctx.NTOT = ctx.ND;
    ctx.create_entry_group(0);
    SPRD1HOB1RP(ierr, nobs, npred, nomit, ctx.FNAMES[slot::HOB], 22, nhwt, ctx);
  }
  int ierr = -1, nobs = -1, npred = -1, nomit = 0, nhwt = -1;
};

TEST_F(HobTest, SizingPassCountsSlotsAndLines) {
  copy_fixture("tc1.ohd");
  // NHTOT and ND begin at 5 and 10 to show that the 32 slots are added to them (37 and 42), while
  // the -1 in MOBS and MAXM must be overwritten with the file's 0.
  int IERR = 0, NH = 0, MOBS = -1, MAXM = -1, NHTOT = 5, MOBSDIM = 0, NHDIM = 0, ND = 10,
      NLINES = 0;
  SPRD1HOB1AL(IERR, Chars<100>("tc1.ohd"), 22, NH, MOBS, MAXM, NHTOT, MOBSDIM, NHDIM, ND, NLINES,
              ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(NH, 32);
  EXPECT_EQ(MOBS, 0);
  EXPECT_EQ(MAXM, 0);
  EXPECT_EQ(NHTOT, 37);
  EXPECT_EQ(ND, 42);
  EXPECT_EQ(NHDIM, 32);
  EXPECT_EQ(MOBSDIM, 1);
  // NLINES is one more than the number of lines in the file, and the test pins that.
  EXPECT_EQ(NLINES, static_cast<int>(lines_of(data_file("tc1.ohd")).size()) + 1);
}

TEST_F(HobTest, SizingPassRefusesANegativeCount) {
  write_file("neg.hob", "-3 0 0\n1.0 1.0\n");
  int IERR = 0, NH = 0, MOBS = 0, MAXM = 0, NHTOT = 0, MOBSDIM = 0, NHDIM = 0, ND = 0,
      NLINES = 0;
  SPRD1HOB1AL(IERR, Chars<100>("neg.hob"), 22, NH, MOBS, MAXM, NHTOT, MOBSDIM, NHDIM, ND,
              NLINES, ctx);
  EXPECT_EQ(IERR, 1);
  // The refusal leaves ND as it was, so no entry array could be sized from the bad count.
  EXPECT_EQ(ND, 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "", " NH =         -3 IN neg.hob MUST NOT BE NEGATIVE - STOPPING",
                           "STOP EXECUTION (SPRD1HOB1AL)"}));
}

// A garbled NH (each slot takes a line of its own) is refused before it sizes
// the per-entry arrays.
TEST_F(HobTest, SizingPassRefusesMoreSlotsThanLines) {
  write_file("big.hob", "# heads\n999999999 0 0\n1.0 1.0\nh1 1 1 1 1 0.0 0.0 0.0 1.0 1.0 0 1\n");
  int IERR = 0, NH = 0, MOBS = 0, MAXM = 0, NHTOT = 0, MOBSDIM = 0, NHDIM = 0, ND = 0,
      NLINES = 0;
  SPRD1HOB1AL(IERR, Chars<100>("big.hob"), 22, NH, MOBS, MAXM, NHTOT, MOBSDIM, NHDIM, ND,
              NLINES, ctx);
  EXPECT_EQ(IERR, 1);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{
                "", " NH = 999999999 IN big.hob IS MORE THAN THE 2 LINES THAT FOLLOW IT - STOPPING",
                "STOP EXECUTION (SPRD1HOB1AL)"}));
}

TEST_F(HobTest, SizingPassReportsAFileWithoutData) {
  write_file("empty.hob", "# only a comment\n\n");
  int IERR = 0, NH = 0, MOBS = 0, MAXM = 0, NHTOT = 0, MOBSDIM = 0, NHDIM = 0, ND = 0,
      NLINES = 0;
  SPRD1HOB1AL(IERR, Chars<100>("empty.hob"), 22, NH, MOBS, MAXM, NHTOT, MOBSDIM, NHDIM, ND,
              NLINES, ctx);
  EXPECT_EQ(IERR, 1);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "ERROR READING MODFLOW HEAD OBSERVATION FILE empty.hob.",
                           "STOP EXECUTION (SPRD1HOB1AL)"}));
}

TEST_F(HobTest, SingleTimeHeadsSplitIntoObservationsAndPredictions) {
  copy_fixture("tc3_split.hob");
  // Symbol 2 makes 4 predictions and symbol 3 omits 1 of the 32 heads; the other 27 belong to no
  // set and count as observations of class O.
  use_sets({{"PREDS", 2, 4.0f, {2}}, {"LEFTOUT", 0, 1.0f, {3}}});
  split("tc3_split.hob");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 27);
  EXPECT_EQ(npred, 4);
  EXPECT_EQ(nomit, 1);
  EXPECT_EQ(lines_of("OB_tc3_split.hob"), lines_of(data_file("expected/OB_tc3_split.hob")));
  EXPECT_EQ(lines_of("PR_tc3_split.hob"), lines_of(data_file("expected/PR_tc3_split.hob")));
  EXPECT_EQ(ctx.FNEW[1][slot::HOB], "OB_tc3_split.hob");
  EXPECT_EQ(ctx.FNEW[2][slot::HOB], "PR_tc3_split.hob");
  EXPECT_EQ(ctx.FNEW[3][slot::HOB], "OB_tc3_split.hob");
  // Entries in file order, with their classes and scaled statistics.
  EXPECT_EQ(ctx.NENTRY, 32);
  EXPECT_EQ(ctx.OBSNAM(5), "head-5");
  EXPECT_EQ(ctx.OBSTYP(5), "HEADS");
  EXPECT_EQ(ctx.OBSFLG(1), 'O');
  EXPECT_EQ(ctx.OBSFLG(5), 'P');
  EXPECT_EQ(ctx.OBSFLG(9), 'X');
  // The statistic of entry 5 is scaled by its set's multiplier 4, and HWT(5) below is the inverse,
  // 1 / 4 = 0.25. The omitted entry 9 has weight 0 and is left out of the 27 + 4 = 31 counted
  // weights.
  EXPECT_FLOAT_EQ(ctx.STAT(5), 4.0f);
  EXPECT_FLOAT_EQ(ctx.STAT(1), 1.0f);
  EXPECT_FLOAT_EQ(ctx.WT(5), 1.0f);
  // Every head that is not omitted has its weight.
  EXPECT_EQ(nhwt, 31);
  EXPECT_FLOAT_EQ(ctx.HWT(1), 1.0f);
  EXPECT_FLOAT_EQ(ctx.HWT(5), 0.25f);
  EXPECT_FLOAT_EQ(ctx.HWT(9), 0.0f);
}

TEST_F(HobTest, MultiTimeLocationsKeepEachFilesOwnRecords) {
  copy_fixture("tc1_split.ohd");
  use_sets({{"PREDS", 2, 4.0f, {2, 5}}, {"LEFTOUT", 0, 1.0f, {3}}, {"CAL", 1, 2.0f, {1}}});
  split("tc1_split.ohd");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 23);
  EXPECT_EQ(npred, 6);
  EXPECT_EQ(nomit, 3);
  EXPECT_EQ(lines_of("OB_tc1_split.ohd"), lines_of(data_file("expected/OB_tc1_split.ohd")));
  EXPECT_EQ(lines_of("PR_tc1_split.ohd"), lines_of(data_file("expected/PR_tc1_split.ohd")));
  // The first time record of location 5 goes to the predictions, so 5.1 becomes the reference: it
  // is compared as a head, and 5.12 becomes a change from 5.1. The notes matter because the
  // statistic of 5.12 was given for the old reference and is not recomputed.
  EXPECT_EQ(listing(),
            (std::vector<std::string>{
                "   NOTE: 5.1 OF tc1_split.ohd IS NOW COMPARED AS A HEAD, NOT A HEAD CHANGE",
                "   NOTE: 5.12 OF tc1_split.ohd IS NOW A HEAD CHANGE FROM 5.1, NOT FROM 5.0;",
                "         ITS STATISTIC IS STILL THE ONE GIVEN FOR A CHANGE FROM 5.0",
                "   NOTE: 2.8 OF tc1_split.ohd IS NOW COMPARED AS A HEAD, NOT A HEAD CHANGE",
                "   NOTE: 2.12 OF tc1_split.ohd IS NOW A HEAD CHANGE FROM 2.8, NOT FROM 2.0;",
                "         ITS STATISTIC IS STILL THE ONE GIVEN FOR A CHANGE FROM 2.0"}));
  // Time records of a calibration set: class C, statistics scaled by 2.
  EXPECT_EQ(ctx.OBSFLG(1), 'C');
  EXPECT_EQ(ctx.OBSNAM(2), "1.1");
  // With the multiplier 2, 1.0025 x 2 = 2.005 and 0.0025 x 2 = 0.005; the weights below are the
  // inverses, such as 1 / 0.005 = 200.
  EXPECT_FLOAT_EQ(ctx.STAT(1), 2.005f);  // first record: STATh
  EXPECT_FLOAT_EQ(ctx.STAT(2), 0.005f);  // ITT 2: STATdd
  EXPECT_EQ(ctx.OBSFLG(12), 'X');         // location 4, omitted by its item 3
  EXPECT_EQ(ctx.OBSFLG(15), 'P');         // 5.0
  EXPECT_EQ(nhwt, 29);
  EXPECT_NEAR(ctx.HWT(1), 1.0f / 2.005f, 1e-6);
  EXPECT_NEAR(ctx.HWT(2), 200.0f, 1e-3);
  // As the new head of its file, 5.1 uses the head statistic 2.005 and not the change statistic,
  // while 5.0 takes the prediction multiplier 4: 1.0025 x 4 = 4.01.
  EXPECT_NEAR(ctx.HWT(16), 1.0f / 2.005f, 1e-6);  // 5.1, now the head of its file
  EXPECT_NEAR(ctx.HWT(15), 1.0f / 4.01f, 1e-6);   // 5.0, a lone prediction
  EXPECT_FLOAT_EQ(ctx.HWT(12), 0.0f);
}

TEST_F(HobTest, MultiTimeItt1UsesStathForEveryRecord) {
  // The period -3 announces three time records, and the 1 on the next line is ITT. A record holds
  // the name, period, offset, head, two statistics, the statistic flag and the plot symbol; symbol
  // 7 sends w1.b and w2.a to the predictions.
  write_file("itt1.hob",
             "4 0 0\n1.0 2.0\n"
             "w1 1 2 3 -3 0.0 0.0 0.0 0.0 0.0 0 1\n1\n"
             "w1.a 1 0.0 10.0 0.5 0.1 1 1\n"
             "w1.b 2 0.0 11.0 0.5 0.1 1 7\n"
             "w1.c 3 1.5 12.0 0.25 0.1 1 1\n"
             "w2 1 2 4 -1 0.0 0.0 0.0 0.0 0.0 0 1\n1\n"
             "w2.a 4 0.0 13.0 1.0 0.1 0 7\n");
  use_sets({{"PREDS", 2, 1.0f, {7}}});
  split("itt1.hob");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(npred, 2);
  // Two of the three records of w1 stay, so its period is written as -2, and the location line
  // takes the name and head of the first one kept, w1.a.
  EXPECT_EQ(lines_of("OB_itt1.hob"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS  HOB FILE FOR OBSERVATIONS",
                "           2           0           0", "   1.00000000       2.00000000    ",
                " w1.a            1    2    3   -2   0.000000       0.000000       0.000000  "
                "     10.00000       0.000000         1     1",
                "    1",
                " w1.a            1   0.000000       10.00000      0.5000000      0.1000000  "
                "       1     1",
                " w1.c            3   1.500000       12.00000      0.2500000      0.1000000  "
                "       1     1"}));
  // A location left with one record turns into a single-time line with that record's own period,
  // head and statistic: w1.b has period 2, head 11 and statistic 0.5.
  EXPECT_EQ(lines_of("PR_itt1.hob"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS  HOB FILE FOR PREDICTIONS",
                "           2           0           0", "   1.00000000       2.00000000    ",
                " w1.b            1    2    3    2   0.000000       0.000000       0.000000  "
                "     11.00000      0.5000000         1     7",
                " w2.a            1    2    4    4   0.000000       0.000000       0.000000  "
                "     13.00000       1.000000         0     7"}));
  EXPECT_TRUE(listing().empty());  // ITT 1: every record is a head
  EXPECT_FLOAT_EQ(ctx.STAT(2), 0.5f);
  // Flag 1 means a standard deviation, which is squared and multiplied by EVH = 2: 1 / (0.0625 x
  // 2) = 8. Entry 4 has flag 0, a variance, so its weight is 1 / (1 x 2) = 0.5.
  EXPECT_NEAR(ctx.HWT(3), 1.0f / (0.25f * 0.25f * 2.0f), 1e-4);
  EXPECT_NEAR(ctx.HWT(4), 0.5f, 1e-6);
}

TEST_F(HobTest, FileWithoutPredictionsIsUsedUnchanged) {
  copy_fixture("tc1.ohd");
  split("tc1.ohd");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 32);
  EXPECT_EQ(npred, 0);
  EXPECT_EQ(ctx.FNEW[1][slot::HOB], "tc1.ohd");
  EXPECT_EQ(ctx.FNEW[2][slot::HOB], "NO_FILE");
  EXPECT_EQ(ctx.FNEW[3][slot::HOB], "tc1.ohd");
  EXPECT_FALSE(std::filesystem::exists("OB_tc1.ohd"));
  EXPECT_EQ(nhwt, 32);  // weights whether or not new files are written
  EXPECT_NEAR(ctx.HWT(1), 1.0f / 1.0025f, 1e-6);
  EXPECT_NEAR(ctx.HWT(2), 400.0f, 1e-2);
}

TEST_F(HobTest, OmittedHeadsAreRewrittenOut) {
  copy_fixture("tc3_split.hob");
  use_sets({{"LEFTOUT", 0, 1.0f, {3}}});
  split("tc3_split.hob");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 31);
  EXPECT_EQ(nomit, 1);
  EXPECT_EQ(ctx.FNEW[1][slot::HOB], "OB_tc3_split.hob");
  EXPECT_EQ(ctx.FNEW[2][slot::HOB], "NO_FILE");
  const auto lines = lines_of("OB_tc3_split.hob");
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[1], "          31           0           0");
  EXPECT_FALSE(std::filesystem::exists("PR_tc3_split.hob"));
}

TEST_F(HobTest, BadInputGivesItsMessageAndTheErrorExit) {
  // A negative period counts time records and a negative layer counts layers, so h1 with -2
  // exceeds NH = 1 in one case and MAXM = 1 in another. The listing is compared whole, so a second
  // message after the first would fail.
  struct Case {
    const char* text;
    std::vector<std::string> listing;
  } cases[] = {
      {"# c\n", {"UNEXPECTED END ENCOUNTERED TO MODFLOW HEAD OBSERVATION FILE bad.hob.",
                 "STOP EXECUTION (SPRD1HOB1RP)"}},
      {"1 0 0\n1.0 0.0\n", {"bad.hob - ILLEGAL EVH VALUE", "STOP EXECUTION (SPRD1HOB1RP)"}},
      {"2 0 0\n1.0 1.0\nh1 1 1 1 1 0.0 0.0 0.0 10.0 1.0 0 1\n",
       {"", " UNEXPECTED END OF FILE bad.hob WHILE READING ITEM 3 - STOPPING",
        "STOP EXECUTION (SPRD1HOB1RP)"}},
      {"2 0 0\n1.0 1.0\nh1 1 1 1 -2 0.0 0.0 0.0 0.0 0.0 0 1\n3\n",
       {"", " ITT =      3 OF LOCATION h1 IN bad.hob MUST BE 1 OR 2 - STOPPING",
        "STOP EXECUTION (SPRD1HOB1RP)"}},
      {"1 0 0\n1.0 1.0\nh1 1 1 1 -2 0.0 0.0 0.0 0.0 0.0 0 1\n1\n",
       {"", " LOCATION h1 OF bad.hob HAS MORE TIME RECORDS THAN NH =        1 ALLOWS - STOPPING",
        "STOP EXECUTION (SPRD1HOB1RP)"}},
      {"1 0 1\n1.0 1.0\nh1 -2 1 1 1 0.0 0.0 0.0 10.0 1.0 0 1\n",
       {"", " LOCATION h1 OF bad.hob HAS          2 LAYERS, MORE THAN MAXM =      1 - STOPPING",
        "STOP EXECUTION (SPRD1HOB1RP)"}},
      // The lowest integer: its count of layers has no 32-bit value, and is still said.
      {"1 0 1\n1.0 1.0\nh1 -2147483648 1 1 1 0.0 0.0 0.0 10.0 1.0 0 1\n",
       {"", " LOCATION h1 OF bad.hob HAS 2147483648 LAYERS, MORE THAN MAXM =      1 - STOPPING",
        "STOP EXECUTION (SPRD1HOB1RP)"}},
      {"1 0 0\n1.0 1.0\nh1 1 1 1 1 0.0 0.0 0.0 10.0 abc 0 1\n",
       {"", " UNREADABLE VALUE IN FILE bad.hob IN ITEM 3 - STOPPING",
        "STOP EXECUTION (SPRD1HOB1RP)"}},
  };
  for (const Case& c : cases) {
    write_file("bad.hob", c.text);
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    // The unit and the entry counter are put back so that a case starts afresh even when the
    // refusal before it stopped in the middle of a file; 5 slots are more than the cases need.
    fortio::close(22);
    ctx.NENTRY = 0;
    ctx.ND = 5;
    ctx.NTOT = 5;
    ctx.create_entry_group(0);
    int IERR = 0, no = 0, np = 0, nx = 0, nw = 0;
    SPRD1HOB1RP(IERR, no, np, nx, Chars<100>("bad.hob"), 22, nw, ctx);
    EXPECT_EQ(IERR, 1) << c.text;
    EXPECT_EQ(listing(), c.listing) << c.text;
    EXPECT_FALSE(std::filesystem::exists("OB_bad.hob"));
  }
}

TEST_F(HobTest, IllegalStatisticFinishesThePackageAndFails) {
  // h1 has a statistic of 0, which has no inverse to serve as a weight. Unlike the bad input
  // above, this does not stop the reading at once: PR_st.hob is still written, and ierr is 1 at
  // the end.
  write_file("st.hob",
             "2 0 0\n1.0 1.0\nh1 1 1 1 1 0.0 0.0 0.0 10.0 0.0 0 1\n"
             "h2 1 1 2 1 0.0 0.0 0.0 10.0 1.0 0 7\n");
  use_sets({{"PREDS", 2, 1.0f, {7}}});
  split("st.hob");
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(listing()[0], "st.hob: ILLEGAL STATISTIC VALUE:  0.00000    ");
  EXPECT_TRUE(std::filesystem::exists("PR_st.hob"));
}

TEST_F(HobTest, MultilayerLocationsKeepTheirOwnLayers) {
  // Layer -2 means two layers, and the next line gives pairs of layer and proportion, so that line
  // has to move with its location when the file is split.
  write_file("ml.hob",
             "# multilayer heads\n  # indented comment\n3 0 2\n1.0 1.0\n"
             "m1 -2 3 4 1 0.0 0.1 0.2 50.5 0.5 1 1\n1 0.25 2 0.75\n"
             "m2 -2 5 6 1 0.0 0.1 0.2 60.5 0.5 1 2\n2 0.4 3 0.6\n"
             "s3 1 7 8 2 1.5 0.0 0.0 70.25 4.0 0 1\n");
  use_sets({{"PREDS", 2, 4.0f, {2}}});
  split("ml.hob");
  EXPECT_EQ(ierr, 0);
  // The indented comment is written left-adjusted. MAXM stays 2 in both files, and m1 keeps its
  // pairs while the single-layer s3 has no such line.
  EXPECT_EQ(lines_of("OB_ml.hob"),
            (std::vector<std::string>{
                "# multilayer heads", "# indented comment",
                "# KESTRA-VIEW PRODUCED THIS  HOB FILE FOR OBSERVATIONS",
                "           2           0           2",
                "   1.00000000       1.00000000    ",
                " m1             -2    3    4    1   0.000000      0.1000000      0.2000000  "
                "     50.50000      0.5000000         1     1",
                "           1  0.250000000               2  0.750000000    ",
                " s3              1    7    8    2   1.500000       0.000000       0.000000  "
                "     70.25000       4.000000         0     1"}));
  // The proportions carry nine decimals, which show 0.4 as the single-precision 0.400000006, and
  // the scaled statistic 0.5 x sqrt(4) is written as 1.000000.
  EXPECT_EQ(lines_of("PR_ml.hob"),
            (std::vector<std::string>{
                "# multilayer heads", "# indented comment",
                "# KESTRA-VIEW PRODUCED THIS  HOB FILE FOR PREDICTIONS",
                "           1           0           2",
                "   1.00000000       1.00000000    ",
                " m2             -2    5    6    1   0.000000      0.1000000      0.2000000  "
                "     60.50000       1.000000         1     2",
                "           2  0.400000006               3  0.600000024    "}));
  EXPECT_NEAR(ctx.HWT(2), 1.0f, 1e-6);  // standard deviation 0.5 x sqrt(4)
}

TEST_F(HobTest, NewHeadFileNeverReplacesAnInputFile) {
  copy_fixture("tc3_split.hob");
  write_file("OB_tc3_split.hob", "user data\n");
  // Naming the user's file in another slot marks it as an input of the run, and its name collides
  // with the OB_ file to be written. The refusal must come before that output is opened, or the
  // user data would be lost.
  ctx.FNAMES[slot::HOB + 1] = "OB_tc3_split.hob";
  use_sets({{"PREDS", 2, 4.0f, {2}}});
  split("tc3_split.hob");
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(lines_of("OB_tc3_split.hob"), (std::vector<std::string>{"user data"}));
  EXPECT_FALSE(std::filesystem::exists("PR_tc3_split.hob"));
}

/// A head file of `locations` locations of every kind: single times of each
/// set, several layers, several times whose first goes to the other file
/// (with its notes), item 3 over two records or with commas; `bad` (when
/// positive) is the location whose item 3 holds a word that is no number.
std::string mixed_head_file(int locations, int bad) {
  // slots counts entries, not locations: a location of several times adds 3. The total is known
  // once the loop ends, so the header is joined in front of the body last.
  std::string head, body;
  int slots = 0;
  for (int i = 1; i <= locations; ++i) {
    const std::string n = "h" + std::to_string(i);
    const std::string at = " " + std::to_string(i % 50 + 1) + " " + std::to_string(i % 40 + 1);
    // Symbol 3 wins over 7 when both divisors fit, as at i = 145; the thread test makes 3 omitted
    // and 7 a prediction.
    const int plot = i % 29 == 0 ? 3 : i % 5 == 0 ? 7 : 1;
    const std::string value = std::to_string(100 + i % 97) + "." + std::to_string(i % 10);
    // h17 is the first of these: its record h17.0 has symbol 7 and leaves, so h17.1 becomes the
    // head of the location and causes the note that the thread test looks for. This branch is
    // tried first, so a location chosen as bad must not be a multiple of 17.
    if (i % 17 == 0) {
      body += n + " 1" + at + " -3 0.0 0.0 0.0 0.0 0.0 0 1\n2\n";
      for (int t = 0; t < 3; ++t)
        body += n + "." + std::to_string(t) + " " + std::to_string(t + 1) + " 0.5 " + value + " 0.25 0.05 1 " +
                (t == 0 ? "7" : "1") + "\n";
      slots += 3;
      continue;
    }
    ++slots;
    if (i == bad) {
      body += n + " 1" + at + " 1 0.0 0.0 0.0 " + value + " x0.5 1 " + std::to_string(plot) + "\n";
    } else if (i % 13 == 0) {
      body += n + " -2" + at + " 1 0.0 0.1 0.2 " + value + " 0.5 1 " + std::to_string(plot) + "\n1 0.25 2 0.75\n";
    } else if (i % 19 == 0) {
      body += n + " 1" + at + " 1 0.0\n  0.0 0.0 " + value + " 0.5 1 " + std::to_string(plot) + "\n";
    } else if (i % 23 == 0) {
      body += n + ",1," + std::to_string(i % 50 + 1) + ", 2,1,0.0,0.0,0.0," + value + ",0.5,1," + std::to_string(plot) + "\n";
    } else {
      body += n + " 1" + at + " 1 1.5 0.0 0.0 " + value + " 0.5 0 " + std::to_string(plot) + "  extra words\n";
    }
  }
  return "# mixed heads\n" + std::to_string(slots) + " 3 2\n1.0 1.0\n" + body;
}

// The new files, the listing and the entries are the same for any number of
// threads, and so is the first fault reported and where: the locations are
// many more than one batch or one run of formed records.
TEST(HobThreads, EveryThreadCountGivesTheSameFilesMessagesAndEntries) {
  // 17001 is not a multiple of 17 and so reaches the branch that writes x0.5. With 300 characters
  // cut off the end, the file still has more lines than slots and passes the sizing pass, then
  // makes the reading pass run out of records.
  struct Case {
    const char* name;
    std::string text;
    int ierr;
  } cases[] = {
      {"mixed", mixed_head_file(20000, 0), 0},
      {"bad value", mixed_head_file(20000, 17001), 1},
      {"ends early", mixed_head_file(20000, 0).substr(0, mixed_head_file(20000, 0).size() - 300), 1},
  };
  const std::filesystem::path top = ::kestraview::testing::test_temp_directory() /
                                    ("kv_hob_threads_" + std::to_string(::getpid()));
  const std::filesystem::path old = std::filesystem::current_path();
  // Holds what one run produced, so that it can be compared after the run's context is gone.
  struct Result {
    int ierr = -1, nobs = -1, npred = -1, nomit = 0, nhwt = -1;
    std::vector<std::string> listing, obs_file, pred_file;
    std::vector<std::string> names;
    std::vector<char> classes;
    std::vector<float> stat, wt, hwt;
  };
  for (const Case& c : cases) {
    std::vector<Result> results;
    for (int threads : {1, 3, 8}) {
      const std::filesystem::path dir = top / (std::string(c.name) + "_" + std::to_string(threads));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      // The passes use plain file names, so each run gets its own directory; the current path
      // belongs to the whole process and is put back after the run.
      std::filesystem::current_path(dir);
      // The temporary stream is destroyed at the end of this statement, which closes the file
      // before the passes open it.
      std::ofstream("m.hob") << c.text;
      ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
      RunContext ctx;
      ctx.threads = threads;
      ctx.NSETS = 2;
      ctx.create_set_group();
      ctx.SETNAM(1) = "PREDS";
      ctx.ISETTYPE(1) = 2;
      ctx.VARMULT(1) = 4.0f;
      ctx.ISYMBOL(1) = 1;
      ctx.IPLOTSYM(1, 1) = 7;
      ctx.SETNAM(2) = "LEFTOUT";
      ctx.ISETTYPE(2) = 0;
      ctx.ISYMBOL(2) = 1;
      ctx.IPLOTSYM(2, 1) = 3;
      ctx.FNAMES[slot::HOB] = "m.hob";
      ctx.IUNIT[slot::HOB] = 22;
      int IERR = 0;
      SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], 22, ctx.NH, ctx.MOBS, ctx.MAXM, ctx.NHTOT, ctx.MOBSDIM, ctx.NHDIM,
                  ctx.ND, ctx.NLINES, ctx);
      ASSERT_EQ(IERR, 0) << c.name;
      ctx.NTOT = ctx.ND;
      ctx.create_entry_group(0);
      Result r;
      SPRD1HOB1RP(r.ierr, r.nobs, r.npred, r.nomit, ctx.FNAMES[slot::HOB], 22, r.nhwt, ctx);
      // The units are closed before the files are read back, and so that the next run can open the
      // same unit numbers.
      fortio::close_all_units();
      r.listing = lines_of("KESTRAVIEW.OUT");
      r.obs_file = lines_of("OB_m.hob");
      r.pred_file = lines_of("PR_m.hob");
      for (int i = 1; i <= ctx.NENTRY; ++i) {
        r.names.emplace_back(ctx.OBSNAM(i).trimmed());
        r.classes.push_back(ctx.OBSFLG(i));
        r.stat.push_back(ctx.STAT(i));
        r.wt.push_back(ctx.WT(i));
        r.hwt.push_back(ctx.HWT(i));
      }
      results.push_back(std::move(r));
      std::filesystem::current_path(old);
    }
    const Result& one = results.front();
    EXPECT_EQ(one.ierr, c.ierr) << c.name;
    if (c.ierr == 0) {
      EXPECT_EQ(one.nobs + one.npred + one.nomit, static_cast<int>(one.names.size())) << c.name;
      EXPECT_GT(one.npred, 0);
      EXPECT_GT(one.obs_file.size(), 20000u);
      EXPECT_NE(std::find(one.listing.begin(), one.listing.end(),
                          "   NOTE: h17.1 OF m.hob IS NOW COMPARED AS A HEAD, NOT A HEAD CHANGE"),
                one.listing.end());
    } else {
      EXPECT_FALSE(one.listing.empty()) << c.name;
      // A refused file yields no observation lines, even with thousands of good locations before
      // the fault.
      EXPECT_TRUE(one.obs_file.empty()) << c.name;
    }
    for (std::size_t k = 1; k < results.size(); ++k) {
      const Result& r = results[k];
      EXPECT_EQ(r.ierr, one.ierr) << c.name << " " << k;
      EXPECT_EQ(r.nobs, one.nobs) << c.name << " " << k;
      EXPECT_EQ(r.npred, one.npred) << c.name << " " << k;
      EXPECT_EQ(r.nomit, one.nomit) << c.name << " " << k;
      EXPECT_EQ(r.nhwt, one.nhwt) << c.name << " " << k;
      EXPECT_EQ(r.listing, one.listing) << c.name << " " << k;
      EXPECT_EQ(r.obs_file, one.obs_file) << c.name << " " << k;
      EXPECT_EQ(r.pred_file, one.pred_file) << c.name << " " << k;
      EXPECT_EQ(r.names, one.names) << c.name << " " << k;
      EXPECT_EQ(r.classes, one.classes) << c.name << " " << k;
      // Floats are compared without a tolerance: the thread count must not change the computed
      // values at all.
      EXPECT_EQ(r.stat, one.stat) << c.name << " " << k;
      EXPECT_EQ(r.wt, one.wt) << c.name << " " << k;
      EXPECT_EQ(r.hwt, one.hwt) << c.name << " " << k;
    }
  }
  std::filesystem::remove_all(top);
}

}  // namespace
}  // namespace kestraview::observations
