// Formatted READ under a run-time format: fields are columns of the record,
// converted as gfortran converts them (blanks ignored or zeros, implied
// decimal point, scale factor, correctly rounded values).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "fortio/decimal.h"
#include "fortio/format.h"
#include "fortio/fortio.h"
#include "fortio/units_internal.h"
#include "platform/platform.h"

namespace kestraview::fortio {
namespace {

constexpr int kMaxExponent = 99999;  // larger written exponents are refused, as gfortran does

/// The characters of a numeric field with its blanks dealt with: leading
/// blanks dropped, other blanks dropped (BN) or made zeros (BZ). Most fields
/// hold no blank between their characters and are used where they stand;
/// otherwise the characters go to `out`, which has room for field.size().
std::string_view clean_field(std::string_view field, bool blank_zero, char* out) {
  std::size_t first = 0;
  std::size_t end = field.size();
  while (first < end && field[first] == ' ') ++first;
  if (!blank_zero) {
    while (end > first && field[end - 1] == ' ') --end;
  }
  const std::string_view text = field.substr(first, end - first);
  if (std::find(text.begin(), text.end(), ' ') == text.end()) return text;
  std::size_t n = 0;
  for (const char c : text) {
    if (c != ' ') {
      out[n++] = c;
    } else if (blank_zero) {
      out[n++] = '0';
    }
  }
  return {out, n};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int read_integer(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (text.empty()) {
    value = 0;
    return kIoOk;
  }
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++i;
  }
  if (i == text.size()) return kIoError;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return kIoError;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > std::int64_t{1} << 31) return kIoError;
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > std::numeric_limits<std::int32_t>::max()) return kIoError;
  value = static_cast<std::int32_t>(signed_value);
  return kIoOk;
}

bool equals_upper(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 32) : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

/// An optional sign and 1 to 18 digits, nothing else: the magnitude and the sign.
bool whole_number(std::string_view text, std::int64_t& magnitude, bool& negative) {
  std::size_t i = 0;
  negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size() || text.size() - i > 18) return false;
  std::int64_t m = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    m = m * 10 + (text[i] - '0');
  }
  magnitude = m;
  return true;
}

/// A real field taken apart: value = digits x 10**(power + exponent).
struct Decimal {
  bool negative = false;
  bool any_digit = false;  // a digit before the exponent (leading zeros too)
  bool point = false;
  bool has_exponent = false;
  char digits[128];  // significant digits, leading zeros dropped
  int ndigits = 0;
  long power = 0;
  long exponent = 0;
};

/// Sign, digits and point from position i on; stops at the first other character.
void parse_mantissa(std::string_view text, std::size_t& i, Decimal& dec) {
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    dec.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !dec.point) {
      dec.point = true;
      continue;
    }
    if (!is_digit(c)) return;
    dec.any_digit = true;
    if (dec.ndigits == 0 && c == '0') {
      if (dec.point) --dec.power;  // leading zeros carry no digits
    } else if (dec.ndigits < static_cast<int>(sizeof dec.digits)) {
      dec.digits[dec.ndigits++] = c;
      if (dec.point) --dec.power;
    } else if (!dec.point) {
      ++dec.power;  // digits beyond what the conversion needs only scale
    }
  }
}

/// The exponent after the mantissa: a letter E, D or Q (either case) and an
/// optional sign, or a sign alone, then digits. Returns the IOSTAT.
int parse_exponent(std::string_view text, std::size_t i, Decimal& dec) {
  if (i == text.size()) return kIoOk;
  const char c = text[i];
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
    ++i;
  } else if ((c != '+' && c != '-') || !dec.any_digit) {
    return kIoError;  // a bare exponent sign needs a mantissa before it ("--5")
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return kIoError;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return kIoError;
    dec.exponent = dec.exponent * 10 + (text[i] - '0');
    if (dec.exponent > kMaxExponent) return kIoError;
  }
  if (negative) dec.exponent = -dec.exponent;
  dec.has_exponent = true;
  return kIoOk;
}

