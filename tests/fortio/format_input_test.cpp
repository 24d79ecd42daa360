// Formatted input against the gfortran reference table input_edit.tsv, on
// internal files and on external files (records of a file, where a comma ends
// a numeric field), plus a few broken inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fortio/format.h"
#include "fortio/fortio.h"
#include "tests/fortio/format_tables.h"

namespace kestraview::fortio {
namespace {

using tables::bar_text;
using tables::Row;

using tables::Items;

/// Cells "a(1)=1.5; a(2)=2.5" or "a(1)=3FC00000 a(2)=40200000" as name -> text.
std::map<std::string, std::string> pairs(const std::string& cell, const std::string& sep) {
  // Cuts the cell at each separator and each piece at its first '=', so "a(1)=1.5; a(2)=2.5" with
  // "; " gives a(1) -> 1.5 and a(2) -> 2.5. Pieces without '=' are skipped, an empty cell gives an
  // empty map, and a name that comes twice keeps its last value.
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < cell.size()) {
    std::size_t end = cell.find(sep, start);
    if (end == std::string::npos) end = cell.size();
    const std::string pair = cell.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = end + sep.size();
  }
  return out;
}

// Compares the items a READ filled with the row's reference: reals with the "bits" column,
// integers and text with "values". The text in `how` names the path taken, so that a failure shows
// which of the callers found it.
void check_values(const Row& row, const Items& items, const std::string& how) {
  const std::string& id = row.at("id");
  const auto values = pairs(row.at("values"), "; ");
  const auto bits = pairs(row.at("bits"), " ");
  for (std::size_t i = 0; i < items.count; ++i) {
    // The label is the key into both maps; at() throws when the table has no cell for it, so an
    // item cannot go unchecked.
    const std::string label = items.label(i);
    if (!items.reals.empty()) {
      const float expected = tables::float_bits(bits.at(label));
      // Many bit patterns are NaN, so here it is enough that both sides are one.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(items.reals[i])) << id << " " << how << " " << label;
      } else {
        // Bits are compared rather than values, so that -0 differs from 0 and an error in the last
        // binary digit shows.
        EXPECT_EQ(tables::bits_of(items.reals[i]), tables::bits_of(expected))
            << id << " " << how << " " << label << " read " << items.reals[i] << " expected "
            << expected;
      }
    } else if (!items.integers.empty()) {
      EXPECT_EQ(items.integers[i], std::stol(values.at(label))) << id << " " << how << " " << label;
    } else {
      EXPECT_EQ(items.text, bar_text(values.at(label))) << id << " " << how;
    }
  }
}

// Brings the reference status down to three classes: "0" is 0, "end" is -1, and any other text is
// an error, 1. The status from the reader goes through status_class before the two are compared.
int expected_status(const Row& row) {
  const std::string& s = row.at("iostat");
  return s == "0" ? 0 : s == "end" ? -1 : 1;
}
// Keeps the sign alone, so the tables are not tied to particular error numbers.
int status_class(int ios) { return ios == 0 ? 0 : ios < 0 ? -1 : 1; }

/// Records of a file held in memory, ended by line feeds; a CR before the
/// line feed is dropped as the unit's read_line drops it.
class FileRecords : public RecordReader {
 public:
  // The last record needs no line feed: "ab\ncd" and "ab\ncd\n" both give two records. An empty
  // line gives an empty record, an empty text gives none.
  explicit FileRecords(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string record = text.substr(start, end - start);
      if (!record.empty() && record.back() == '\r') record.pop_back();
      records_.push_back(record);
      start = end + 1;
    }
  }
  // The view handed out points into records_, which does not change after construction, so it
  // stays valid as long as this object lives. At the end the caller's view is left as it was.
  int next(std::string_view& record) override {
    if (next_ == records_.size()) return kIoEnd;
    record = records_[next_++];
    return kIoOk;
  }
  // Tells the reader that these are records of a file, where a comma ends a numeric field.
  bool external() const override { return true; }
  /// What READ(u,'(A)') reads next, trailing blanks removed.
  std::string following() {
    // Looks at the next record without moving on. The text for the end is the one the table uses
    // in its next_record column.
    if (next_ == records_.size()) return "<end of file>";
    std::string r = records_[next_];
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }

 private:
  std::vector<std::string> records_;
  std::size_t next_ = 0;
};

