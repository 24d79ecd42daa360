/*
 * Checks that fixed-length text cuts long values, pads short ones with blanks and ignores trailing
 * blanks when compared.
 */
#include "fortio/chars.h"

#include <gtest/gtest.h>

namespace kestraview::fortio {
namespace {

TEST(Chars, AssignmentCutsOrPads) {
  Chars<4> c("ABCDEF");
  EXPECT_EQ(c.view(), "ABCD");
  c = "X";
  EXPECT_EQ(c.view(), "X   ");
  EXPECT_EQ(c.trimmed(), "X");
  EXPECT_TRUE(c == "X  ");
  EXPECT_TRUE(Chars<4>().blank());
}

}  // namespace
}  // namespace kestraview::fortio
