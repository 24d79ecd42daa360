/*
 * Checks how the observation packages named in the run context are sized, read and reported in the
 * listing. Sizing comes first and yields the totals from which the entry group is created; reading
 * then fills that group and sorts entries into observations, predictions and omitted ones. Both
 * steps return 0 on success, and the tests compare their listing output line by line. The count
 * lines are also tested alone, with made-up numbers.
 */
#include <gtest/gtest.h>

#include "observations/observations.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::pad;

// Adds nothing to the base, which gives each test its own folder, open listing and fresh context,
// so counts cannot carry over between tests.
class PackagesTest : public testing::ScratchTest {};

TEST_F(PackagesTest, HeadsAndRiverFlowsOfTc1AreSizedReadAndCounted) {
  copy_fixture("tc1_split.ohd");
  copy_fixture("tc1_split.orv");
  ctx.IUNIT[slot::HOB] = 22;
  ctx.FNAMES[slot::HOB] = "tc1_split.ohd";
  ctx.IUNIT[slot::RVOB] = 23;
  ctx.FNAMES[slot::RVOB] = "tc1_split.orv";
  // No CALIBRATION set is given, so entries whose symbol is in neither set count as observations;
  // symbol 5 makes predictions and symbol 3 is omitted.
  use_sets({{"PREDS", 2, 4.0f, {5}}, {"LEFTOUT", 0, 1.0f, {3}}});
  ASSERT_EQ(size_observation_packages(ctx), 0);
  // Omitted entries take room too: 29 + 0 + 3 heads plus 2 + 1 + 0 flows make 35.
  EXPECT_EQ(ctx.ND, 35);
  EXPECT_EQ(ctx.NQTSUM, 3);
  EXPECT_EQ(weight_matrix_order(ctx), 3);
  // The group needs its totals before it is created, and must exist before the read that fills it.
  ctx.NTOT = ctx.ND;
  ctx.create_entry_group(weight_matrix_order(ctx));
  ASSERT_EQ(read_observation_packages(ctx), 0);
  EXPECT_EQ(ctx.NOBS, 31);  // head symbol 2 is in no set here
  EXPECT_EQ(ctx.NPRED, 1);  // TR12
  EXPECT_EQ(ctx.NOMIT, 3);
  EXPECT_EQ(ctx.NPRHOB, 0);
  EXPECT_EQ(ctx.NPRFLW, 1);
  EXPECT_EQ(ctx.NENTRY, 35);
  // Heads fill entries 1 to 32, omitted ones included, so 33 is the first river flow.
  EXPECT_EQ(ctx.OBSTYP(33), "RIVER");
  const std::vector<std::string> lst = listing();
  const std::vector<std::string> expected = {
      " HOB",
      "   READ tc1_split.ohd - OK",
      "   tc1_split.ohd NUMBER OF OBSERVATIONS:   29",
      "   tc1_split.ohd NUMBER OF PREDICTIONS:     0",
      "   tc1_split.ohd OMITTED QUANTITIES:        3",
      "   FILE FOR OBSERVATIONS = " + pad("OB_tc1_split.ohd", 100),
      " RVOB",
      "   NUMBER OF FLOW-OBSERVATION CELL GROUPS...:      1",
      "   NUMBER OF CELLS IN CELL GROUPS...........:     18",
      "   NUMBER OF CELL FLOWS.....................:      3",
      "   READ tc1_split.orv - OK",
      "   tc1_split.orv NUMBER OF OBSERVATIONS:    2",
      "   tc1_split.orv NUMBER OF PREDICTIONS:     1",
      "   tc1_split.orv OMITTED QUANTITIES:        0",
      "   FILE FOR OBSERVATIONS = " + pad("OB_tc1_split.orv", 100),
      "   FILE FOR PREDICTIONS  = " + pad("PR_tc1_split.orv", 100),
      "",
      " PROCESSED ALL OBSERVATION PACKAGES OKAY",
      "   TOTAL NUMBER OF OBSERVATIONS:   31",
      "   TOTAL NUMBER OF PREDICTIONS:     1",
      "   TOTAL OMITTED QUANTITIES:        3"};
  // Whole-list equality also pins the line order, the blank line and the padding of file names to
  // 100 characters.
  EXPECT_EQ(lst, expected);
}

// At scale the counts outgrow I4: they take the columns they need.
TEST_F(PackagesTest, CountLinesWidenForLargeCounts) {
  // 1000 just fits four columns; 99000 and 1234567 lengthen their lines instead, keeping the
  // blanks before them.
  write_count_lines(ctx.IOUTP, "TOTAL", 99000, 1000, 1234567);
  EXPECT_EQ(listing(), (std::vector<std::string>{"   TOTAL NUMBER OF OBSERVATIONS: 99000",
                                                 "   TOTAL NUMBER OF PREDICTIONS:  1000",
                                                 "   TOTAL OMITTED QUANTITIES:     1234567"}));
}

// Candidates go to the predictions file with the predictions, but are counted
// as what they are: 7 entries for that file, 3 of them candidates.
TEST_F(PackagesTest, CandidatesAreCountedApartFromThePredictions) {
  write_count_lines(ctx.IOUTP, "TOTAL", 20, 7, 1, 3);
  // An explicit 0 still prints the candidates line, whereas leaving the argument out, as above,
  // prints none.
  write_count_lines(ctx.IOUTP, "x.ohd", 20, 7, 1, 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"   TOTAL NUMBER OF OBSERVATIONS:   20",
                                                 "   TOTAL NUMBER OF PREDICTIONS:     4",
                                                 "   TOTAL NUMBER OF CANDIDATES:      3",
                                                 "   TOTAL OMITTED QUANTITIES:        1",
                                                 "   x.ohd NUMBER OF OBSERVATIONS:   20",
                                                 "   x.ohd NUMBER OF PREDICTIONS:     7",
                                                 "   x.ohd NUMBER OF CANDIDATES:      0",
                                                 "   x.ohd OMITTED QUANTITIES:        1"}));
}

TEST_F(PackagesTest, ConcentrationPackageIsRefused) {
  ctx.IUNIT[slot::COB] = 30;
  ctx.FNAMES[slot::COB] = "m.cob";
  // m.cob is never created here, so the refusal does not depend on the file being there.
  EXPECT_EQ(size_observation_packages(ctx), 1);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "COB  PACKAGE NOT PRESENTLY SUPPORTED - STOPPING (KESTRAVIEW)"}));
}

}  // namespace
}  // namespace kestraview::observations
