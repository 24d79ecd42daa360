// List-directed input, READ(unit,*): values separated by blanks, TABs, one
// comma or the end of a record; null values, r*c repeats, the slash that ends
// the list, delimited and undelimited character values. A READ consumes whole
// records: what follows the last value on its record is never looked at.
//
// Records are taken as views into the unit's buffer and values are converted
// in place (std::from_chars), so reading large files allocates nothing per value.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "fortio/decimal.h"
#include "fortio/fortio.h"
#include "fortio/units_internal.h"
#include "platform/platform.h"

namespace kestraview::fortio {
namespace {

// Classes of characters in list-directed input, looked up once per character.
constexpr unsigned char kBlank = 1;     // blank, TAB, CR: separate values
constexpr unsigned char kEndsValue = 2; // blanks, comma, slash: end an undelimited value
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> t{};
  for (const unsigned char c : {' ', '\t', '\r'}) t[c] = kBlank | kEndsValue;
  for (const unsigned char c : {',', '/'}) t[c] = kEndsValue;
  return t;
}();

bool is_blank(char c) { return (kClasses[static_cast<unsigned char>(c)] & kBlank) != 0; }
bool ends_value(char c) { return (kClasses[static_cast<unsigned char>(c)] & kEndsValue) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

/// INTEGER(4) value: optional sign and digits only, within 32 bits.
bool parse_integer(std::string_view s, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

/// Copies the digits of `s` from `i` on into `buf`; returns how many there were.
std::size_t take_digits(std::string_view s, std::size_t& i, std::string& buf) {
  const std::size_t from = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  buf.append(s.data() + from, i - from);
  return i - from;
}

/// True when a real constant can go to std::from_chars as it stands: no plus
/// sign in front, E exponents only. Most constants of real files are so.
bool plain_form(std::string_view s) {
  if (s.empty() || s[0] == '+') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c) || c == '.' || c == 'e' || c == 'E') continue;
    if (c == '-' && (i == 0 || s[i - 1] == 'e' || s[i - 1] == 'E')) continue;
    if (c == '+' && (s[i - 1] == 'e' || s[i - 1] == 'E')) continue;
    return false;
  }
  return true;
}

/// The value of a real constant: digits with an optional point, an optional
/// exponent (E, D, Q in either case, or a bare sign), or Inf/Infinity/NaN.
/// The text is rewritten in the form std::from_chars reads, which rounds
/// correctly; out of range it gives Infinity or an underflowed value.
template <class T>
bool parse_real(std::string_view s, T& out, std::string& buf) {
  if (quick_decimal(s, out)) return true;
  if (plain_form(s)) {
    T v;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) {
      out = v;
      return true;
    }
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view rest = s.substr(i);
  if (equals_nocase(rest, "inf") || equals_nocase(rest, "infinity")) {
    out = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return true;
  }
  if (equals_nocase(rest, "nan")) {
    out = std::numeric_limits<T>::quiet_NaN();
    return true;
  }
  buf.clear();
  if (negative) buf.push_back('-');
  std::size_t digits = take_digits(s, i, buf);
  if (i < s.size() && s[i] == '.') {
    buf.push_back('.');
    ++i;
    digits += take_digits(s, i, buf);
  }
  if (digits == 0) return false;
  if (i < s.size()) {
    const char c = s[i];
    const bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
    if (!letter && c != '+' && c != '-') return false;
    if (letter) ++i;
    buf.push_back('e');
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) buf.push_back(s[i++]);
    if (take_digits(s, i, buf) == 0 || i != s.size()) return false;
  }
  T v;
  const auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow and underflow: the C library gives Infinity or the underflowed value.
    if constexpr (std::is_same_v<T, float>) {
      out = std::strtof(buf.c_str(), nullptr);
    } else {
      out = std::strtod(buf.c_str(), nullptr);
    }
    return true;
  }
  if (ec != std::errc() || end != buf.data() + buf.size()) return false;
  out = v;
  return true;
}

/// One value of the input: a constant (as text), a null value, or the slash.
struct Value {
  enum class Kind { Null, Constant, Delimited, Slash } kind = Kind::Null;
  std::string_view text;
  std::int64_t repeat = 1;
};

/// The one record of an internal file.
class InternalRecords {
 public:
  explicit InternalRecords(std::string_view record) : record_(record) {}
  int next(std::string_view& record) {
    if (used_) return kIoEnd;
    used_ = true;
    record = record_;
    return kIoOk;
  }

 private:
  std::string_view record_;
  bool used_ = false;
};

class UnitRecords {
 public:
  explicit UnitRecords(int unit) : unit_(unit) {}
  int next(std::string_view& record) { return detail::next_record(unit_, record); }

 private:
  int unit_;
};

template <class Records>
class ListReader {
 public:
  explicit ListReader(Records& records) : records_(records) {}

  int read(std::span<const Target> targets) {
    if (const int ios = records_.next(rec_); ios != kIoOk) return ios;
    std::size_t t = 0;
    while (t < targets.size()) {
      Value v;
      if (const int ios = next_value(v); ios != kIoOk) return ios;
      if (v.kind == Value::Kind::Slash) return kIoOk;
      for (std::int64_t k = 0; k < v.repeat && t < targets.size(); ++k, ++t) {
        if (v.kind != Value::Kind::Null && !assign(targets[t], v)) return kIoError;
      }
    }
    return kIoOk;
  }

