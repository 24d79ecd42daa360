// Formatted READ and WRITE through the unit table: the external-file rows of
// input_edit.tsv read from real files, and records written to a unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "tests/fortio/format_tables.h"
#include "tests/fortio/scratch_dir.h"

namespace kestraview::fortio {
namespace {

namespace fs = std::filesystem;
using tables::bar_text;
using tables::Row;

using FormatUnitsTest = ScratchDirTest;

using tables::Items;

// Finds "label=value" among fields divided by sep. The key is compared only at the start of a
// field and includes the equals sign, so "a(1)" cannot match "a(10)=". From "a(1)=5; a(2)=7" with
// "; " the label "a(2)" gives "7"; an absent label gives an empty string.
std::string cell_value(const std::string& cell, const std::string& label, const std::string& sep) {
  const std::string key = label + "=";
  std::size_t at = 0;
  while (at < cell.size()) {
    std::size_t end = cell.find(sep, at);
    if (end == std::string::npos) end = cell.size();
    if (cell.compare(at, key.size(), key) == 0) return cell.substr(at + key.size(), end - at - key.size());
    at = end + sep.size();
  }
  return "";
}

// Each row gets its own in.txt and its own open and close of unit 21. The test checks the status,
// then every item, and finally where the READ left the file.
TEST_F(FormatUnitsTest, ExternalFileRowsOfTheInputTable) {
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    const std::string& group = row.at("group");
    if (group != "rows" && group != "A" && group != "layout") continue;
    const std::string& id = row.at("id");
    put("in.txt", bar_text(row.at("input")) + "\n");
    ASSERT_EQ(open(21, path("in.txt"), Status::Old), kIoOk);
    Items items(row.at("items"));
    const int ios = read_formatted(21, row.at("format"), items.targets);
    const std::string& expected = row.at("iostat");
    // The sign carries the meaning: zero is success, negative is end of file, and positive is an
    // error.
    EXPECT_EQ(ios == 0 ? "0" : ios < 0 ? "end" : "error", expected) << id;
    for (std::size_t i = 0; i < items.targets.size(); ++i) {
      const std::string label = items.label(i);
      if (!items.reals.empty()) {
        const float want = tables::float_bits(cell_value(row.at("bits"), label, " "));
        // Bit patterns are compared so that the sign of zero counts and no tolerance hides a wrong
        // last digit.
        EXPECT_EQ(tables::bits_of(items.reals[i]), tables::bits_of(want)) << id << " " << label;
      } else if (!items.integers.empty()) {
        EXPECT_EQ(items.integers[i], std::stol(cell_value(row.at("values"), label, "; "))) << id;
      } else {
        EXPECT_EQ(items.text, bar_text(cell_value(row.at("values"), label, "; "))) << id;
      }
    }
    // Reading one more line shows how many records the READ consumed. Trailing blanks are removed
    // before the comparison, and "-" marks rows that state nothing about it.
    const std::string& next = row.at("next_record");
    if (next != "-") {
      std::string line;
      const int next_ios = read_line(21, line);
      if (next == "<end of file>") {
        EXPECT_LT(next_ios, 0) << id;
      } else {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        EXPECT_EQ(line, bar_text(next)) << id;
      }
    }
    close(21);
  }
}

TEST_F(FormatUnitsTest, RecordsWrittenToAUnit) {
  // The leading slash produces the empty first record. I4 fills columns 10 to 13, the literal then
  // covers 14 to 24, and T24 steps back one column, so the second I4 overwrites the literal's
  // final blank and ends in column 27.
  constexpr std::string_view kHeader = "(/,1X,'NOBS: ',T10,I4,'  RUNTYPE: ',T24,I4,/,1X,'STOPPING')";
  constexpr std::string_view kRow = "(1X,A12,1X,I6,3(1X,G14.7))";
  ASSERT_EQ(open(22, path("out.txt"), Status::Replace), kIoOk);
  EXPECT_EQ(fwrite(22, kHeader, 0, 3), kIoOk);
  const std::vector<float> sens = {1.5f, -0.25f, 1.0e-12f, 3.0f};
  // The group takes three reals per pass. The fourth makes the format revert to 3(1X,G14.7) on a
  // new record, which is why the line with 3.0 has no name or count in front.
  EXPECT_EQ(fwrite(22, kRow, "HEAD_1", 2, sens), kIoOk);
  EXPECT_EQ(lwrite(22, "NUMBER: ", 5, 1.5f), kIoOk);
  close(22);
  EXPECT_EQ(get("out.txt"),
            "\n"
            " NOBS:      0  RUNTYPE:   3\n"
            " STOPPING\n"
            "       HEAD_1      2   1.500000     -0.2500000      0.1000000E-11\n"
            "   3.000000    \n"
            " NUMBER:            5   1.50000000    \n");
}

// Unit 23 is never opened here. Both kinds of output and the input must report this as a positive
// status, not as a negative one, which would mean end of file.
TEST_F(FormatUnitsTest, WritingToAClosedUnitIsAnError) {
  EXPECT_GT(fwrite(23, "(I5)", 1), 0);
  EXPECT_GT(lwrite(23, 1), 0);
  float x = 0;
  EXPECT_GT(fread(23, "(F5.0)", x), 0);
}

TEST_F(FormatUnitsTest, EndOfFileAndAReadThatConsumesWholeRecords) {
  put("in.txt", "    1    2    3\n    4\n");
  ASSERT_EQ(open(24, path("in.txt"), Status::Old), kIoOk);
  std::int32_t a = 0, b = 0;
  EXPECT_EQ(fread(24, "(I5)", a), kIoOk);  // the rest of the record is passed over
  // Reading starts at the second record, which is only five columns long. The second field lies
  // wholly past its end, yet the status is still success and b ends as 0.
  EXPECT_EQ(fread(24, "(2I5)", a, b), kIoOk);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 0);
  // Both records are used up, so the third READ meets the end of the file and returns a negative
  // status.
  EXPECT_LT(fread(24, "(I5)", a), 0);
}

}  // namespace
}  // namespace kestraview::fortio
