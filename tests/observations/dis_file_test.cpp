/*
 * Runs SPRD1DIS1AL over discretization files and checks what it leaves in the run context, from
 * fixtures, from a layer flag list spread over several lines, and from inputs that must be
 * refused. The file name travels in ctx.FNAMES[slot::DIS], so the tests set it before the call;
 * results come back as IERR, context fields and listing lines.
 */
#include <gtest/gtest.h>

#include "observations/observations.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

class DisFileTest : public testing::ScratchTest {};

TEST_F(DisFileTest, ReadsTheGridSizesAndConfiningBedFlags) {
  struct Case {
    const char* fixture;
    int nlay, nrow, ncol, nper, itmuni, lenuni;
    std::vector<int> laycbd;
  } cases[] = {
      {"tc1.dis", 2, 18, 18, 5, 1, 2, {1, 0}},
      {"tc3.dis", 1, 17, 16, 1, 4, 1, {0}},
  };
  for (const Case& c : cases) {
    copy_fixture(c.fixture);
    // Filling with 1 first lets a flag read as 0 show that it was stored, and the slot after the
    // last layer, still 1 at the end, show that no more than NLAY flags are written.
    ctx.LAYCBD.fill(1);
    ctx.FNAMES[slot::DIS] = std::string("  ") + c.fixture;
    int IERR = 0;
    SPRD1DIS1AL(IERR, 31, ctx);
    EXPECT_EQ(IERR, 0);
    EXPECT_EQ(ctx.FNAMES[slot::DIS], c.fixture);  // left-adjusted in place
    EXPECT_EQ(ctx.NLAY, c.nlay);
    EXPECT_EQ(ctx.NROW, c.nrow);
    EXPECT_EQ(ctx.NCOL, c.ncol);
    EXPECT_EQ(ctx.NPER, c.nper);
    EXPECT_EQ(ctx.ITMUNI, c.itmuni);
    EXPECT_EQ(ctx.LENUNI, c.lenuni);
    for (std::size_t k = 0; k < c.laycbd.size(); ++k) EXPECT_EQ(ctx.LAYCBD[k], c.laycbd[k]);
    EXPECT_EQ(ctx.LAYCBD[c.laycbd.size()], 1);
    EXPECT_FALSE(fortio::is_connected(31));
  }
}

TEST_F(DisFileTest, LaycbdOnSeveralLinesAndFewerWords) {
  // Item 1 stops after 3 layers, 10 rows and 12 columns, so NPER and LENUNI are expected as 0; the
  // three flags then come from three lines, and the word after the third is ignored.
  write_file("m.dis", "# c\n3 10 12\n1\n0,\n1 extra\n");
  ctx.FNAMES[slot::DIS] = "m.dis";
  int IERR = 0;
  SPRD1DIS1AL(IERR, 31, ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(ctx.NLAY, 3);
  EXPECT_EQ(ctx.NPER, 0);
  EXPECT_EQ(ctx.LENUNI, 0);
  EXPECT_EQ(ctx.LAYCBD[0], 1);
  EXPECT_EQ(ctx.LAYCBD[1], 0);
  EXPECT_EQ(ctx.LAYCBD[2], 1);
}

TEST_F(DisFileTest, FailuresAreReported) {
  // 2 x 5 x 888888888 = 8888888880 cells is too many for 32 bits, while 200 x 2000000000 x
  // 2000000000 = 8 x 10^20 passes 64 bits.
  struct Case {
    const char* text;
    std::vector<std::string> listing;
  } cases[] = {
      {nullptr, {"ERROR OPENING FILE m.dis."}},
      {"201 1 1 1 1 1\n", {"", " NLAY =    201 IN m.dis EXCEEDS THE LIMIT OF 200 LAYERS - STOPPING"}},
      {"2 1 1 1 1 1\n1\n", {"", " ERROR READING LAYCBD FROM m.dis - STOPPING"}},
      // A layer count below 1 would have the lines after it read as other items.
      {"-2 5 5 1 1 1\n0 0\n", {"", " NLAY =          -2 IN m.dis MUST BE AT LEAST 1 - STOPPING"}},
      {"0 5 5 1 1 1\n", {"", " NLAY =           0 IN m.dis MUST BE AT LEAST 1 - STOPPING"}},
      {"2 5 888888888 2\n0 0\n",
       {"", " THE GRID OF m.dis HAS 8888888880 CELLS (NLAY x NROW x NCOL), MORE THAN MODFLOW-2000 CAN HOLD - "
            "STOPPING"}},
      // A product beyond 64 bits is still counted exactly.
      {"200 2000000000 2000000000 1\n",
       {"", " THE GRID OF m.dis HAS 800000000000000000000 CELLS (NLAY x NROW x NCOL), MORE THAN MODFLOW-2000 CAN "
            "HOLD - STOPPING"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("m.dis");
    if (c.text != nullptr) write_file("m.dis", c.text);
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    ctx.FNAMES[slot::DIS] = "m.dis";
    int IERR = 0;
    SPRD1DIS1AL(IERR, 31, ctx);
    EXPECT_EQ(IERR, 1);
    EXPECT_EQ(listing(), c.listing);
  }
}

}  // namespace
}  // namespace kestraview::observations
