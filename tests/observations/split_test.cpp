/*
 * Tests the rules for splitting observation files by case: how a plot symbol gets its class, which
 * new files the class counts call for, how their names are formed, and how the comment lines ahead
 * of the data are read. The classes come from the sets held in ctx, and the chosen names go into
 * ctx.FNEW, so both kinds of test work through that shared state. The name and comment helpers are
 * checked on their own, through return values and arguments.
 */
#include <gtest/gtest.h>

#include "observations/split.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

class SplitTest : public testing::ScratchTest {};

TEST_F(SplitTest, TheLastSetThatListsASymbolDecidesItsClass) {
  // The second field is the set type. Symbol 2 is listed in CAL, PRED and NEW, so the last one
  // wins and gives 'N'; symbol 3 goes from PRED to OUT and gives 'X'. Symbol 1 is in a type 1 set
  // and takes the calibration class passed in, while symbol 5 is in no set and gives 'O' whatever
  // is passed.
  use_sets({{"CAL", 1, 1.0f, {1, 2}},
            {"PRED", 2, 1.0f, {2, 3, 7}},
            {"OUT", 0, 1.0f, {3, 4}},
            {"NEW", sets::kCandidateSetType, 1.0f, {6, 2}}});
  struct Case {
    int iplot;
    char calibration_class;
    char expected;
  } cases[] = {{1, 'C', 'C'}, {1, 'O', 'O'}, {7, 'C', 'P'}, {3, 'C', 'X'}, {4, 'C', 'X'},
               {5, 'C', 'O'}, {5, 'O', 'O'}, {6, 'C', 'N'}, {2, 'C', 'N'}};
  for (const Case& c : cases) {
    int ierr = 0;
    EXPECT_EQ(classify(ctx, c.iplot, c.calibration_class, ierr), c.expected) << c.iplot;
    EXPECT_EQ(ierr, 0);
  }
  EXPECT_FLOAT_EQ(variance_multiplier(ctx, 7), 1.0f);
}

TEST_F(SplitTest, AnUnknownSetTypeIsAnError) {
  use_sets({{"ODD", 5, 1.0f, {1}}});
  int ierr = 0;
  // The returned class is not looked at, because an unknown type is reported through ierr and the
  // listing.
  classify(ctx, 1, 'C', ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(listing(), (std::vector<std::string>{"", " ERROR ENCOUNTERED WITH SET TYPE"}));
}

TEST_F(SplitTest, TheCountsDecideWhichNewFilesExist) {
  // A file is split only when its entries are mixed. Counts 2, 1, 0 give OB_ and PR_ files, and 2,
  // 0, 1 still needs an OB_ file to leave the omitted entry out, but 2, 0, 0 can use the user's
  // d/m.x unchanged. Calibration (f3) shares the observations name in each row.
  struct Case {
    int nobs, npred, nomit;
    const char *f1, *f2, *f3;
    bool obs_file, pred_file;
  } cases[] = {
      {2, 1, 0, "d/OB_m.x", "d/PR_m.x", "d/OB_m.x", true, true},
      {2, 0, 1, "d/OB_m.x", "NO_FILE", "d/OB_m.x", true, false},
      {0, 1, 1, "NO_FILE", "d/PR_m.x", "NO_FILE", false, true},
      {2, 0, 0, "d/m.x", "NO_FILE", "d/m.x", false, false},
      {0, 3, 0, "NO_FILE", "d/m.x", "NO_FILE", false, false},
      {0, 0, 4, "NO_FILE", "NO_FILE", "NO_FILE", false, false},
      {0, 0, 0, "", "", "", false, false},
  };
  for (const Case& c : cases) {
    // Clearing first lets the all-zero row show that names are left untouched, instead of finding
    // those of the row before.
    for (int k = 1; k <= 3; ++k) ctx.FNEW[k][slot::DROB].clear();
    const NewFiles files = set_new_file_names(ctx, slot::DROB, "d/m.x", c.nobs, c.npred, c.nomit);
    EXPECT_EQ(ctx.FNEW[1][slot::DROB], c.f1) << c.nobs << c.npred << c.nomit;
    EXPECT_EQ(ctx.FNEW[2][slot::DROB], c.f2) << c.nobs << c.npred << c.nomit;
    EXPECT_EQ(ctx.FNEW[3][slot::DROB], c.f3) << c.nobs << c.npred << c.nomit;
    EXPECT_EQ(files.observations, c.obs_file);
    EXPECT_EQ(files.predictions, c.pred_file);
  }
  // Just the row 0, 0, 4 writes this note; the row with no entries at all stays silent.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "   NOTE: ALL ENTRIES ARE \"OMIT\": FILE WILL NOT BE USED"}));
}

TEST_F(SplitTest, LeadingCommentsAreKeptLeftAdjustedByLineNumber) {
  // The blank line takes a slot of its own, which keeps slot positions equal to line positions. A
  // "#" further along a line does not make it a comment, so the fourth line ends the block and is
  // handed back in first, already consumed from the unit.
  write_file("c.txt", "# one\n\n   # three   \nNOT # A COMMENT 1 2\n");
  ASSERT_EQ(fortio::open(40, "c.txt", fortio::Status::Old), 0);
  LeadingComments comments;
  std::string first;
  EXPECT_EQ(read_leading_comments(40, 300, comments, first), LeadStatus::Ok);
  EXPECT_EQ(comments.NCOMM, 3);
  EXPECT_EQ(comments.slots, (std::vector<std::string>{"# one", "", "# three"}));
  EXPECT_EQ(first, "NOT # A COMMENT 1 2");
}

TEST_F(SplitTest, MoreThanTwentyLeadingLinesStop) {
  std::string text;
  for (int i = 0; i < 21; ++i) text += "# c\n";
  write_file("many.hob", text + "1 0 0\n1.0 1.0\n");
  ASSERT_EQ(fortio::open(40, "many.hob", fortio::Status::Old), 0);
  LeadingComments comments;
  std::string first;
  EXPECT_EQ(read_leading_comments(40, 300, comments, first), LeadStatus::TooMany);
  // The reader returns just a status, and the message is a separate call that the caller must
  // make.
  write_too_many_leading_lines(kUnitListing, "many.hob");
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "", " MORE THAN 20 LINES BEFORE THE FIRST DATA LINE OF many.hob - STOPPING"}));
  // The limit is inclusive: 20 lines pass and 21 do not.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "# c\n";
  write_file("ok.hob", twenty + "1 0 0\n");
  ASSERT_EQ(fortio::open(41, "ok.hob", fortio::Status::Old), 0);
  EXPECT_EQ(read_leading_comments(41, 300, comments, first), LeadStatus::Ok);
  EXPECT_EQ(comments.NCOMM, 20);
}

TEST_F(SplitTest, NewNamesPutThePrefixBeforeTheFilePart) {
  // Only the first three characters of the four-character prefix are used, so the X does not
  // appear in the name.
  EXPECT_EQ(new_file_name(Chars<4>("OB_X"), "../data/tc1.ohd"), "../data/OB_tc1.ohd");
  EXPECT_EQ(new_file_name(Chars<4>("PR_"), "tc1.ohd"), "PR_tc1.ohd");
  // Outer blanks are removed, and a backslash ends the folder part just as a slash does.
  EXPECT_EQ(new_file_name(Chars<4>("PR_"), "  dir\\tc1.ohd  "), "dir\\PR_tc1.ohd");
}

}  // namespace
}  // namespace kestraview::observations