/// The decimal number correctly rounded to T; overflow gives Infinity and
/// underflow 0, without an error.
template <class T>
T decimal_value(const Decimal& dec, long total) {
  constexpr T kInf = std::numeric_limits<T>::infinity();
  const T zero = dec.negative ? -T(0) : T(0);
  if (dec.ndigits == 0) return zero;
  // Far outside the range of T the result is known without converting.
  if (total + dec.ndigits > 400) return dec.negative ? -kInf : kInf;
  if (total + dec.ndigits < -400) return zero;
  char buf[160];
  int n = 0;
  if (dec.negative) buf[n++] = '-';
  for (int k = 0; k < dec.ndigits; ++k) buf[n++] = dec.digits[k];
  buf[n++] = 'e';
  const auto end = std::to_chars(buf + n, buf + sizeof buf, total).ptr;
  T parsed{};
  const auto conv = std::from_chars(buf, end, parsed, std::chars_format::scientific);
  if (conv.ec == std::errc::result_out_of_range) {
    return total + dec.ndigits > 0 ? (dec.negative ? -kInf : kInf) : zero;
  }
  return parsed;
}

/// A real field (already cleaned) under Fw.d, Ew.d, Dw.d or Gw.d with the
/// scale factor k: the implied point and kP apply to fields without a point
/// and without an exponent respectively.
template <class T>
int read_real(std::string_view text, int d, int scale, T& value) {
  // The common field, such as "-2.500000E-03", goes straight to the conversion:
  // with a point, or under Fw.0, and no scale factor nothing changes its value.
  if (scale == 0 && d == 0 && quick_decimal(text, value)) return kIoOk;
  if (scale == 0 && std::find(text.begin(), text.end(), '.') != text.end()) {
    if (d != 0 && quick_decimal(text, value)) return kIoOk;
    T parsed{};
    const auto res = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (res.ec == std::errc() && res.ptr == text.data() + text.size()) {
      value = parsed;
      return kIoOk;
    }
  }
  const std::size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  const std::string_view rest = text.substr(sign);
  if (equals_upper(rest, "INF") || equals_upper(rest, "INFINITY")) {
    value = std::numeric_limits<T>::infinity();
    if (text[0] == '-') value = -value;
    return kIoOk;
  }
  if (equals_upper(rest, "NAN")) {
    value = std::numeric_limits<T>::quiet_NaN();
    return kIoOk;
  }
  // Digits alone under Fw.0 and no scale factor are a whole number; converting
  // it from 64 bits rounds as correctly as the decimal conversion below.
  if (d == 0 && scale == 0) {
    std::int64_t whole = 0;
    bool negative = false;
    if (whole_number(text, whole, negative)) {
      value = negative ? -static_cast<T>(whole) : static_cast<T>(whole);
      return kIoOk;
    }
  }
  Decimal dec;
  std::size_t i = 0;
  parse_mantissa(text, i, dec);
  if (parse_exponent(text, i, dec) != kIoOk) return kIoError;
  if (!dec.any_digit) {
    value = 0;  // a sign alone, or an exponent without a mantissa
    return kIoOk;
  }
  long total = dec.power + dec.exponent;
  if (!dec.point) total -= d;
  if (!dec.has_exponent) total -= scale;
  value = decimal_value<T>(dec, total);
  return kIoOk;
}

[[noreturn]] void mismatch(const EditItem& edit, std::size_t index) {
  static constexpr const char* kCodes[] = {"I", "F", "E", "D", "G", "A", "L"};
  throw std::invalid_argument(std::string("edit descriptor ") + kCodes[static_cast<int>(edit.code)] +
                              " cannot read into item " + std::to_string(index + 1));
}

/// The state of one READ statement.
class Reading {
 public:
  Reading(RecordReader& reader, const Format& format, std::span<const Target> targets)
      : reader_(reader), format_(format), targets_(targets), external_(reader.external()) {}

