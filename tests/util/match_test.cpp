#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace kestraview::util {
namespace {

TEST(Match, NameAgainstPattern) {
  struct Case {
    std::string name;
    std::string pattern;
    bool expected;
  } cases[] = {
      {"AB", "AB*", false},  // '*' takes at least one character
      {"ABC", "A?C", true},
      {"A C", "A D", true},  // both end at the blank
      {"abc", "ABC", false},
      {"AB", "A*", true},
      {"ABBC", "A*C", true},
      {"ACBC", "A*C", true},
      {"ABCD", "A*C", false},  // no backtracking after the first C
      {"A*B", "A*B", true},    // identical fields match whatever they hold
      {"AXYB", "A**B", true},  // several '*' act as one
      {"AB", "A?", true},
      {"A", "A?", false},
      {"HEAD_12", "HEAD_*", true},
      {"X", "*", true},
      {"", "*", false},
      {"", "", true},
      {"ABC", "ABD", false},
      {"ABC", "AB", false},
      {"AB", "ABC", false},
      {"AXBXC", "A*X*C", false},  // the second '*' takes the C the pattern still needs
      {"AXBC", "A*C*", false},
      {"ABC  ", "ABC", true},
      {std::string(50, 'Q') + "R", std::string(50, 'Q') + "S", true},  // 50 characters count
      {std::string(49, 'Q') + "R", std::string(49, 'Q') + "S", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MATCH(c.name, c.pattern), c.expected) << c.name << " / " << c.pattern;
  }
}

}  // namespace
}  // namespace kestraview::util
