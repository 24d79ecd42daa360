/*
 * Turns names and numbers into CSV fields and writes them as records to one file through a unit
 * number. Fields reach row() already quoted or formatted; it only joins them with commas. The
 * first failed write clears ok_, after which row() and records() do nothing, and close() reports
 * the failure. A table is kept only if close() succeeds: destroying the object with its unit still
 * open deletes the file.
 */
#include "report/csv.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "fortio/fortio.h"
#include "platform/platform.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::report {

namespace {

template <class T>
std::string shortest(T value) {
  if (!std::isfinite(value)) return {};
  // The longest shortest-form double takes 24 characters, so 64 always suffice and the error code
  // needs no check.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string csv_name(std::string_view name) {
  const std::string_view whole = util::trim_trailing_blanks(name);
  std::string out = "\"";
  for (char c : whole) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_number(float value) { return shortest(value); }
std::string csv_number(double value) { return shortest(value); }
std::string csv_number(int value) { return std::to_string(value); }
std::string csv_number(const std::optional<double>& value) { return value ? shortest(*value) : std::string(); }
void append_csv_number(std::string& out, const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
  out.append(buffer, result.ptr);
}

std::vector<std::string> unique_columns(const std::vector<std::string>& names) {
  // Holding all original names up front keeps a generated name from colliding with a later column:
  // a, a, a_2 becomes a, a_3, a_2.
  std::unordered_set<std::string> taken(names.begin(), names.end());
  std::unordered_set<std::string> used;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    std::string chosen = name;
    for (int k = 2; used.count(chosen) != 0 || (chosen != name && taken.count(chosen) != 0); ++k)
      chosen = name + "_" + std::to_string(k);
    used.insert(chosen);
    out.push_back(chosen);
  }
  return out;
}

CsvFile::CsvFile(const std::string& file, const std::vector<std::string>& columns, bool open_it) : file_(file) {
  if (!open_it) return;
  unit_ = util::IGETUNIT(1, 95);
  if (unit_ < 1 || fortio::open(unit_, file, fortio::Status::Replace) != fortio::kIoOk) {
    unit_ = -1;
    return;
  }
  // Must be set before the header is written, since row() returns at once while it is false.
  ok_ = true;
  std::vector<std::string> header;
  for (const std::string& c : unique_columns(columns)) header.push_back(csv_name(c));
  row(header);
}

CsvFile::~CsvFile() {
  // A table left unfinished (a stop while it was written) is removed, quietly:
  // the stop under way has said why.
  if (unit_ > 0) fortio::close_delete(unit_);
}

void CsvFile::row(const std::vector<std::string>& fields) {
  if (!ok_) return;
  line_.clear();
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) line_ += ',';
    line_ += fields[k];
  }
  line_ += '\r';  // records end in CR LF
  if (fortio::write_line(unit_, line_) != fortio::kIoOk) ok_ = false;
}

// Shortens the caller's string by one character, so it must be refilled before being passed again.
void CsvFile::records(std::string& text) {
  if (!ok_ || text.empty()) return;
  text.pop_back();  // the last record's LF: the line ends it
  if (fortio::write_line(unit_, text) != fortio::kIoOk) ok_ = false;
}

bool CsvFile::close() {
  if (unit_ < 1) return false;
  const int unit = unit_;
  // Cleared first, so a second close() returns false and the destructor leaves the file alone.
  unit_ = -1;
  if (ok_ && fortio::close(unit) == fortio::kIoOk) return true;
  if (fortio::is_connected(unit)) fortio::close(unit);
  platform::delete_file(file_);
  return false;
}

}  // namespace kestraview::report
