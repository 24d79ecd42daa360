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

// The names of a case's name file are those the model opens: on Windows in the
// ANSI code page (CP1252 under wine and on western systems), elsewhere as they are.
TEST(FileNames, AreWrittenForTheModelInItsCodePage) {
  const std::string page = model_code_page();
  if (!kWindowsNames) {
    EXPECT_EQ(page, "UTF-8");
  }
  struct Case {
    const char* name;
    bool held;
    const char* as_cp1252;  // what the model reads under CP1252
  } cases[] = {
      {"../data/tc1.ohd", true, "../data/tc1.ohd"},
      {"mod\xC3\xA8le.nam", true, "mod\xE8le.nam"},          // modèle.nam in UTF-8
      {"t\xEAtes.ohd", true, "t\xEAtes.ohd"},                 // têtes.ohd in CP1252 already
      {"\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7.ohd", false, ""},  // Greek: not in CP1252
  };
  for (const Case& c : cases) {
    std::string out;
    const bool held = name_for_model(c.name, out);
    if (page == "UTF-8") {
      EXPECT_TRUE(held) << c.name;
      EXPECT_EQ(out, c.name);
    } else if (page == "CP1252") {
      EXPECT_EQ(held, c.held) << c.name;
      if (c.held) {
        EXPECT_EQ(out, c.as_cp1252) << c.name;
      }
    }
  }
}

// A name in the ANSI code page (a name file saved in it) opens the file of
// that name on Windows, as the model opens it.
TEST(FileNames, ANameInTheCodePageOpensTheSameFile) {
  if (model_code_page() != "CP1252") GTEST_SKIP() << "only where names are read in CP1252";
  const std::string folder = ::testing::TempDir();
  const std::string utf8 = folder + "t\xC3\xAAtes_kv.ohd", cp1252 = folder + "t\xEAtes_kv.ohd";
  FileHandle f = open_file(utf8, FileAccess::Write, FileCreation::Truncate).handle;
  ASSERT_NE(f, kNoFile);
  close_file(f);
  EXPECT_TRUE(path_exists(cp1252));
  EXPECT_EQ(comparable_path(utf8), comparable_path(cp1252));
  EXPECT_TRUE(delete_file(cp1252));
  EXPECT_FALSE(path_exists(utf8));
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
