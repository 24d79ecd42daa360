// A record built field by field, for writers of many records under one fixed
// format (the new package files of the cases, the worth files): each call
// appends exactly what its edit descriptor appends under a formatted WRITE,
// through the same edit routines, without a format text to look up and walk
// for every record. The record goes to its unit through write_line, where a
// failed write is seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fortio/fortio.h"

namespace kestraview::fortio {

class RecordText {
 public:
  /// nX: the position moves on; blanks appear only when a field follows.
  RecordText& skip(int n) {
    pending_ += static_cast<std::size_t>(n);
    return *this;
  }
  /// Tc to a column at or after the end of the record: the position moves
  /// on; blanks appear only when a field follows.
  RecordText& tab(int column) {
    const std::size_t at = static_cast<std::size_t>(column - 1);
    pending_ = at > text_.size() ? at - text_.size() : 0;
    return *this;
  }
  /// Aw (w < 0: A, the whole text).
  RecordText& text(std::string_view value, int w);
  /// Iw.
  RecordText& integer(std::int32_t value, int w);
  /// Iw of a Count: a value too wide for w columns takes the columns it needs.
  RecordText& count(std::int32_t value, int w);
  /// Fw.d of a REAL(4).
  RecordText& fixed(float value, int w, int d);
  /// Gw.d of a REAL(4).
  RecordText& general(float value, int w, int d);
  /// kPEw.d of a REAL(8).
  RecordText& exponent(double value, int w, int d, int k);
  std::string_view view() const { return text_; }
  /// Starts the next record without writing this one.
  void clear() {
    text_.clear();
    pending_ = 0;
  }
  /// Writes the record to `unit` and starts the next one. Returns the IOSTAT.
  int write(int unit);

 private:
  void place() {
    text_.append(pending_, ' ');
    pending_ = 0;
  }
  std::string text_;
  std::size_t pending_ = 0;
};

}  // namespace kestraview::fortio
