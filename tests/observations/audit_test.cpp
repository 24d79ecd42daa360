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
  void reopen_listing() {
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Replace), 0);
  }
};

// The array title stands in a field of 24 characters in the reader's messages.
TEST_F(AuditTest, ArrayTitleFillsItsFieldOf24Characters) {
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
    read_real_array(a, "POROSITY", 2, 3, c.k, 41, kUnitListing, kUnitListing);
    EXPECT_EQ(listing(), c.listing) << c.record << c.k;
  }
}

}  // namespace
}  // namespace kestraview::observations