  int run() {
    int status = reader_.next(record_);
    if (status != kIoOk) return status;
    FormatCursor cursor(format_);
    std::size_t next = 0;
    bool used_since_reversion = true;
    for (;;) {
      const EditItem* edit = cursor.next();
      if (edit == nullptr) {
        if (next == targets_.size()) return kIoOk;
        if (!format_.has_data || !used_since_reversion) {
          throw std::invalid_argument("format has no data edit descriptor for the remaining items");
        }
        if ((status = next_record()) != kIoOk) return status;
        cursor.revert();
        used_since_reversion = false;
        continue;
      }
      if (is_data_edit(edit->code)) {
        if (next == targets_.size()) return kIoOk;
        used_since_reversion = true;
        const std::size_t index = next++;
        if ((status = read_item(*edit, targets_[index], index)) != kIoOk) return status;
        continue;
      }
      switch (edit->code) {
        case EditCode::X:
        case EditCode::TR: pos_ += static_cast<std::size_t>(edit->n); break;
        case EditCode::T: pos_ = static_cast<std::size_t>(edit->n - 1); break;
        case EditCode::TL:
          pos_ = static_cast<std::size_t>(edit->n) > pos_ ? 0 : pos_ - static_cast<std::size_t>(edit->n);
          break;
        case EditCode::Scale: scale_ = edit->n; break;
        case EditCode::BN: blank_zero_ = false; break;
        case EditCode::BZ: blank_zero_ = true; break;
        case EditCode::Slash:
          if ((status = next_record()) != kIoOk) return status;
          break;
        case EditCode::Colon:
          if (next == targets_.size()) return kIoOk;
          break;
        case EditCode::Literal:
          throw std::invalid_argument("quoted text in a format used for reading");
        default: break;
      }
    }
  }

 private:
  int next_record() {
    pos_ = 0;
    return reader_.next(record_);
  }

  /// The w columns of a field at the position; the part beyond the record is
  /// padding (blanks, never zeros). A numeric field of an external file ends
  /// at a comma.
  std::string_view take_field(int w, bool numeric) {
    const std::size_t width = static_cast<std::size_t>(w);
    std::string_view field;
    if (pos_ < record_.size()) field = record_.substr(pos_, std::min(width, record_.size() - pos_));
    if (numeric && external_) {
      const std::size_t comma = field.find(',');
      if (comma != std::string_view::npos) {
        pos_ += comma + 1;
        return field.substr(0, comma);
      }
    }
    pos_ += width;
    return field;
  }

  int read_numeric(const EditItem& edit, const Target& target, std::size_t index) {
    const Target::Kind kind = target.kind();
    if (edit.w <= 0) throw std::invalid_argument("a field read under a format needs a width");
    std::string& buffer = platform::per_thread<std::string, struct NumericField>();
    const std::string_view field = take_field(edit.w, true);
    if (buffer.size() < field.size()) buffer.resize(field.size());
    const std::string_view clean = clean_field(field, blank_zero_, buffer.data());
    if (edit.code == EditCode::I || (edit.code == EditCode::G && kind == Target::Kind::Integer)) {
      if (kind != Target::Kind::Integer) mismatch(edit, index);
      return read_integer(clean, *target.integer());
    }
    if (kind == Target::Kind::Real4) return read_real<float>(clean, edit.d, scale_, *target.real4());
    if (kind == Target::Kind::Real8) return read_real<double>(clean, edit.d, scale_, *target.real8());
    mismatch(edit, index);
  }

  int read_text(const EditItem& edit, const Target& target) {
    const std::span<char> out = target.text();
    const std::size_t len = out.size();
    const std::size_t w = edit.w < 0 ? len : static_cast<std::size_t>(edit.w);
    const std::size_t start = pos_;
    take_field(static_cast<int>(w), false);
    // The field's characters, blanks past the end of the record; with w > len
    // the rightmost len of them, with w < len padded on the right.
    const std::size_t skip = w > len ? w - len : 0;
    for (std::size_t k = 0; k < len; ++k) {
      const std::size_t col = start + skip + k;
      out[k] = (k < w && col < record_.size()) ? record_[col] : ' ';
    }
    return kIoOk;
  }

  int read_item(const EditItem& edit, const Target& target, std::size_t index) {
    if (edit.code == EditCode::A || (edit.code == EditCode::G && target.kind() == Target::Kind::Character)) {
      if (target.kind() != Target::Kind::Character) mismatch(edit, index);
      return read_text(edit, target);
    }
    if (edit.code == EditCode::L) mismatch(edit, index);
    if (target.kind() == Target::Kind::Character) mismatch(edit, index);
    return read_numeric(edit, target, index);
  }

  RecordReader& reader_;
  const Format& format_;
  std::span<const Target> targets_;
  const bool external_;
  std::string_view record_;
  std::size_t pos_ = 0;
  int scale_ = 0;
  bool blank_zero_ = false;
};