// Splits the table in two: rows of these groups are read as records of a file, the others as
// internal files. The tests below use it in both senses, so that no row is left out.
bool is_external(const Row& row) {
  const std::string& g = row.at("group");
  return g == "rows" || g == "A" || g == "layout";
}

TEST(FormatInput, EveryInternalFileRow) {
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    if (is_external(row)) continue;
    // Made anew for each row, so a value left from an earlier row cannot pass for one that was
    // read.
    Items items(row.at("items"));
    const int ios = read_formatted_internal(bar_text(row.at("input")), row.at("format"), items.targets);
    EXPECT_EQ(status_class(ios), expected_status(row)) << row.at("id") << " " << row.at("input");
    check_values(row, items, "internal");
  }
}

// read_formatted_internal reads a lone (Iw) or (Fw.d) field directly; the
// general READ, which walks the format item by item, must agree with it.
TEST(FormatInput, EveryInternalFileRowThroughTheGeneralPath) {
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    if (is_external(row)) continue;
    Items items(row.at("items"));
    const std::string input = bar_text(row.at("input"));
    InternalRecords records(input);
    const int ios = read_with_format(records, parse_format(row.at("format")), items.targets);
    EXPECT_EQ(status_class(ios), expected_status(row)) << row.at("id") << " " << row.at("input");
    check_values(row, items, "internal, general path");
  }
}

/// One field read directly and through the general path: the status and the
/// value's bits must agree.
template <class T>
void expect_same_on_both_paths(const std::string& input, const std::string& format) {
  // Both start from the same odd value, so a path that stores something on a failed read differs
  // from one that leaves the variable alone.
  T direct = T(-999);
  T general = T(-999);
  const Target direct_target(direct);
  const Target general_target(general);
  const int direct_ios = read_formatted_internal(input, format, {&direct_target, 1});
  InternalRecords records(input);
  const int general_ios = read_with_format(records, parse_format(format), {&general_target, 1});
  // The two statuses must be equal in full here, not just in class as in the table tests.
  EXPECT_EQ(direct_ios, general_ios) << format << " |" << input << "|";
  // The cast to double lets this line compile for integers too, for which it is false.
  if (std::isnan(static_cast<double>(general))) {
    EXPECT_TRUE(std::isnan(static_cast<double>(direct))) << format << " |" << input << "|";
  } else if constexpr (std::is_integral_v<T>) {
    EXPECT_EQ(direct, general) << format << " |" << input << "|";
  } else {
    EXPECT_EQ(tables::bits_of(direct), tables::bits_of(general)) << format << " |" << input << "|";
  }
}

TEST(FormatInput, OneFieldReadDirectlyAsThroughTheGeneralPath) {
  const std::vector<std::string> reals = {
      "", "   ", "-0", "+0", "-", "+", ".", "-.", "E5", "1.5", "  -2.5000000E-03", "1 2 3",
      "1 .5", "12345678901234567", "123456789012345678", "1234567890123456789", "16777217",
      "16777219", "-16777217", "9007199254740993", "1.5D3", "1.5d+3", "1.5Q-1", "1.5q2", "1.5+3",
      "1.5-3", "2E", "2E+", "--5", "1.5.5", "1,5", "1e39", "-1e39", "1e-50", "1.0E99999",
      "1.0E100000", "Inf", "-infinity", "NaN", "0.1", "3.4028235e38", "1.4e-45", "7.0e-46",
      "123\n456", "1.5\n", "\n7", "12a", " 1 e 5", "0000000000000000001", ".000000000000000000001",
  };
  // The formats vary what the same text means. With F20.3 a number without a point gets three
  // decimals, so 123 is 0.123; a narrow field cuts the text, so F5.0 sees 16777 of 16777217.
  for (const char* format : {"(F20.0)", "(f20.0)", "(F20.3)", "(F10.3)", "(F5.0)", "(F8.2)"}) {
    for (const std::string& text : reals) {
      expect_same_on_both_paths<float>(text, format);
      expect_same_on_both_paths<double>(text, format);
    }
  }
  // The values sit on both sides of the 32-bit limits: 2147483647 and -2147483648 fit, one step
  // further does not.
  const std::vector<std::string> integers = {
      "", "   ", "0", "-0", "+5", "-", "+", "1 2 3", "2147483647", "2147483648", "-2147483648",
      "-2147483649", "99999999999999999999", "12a", "1.5", "1,5", "+-3", "1E3", "12\n34", "\n5",
  };
  for (const char* format : {"(I20)", "(i20)", "(I5)", "(I1)", "(I10)"}) {
    for (const std::string& text : integers) expect_same_on_both_paths<std::int32_t>(text, format);
  }
}

