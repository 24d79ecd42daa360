// List-directed input against gfortran's reference table: every row of
// list_directed_input.tsv, read from a file (or, for the internal group, from
// a CHARACTER*40 record), then the record a following read_line gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "tests/fortio/format_tables.h"

namespace kestraview::fortio {
namespace {

namespace fs = std::filesystem;
using tables::Row;

/// One item of the input list with its sentinel, as the reference program declared it.
struct Variable {
  std::string name;
  Target::Kind kind = Target::Kind::Real4;
  // An item that the input skips keeps its sentinel, so a null value can be told from a value that
  // was read.
  std::int32_t i = -999;
  float f = -999.0f;
  std::string chars;  // CHARACTER*n, all X

  // The target refers to this object's own storage, so the Variable must not move or be destroyed
  // while the target is in use.
  Target target() {
    switch (kind) {
      case Target::Kind::Integer: return Target(i);
      case Target::Kind::Character: return Target(std::span<char>(chars.data(), chars.size()));
      // The remaining kinds fall through to the REAL target below; declare gives no others than
      // the three handled here.
      default: break;
    }
    return Target(f);
  }
};

/// "CHARACTER*12 s; INTEGER i; REAL a, b, c" -> the variables in list order
/// ("INTEGER m(3)" gives m(1), m(2), m(3)).
std::vector<Variable> declare(const std::string& items) {
  std::vector<Variable> vars;
  std::size_t start = 0;
  while (start < items.size()) {
    // The last declaration has no semicolon after it and runs to the end of the text.
    std::size_t semi = items.find(';', start);
    if (semi == std::string::npos) semi = items.size();
    std::string decl = items.substr(start, semi - start);
    start = semi + 1;
    while (!decl.empty() && decl.front() == ' ') decl.erase(0, 1);
    const std::size_t blank = decl.find(' ');
    const std::string type = decl.substr(0, blank);
    Variable proto;
    if (type == "INTEGER") {
      proto.kind = Target::Kind::Integer;
    } else if (type.rfind("CHARACTER*", 0) == 0) {
      proto.kind = Target::Kind::Character;
      // The length follows the ten characters of "CHARACTER*": "CHARACTER*12" leaves "12" and
      // gives twelve X, so positions the read does not fill show up.
      proto.chars.assign(std::stoul(type.substr(10)), 'X');
    }
    std::string names = decl.substr(blank + 1);
    // Commas become blanks so that "a, b, c" splits into the same words as "a b c".
    for (char& c : names) c = c == ',' ? ' ' : c;
    for (const std::string& name : tables::words(names)) {
      const std::size_t paren = name.find('(');
      if (paren == std::string::npos) {
        vars.push_back(proto);
        vars.back().name = name;
        continue;
      }
      // stoi stops at the closing parenthesis, so "m(3)" gives 3 and the loop makes m(1) to m(3),
      // counted from 1 as in Fortran.
      const int n = std::stoi(name.substr(paren + 1));
      for (int k = 1; k <= n; ++k) {
        vars.push_back(proto);
        vars.back().name = name.substr(0, paren) + "(" + std::to_string(k) + ")";
      }
    }
  }
  return vars;
}

/// "a=1.0; s=|ab  |" -> name -> value text (character values keep their bars).
std::map<std::string, std::string> expected_values(const std::string& cell) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < cell.size()) {
    const std::size_t eq = cell.find('=', pos);
    const std::string name = cell.substr(pos, eq - pos);
    std::size_t end;
    if (cell[eq + 1] == '|') {
      // A character value may itself hold blanks or semicolons, so it ends at its closing bar. The
      // search starts at eq + 2 to pass the opening bar, and end lies one past the closing one.
      end = cell.find('|', eq + 2) + 1;
    } else {
      end = cell.find(';', eq);
      if (end == std::string::npos) end = cell.size();
    }
    // In "a=1.0; s=|ab  |" the first round has eq = 1 and end = 5 and stores "1.0"; the second has
    // eq = 8 and end = 15 and stores "|ab  |" with both bars.
    out[name] = cell.substr(eq + 1, end - eq - 1);
    pos = cell.find_first_not_of("; ", end);
    if (pos == std::string::npos) break;
  }
  return out;
}

