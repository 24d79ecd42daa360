/*
 * Exercises the edges of the observation readers: message layout, files cut short, the counts
 * written into split files, statistics that change their role, and an input file that is already
 * open. The tests follow one pattern: write or copy an input, set its name and unit in the run
 * context, run the sizing routine, make room for the entries, run the reading routine, then
 * compare the context, the listing and the OB_ and PR_ files. The context and the unit numbers are
 * shared by the passes of a loop, so a loop has to reset them itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "observations/observations.h"
#include "observations/u2drel.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::lines_of;

class AuditTest : public testing::ScratchTest {
 protected:
  // Gives a loop an empty listing for its next case. The close comes first because the same file
  // is opened again on the same unit.
  void reopen_listing() {
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
  }
};

// The array title stands in a field of 24 characters in the reader's messages.
TEST_F(AuditTest, ArrayTitleFillsItsFieldOf24Characters) {
  // The field shows as 16 blanks after the 8 letters of POROSITY. What follows depends on k: a
  // positive k names the layer, 0 adds nothing, and -1 says FOR CROSS SECTION.
  struct Case {
    const char* record;
    int k;
    std::vector<std::string> listing;
  } cases[] = {
      {"        4x       1.0\n", 2,
       {"", " ERROR READING ARRAY CONTROL RECORD FOR POROSITY                 FOR LAYER   2:",
        "         4x       1.0"}},
      {"        4x       1.0\n", 0,
       {"", " ERROR READING ARRAY CONTROL RECORD FOR POROSITY                :",
        "         4x       1.0"}},
      {"INTERNAL 1.0 (FREE) 0\n1 2 3\n4 5 6\n", 1,
       {"", "", "", "           POROSITY                 FOR LAYER   1",
        " READING ON UNIT   41 WITH FORMAT: (FREE)"}},
      {"INTERNAL 1.0 (FREE) 0\n1 2 3\n4 5 6\n", -1,
       {"", "", "", "           POROSITY                 FOR CROSS SECTION",
        " READING ON UNIT   41 WITH FORMAT: (FREE)"}},
  };
  for (const Case& c : cases) {
    reopen_listing();
    write_file("arr.dat", c.record);
    fortio::close(41);
    ASSERT_EQ(fortio::open(41, "arr.dat", fortio::Status::Old), 0);
    std::vector<float> a(6, 0.0f);
    // The status is not compared, since the table mixes readable and unreadable records; the
    // listing is what counts here.
    read_real_array(a, "POROSITY", 2, 3, c.k, 41, kUnitListing, kUnitListing);
    EXPECT_EQ(listing(), c.listing) << c.record << c.k;
  }
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

// One layer and three points give six entries, hence the 6 by 6 matrix at the end. Its upper
// triangle is 0 and its lower one is 4, so a reader that took the lower half would be noticed.
// Only p2 is numbered 2 and becomes a prediction.
constexpr const char* kAdvSplit =
    "# particles\n"
    "2 3 0 1 1 0.5 1.25\n"
    "INTERNAL 1.0 (3F5.2) 0\n"
    " 0.10 0.20 0.30\n"
    " 0.40 0.50 0.60\n"
    "1 1 1 1 0.5 0.5 0.5\n"
    "p1 1 1 2 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 1000.0 1\n"
    "2 1 2 2 0.5 0.5 0.5\n"
    "p2 1 2 2 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 2000.0 2\n"
    "p3 1 2 3 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 3000.0 1\n"
    "1\n(6F6.1) 0\n"
    "   4.0   0.0   0.0   0.0   0.0   0.0\n"
    "   4.0   4.0   0.0   0.0   0.0   0.0\n"
    "   4.0   4.0   4.0   0.0   0.0   0.0\n"
    "   4.0   4.0   4.0   4.0   0.0   0.0\n"
    "   4.0   4.0   4.0   4.0   4.0   0.0\n"
    "   4.0   4.0   4.0   4.0   4.0   4.0\n";

// Every cut of an advective-transport file reads or fails cleanly, and a failure leaves no new file.
TEST_F(AuditTest, TruncatedAdvectiveTransportFileFailsCleanly) {
  ctx.NLAY = 1;
  ctx.NROW = 2;
  ctx.NCOL = 3;
  ctx.LAYCBD[0] = 0;
  use_sets({{"PREDS", 2, 4.0f, {2}}});
  const std::string text = kAdvSplit;
  std::vector<std::size_t> cuts;
  // Steps of 5 characters make cuts within numbers and words as well as at line ends. The loop
  // stops short of the full length, which is added once afterwards and so comes last.
  for (std::size_t cut = 0; cut < text.size(); cut += 5) cuts.push_back(cut);
  cuts.push_back(text.size());
  for (std::size_t cut : cuts) {
    reopen_listing();
    write_file("cut.adv", text.substr(0, cut));
    // Files of an earlier cut must go first, or the check after a failure would find them and
    // blame this cut.
    std::filesystem::remove("OB_cut.adv");
    std::filesystem::remove("PR_cut.adv");
    ctx.FNAMES[slot::ADV2] = "cut.adv";
    ctx.IUNIT[slot::ADV2] = 24;
    // The sizing pass adds to ND, so the counters start from 0 for each cut.
    ctx.NENTRY = 0;
    ctx.ND = 0;
    ctx.WMROW = ctx.WMCOL = 0;
    int IERR = 0;
    bool stopped = false;
    // A reader can give up in two ways, by returning a nonzero IERR or by throwing ProgramStop.
    // Both count as a failure below, and a stop must carry a nonzero status.
    try {
      SPRD1ADV2AL(IERR, ctx.ND, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
      if (IERR == 0) {
        ctx.NTOT = ctx.ND;
        ctx.create_entry_group(ctx.KTDIM * ctx.NTT2);
        int no = 0, np = 0, nx = 0;
        SPRD1ADV2RP(IERR, no, np, nx, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
      }
    } catch (const fortio::ProgramStop& stop) {
      stopped = true;
      EXPECT_NE(stop.status(), 0);
    }
    fortio::close(24);
    // Success is demanded of the complete text only. A cut near the end may still be readable, for
    // example when just the last digits are lost, so shorter texts may go either way.
    if (cut == text.size()) {
      const auto lst = listing();
      std::string all;
      for (const auto& l : lst) all += l + "\n";
      EXPECT_EQ(IERR, 0) << all;
    }
    // Holds for failures in both passes: neither half of the split may be left behind.
    if (IERR != 0 || stopped) {
      EXPECT_FALSE(std::filesystem::exists("OB_cut.adv")) << cut;
      EXPECT_FALSE(std::filesystem::exists("PR_cut.adv")) << cut;
    }
  }
  // The complete text was the last one processed, so this is its predictions file. The final row
  // belongs to p2: the variance 4 times the set's factor 4 gives 16, and the term beside it is 0,
  // from the upper triangle.
  ASSERT_FALSE(lines_of("PR_cut.adv").empty());
  EXPECT_EQ(lines_of("PR_cut.adv").back(), "  0.00000000E+00  0.16000000E+02");
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

// Adds the two passes of an ADV split to the listing helper. It sets no grid of its own, so a test
// must fill in the layers, rows, columns and confining beds before it calls split.
class AdvCountsTest : public AuditTest {
 protected:
  // Sizing has to come before create_entry_group, and that before the reading pass. If sizing
  // fails, the assertion returns from here and ierr stays at -1.
  void split(const std::string& text) {
    write_file("c.adv", text);
    ctx.FNAMES[slot::ADV2] = "c.adv";
    ctx.IUNIT[slot::ADV2] = 24;
    int IERR = 0;
    SPRD1ADV2AL(IERR, ctx.ND, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
    ASSERT_EQ(IERR, 0);
    ctx.NTOT = ctx.ND;
    ctx.create_entry_group(ctx.KTDIM * ctx.NTT2);
    SPRD1ADV2RP(ierr, nobs, npred, nomit, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
  }
  int ierr = -1, nobs = 0, npred = 0, nomit = 0;
};

// Three dimensions: each point is three entries; NTT2 of each file counts its own points,
// and a particle whose points are all predictions is left out of the observations file.
TEST_F(AdvCountsTest, EachFileCountsItsOwnPointsAndParticles) {
  ctx.NLAY = 2;
  ctx.NROW = 1;
  ctx.NCOL = 2;
  ctx.LAYCBD[0] = ctx.LAYCBD[1] = 0;
  use_sets({{"PREDS", 2, 1.0f, {7}}});
  // The shared middle of a point line. The time and the number that decides the set are appended
  // to it: 1 makes an observation, 7 a prediction.
  const std::string point = " 1 1 1 0.1 0.2 0.3 1.0 1 1.0 1 1.0 1 ";
  split("3 5 0 1 1 0.5 1.0\nCONSTANT 0.3\nCONSTANT 0.3\n"
        "2 1 1 1 0.5 0.5 0.5\na" + point + "10.0 1\nb" + point + "20.0 1\n"
        "1 1 1 2 0.5 0.5 0.5\nc" + point + "30.0 1\n"
        "2 1 1 2 0.5 0.5 0.5\nd" + point + "40.0 7\ne" + point + "50.0 7\n0\n");
  EXPECT_EQ(ierr, 0);
  // Points a, b and c give 3 x 3 = 9 entries, and d and e give 2 x 3 = 6.
  EXPECT_EQ(nobs, 9);
  EXPECT_EQ(npred, 6);
  EXPECT_EQ(ctx.NENTRY, 15);
  const auto ob = lines_of("OB_c.adv");
  const auto pr = lines_of("PR_c.adv");
  // Ten lines: the comment, the header, two porosity records, two particles, three points and the
  // closing 0. The predictions file has one particle and one point fewer.
  ASSERT_EQ(ob.size(), 10u);
  ASSERT_EQ(pr.size(), 8u);
  // The input header said 3 particles and 5 points; the two files share them as 2 with 3 and 1
  // with 2.
  EXPECT_EQ(ob[1], "     2     3     0     1     1 0.5 1.0");
  EXPECT_EQ(pr[1], "     1     2     0     1     1 0.5 1.0");
  EXPECT_EQ(ob[4].substr(0, 13), "            2");
  EXPECT_EQ(ob[7].substr(0, 13), "            1");
  EXPECT_EQ(pr[4].substr(0, 13), "            2");
  EXPECT_EQ(pr[5].substr(0, 4), " d  ");
  EXPECT_EQ(pr[6].substr(0, 4), " e  ");
}

// One layer: each point is two entries, and its record still carries three positions
// and three statistics.
TEST_F(AdvCountsTest, OneLayerModelKeepsThreeCoordinatesInTheRecords) {
  ctx.NLAY = 1;
  ctx.NROW = 1;
  ctx.NCOL = 2;
  ctx.LAYCBD[0] = 0;
  use_sets({{"PREDS", 2, 1.0f, {7}}});
  split("1 2 0 1 1 0.5 1.0\nCONSTANT 0.3\n2 1 1 1 0.5 0.5 0.5\n"
        "a 1 1 1 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 1000.0 1\n"
        "b 1 1 2 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 2000.0 7\n0\n");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(npred, 2);
  EXPECT_EQ(ctx.NENTRY, 4);
  // Entries 1 and 2 belong to a, so b starts at entry 3. With three coordinates it would start at
  // 4.
  EXPECT_EQ(ctx.OBSNAM(3), "b");
  EXPECT_EQ(ctx.WMROW, 4);
  EXPECT_EQ(lines_of("PR_c.adv"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS ADV FILE FOR PREDICTIONS",
                "     1     1     0     1     1 0.5 1.0", "CONSTANT   0.3000000    ",
                "            1    1    1    1  0.5000000      0.5000000      0.5000000    ",
                " b               1    1    2  0.1000000      0.2000000      0.3000000       "
                "10.00000        1   20.00000        1   5.000000        1   2000.000        7",
                "           0"}));
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

// With ITT 2 a time record that becomes the first of its file is compared as a head: its
// entry statistic is its STATh, the statistic its file carries and its weight is formed from.
TEST_F(AuditTest, TimeRecordNowAHeadKeepsItsHeadStatistic) {
  copy_fixture("tc1_split.ohd");
  // The third value of a set is its factor on the statistics, 4 for PREDS and 2 for CAL.
  use_sets({{"PREDS", 2, 4.0f, {2, 5}}, {"LEFTOUT", 0, 1.0f, {3}}, {"CAL", 1, 2.0f, {1}}});
  ctx.FNAMES[slot::HOB] = "tc1_split.ohd";
  ctx.IUNIT[slot::HOB] = 22;
  int IERR = 0;
  SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], 22, ctx.NH, ctx.MOBS, ctx.MAXM, ctx.NHTOT,
              ctx.MOBSDIM, ctx.NHDIM, ctx.ND, ctx.NLINES, ctx);
  ASSERT_EQ(IERR, 0);
  ctx.NTOT = ctx.ND;
  // Heads pass 0 here, where the ADV and flow tests pass the number of their entries.
  ctx.create_entry_group(0);
  int nobs = 0, npred = 0, nomit = 0, nhwt = 0;
  SPRD1HOB1RP(IERR, nobs, npred, nomit, ctx.FNAMES[slot::HOB], 22, nhwt, ctx);
  ASSERT_EQ(IERR, 0);
  // Checked first because the numbers below mean something only if entry 7 is this record; the
  // same goes for entry 16.
  ASSERT_EQ(ctx.OBSNAM(7), "2.8");  // third time of location 2.0, the first of its predictions
  EXPECT_EQ(ctx.OBSFLG(7), 'P');
  // Without the factors the two promoted records agree: 4.01 / 4 and 2.005 / 2 are both 1.0025.
  // The head changes give 0.01 / 4 and 0.005 / 2, both 0.0025, so taking the wrong statistic would
  // show clearly. The weight is the inverse of the scaled statistic.
  EXPECT_NEAR(ctx.STAT(7), 4.01f, 1e-5);
  EXPECT_NEAR(ctx.HWT(7), 1.0f / 4.01f, 1e-6);
  EXPECT_NEAR(ctx.STAT(8), 0.01f, 1e-7);  // 2.12 stays a head change: STATdd
  ASSERT_EQ(ctx.OBSNAM(16), "5.1");  // second time of 5.0, the first of its observations
  EXPECT_NEAR(ctx.STAT(16), 2.005f, 1e-5);
  EXPECT_NEAR(ctx.STAT(2), 0.005f, 1e-7);  // 1.1: a head change as read
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

// A group whose observations are all predictions leaves the observations file with its
// cells; the predictions file keeps it whole. Item 1 counts the groups and flows kept.
TEST_F(AuditTest, GroupOfPredictionsOnlyLeavesTheObservationsFile) {
  use_sets({{"PREDS", 2, 1.0f, {7}}});
  // Two groups with 3 cells and 3 flows in total. A group starts with its number of flows and of
  // cells, followed by the flow lines and then the cell lines. Both flows of the second group are
  // numbered 7 and so are predictions.
  write_file("g.drob",
             "2 3 3\n1.0 1.0 0\n"
             "1 1\na 1 0.0 -1.0 1.0 0 1\n1 1 1 1.0\n"
             "2 2\nb 1 0.0 -2.0 1.0 0 7\nc 2 0.0 -3.0 1.0 0 7\n1 2 1 0.5\n1 2 2 0.25\n");
  ctx.FNAMES[slot::DROB] = "g.drob";
  ctx.IUNIT[slot::DROB] = 23;
  int IERR = 0, NQ = 0, NQC = 0, NQT = 0;
  SPRD1OB1AL(IERR, 23, ctx.FNAMES[slot::DROB], NQ, NQC, NQT, ctx.ND, ctx);
  ASSERT_EQ(IERR, 0);
  ctx.NTOT = ctx.ND;
  ctx.create_entry_group(NQT);
  int nobs = 0, npred = 0, nomit = 0, iprn = 0;
  SPRD1OB1RP(IERR, 23, nobs, npred, nomit, ctx.FNAMES[slot::DROB], 4, NQ, NQC, NQT, iprn, ctx);
  EXPECT_EQ(IERR, 0);
  // One group and one flow remain, so the first and third numbers drop to 1, while the 3 between
  // them is carried over. The cell line is written back as real numbers.
  EXPECT_EQ(lines_of("OB_g.drob"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS DRAIN FILE FOR OBSERVATIONS",
                "           1           3           1",
                "   1.00000000       1.00000000               0",
                "           1           1",
                " a           1   0.00000000      -1.00000000       1.00000000               0   "
                "        1",
                "          1.    1.     1.   1.000000    "}));
  // The second group appears with both flows and both cells, and the count of flows is 2.
  EXPECT_EQ(lines_of("PR_g.drob"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS DRAIN FILE FOR PREDICTIONS",
                "           1           3           2",
                "   1.00000000       1.00000000               0",
                "           2           2",
                " b           1   0.00000000      -2.00000000       1.00000000               0   "
                "        7",
                " c           2   0.00000000      -3.00000000       1.00000000               0   "
                "        7",
                "          1.    2.     1.  0.5000000    ", "          1.    2.     2.  0.2500000    "}));
}

}  // namespace
}  // namespace kestraview::observations

namespace kestraview::observations {
namespace {

// A discretization file already open is rewound and read again from its start, then closed.
TEST_F(AuditTest, OpenDiscretizationFileIsRewoundAndClosed) {
  // The three confining bed flags are spread over two lines, so the reader has to go on to the
  // next line until it has one per layer.
  write_file("m.dis", "# grid\n3 4 5 2 4 1 extra\n0 1\n0\n");
  ASSERT_EQ(fortio::open(31, "m.dis", fortio::Status::Old), 0);
  std::string line;
  // These two reads move the unit past the grid line. Without a rewind the reader would take 0 1
  // for the grid.
  ASSERT_EQ(fortio::read_line(31, line), 0);
  ASSERT_EQ(fortio::read_line(31, line), 0);
  ctx.FNAMES[slot::DIS] = "m.dis";
  int IERR = 0;
  SPRD1DIS1AL(IERR, 31, ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(ctx.NLAY, 3);
  EXPECT_EQ(ctx.NROW, 4);
  EXPECT_EQ(ctx.NCOL, 5);
  EXPECT_EQ(ctx.LENUNI, 1);
  EXPECT_EQ(ctx.LAYCBD[0], 0);
  EXPECT_EQ(ctx.LAYCBD[1], 1);
  EXPECT_EQ(ctx.LAYCBD[2], 0);
  EXPECT_FALSE(fortio::is_connected(31));
  // A file that reads well adds nothing to the listing.
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace kestraview::observations
