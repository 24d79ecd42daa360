// Formatted and list-directed output against the gfortran reference tables,
// plus the parser's handling of malformed formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fortio/format.h"
#include "fortio/fortio.h"
#include "tests/fortio/format_tables.h"

namespace kestraview::fortio {
namespace {

using tables::bar_text;
using tables::read_table;
using tables::Row;

/// Output items described in Fortran source notation, as the tables give them.
class SourceItems {
 public:
  // Decodes one items cell into output items. The order matters: the words of bits are stored
  // first because real() takes them one by one while tokens are added. "(none)" leaves an empty
  // list, a cell containing "..." is expanded as a range, and anything else is split at commas.
  // c200 is the text that TRIM(c200) stands for.
  SourceItems(const std::string& source, const std::string& bits,
              const std::string& c200 = "MODEL.NAM")
      : c200_(c200) {
    real_bits_ = tables::words(bits);
    std::string text = source;
    if (text == "(none)") return;
    // Drops the six characters "x5 = [" and the closing bracket, so "x5 = [1.0, 2.0]" becomes
    // "1.0, 2.0".
    if (text.rfind("x5 = [", 0) == 0) text = text.substr(6, text.size() - 7);
    if (text.find("...") != std::string::npos) {
      expand_range(text);
      return;
    }
    for (const std::string& token : split(text)) add(token);
  }
  // The span points into items_, so the SourceItems object has to outlive every use of it.
  std::span<const Item> items() const { return items_; }

 private:
  // Cuts at commas that lie outside quotes and parentheses, so "x(1:3), 'a,b'" gives two tokens.
  // Each token is trimmed of outer blanks, while blanks inside quotes stay.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    bool quoted = false;
    int depth = 0;
    for (char c : text) {
      // A doubled quote toggles the flag twice, which leaves the scanner inside the literal as it
      // should be.
      if (c == '\'') quoted = !quoted;
      if (!quoted && c == '(') ++depth;
      if (!quoted && c == ')') --depth;
      if (c == ',' && !quoted && depth == 0) {
        tokens.push_back(trim(token));
        token.clear();
      } else {
        token += c;
      }
    }
    tokens.push_back(trim(token));
    return tokens;
  }
  static std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    // A string of blanks has no first non-blank, so b is npos and must be tested before it is used
    // as an offset.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
  }
  // Removes the enclosing quotes and reduces each doubled quote to one: at the first of a pair the
  // quote is copied and the index skips the second, so 'it''s' becomes it's.
  static std::string quoted(const std::string& token) {
    std::string out;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
      out += token[i];
      if (token[i] == '\'' && token[i + 1] == '\'') ++i;
    }
    return out;
  }
  // Pads with blanks on the right as a fixed-length CHARACTER variable would be; text longer than
  // n is cut to n.
  static std::string padded(const std::string& text, std::size_t n) {
    std::string out = text;
    out.resize(n, ' ');
    return out;
  }
  void text(std::string s) {
    // Each string has its own heap allocation because the item is built from a view of it. Storing
    // the strings directly in the vector would move short ones when it grows and leave earlier
    // views dangling.
    texts_.push_back(std::make_unique<std::string>(std::move(s)));
    items_.emplace_back(std::string_view(*texts_.back()));
  }
  // Prefers the next bit pattern, which gives the exact REAL(4) whatever the token's decimal text
  // says. Once the patterns run out, or when none were given, the token itself is converted.
  void real(const std::string& token) {
    if (next_bits_ < real_bits_.size()) {
      items_.emplace_back(tables::float_bits(real_bits_[next_bits_++]));
    } else {
      items_.emplace_back(std::strtof(token.c_str(), nullptr));
    }
  }
  // Turns one token into one or more items, and the order of the tests matters. Quoted text goes
  // first so that its contents are not taken for a number, and the logical constants come before
  // the real test because ".TRUE." contains both a point and an E.
  void add(const std::string& token) {
    if (token.front() == '\'') return text(quoted(token));
    if (token.rfind("x(1:", 0) == 0) {
      const int n = std::atoi(token.c_str() + 4);
      // An array section x(1:n) has the values 1.5 times the index, so x(1:3) adds 1.5, 3.0 and
      // 4.5.
      for (int i = 1; i <= n; ++i) items_.emplace_back(1.5f * static_cast<float>(i));
      return;
    }
    if (token.rfind("c10", 0) == 0) return text(padded("abc", 10));
    if (token == "TRIM(c10)") return text("abc");
    if (token == "c200(1:20)") return text(padded("MODEL.NAM", 20));
    if (token == "TRIM(c200)") return text(c200_);
    if (token.rfind("c200 (CHARACTER*200 = '", 0) == 0) {
      // The prefix is 23 characters long, and taking off 25 also removes the closing quote and
      // parenthesis. The rest is padded to the declared 200 characters.
      return text(padded(token.substr(23, token.size() - 25), 200));
    }
    // The trailing void() makes the expression void, so it can be returned from this function
    // although emplace_back yields a reference.
    if (token == ".TRUE.") return items_.emplace_back(true), void();
    if (token == ".FALSE.") return items_.emplace_back(false), void();
    if (token.find_first_of(".Ee") != std::string::npos) return real(token);
    items_.emplace_back(static_cast<std::int32_t>(std::stol(token)));
  }
  // Only the last token sets the length; the values always run from 1 in steps of 1. For "1.0,
  // 2.0, ..., 25.0" atoi stops at the point and gives 25, and the ".0" makes the items reals
  // instead of integers.
  void expand_range(const std::string& text) {
    const bool reals = text.find(".0") != std::string::npos;
    const int last = std::atoi(split(text).back().c_str());
    for (int i = 1; i <= last; ++i) {
      if (reals) {
        items_.emplace_back(static_cast<float>(i));
      } else {
        items_.emplace_back(static_cast<std::int32_t>(i));
      }
    }
  }

  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<Item> items_;
  std::vector<std::string> real_bits_;
  std::size_t next_bits_ = 0;
  std::string c200_;
};