// Splits blank-separated name=bits words into a map. Bit patterns hold no blanks, so no search for
// bars or semicolons is needed here.
std::map<std::string, std::string> expected_bits(const std::string& cell) {
  std::map<std::string, std::string> out;
  for (const std::string& w : tables::words(cell)) {
    const std::size_t eq = w.find('=');
    out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

// Both overloads reduce a result to 0 for success, -1 for the end and 1 for an error, so the table
// is compared by the kind of outcome and not by the error number.
int iostat_class(int ios) { return ios == kIoOk ? 0 : ios < 0 ? -1 : 1; }
int iostat_class(const std::string& cell) { return cell == "0" ? 0 : cell == "end" ? -1 : 1; }

// After an end or error condition the items are undefined; gfortran happened
// to have stored 0.0 from a lone point before refusing it. We leave the item
// untouched, which is as good: the values of these rows are not compared.
const std::set<std::string> kUndefinedAfterFailure = {"LI0061"};

class ListInputTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("kv-listin-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // An assertion that fails in mid-row leaves its unit connected, so units are closed here
    // before their files are removed.
    close_all_units();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ListInputTable, EveryReferenceRow) {
  const std::vector<Row> rows = tables::read_table("list_directed_input.tsv");
  // The fixed count catches a table that was cut short, which would otherwise pass with fewer
  // rows.
  ASSERT_EQ(rows.size(), 114u);
  const std::string file = (dir_ / "input.txt").string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at("id") + " " + row.at("input"));
    std::vector<Variable> vars = declare(row.at("items"));
    std::vector<Target> targets;
    // Targets are taken only once the list of variables is complete, because a growing vector
    // would move the storage they refer to.
    for (Variable& v : vars) targets.push_back(v.target());
    const std::string input = tables::bar_text(row.at("input"));
    int ios;
    if (row.at("group") == "internal") {
      std::string record = input;
      // The record gets the fixed length of a CHARACTER*40 variable, padded with blanks as Fortran
      // does.
      record.resize(40, ' ');
      ios = read_list_internal(record, targets);
    } else {
      // The temporary stream is closed at the end of this statement, so the text is in the file
      // before the unit is opened on it.
      std::ofstream(file, std::ios::binary) << input << '\n';
      ASSERT_EQ(open(50, file, Status::Old), kIoOk);
      ios = read_list(50, targets);
    }
    EXPECT_EQ(iostat_class(ios), iostat_class(row.at("iostat")));

    if (!kUndefinedAfterFailure.count(row.at("id"))) {
      const auto values = expected_values(row.at("values"));
      const auto bits = expected_bits(row.at("bits"));
      for (const Variable& v : vars) {
        SCOPED_TRACE(v.name);
        const std::string& want = values.at(v.name);
        if (v.kind == Target::Kind::Integer) {
          EXPECT_EQ(std::to_string(v.i), want);
        } else if (v.kind == Target::Kind::Character) {
          EXPECT_EQ("|" + v.chars + "|", want);
        } else {
          // Reals are compared by their bits, which also tells -0.0 from 0.0 and shows a
          // difference in the last place.
          EXPECT_EQ(tables::bits_of(v.f), tables::hex(bits.at(v.name))) << want;
        }
      }
    }

    const std::string& next = row.at("next_record");
    if (row.at("group") != "internal" && next != "-") {
      std::string line;
      // A list read uses up whole records, so the next read_line must start at the record after
      // the last one touched, whatever was left unread on it.
      const int next_ios = read_line(50, line);
      if (next == "<end of file>") {
        EXPECT_EQ(next_ios, kIoEnd);
      } else {
        EXPECT_EQ(next_ios, kIoOk);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        EXPECT_EQ(line, tables::bar_text(next));
      }
    }
    // Unit 50 and its file serve the next row as well, so the unit is released before the file is
    // written again.
    close(50);
  }
}

// ---------------------------------------------------------------------------
// Beyond the table: REAL(8) items, long and broken inputs, unit errors.

struct Real8Case {
  const char* input;
  double value;
};

