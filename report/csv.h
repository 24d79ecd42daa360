// Comma-separated tables (RFC 4180) that spreadsheets and pandas read as they
// are: one header row of unique column names, names quoted whole, numbers in
// the shortest form that reads back to the value held, empty fields where a
// value is undefined.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestraview::report {

/// A name as a quoted field (quotes inside doubled); trailing blanks of the
/// fixed-length field are dropped, nothing else.
std::string csv_name(std::string_view name);
/// A number as a field: shortest round-trip text of its type; empty when not finite.
std::string csv_number(float value);
std::string csv_number(double value);
std::string csv_number(int value);
std::string csv_number(const std::optional<double>& value);
/// csv_number(value) appended to `out`, with no string of its own.
void append_csv_number(std::string& out, const std::optional<double>& value);

/// Column names made unique: a repeated name gets "_2", "_3" ... (a name that
/// is itself taken moves on to the next number).
std::vector<std::string> unique_columns(const std::vector<std::string>& names);

/// One table file, written record by record through the I/O runtime. Every
/// write is checked; a file that could not be written whole is removed.
class CsvFile {
 public:
  /// Opens (replaces) `file` and writes the header row of `columns` (made
  /// unique). When `open_it` is false nothing is written and close() fails.
  CsvFile(const std::string& file, const std::vector<std::string>& columns, bool open_it = true);
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;
  /// One record of fields already formed by csv_name and csv_number.
  void row(const std::vector<std::string>& fields);
  /// Records already formed, each ending in CR LF; nothing when empty.
  void records(std::string& text);
  /// Closes the file; false (file removed) when any write failed.
  bool close();

 private:
  std::string file_;
  int unit_ = -1;
  bool ok_ = false;
  std::string line_;
};

}  // namespace kestraview::report