/// The single item of an output_edit row.
Item edit_item(const Row& row) {
  // The bits column holds the value in hex, so no decimal conversion can disturb it. For
  // INTEGER(4) the pattern ffffffff becomes -1; a type that is neither INTEGER(4) nor REAL(4) is
  // read as a double.
  const std::string& type = row.at("type");
  if (type == "INTEGER(4)") return Item(static_cast<std::int32_t>(tables::hex(row.at("bits"))));
  if (type == "REAL(4)") return Item(tables::float_bits(row.at("bits")));
  return Item(tables::double_bits(row.at("bits")));
}

TEST(FormatOutput, EveryOutputEditRow) {
  const std::vector<Row> rows = read_table("output_edit.tsv");
  // read_table returns no rows when the file cannot be read, and without this check the loop would
  // then pass having tested nothing.
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    const std::string& id = row.at("id");
    const Item item = edit_item(row);
    std::string format = row.at("format");
    std::string expected = bar_text(row.at("output"));
    if (id == "OE0390" || id == "OE0391") {
      // gfortran refuses Dw.dEe; this runtime accepts it (the significant-digit
      // writer uses 1P,D23.15E3) and writes the E form's text with D.
      format = "(1P,E23.15E3)";
      std::string d_text = format_records(format, std::vector<Item>{item});
      d_text[d_text.find('E')] = 'D';
      EXPECT_EQ(format_records("(1P,D23.15E3)", std::vector<Item>{item}), d_text) << id;
      continue;
    }
    if (row.at("iostat") == "error") {
      EXPECT_THROW(format_records(format, std::vector<Item>{item}), std::invalid_argument) << id;
      continue;
    }
    EXPECT_EQ(format_records(format, std::vector<Item>{item}), expected)
        << id << " " << format << " " << row.at("value");
  }
}