TEST(ListInput, Real8ItemsAreConvertedInDoublePrecision) {
  // The exponent letters D and q are taken like E. The small end is covered too: 4.9E-324 is the
  // smallest subnormal, and 1e-400 underflows to zero without an error.
  const Real8Case cases[] = {
      {"0.1", 0.1},
      {"1.0D-300", 1.0e-300},
      {"-2.5q+3", -2500.0},
      {"123456789012345678", 123456789012345678.0},
      {"1.7976931348623157E308", 1.7976931348623157e308},
      {"4.9E-324", 4.9e-324},
      {"1e-400", 0.0},
  };
  for (const Real8Case& c : cases) {
    SCOPED_TRACE(c.input);
    double d = -999.0;
    ASSERT_EQ(lread_internal(c.input, d), kIoOk);
    EXPECT_EQ(d, c.value);
  }
  double big = 0.0;
  // A number beyond the range is read as infinity with a success status, not refused as an error.
  ASSERT_EQ(lread_internal("1.0D309", big), kIoOk);
  EXPECT_TRUE(std::isinf(big) && big > 0);
  float huge_exponent = 0.0f;
  // The exponent itself does not fit a 32-bit integer; it must still count as huge and not wrap
  // round to a small or negative one.
  ASSERT_EQ(lread_internal("1e999999999999999999", huge_exponent), kIoOk);
  EXPECT_TRUE(std::isinf(huge_exponent));
}

TEST(ListInput, BrokenInputsAreErrorsNotCrashes) {
  // Two items are asked for, so "1,2e" passes its first value and fails on the second.
  // "99999999999*1" has a repeat count too large for a 32-bit integer.
  const char* cases[] = {"1e", "1e+", "+", "--1", "1..", "1e5e5", "0x10", "1,2e", "99999999999*1",
                         "1d1.5"};
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    float a = 0.0f;
    float b = 0.0f;
    EXPECT_EQ(iostat_class(lread_internal(input, a, b)), 1);
  }
}

TEST(ListInput, UnclosedQuoteMeetsTheEnd) {
  Chars<8> s;
  // An open quoted string goes on in the next record. An internal read has just the one, so this
  // is the end condition and not a syntax error.
  EXPECT_EQ(lread_internal("'abc", s), kIoEnd);
}

TEST(ListInput, RepeatedValuesFillMixedTargets) {
  std::int32_t i = 0;
  float a = 0.0f;
  double d = 0.0;
  // One repeat count runs across items of different types, and the 7 is converted for each item's
  // own type.
  ASSERT_EQ(lread_internal("3*7", i, a, d), kIoOk);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(a, 7.0f);
  EXPECT_EQ(d, 7.0);
}

TEST(ListInput, ArraysAndFixedFields) {
  std::vector<double> values(4, -1.0);
  Chars<4> name;
  TargetList list(name, values);
  // "ABCDEF" is cut to the four characters of the name, and the empty place between the two commas
  // leaves the third number at -1.0.
  ASSERT_EQ(read_list_internal("ABCDEF 1 2,,4", list.targets()), kIoOk);
  EXPECT_EQ(name.view(), "ABCD");
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0, -1.0, 4.0}));
}

// More targets than a list holds in itself go on in order on the heap.
TEST(ListInput, ManyTargetsKeepTheirOrder) {
  // With the name and the last value added, these sizes give 16, 17, 18 and 42 targets, so the
  // list is tried in steps of one and then at a much larger size.
  for (std::size_t n : {std::size_t{14}, std::size_t{15}, std::size_t{16}, std::size_t{40}}) {
    std::vector<std::int32_t> values(n, -1);
    Chars<3> name;
    float last = 0.0f;
    TargetList list(name, values, last);
    ASSERT_EQ(list.targets().size(), n + 2);
    std::string record = "abc";
    for (std::size_t k = 0; k < n; ++k) record += " " + std::to_string(k + 1);
    record += " 2.5";
    ASSERT_EQ(read_list_internal(record, list.targets()), kIoOk) << n;
    EXPECT_EQ(name.view(), "abc");
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(values[k], static_cast<std::int32_t>(k + 1)) << n << " " << k;
    EXPECT_EQ(last, 2.5f) << n;
  }
}

/// Records handed out one by one, then the IOSTAT that ends them.
class GivenRecords final : public RecordSource {
 public:
  GivenRecords(std::vector<std::string> records, int end) : records_(std::move(records)), end_(end) {}
  int next(std::string_view& record) override {
    // Once the records are used up, each further call gives the same closing status and the count
    // of records taken stays as it is.
    if (at_ == records_.size()) return end_;
    // The view points into records_, which is not changed after construction, so it stays valid as
    // long as this object lives.
    record = records_[at_++];
    return kIoOk;
  }
  std::size_t taken() const { return at_; }

 private:
  std::vector<std::string> records_;
  int end_;
  std::size_t at_ = 0;
};

