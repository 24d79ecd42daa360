/*
 * Checks that prefixed_name puts the prefix right after the last slash or backslash, leaving the
 * folder as given, even when no file part follows it.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

namespace kestraview::util {
namespace {

TEST(PrefixedName, PrefixGoesBeforeTheFilePart) {
  struct Case {
    const char* prefix;
    const char* name;
    const char* expected;
  } cases[] = {
      {"OB_", "tc1.ohd", "OB_tc1.ohd"},
      {"OB_", "../data/tc1.ohd", "../data/OB_tc1.ohd"},
      {"PE_", "C:\\model\\tc1.sen", "C:\\model\\PE_tc1.sen"},
      {"PR_", "dir/", "dir/PR_"},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixed_name(c.prefix, c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace kestraview::util