// A case covers nrecords consecutive rows. The first supplies the format, items and id, each row
// supplies one expected record, and the index then jumps past the whole group, so nrecords must be
// at least 1.
TEST(FormatOutput, EveryOutputLayoutCase) {
  const std::vector<Row> rows = read_table("output_layout.tsv");
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size();) {
    const Row& first = rows[i];
    const int n = std::stoi(first.at("nrecords"));
    std::string expected;
    for (int r = 0; r < n; ++r) {
      // Newlines go between records and not after the last, so three records are joined by two
      // newlines.
      if (r > 0) expected += '\n';
      expected += bar_text(rows[i + static_cast<std::size_t>(r)].at("output"));
    }
    const std::string& format = first.at("format");
    const std::string& id = first.at("id");
    std::string got;
    const auto then = format.find(" then ");
    if (then != std::string::npos) {
      // Two WRITE statements, each with its own list.
      const std::string& items = first.at("items");
      const auto slash = items.find(" / ");
      // One list stands on each side of " / ", just as one format stands on each side of " then ".
      // The offsets 3 and 6 are the lengths of these separators.
      SourceItems a(items.substr(0, slash), "");
      SourceItems b(items.substr(slash + 3), "");
      got = format_records(format.substr(0, then), a.items()) + "\n" +
            format_records(format.substr(then + 6), b.items());
    } else {
      SourceItems items(first.at("items"), "");
      got = format_records(format, items.items());
    }
    EXPECT_EQ(got, expected) << id << " " << format;
    i += static_cast<std::size_t>(n);
  }
}

// The group decides how the item is built: the numeric groups take a single value from its bit
// pattern, and the remaining ones go through SourceItems, with the bits supplying the reals among
// the items.
TEST(FormatOutput, EveryListDirectedOutputRow) {
  const std::vector<Row> rows = read_table("list_directed_output.tsv");
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    const std::string& id = row.at("id");
    const std::string& group = row.at("group");
    // DELIM= and RECL= are OPEN options this runtime does not have: its
    // list-directed records are never delimited and never limited in length.
    if (group == "open") continue;
    std::vector<Item> single;
    std::string got;
    if (group == "real") {
      got = list_record(std::vector<Item>{Item(tables::float_bits(row.at("bits")))});
    } else if (group == "real8") {
      got = list_record(std::vector<Item>{Item(tables::double_bits(row.at("bits")))});
    } else if (group == "integer") {
      got = list_record(
          std::vector<Item>{Item(static_cast<std::int32_t>(tables::hex(row.at("bits"))))});
    } else {
      SourceItems items(row.at("items"), row.at("bits"), "OB_MODEL._os");
      got = list_record(items.items());
    }
    EXPECT_EQ(got, bar_text(row.at("output"))) << id << " " << row.at("items");
  }
}

// A count keeps the Iw field while it fits and takes the columns it needs
// when it does not; a plain integer still fills the field with asterisks.
TEST(FormatOutput, CountWidensOnlyWhenItDoesNotFit) {
  struct Case {
    const char* format;
    std::int32_t value;
    const char* text;
  };
  // 99000 and -1000 both need five columns, one more than I4 offers, so the field grows by one.
  // The case with ' END' shows that the text after a widened field moves right instead of being
  // overwritten.
  const Case cases[] = {
      {"(1X,'N: ',I4)", 99, " N:   99"},
      {"(1X,'N: ',I4)", 9999, " N: 9999"},
      {"(1X,'N: ',I4)", 99000, " N: 99000"},
      {"(1X,'N: ',I4)", -1000, " N: -1000"},
      {"(1X,'N: ',I4,' END')", 1000000, " N: 1000000 END"},
      {"(I6.5)", 1234567, "1234567"},
      {"(I3.3)", 7, "007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fformat(c.format, Count{c.value}), c.text) << c.format << " " << c.value;
  }
  EXPECT_EQ(fformat("(1X,'N: ',I4)", std::int32_t{99000}), " N: ****");
}

}  // namespace
}  // namespace kestraview::fortio

