/*
 * Checks how UWRTERR counts an error, folds its message into lines of at most 78 characters behind
 * a leading blank and, for a nonzero IFAIL, stops with status 100. The complete text written to
 * unit 31 is compared, so blank lines and frames count too.
 */
#include <gtest/gtest.h>

#include <string>

#include "fortio/fortio.h"
#include "tests/util/unit_capture.h"
#include "util/text.h"

namespace kestraview::util {
namespace {

// Must stay ahead of the two frames, which are built from it in order of definition.
const std::string kStars(78, '*');
const std::string kOpening =
    "\n " + kStars + "\n\n Error condition prevents continued execution:-\n\n";
const std::string kClosing = "\n " + kStars + "\n";

TEST(Uwrterr, FoldsTheMessage) {
  // Sixteen words of ten characters, blank included: seven fill 70, an eighth would pass 78, and
  // the last 20 lose their trailing blank.
  const std::string ten_words = [] {
    std::string s;
    for (int k = 0; k < 16; ++k) s += "ABCDEFGHI ";
    return s;
  }();
  // Without a blank to break at, 200 characters split into 78, 75 and 47.
  struct Case {
    std::string message;
    std::string lines;  // the message lines written
  } cases[] = {
      {std::string(200, 'M'),
       " " + std::string(78, 'M') + "\n " + std::string(75, 'M') + "\n " + std::string(47, 'M') +
           "\n"},
      // Broken behind the last blank that fits; the blank stays at the end.
      {ten_words, " " + ten_words.substr(0, 70) + "\n " + ten_words.substr(70, 70) + "\n " +
                      ten_words.substr(140, 19) + "\n"},
      {std::string(78, 'M'), " " + std::string(78, 'M') + "\n"},
      {std::string(79, 'M'), " " + std::string(78, 'M') + "\n M\n"},
      {"SHORT MESSAGE.   ", " SHORT MESSAGE.\n"},
      {"", " \n"},
  };
  for (const auto& c : cases) {
    testing::CapturedUnit listing(31);
    int NUMERR = 4;
    UWRTERR(0, c.message, NUMERR, 31);
    EXPECT_EQ(NUMERR, 5);
    EXPECT_EQ(listing.text(), c.lines) << c.message;
  }
}

TEST(Uwrterr, FatalReportIsFramedAndStopsWith100) {
  struct Case {
    int IFAIL;
    std::string heading;
  } cases[] = {{1, kOpening}, {2, ""}, {-1, ""}};
  // Only IFAIL 1 writes the opening frame; 2 and -1 get the closing one alone.
  for (const auto& c : cases) {
    testing::CapturedUnit listing(31);
    int NUMERR = 0;
    try {
      UWRTERR(c.IFAIL, "Error calling subroutine UCASETRANS.", NUMERR, 31);
      ADD_FAILURE() << "no stop";
    } catch (const fortio::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 100);
    }
    EXPECT_EQ(NUMERR, 1);
    EXPECT_EQ(listing.text(), c.heading + " Error calling subroutine UCASETRANS.\n" + kClosing);
  }
}

}  // namespace
}  // namespace kestraview::util