TEST(FormatInput, OneFieldValues) {
  // Words right-justified in the 20 columns, as URWORD hands them over.
  auto field = [](const std::string& word) { return std::string(20 - word.size(), ' ') + word; };
  struct Case {
    std::string input;
    std::string format;
    int ios;
    double value;
  };
  // Blanks inside a field are skipped, so "1 2" is 12, and a sign can start an exponent without a
  // letter, so "1.5+3" is 1500. In the error cases -999 is the starting value, expected to be
  // untouched.
  const std::vector<Case> cases = {
      {"1 2", "(F20.0)", kIoOk, 12.0},
      {"1.5+3", "(F20.0)", kIoOk, 1500.0},
      {"1.5D3", "(F20.0)", kIoOk, 1500.0},
      {"123", "(F20.3)", kIoOk, 0.123},
      {"16777217", "(F20.0)", kIoOk, 16777216.0},  // a tie goes to even
      {"16777219", "(F20.0)", kIoOk, 16777220.0},
      {"E5", "(F20.0)", kIoOk, 0.0},
      {"1,5", "(F20.0)", kIoError, -999.0},
      {"1.5E+", "(F20.0)", kIoError, -999.0},
  };
  for (const Case& c : cases) {
    float x = -999.0f;
    EXPECT_EQ(fread_internal(field(c.input), c.format, x), c.ios) << c.input;
    EXPECT_FLOAT_EQ(x, static_cast<float>(c.value)) << c.input;
  }
  // Starts at 1 so that the sign bit has to come from the READ; -0 equals 0 in a comparison, hence
  // signbit.
  float zero = 1.0f;
  EXPECT_EQ(fread_internal(field("-0"), "(F20.0)", zero), kIoOk);
  EXPECT_TRUE(std::signbit(zero));
  std::int32_t n = -999;
  EXPECT_EQ(fread_internal(field("-2147483648"), "(I20)", n), kIoOk);
  // Written as a difference because 2147483648 does not fit an int, so the plain literal would
  // have a wider type.
  EXPECT_EQ(n, -2147483647 - 1);
  EXPECT_EQ(fread_internal(field("2147483648"), "(I20)", n), kIoError);
  // The failed read leaves n with the value of the read before it.
  EXPECT_EQ(n, -2147483647 - 1);
}

TEST(FormatInput, EveryExternalFileRowFromRecordsInMemory) {
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    if (!is_external(row)) continue;
    Items items(row.at("items"));
    FileRecords file(bar_text(row.at("input")));
    const int ios = read_with_format(file, cached_format(row.at("format")), items.targets);
    EXPECT_EQ(status_class(ios), expected_status(row)) << row.at("id");
    check_values(row, items, "external");
    // A "-" marks rows that state no following record. For the others the record left over shows
    // how many records the READ used up.
    if (row.at("next_record") != "-") {
      const std::string next = row.at("next_record");
      EXPECT_EQ(file.following(), next == "<end of file>" ? next : bar_text(next)) << row.at("id");
    }
  }
}

