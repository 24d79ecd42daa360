// Formatted input against the gfortran reference table input_edit.tsv, on
// internal files and on external files (records of a file, where a comma ends
// a numeric field), plus a few broken inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fortio/format.h"
#include "fortio/fortio.h"
#include "tests/fortio/format_tables.h"

namespace kestraview::fortio {
namespace {

using tables::bar_text;
using tables::Row;

/// The items of a row ("REAL a(10)", "INTEGER i", "CHARACTER*20 s"), set to
/// the tables' sentinels before the READ.
struct Items {
  explicit Items(const std::string& declaration) {
    const std::vector<std::string> w = tables::words(declaration);
    const std::string& type = w.at(0);
    const std::string& name = w.at(1);
    count = 1;
    const auto paren = name.find('(');
    if (paren != std::string::npos) count = std::stoul(name.substr(paren + 1));
    this->name = name.substr(0, paren);
    indexed = paren != std::string::npos;
    if (type == "REAL") {
      reals.assign(count, -999.0f);
      for (float& f : reals) targets.emplace_back(f);
    } else if (type == "INTEGER") {
      integers.assign(count, -999);
      for (std::int32_t& i : integers) targets.emplace_back(i);
    } else {
      text.assign(std::stoul(type.substr(10)), 'X');
      targets.emplace_back(std::span<char>(text));
    }
  }
  std::string label(std::size_t i) const {
    return indexed ? name + "(" + std::to_string(i + 1) + ")" : name;
  }
  std::size_t count = 1;
  std::string name;
  bool indexed = false;
  std::vector<float> reals;
  std::vector<std::int32_t> integers;
  std::string text;
  std::vector<Target> targets;
};

/// Cells "a(1)=1.5; a(2)=2.5" or "a(1)=3FC00000 a(2)=40200000" as name -> text.
std::map<std::string, std::string> pairs(const std::string& cell, const std::string& sep) {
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

void check_values(const Row& row, const Items& items, const std::string& how) {
  const std::string& id = row.at("id");
  const auto values = pairs(row.at("values"), "; ");
  const auto bits = pairs(row.at("bits"), " ");
  for (std::size_t i = 0; i < items.count; ++i) {
    const std::string label = items.label(i);
    if (!items.reals.empty()) {
      const float expected = tables::float_bits(bits.at(label));
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(items.reals[i])) << id << " " << how << " " << label;
      } else {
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

int expected_status(const Row& row) {
  const std::string& s = row.at("iostat");
  return s == "0" ? 0 : s == "end" ? -1 : 1;
}
int status_class(int ios) { return ios == 0 ? 0 : ios < 0 ? -1 : 1; }

/// Records of a file held in memory, ended by line feeds; a CR before the
/// line feed is dropped as the unit's read_line drops it.
class FileRecords : public RecordReader {
 public:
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
  int next(std::string_view& record) override {
    if (next_ == records_.size()) return kIoEnd;
    record = records_[next_++];
    return kIoOk;
  }
  bool external() const override { return true; }
  /// What READ(u,'(A)') reads next, trailing blanks removed.
  std::string following() {
    if (next_ == records_.size()) return "<end of file>";
    std::string r = records_[next_];
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }

 private:
  std::vector<std::string> records_;
  std::size_t next_ = 0;
};

bool is_external(const Row& row) {
  const std::string& g = row.at("group");
  return g == "rows" || g == "A" || g == "layout";
}

TEST(FormatInput, EveryInternalFileRow) {
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    if (is_external(row)) continue;
    Items items(row.at("items"));
    const int ios = read_formatted_internal(bar_text(row.at("input")), row.at("format"), items.targets);
    EXPECT_EQ(status_class(ios), expected_status(row)) << row.at("id") << " " << row.at("input");
    check_values(row, items, "internal");
  }
}

TEST(FormatInput, EveryExternalFileRowFromRecordsInMemory) {
  for (const Row& row : tables::read_table("input_edit.tsv")) {
    if (!is_external(row)) continue;
    Items items(row.at("items"));
    FileRecords file(bar_text(row.at("input")));
    const int ios = read_with_format(file, cached_format(row.at("format")), items.targets);
    EXPECT_EQ(status_class(ios), expected_status(row)) << row.at("id");
    check_values(row, items, "external");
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
    FileRecords file(bar_text(row.at("input")) + "\n");
    const int ios = read_with_format(file, cached_format(row.at("format")), items.targets);
    if (id == "IE0041" || id == "IE0085") {
      EXPECT_EQ(ios, kIoOk) << id;  // "1,5": the field is "1"
      if (!items.integers.empty()) {
        EXPECT_EQ(items.integers[0], 1) << id;
      } else {
        EXPECT_EQ(items.reals[0], 1.0f) << id;
      }
      continue;
    }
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
  const int ios = fread_internal("        11       1.5(5G14.7)                  3",
                                 "(I10,F10.0,A20,I10)", locat, cnstnt, fmtin, iprn);
  EXPECT_EQ(ios, kIoOk);
  EXPECT_EQ(locat, 11);
  EXPECT_FLOAT_EQ(cnstnt, 1.5f);
  EXPECT_EQ(fmtin.view(), "(5G14.7)            ");
  EXPECT_EQ(iprn, 3);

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
  EXPECT_LT(fread_internal("  1.0", "(F5.0,/,F5.0)", a, b), 0);  // end of the internal file
  EXPECT_EQ(a, 1.0f);
}

TEST(FormatInput, FormatFaultsOnInput) {
  float x = 0;
  EXPECT_THROW(fread_internal("1", "('x',F5.0)", x), std::invalid_argument);
  EXPECT_THROW(fread_internal("1", "(F5.0", x), std::invalid_argument);
  std::int32_t i = 0;
  EXPECT_THROW(fread_internal("1", "(F5.0)", i), std::invalid_argument);
  EXPECT_THROW(fread_internal("1", "(A)", i), std::invalid_argument);
}

}  // namespace
}  // namespace kestraview::fortio