 private:
  /// Finds the next value. A comma right after a value (or after blanks and
  /// record ends that follow it) only separates; a further comma, or a comma
  /// before the first value, stands for a null value.
  int next_value(Value& v) {
    for (;;) {
      while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
      if (pos_ == rec_.size()) {
        if (const int ios = records_.next(rec_); ios != kIoOk) return ios;
        pos_ = 0;
        continue;
      }
      const char c = rec_[pos_];
      if (c == '/') {
        v.kind = Value::Kind::Slash;
        return kIoOk;
      }
      if (c != ',') break;
      ++pos_;
      if (comma_pending_) {
        v.kind = Value::Kind::Null;
        return kIoOk;
      }
      comma_pending_ = true;
    }
    comma_pending_ = false;
    if (!take_repeat(v)) return kIoError;
    if (pos_ == rec_.size() || ends_value(rec_[pos_])) {
      if (v.repeat > 0) v.kind = Value::Kind::Null;  // r* : r null values
      return kIoOk;
    }
    if (rec_[pos_] == '\'' || rec_[pos_] == '"') return take_delimited(v);
    // The digits take_repeat looked at end no value: the scan goes on after them.
    const std::size_t from = pos_;
    pos_ = std::max(pos_, digits_end_);
    while (pos_ < rec_.size() && !ends_value(rec_[pos_])) ++pos_;
    v.kind = Value::Kind::Constant;
    v.text = rec_.substr(from, pos_ - from);
    return kIoOk;
  }

  /// An r* prefix: digits followed by an asterisk. A zero repeat count is an error.
  bool take_repeat(Value& v) {
    std::size_t i = pos_;
    while (i < rec_.size() && is_digit(rec_[i])) ++i;
    digits_end_ = i;
    v.repeat = 1;
    if (i == pos_ || i == rec_.size() || rec_[i] != '*') return true;
    std::int64_t r = 0;
    for (std::size_t k = pos_; k < i; ++k) {
      r = r * 10 + (rec_[k] - '0');
      if (r > std::numeric_limits<std::int32_t>::max()) return false;
    }
    if (r == 0) return false;
    v.repeat = r;
    pos_ = i + 1;
    return true;
  }

  /// A character constant in apostrophes or quotes: a doubled delimiter stands
  /// for itself, and the constant goes on over the end of a record with
  /// nothing inserted. It must be followed by a separator.
  int take_delimited(Value& v) {
    const char delim = rec_[pos_++];
    text_.clear();
    for (;;) {
      if (pos_ == rec_.size()) {
        if (const int ios = records_.next(rec_); ios != kIoOk) return ios;
        pos_ = 0;
        continue;
      }
      const char c = rec_[pos_++];
      if (c == delim) {
        if (pos_ < rec_.size() && rec_[pos_] == delim) {
          text_.push_back(delim);
          ++pos_;
          continue;
        }
        break;
      }
      text_.push_back(c);
    }
    if (pos_ < rec_.size() && !ends_value(rec_[pos_])) return kIoError;
    v.kind = Value::Kind::Delimited;
    v.text = text_;
    return kIoOk;
  }

  bool assign(const Target& target, const Value& v) {
    if (target.kind() == Target::Kind::Character) {
      const std::span<char> field = target.text();
      if (field.empty()) return true;
      const std::size_t n = std::min(field.size(), v.text.size());
      std::memcpy(field.data(), v.text.data(), n);
      std::memset(field.data() + n, ' ', field.size() - n);
      return true;
    }
    if (v.kind == Value::Kind::Delimited) return false;
    switch (target.kind()) {
      case Target::Kind::Integer: return parse_integer(v.text, *target.integer());
      case Target::Kind::Real4: return parse_real(v.text, *target.real4(), number_);
      case Target::Kind::Real8: return parse_real(v.text, *target.real8(), number_);
      case Target::Kind::Character: break;
    }
    return false;
  }

  Records& records_;
  std::string_view rec_;
  std::size_t pos_ = 0;
  std::size_t digits_end_ = 0;  // end of the digits at the start of the current value
  bool comma_pending_ = true;  // so that a comma before the first value is a null
  std::string text_;           // the current delimited character constant
  std::string number_;         // a numeric constant rewritten for conversion
};

}  // namespace

bool list_value(std::string_view text, int& out) { return parse_integer(text, out); }

bool list_value(std::string_view text, float& out) {
  return parse_real(text, out, platform::per_thread<std::string, struct RealText>());
}

bool list_value(std::string_view text, double& out) {
  return parse_real(text, out, platform::per_thread<std::string, struct RealText>());
}

int read_list(int unit, std::span<const Target> targets) {
  UnitRecords records(unit);
  ListReader<UnitRecords> reader(records);
  return reader.read(targets);
}

int read_list(RecordSource& records, std::span<const Target> targets) {
  ListReader<RecordSource> reader(records);
  return reader.read(targets);
}

int read_list_internal(std::string_view record, std::span<const Target> targets) {
  InternalRecords records(record);
  ListReader<InternalRecords> reader(records);
  return reader.read(targets);
}

}  // namespace kestraview::fortio