TEST(FormatInput, OneFieldRowsOnAnExternalFile) {
  // The one-field rows read from a file: the same values, except that a comma
  // now ends the field and a CR before the line end belongs to the line end.
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    if (is_external(row)) continue;
    const std::string& id = row.at("id");
    Items items(row.at("items"));
    // The added line feed makes an empty input one empty record; without it there would be no
    // record and the READ would meet the end of the file.
    FileRecords file(bar_text(row.at("input")) + "\n");
    const int ios = read_with_format(file, cached_format(row.at("format")), items.targets);
    if (id == "IE0041" || id == "IE0085") {
      EXPECT_EQ(ios, kIoOk) << id;  // "1,5": the field is "1"
      // The item type decides which list holds the value, as the same check serves both rows.
      if (!items.integers.empty()) {
        EXPECT_EQ(items.integers[0], 1) << id;
      } else {
        EXPECT_EQ(items.reals[0], 1.0f) << id;
      }
      // Skips the comparison with the table, whose reference for this row is that of an internal
      // file.
      continue;
    }
    // This row too has its own expected result on a file, status ok and 5.0, in place of the
    // table's.
    if (id == "IE0089") {
      EXPECT_EQ(ios, kIoOk) << id;
      EXPECT_EQ(items.reals[0], 5.0f) << id;
      continue;
    }
    EXPECT_EQ(status_class(ios), expected_status(row)) << id;
    check_values(row, items, "one-field external");
  }
}

TEST(FormatInput, ControlRecordAndCovarianceRows) {
  std::int32_t locat = 0;
  float cnstnt = 0;
  Chars<20> fmtin;
  std::int32_t iprn = 0;
  // Fields are taken by column, not by blanks: ten columns for 11, ten for 1.5, then twenty for
  // the format text, which is why it touches the number before it and keeps its trailing blanks.
  const int ios = fread_internal("        11       1.5(5G14.7)                  3",
                                 "(I10,F10.0,A20,I10)", locat, cnstnt, fmtin, iprn);
  EXPECT_EQ(ios, kIoOk);
  EXPECT_EQ(locat, 11);
  EXPECT_FLOAT_EQ(cnstnt, 1.5f);
  EXPECT_EQ(fmtin.view(), "(5G14.7)            ");
  EXPECT_EQ(iprn, 3);

  // The format just read now drives the next READ. It has five fields for seven items, so after
  // the fifth it starts again on a new record and 6 and 7 come from the second line. The -1 would
  // show an element that was not filled.
  std::vector<double> row(7, -1.0);
  EXPECT_EQ(fread_internal("  1.000000E+00  2.000000E+00  3.000000E+00  4.000000E+00  5.000000E+00\n"
                           "  6.0           7.0",
                           fmtin.view(), row),
            kIoOk);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(row[i], i + 1.0);
}

TEST(FormatInput, BrokenInputGivesAnErrorNotAValue) {
  struct Case {
    std::string text;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"1.5.5", "(F10.0)"}, {"1.5E+", "(F10.0)"}, {"--5", "(F10.0)"}, {"1e5x", "(F10.0)"},
      {"12a", "(I5)"},      {"+-3", "(I5)"},      {"3000000000", "(I10)"}, {"1.5EE2", "(F10.0)"},
  };
  for (const Case& c : cases) {
    float x = -999.0f;
    std::int32_t i = -999;
    const int ios = c.format[1] == 'I' ? fread_internal(c.text, c.format, i)
                                       : fread_internal(c.text, c.format, x);
    EXPECT_GT(ios, 0) << c.text;
    EXPECT_EQ(x, -999.0f) << c.text;
    EXPECT_EQ(i, -999) << c.text;
  }
  float a = 0, b = 0;
  // The slash asks for a second record, which a text without a line feed does not have, so the
  // status is negative. The first item was stored before that and keeps its 1.0.
  EXPECT_LT(fread_internal("  1.0", "(F5.0,/,F5.0)", a, b), 0);  // end of the internal file
  EXPECT_EQ(a, 1.0f);
}

TEST(FormatInput, FormatFaultsOnInput) {
  float x = 0;
  // Faults of the format itself are thrown, unlike bad input, which comes back as a status: a text
  // constant on input, a missing parenthesis, and below them an edit descriptor that does not suit
  // an integer.
  EXPECT_THROW(fread_internal("1", "('x',F5.0)", x), std::invalid_argument);
  EXPECT_THROW(fread_internal("1", "(F5.0", x), std::invalid_argument);
  std::int32_t i = 0;
  EXPECT_THROW(fread_internal("1", "(F5.0)", i), std::invalid_argument);
  EXPECT_THROW(fread_internal("1", "(A)", i), std::invalid_argument);
}

}  // namespace
}  // namespace kestraview::fortio