// A READ from records handed out by the reader goes over records, stops at a
// slash and gives the IOSTAT that ends them, as a READ from a unit does.
TEST(ListInput, RecordsOfTheReaderAreReadAsAUnitsRecords) {
  // For {"1 2", "3", "4 5 6"} the third item is filled from the second record, so taken is 2 and
  // the last record is not asked for. In {"1 x 3"} the 1 stays stored although the read fails at
  // x.
  struct Case {
    std::vector<std::string> records;
    int end;
    int ios;
    std::size_t taken;
    std::vector<std::int32_t> values;
  } cases[] = {
      {{"1 2", "3", "4 5 6"}, kIoEnd, kIoOk, 2, {1, 2, 3}},
      {{"1,,3 9"}, kIoEnd, kIoOk, 1, {1, -1, 3}},
      {{"1 /", "8 8 8"}, kIoEnd, kIoOk, 1, {1, -1, -1}},
      {{"2*7", "8"}, kIoEnd, kIoOk, 2, {7, 7, 8}},
      {{"1 2"}, kIoEnd, kIoEnd, 1, {1, 2, -1}},
      {{"1"}, kIoError, kIoError, 1, {1, -1, -1}},
      {{"1 x 3"}, kIoEnd, kIoError, 1, {1, -1, -1}},
  };
  for (const Case& c : cases) {
    GivenRecords records(c.records, c.end);
    // Items start at -1, so the expected values show which ones a null value, a slash or a failure
    // left untouched.
    std::vector<std::int32_t> values(3, -1);
    EXPECT_EQ(lread(records, values[0], values[1], values[2]), c.ios) << c.records.front();
    EXPECT_EQ(records.taken(), c.taken) << c.records.front();
    EXPECT_EQ(values, c.values) << c.records.front();
  }
}

TEST_F(ListInputTable, ManyRecordsAcrossTheReadBuffer) {
  const std::string file = (dir_ / "many.txt").string();
  {
    std::ofstream out(file, std::ios::binary);
    for (int k = 0; k < 60000; ++k) {
      // The quoted name is broken by a line end, so each k covers two records: k = 5 gives "5
      // 'name" and "5' 5.5D0". The parts must join to "name5" with nothing between them, and the
      // carriage return must not spoil the number.
      out << k << " 'name\n" << k << "' " << k << ".5D0\r\n";
    }
  }
  ASSERT_EQ(open(51, file, Status::Old), kIoOk);
  for (int k = 0; k < 60000; ++k) {
    std::int32_t i = -1;
    Chars<12> name;
    double d = 0.0;
    ASSERT_EQ(lread(51, i, name, d), kIoOk) << k;
    ASSERT_EQ(i, k);
    ASSERT_EQ(name.trimmed(), "name" + std::to_string(k));
    ASSERT_EQ(d, k + 0.5);
  }
  std::int32_t i = 0;
  EXPECT_EQ(lread(51, i), kIoEnd);
}

TEST_F(ListInputTable, StepBackAndReadTheHeaderLineAgain) {
  const std::string file = (dir_ / "model.sen").string();
  std::ofstream(file, std::ios::binary) << "# comment\n\n  3 0 10 1\n  5, 20 30\n  -1\nP1 1 1\n";
  ASSERT_EQ(open(52, file, Status::Old), kIoOk);
  std::string line;
  do {
    ASSERT_EQ(read_line(52, line), kIoOk);
  } while (line.empty() || line[0] == '#');
  // The loop went past the comment and the blank line and has already used up the header, so one
  // step back makes it available to the list read.
  ASSERT_EQ(backspace(52), kIoOk);
  std::int32_t n[8] = {};
  ASSERT_EQ(lread(52, n[0], n[1], n[2], n[3]), kIoOk);
  // Four items are asked for but "5, 20 30" holds three, so the read goes on to the next record
  // for the -1 and leaves the unit at the P1 line.
  ASSERT_EQ(lread(52, n[4], n[5], n[6], n[7]), kIoOk);
  EXPECT_EQ(std::vector<std::int32_t>(n, n + 8), (std::vector<std::int32_t>{3, 0, 10, 1, 5, 20, 30, -1}));
  ASSERT_EQ(read_line(52, line), kIoOk);
  EXPECT_EQ(line, "P1 1 1");
}

TEST(ListInput, UnitThatCannotBeReadGivesAnError) {
  float a = 0.0f;
  EXPECT_EQ(lread(77, a), kIoError);  // not connected
  // Standard output is a unit for writing, so reading from it gives an error just as the
  // unconnected unit does.
  EXPECT_EQ(lread(kStdout, a), kIoError);
}

}  // namespace
}  // namespace kestraview::fortio
