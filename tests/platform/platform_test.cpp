/*
 * Checks three kinds of name handling that differ between systems: joining words into a Windows
 * command line, putting a prefix before the file part of a path, and comparing two spellings of a
 * path. kWindowsNames carries the build's platform into the expected values, so one source covers
 * both; the command line cases do not depend on it.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/paths.h"

namespace kestraview::platform {
namespace {

// KV_WINDOWS_NAMES: 1 when the build is for Windows, whose names know drives and ignore case.
constexpr bool kWindowsNames = KV_WINDOWS_NAMES != 0;

TEST(WindowsCommandLine, EachWordComesBackAsTheProgramSplitsIt) {
  struct Case {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {
      {{"mf2k", "tc1.nam"}, "mf2k tc1.nam"},
      {{"C:\\Program Files\\mf2k\\mf2k.exe", "OB_tc1.nam"}, "\"C:\\Program Files\\mf2k\\mf2k.exe\" OB_tc1.nam"},
      {{"mf2k", "my model.nam"}, "mf2k \"my model.nam\""},
      {{"mf2k", ""}, "mf2k \"\""},
      {{"mf2k", "a\"b"}, "mf2k \"a\\\"b\""},
      // Backslashes are doubled only before a quote, the closing one included.
      {{"mf2k", "C:\\dir\\"}, "mf2k C:\\dir\\"},
      {{"mf2k", "C:\\my dir\\"}, "mf2k \"C:\\my dir\\\\\""},
      {{"mf2k", "a\\\\\"b c"}, "mf2k \"a\\\\\\\\\\\"b c\""},
      {{"mf2k", "tab\there"}, "mf2k \"tab\there\""},
  };
  // A word with two backslashes before a quote gets five there: the two doubled to four, and one
  // to escape the quote.
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.words), c.line) << c.line;
}

TEST(FileNames, PrefixGoesBeforeTheFilePartWhateverTheSeparator) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"tc1.ohd", "OB_tc1.ohd"},
      {"..\\data\\tc1.ohd", "..\\data\\OB_tc1.ohd"},
      {"C:/model/tc1.ohd", "C:/model/OB_tc1.ohd"},
      {"D:\\model/sub\\tc1.ohd", "D:\\model/sub\\OB_tc1.ohd"},
      {"C:tc1.ohd", kWindowsNames ? "C:OB_tc1.ohd" : "OB_C:tc1.ohd"},
      {"1:tc1.ohd", "OB_1:tc1.ohd"},
  };
  // A single letter before the colon is a drive on Windows, so the prefix goes after it; 1: is no
  // drive on either system.
  for (const auto& c : cases) EXPECT_EQ(util::prefixed_name("OB_", c.name), c.expected) << c.name;
}

TEST(FileNames, ComparablePathsAgreeForTwoNamesOfOneFile) {
  EXPECT_EQ(comparable_path("model.nam"), comparable_path("./sub/../model.nam"));
  EXPECT_NE(comparable_path("model.nam"), comparable_path("sub/model.nam"));
  EXPECT_EQ(comparable_path("Sub/Model.NAM") == comparable_path("sub/model.nam"), kWindowsNames);
  EXPECT_EQ(comparable_path("sub\\model.nam") == comparable_path("sub/model.nam"), kWindowsNames);
}

}  // namespace
}  // namespace kestraview::platform
