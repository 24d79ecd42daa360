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

// Names handed to sh in a list of command lines: single quotes keep blanks,
// dollars, backslashes, double quotes and globs as they are; a single quote
// or a line end cannot be kept and is refused.
TEST(ShellQuoted, KeepsEveryCharacterButAQuoteOrALineEnd) {
  struct Case {
    const char* name;
    const char* expected;  // null: refused
  } cases[] = {
      {"/work/run/PR_tc1_nonlinear/1_TR12_CI-LOWER", "'/work/run/PR_tc1_nonlinear/1_TR12_CI-LOWER'"},
      {"/my runs/$HOME/`date`/a\\b\"c*?", "'/my runs/$HOME/`date`/a\\b\"c*?'"},
      {"/runs/\xc3\xa9t\xc3\xa9", "'/runs/\xc3\xa9t\xc3\xa9'"},
      {"/it's", nullptr},
      {"/two\nlines", nullptr},
      {"/carriage\rreturn", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> got = shell_quoted(c.name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(got.value_or("(refused)"), c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestraview::util