class UnitRecords : public RecordReader {
 public:
  explicit UnitRecords(int unit) : unit_(unit) {}
  // The record is a view into the unit's buffer: nothing is copied per record.
  int next(std::string_view& record) override { return detail::next_record(unit_, record); }
  bool external() const override { return true; }

 private:
  int unit_;
};

// ---------------------------------------------------------------------------
// One field under one descriptor. URWORD converts every number of large input
// files as a 20-column field read with (I20) or (F20.0); this path reads such a
// field without walking the format, with the same conversions as Reading.

struct SingleField {
  EditCode code;
  int w;
  int d;
};

/// Up to four digits from f[i] on, i moved past them; -1 when there are none or more.
int small_number(std::string_view f, std::size_t& i) {
  std::size_t k = i;
  int value = 0;
  while (k < f.size() && k - i <= 4 && is_digit(f[k])) value = value * 10 + (f[k++] - '0');
  const std::size_t digits = k - i;
  i = k;
  return (digits == 0 || digits > 4) ? -1 : value;
}

/// "(Iw)" or "(Fw.d)" exactly (either case, w > 0): the one descriptor. Any
/// other text, blanks and repeat counts included, goes the general way.
bool single_field_format(std::string_view f, SingleField& field) {
  if (f.size() < 4 || f.front() != '(' || f.back() != ')') return false;
  const char letter = f[1];
  std::size_t i = 2;
  field.w = small_number(f, i);
  if (field.w <= 0) return false;
  if (letter == 'I' || letter == 'i') {
    field.code = EditCode::I;
    field.d = -1;
  } else if (letter == 'F' || letter == 'f') {
    field.code = EditCode::F;
    if (i == f.size() || f[i++] != '.') return false;
    field.d = small_number(f, i);
    if (field.d < 0) return false;
  } else {
    return false;
  }
  return i == f.size() - 1;
}

/// The field read into an INTEGER (I) or a REAL (F) target, as Reading reads
/// the first field of an internal file with blanks ignored and no scale factor.
/// False when the target does not suit the descriptor (the general path then
/// reports it) or the field is too wide for the buffer here.
bool read_single_field(std::string_view text, const SingleField& edit, const Target& target, int& status) {
  constexpr std::size_t kBuffer = 64;
  const Target::Kind kind = target.kind();
  const bool integer = edit.code == EditCode::I;
  if (integer != (kind == Target::Kind::Integer) || kind == Target::Kind::Character) return false;
  // The field's w columns of the first record of the internal file. Most
  // fields hold neither a blank nor a line feed: they are read as they stand.
  const std::string_view columns = text.substr(0, static_cast<std::size_t>(edit.w));
  char buffer[kBuffer];
  std::string_view clean = columns;
  if (std::any_of(columns.begin(), columns.end(), [](char c) { return c == ' ' || c == '\n'; })) {
    const std::string_view field = columns.substr(0, static_cast<std::size_t>(
        std::find(columns.begin(), columns.end(), '\n') - columns.begin()));
    if (field.size() > kBuffer) return false;
    clean = clean_field(field, false, buffer);
  }
  if (integer) {
    status = read_integer(clean, *target.integer());
  } else if (kind == Target::Kind::Real4) {
    status = read_real<float>(clean, edit.d, 0, *target.real4());
  } else {
    status = read_real<double>(clean, edit.d, 0, *target.real8());
  }
  return true;
}

}  // namespace

int InternalRecords::next(std::string_view& record) {
  if (done_) return kIoEnd;
  const std::size_t end = text_.find('\n', pos_);
  if (end == std::string_view::npos) {
    record = text_.substr(pos_);
    done_ = true;
  } else {
    record = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
  }
  return kIoOk;
}

int read_with_format(RecordReader& reader, const Format& format, std::span<const Target> targets) {
  return Reading(reader, format, targets).run();
}

int read_formatted(int unit, std::string_view format, std::span<const Target> targets) {
  UnitRecords records(unit);
  return read_with_format(records, cached_format(format), targets);
}

int read_formatted_internal(std::string_view text, std::string_view format,
                            std::span<const Target> targets) {
  SingleField field{};
  int status = kIoOk;
  if (targets.size() == 1 && single_field_format(format, field) &&
      read_single_field(text, field, targets[0], status)) {
    return status;
  }
  InternalRecords records(text);
  return read_with_format(records, cached_format(format), targets);
}

}  // namespace kestraview::fortio
