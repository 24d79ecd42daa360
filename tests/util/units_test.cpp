/*
 * Checks the search for a free unit number and the closing of a list of units against real
 * connections. Each CapturedUnit occupies its number until it is closed or destroyed, so the
 * owners held by a test decide which numbers are free.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "fortio/fortio.h"
#include "tests/util/unit_capture.h"
#include "util/units.h"

namespace kestraview::util {
namespace {

using testing::CapturedUnit;

TEST(Igetunit, LowestFreeUnit) {
  EXPECT_EQ(IGETUNIT(1, 95), 1);
  std::vector<std::unique_ptr<CapturedUnit>> open;
  for (int unit : {1, 2, 3, 4}) open.push_back(std::make_unique<CapturedUnit>(unit));
  EXPECT_EQ(IGETUNIT(1, 95), 7) << "5 and 6 are the standard units";
  EXPECT_EQ(IGETUNIT(2, 3), -1);
  EXPECT_EQ(IGETUNIT(3, 1), -1);
  EXPECT_EQ(IGETUNIT(-5, 95), 7) << "numbers below 1 are never free";
  EXPECT_EQ(IGETUNIT(97, 120), 97);
  // 97 is still handed out, but a range that starts at 100 yields nothing, although its upper end
  // is 120.
  EXPECT_EQ(IGETUNIT(100, 120), -1);
  open.erase(open.begin() + 1);  // unit 2 closed again
  EXPECT_EQ(IGETUNIT(1, 95), 2);
}

TEST(Igetunit, NoFreeUnitGivesMinusOne) {
  std::vector<std::unique_ptr<CapturedUnit>> open;
  for (int unit = 1; unit <= 95; ++unit) {
    // Opening only the numbers not yet connected leaves 1 to 95 without a gap and disturbs no
    // existing connection.
    if (!fortio::is_connected(unit)) open.push_back(std::make_unique<CapturedUnit>(unit));
  }
  EXPECT_EQ(IGETUNIT(1, 95), -1);
  EXPECT_EQ(IGETUNIT(1, 96), 96);
}

TEST(Ucloseall, ClosesTheConnectedUnitsOfTheList) {
  CapturedUnit u10(10), u12(12), listing(98);
  std::array<int, 101> IUNIT{};
  IUNIT[1] = 10;
  IUNIT[2] = 0;
  IUNIT[3] = 11;  // not open
  IUNIT[5] = 12;  // beyond n
  UCLOSEALL(IUNIT, 4);
  EXPECT_FALSE(fortio::is_connected(10));
  EXPECT_TRUE(fortio::is_connected(12));
  EXPECT_TRUE(fortio::is_connected(98)) << "the listing file stays open unless a slot carries it";
  IUNIT[4] = 98;
  UCLOSEALL(IUNIT, 100);
  EXPECT_FALSE(fortio::is_connected(98));
  EXPECT_FALSE(fortio::is_connected(12));
}

}  // namespace
}  // namespace kestraview::util
