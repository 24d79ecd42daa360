// Parsing of format texts, the walk over a parsed format, and the numeric
// editing of I, F, E, D and G fields as gfortran writes them.
#include "fortio/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "fortio/decimal.h"
#include "platform/platform.h"

namespace kestraview::fortio {
namespace {

// ---------------------------------------------------------------------------
// Parser.

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Format parse() {
    skip_blanks();
    if (!eat('(')) fail("format must begin with '('");
    parse_list(0);
    skip_blanks();
    if (pos_ != text_.size()) fail("text after the closing ')'");
    format_.has_data = false;
    std::size_t last_top_group = 0;
    bool top_group = false;
    int level = 0;
    for (std::size_t i = 0; i < format_.items.size(); ++i) {
      const EditItem& item = format_.items[i];
      if (is_data_edit(item.code)) format_.has_data = true;
      if (item.code == EditCode::GroupOpen) {
        if (level == 0) {
          last_top_group = i;
          top_group = true;
        }
        ++level;
      } else if (item.code == EditCode::GroupClose) {
        --level;
      }
    }
    format_.reversion = top_group ? last_top_group : 0;
    return std::move(format_);
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument("invalid format \"" + std::string(text_) + "\": " + what);
  }
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  char peek() {
    skip_blanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
  bool eat(char c) {
    if (upper(peek()) != c) return false;
    ++pos_;
    return true;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  /// An unsigned number, blanks inside allowed; -1 when there is none.
  int number() {
    if (!is_digit(peek())) return -1;
    long value = 0;
    while (is_digit(peek())) {
      value = value * 10 + (text_[pos_++] - '0');
      if (value > 100000000) fail("number too large");
    }
    return static_cast<int>(value);
  }
  int required_number(const char* what) {
    const int value = number();
    if (value < 0) fail(what);
    return value;
  }

  void add(EditItem item) { format_.items.push_back(std::move(item)); }

  void parse_list(int depth) {
    if (depth + 1 > FormatCursor::kMaxDepth) fail("groups nested too deeply");
    if (depth + 1 > format_.depth) format_.depth = depth + 1;
    bool need_item = false;  // after a comma an item must follow
    bool first = true;
    for (;;) {
      const char c = peek();
      if (c == '\0') fail("missing ')'");
      if (c == ')') {
        if (need_item) fail("missing edit descriptor after ','");
        ++pos_;
        return;
      }
      if (c == ',') {
        if (need_item || first) fail("comma without an edit descriptor before it");
        ++pos_;
        need_item = true;
        continue;
      }
      parse_item(depth);
      need_item = false;
      first = false;
    }
  }

  void parse_literal(char quote) {
    ++pos_;  // opening quote; blanks inside belong to the text
    EditItem item;
    item.code = EditCode::Literal;
    for (;;) {
      if (pos_ >= text_.size()) fail("unclosed quoted text");
      const char c = text_[pos_++];
      if (c == quote) {
        if (pos_ < text_.size() && text_[pos_] == quote) {
          item.text += quote;
          ++pos_;
          continue;
        }
        break;
      }
      item.text += c;
    }
    add(std::move(item));
  }

  void parse_item(int depth) {
    const char c = peek();
    if (c == '\'' || c == '"') return parse_literal(c);
    bool negative = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      ++pos_;
      if (!is_digit(peek())) fail("sign without a number");
    }
    const int count = number();
    if (negative || c == '+') {
      if (!eat('P')) fail("signed number must be a scale factor");
      return add_scale(negative ? -count : count);
    }
    if (peek() == '(') {
      if (count == 0) fail("repeat count of zero");
      ++pos_;
      const std::size_t open = format_.items.size();
      EditItem group;
      group.code = EditCode::GroupOpen;
      group.repeat = count < 0 ? 1 : count;
      add(group);
      parse_list(depth + 1);
      EditItem close;
      close.code = EditCode::GroupClose;
      close.jump = static_cast<int>(open);
      format_.items[open].jump = static_cast<int>(format_.items.size());
      add(close);
      return;
    }
    if (peek() == '\0') fail("missing ')'");
    const char letter = upper(text_[pos_++]);
    switch (letter) {
      case 'P':
        if (count < 0) fail("P without a scale factor");
        return add_scale(count);
      case 'X': return add_position(EditCode::X, count < 0 ? 1 : count);
      case '/': return add_slash(count);
      case ':': return add_simple(EditCode::Colon, count);
      case 'T': return parse_tab(count);
      case 'B': return parse_blank(count);
      case 'H': return parse_hollerith(count);
      default: break;
    }
    if (count == 0) fail("repeat count of zero");
    EditItem item;
    item.repeat = count < 0 ? 1 : count;
    switch (letter) {
      case 'I': parse_integer_edit(item); break;
      case 'F': parse_real_edit(item, EditCode::F, false); break;
      case 'E': parse_real_edit(item, EditCode::E, true); break;
      case 'D': parse_real_edit(item, EditCode::D, true); break;
      case 'G': parse_real_edit(item, EditCode::G, true); break;
      case 'A': item.code = EditCode::A; item.w = number(); break;
      case 'L': item.code = EditCode::L; item.w = number(); break;
      default: fail("unknown edit descriptor");
    }
    add(std::move(item));
  }

  void add_scale(int k) {
    EditItem item;
    item.code = EditCode::Scale;
    item.n = k;
    add(item);
  }
  void add_position(EditCode code, int n) {
    EditItem item;
    item.code = code;
    item.n = n;
    add(item);
  }
  void add_slash(int count) {
    if (count == 0) fail("repeat count of zero");
    EditItem item;
    item.code = EditCode::Slash;
    item.repeat = count < 0 ? 1 : count;
    add(item);
  }
  void add_simple(EditCode code, int count) {
    if (count >= 0) fail("number before a control edit descriptor");
    EditItem item;
    item.code = code;
    add(item);
  }
  void parse_tab(int count) {
    if (count >= 0) fail("number before T");
    EditCode code = EditCode::T;
    if (eat('L')) {
      code = EditCode::TL;
    } else if (eat('R')) {
      code = EditCode::TR;
    }
    const int n = required_number("T, TL or TR without a position");
    if (code == EditCode::T && n < 1) fail("T0 is not a column");
    add_position(code, n);
  }
  void parse_blank(int count) {
    if (eat('N')) return add_simple(EditCode::BN, count);
    if (eat('Z')) return add_simple(EditCode::BZ, count);
    fail("unknown edit descriptor");
  }
  void parse_hollerith(int count) {
    if (count <= 0) fail("H without a length");
    if (pos_ + static_cast<std::size_t>(count) > text_.size()) fail("H text runs past the end");
    EditItem item;
    item.code = EditCode::Literal;
    item.text = std::string(text_.substr(pos_, static_cast<std::size_t>(count)));
    pos_ += static_cast<std::size_t>(count);
    add(std::move(item));
  }
  void parse_integer_edit(EditItem& item) {
    item.code = EditCode::I;
    item.w = required_number("I without a width");
    item.d = -1;
    if (eat('.')) item.d = required_number("I: digits after '.' missing");
    if (item.w > 0 && item.d > item.w) fail("Iw.m with m > w");
  }
  void parse_real_edit(EditItem& item, EditCode code, bool exponent) {
    item.code = code;
    item.w = required_number("width missing");
    if (!eat('.')) fail("period required in format");
    item.d = required_number("digits after '.' missing");
    if (exponent && eat('E')) {
      item.e = required_number("exponent width missing");
      if (item.e == 0) fail("exponent width of zero");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Format format_;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// ---------------------------------------------------------------------------
// Decimal digits of binary values. std::to_chars with a precision gives the
// exact binary value correctly rounded, exact ties to even, as the C library
// does for gfortran.

constexpr int kMaxPrecision = 1100;  // a double has at most 1074 fraction digits
constexpr std::size_t kDigitBuffer = 1500;
constexpr int kDirectFraction = 100;  // Fw.d with d up to this is edited straight from the converter

/// Rounds m > 0 to n significant digits: the digits go to `digits` and the
/// result is the exponent X with m ~ d1.d2d3... x 10**X.
int significant_digits(double m, int n, std::string& digits) {
  char buf[kDigitBuffer];
  const int prec = std::min(n, kMaxPrecision) - 1;
  const auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific, prec);
  // "d.ddde+XX" or "de+XX"
  const char* p = buf;
  while (p < res.ptr && *p != 'e') ++p;
  digits.assign(buf, 1);
  if (p - buf > 2) digits.append(buf + 2, static_cast<std::size_t>(p - buf - 2));
  if (static_cast<int>(digits.size()) < n) digits.append(static_cast<std::size_t>(n) - digits.size(), '0');
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exponent);
  return exponent;
}

/// Rounds m >= 0 to p >= 0 digits after the point: all digits without the
/// point (the last p of them are the fraction).
void fraction_digits(double m, int p, std::string& digits) {
  char buf[kDigitBuffer];
  const int prec = std::min(p, kMaxPrecision);
  const auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed, prec);
  const std::size_t len = static_cast<std::size_t>(res.ptr - buf);
  if (prec == 0) {
    digits.assign(buf, len);
  } else {
    const std::size_t int_len = len - static_cast<std::size_t>(prec) - 1;
    digits.assign(buf, int_len);
    digits.append(buf + int_len + 1, static_cast<std::size_t>(prec));
  }
  if (prec < p) digits.append(static_cast<std::size_t>(p - prec), '0');
}

/// m >= 0 times 10**k rounded to d digits after the point, as a digit string
/// whose last d digits are the fraction (the scale factor moves the point in
/// the decimal digits, so no binary rounding is added).
void scaled_digits(double m, int d, int k, std::string& digits) {
  const int p = d + k;  // digits kept after the point of the unscaled value
  if (p >= 0) {
    fraction_digits(m, p, digits);
    return;
  }
  // Rounding to a position left of the point: through significant digits.
  digits.clear();
  if (m == 0) {
    digits = "0";
    return;
  }
  std::string sig;
  const int x = significant_digits(m, 1, sig);
  const int n = x + 1 + p;  // digits at or above the rounding position
  if (n <= 0) {
    // Below half a unit of the rounding position it is 0, above it is 1.
    const double unit = std::pow(10.0, -p);
    digits = (n == 0 && m > 0.5 * unit) ? "1" : "0";
    return;
  }
  const int x2 = significant_digits(m, n, digits);
  if (x2 > x) digits += '0';
}

void fill_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w), '*'); }


/// Appends `body` right-justified in w columns with an optional leading
/// zero (w = 0: minimal width, with the zero).
void justify(std::string& out, int w, bool negative, bool optional_zero, std::string_view body) {
  int len = static_cast<int>(body.size()) + (negative ? 1 : 0);
  bool zero = optional_zero;
  if (w == 0) {
    w = len + (zero ? 1 : 0);
  } else if (zero && len + 1 > w) {
    zero = false;
  }
  if (zero) ++len;
  if (len > w) return fill_stars(out, w);
  // One append of blanks, the rest written over its end.
  out.append(static_cast<std::size_t>(w), ' ');
  char* p = out.data() + out.size() - len;
  if (negative) *p++ = '-';
  if (zero) *p++ = '0';
  std::memcpy(p, body.data(), body.size());
}

/// Ew.d fields of up to this many significant digits (and zeros after the
/// point), with exponents of up to 9 digits, are edited on the stack.
constexpr int kDirectSignificant = 40;

/// kPEw.dEe of m = |value| > 0 rounded to `significant` digits, edited from
/// the converter's text in one buffer: the same field as the general path.
void direct_exponent(std::string& out, double value, double m, int w, int significant, int e, int k,
                     char letter) {
  char digits[kDirectSignificant];
  int n = 0;
  int x = 0;
  std::uint64_t scaled = 0;
  if (quick_significant(m, significant, scaled, x)) {
    n = significant;
    std::to_chars(digits, digits + n, scaled);  // exactly n digits
  } else {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific, significant - 1);
    // "d.ddde+XX" or "de+XX"
    const char* p = buf;
    while (p < res.ptr && *p != 'e') ++p;
    digits[n++] = buf[0];
    for (const char* q = buf + 2; q < p; ++q) digits[n++] = *q;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, x);
  }
  const int exponent = x + 1 - k;
  const int magnitude = std::abs(exponent);
  // Digits of the exponent, and whether the letter is written (Ew.d without
  // Ee drops it for three digits).
  int width = e;
  bool with_letter = true;
  if (e < 0) {
    if (magnitude > 999) return fill_stars(out, w);
    width = magnitude <= 99 ? 2 : 3;
    with_letter = magnitude <= 99;
  } else if (magnitude >= static_cast<int>(decimal_detail::kIntegerPowers[std::min(e, 9)])) {
    return fill_stars(out, w);
  }
  char body[3 * kDirectSignificant];
  int len = 0;
  if (k <= 0) {
    body[len++] = '.';
    for (int i = 0; i < -k; ++i) body[len++] = '0';
    std::memcpy(body + len, digits, static_cast<std::size_t>(n));
    len += n;
  } else {
    std::memcpy(body, digits, static_cast<std::size_t>(k));
    len = k;
    body[len++] = '.';
    std::memcpy(body + len, digits + k, static_cast<std::size_t>(n - k));
    len += n - k;
  }
  if (with_letter) body[len++] = letter;
  body[len++] = exponent < 0 ? '-' : '+';
  int rest = magnitude;
  for (int i = width - 1; i >= 0; --i) {
    body[len + i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  len += width;
  justify(out, w, std::signbit(value), k <= 0, std::string_view(body, static_cast<std::size_t>(len)));
}

/// 10**i as gfortran computes it for the G switch values: 1 multiplied by 10
/// i times in the precision of the item (kept in a table, same values).
template <class T>
T power_of_ten(int i) {
  static const std::vector<T> table = [] {
    std::vector<T> t(400);
    T p = 1;
    for (T& v : t) {
      v = p;
      p = p * T(10);
    }
    return t;
  }();
  if (i < static_cast<int>(table.size())) return table[static_cast<std::size_t>(i)];
  return std::numeric_limits<T>::infinity();
}

/// Where Gw.d with d significant digits puts |x| = m, worked in T: -1 for the
/// E-form, else the number of digits before the point of the F-form.
template <class T>
int general_digits_before(T m, int d) {
  const T power = power_of_ten<T>(d);
  const T ratio = T(1) - T(0.5) / power;
  const T low = static_cast<T>(0.1 * static_cast<double>(ratio));
  if (m < low || T(0.5) >= power - m) return -1;
  // The limits grow with i, so the count stops at the first one m is below.
  int before = 0;
  for (int i = 1; i <= d; ++i) {
    const T limit = power_of_ten<T>(i - 1) * ratio;
    if (m < limit) break;
    ++before;
  }
  return before;
}

template <class T>
void general(std::string& out, T x, int w, int d, int e, int k) {
  if (!std::isfinite(x)) return edit_infnan(out, static_cast<double>(x), w);
  const T m = std::fabs(x);
  int blanks = e < 0 ? 4 : e + 2;
  if (blanks >= w) blanks = w - 1;
  if (d == 0) return edit_exponent(out, static_cast<double>(x), w, d, e, k, 'E');
  const std::size_t start = out.size();
  if (m == 0) {
    edit_fixed(out, static_cast<double>(x), w - blanks, d - 1, 0);
  } else {
    // The switch values are worked in the precision of the item, as gfortran does.
    const int before = general_digits_before(m, d);
    if (before < 0) return edit_exponent(out, static_cast<double>(x), w, d, e, k, 'E');
    edit_fixed(out, static_cast<double>(x), w - blanks, d - before, 0);
  }
  if (out[start] == '*' && w > 0) {
    out.resize(start);
    return fill_stars(out, w);
  }
  out.append(static_cast<std::size_t>(blanks), ' ');
}

template <class T>
void list_real(std::string& out, T x, int w, int d, int e) {
  if (!std::isfinite(x)) return edit_infnan(out, static_cast<double>(x), w);
  const T m = std::fabs(x);
  const int blanks = e + 2;
  if (m != 0) {
    const int before = general_digits_before(m, d);
    if (before < 0) return edit_exponent(out, static_cast<double>(x), w, d - 1, e, 1, 'E');
    edit_fixed(out, static_cast<double>(x), w - blanks, d - before, 0);
  } else {
    edit_fixed(out, static_cast<double>(x), w - blanks, d - 1, 0);
  }
  out.append(static_cast<std::size_t>(blanks), ' ');
}

}  // namespace

// ---------------------------------------------------------------------------

Format parse_format(std::string_view text) { return Parser(text).parse(); }

const Format& cached_format(std::string_view text) {
  static std::mutex mutex;
  static std::unordered_map<std::string, Format, TextHash, std::equal_to<>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = cache.find(text);
  if (found != cache.end()) return found->second;
  Format parsed = parse_format(text);
  return cache.emplace(std::string(text), std::move(parsed)).first->second;
}

bool is_valid_format(std::string_view text) {
  try {
    cached_format(text);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

const EditItem* FormatCursor::next() {
  if (pending_ > 0) {
    --pending_;
    return current_;
  }
  const std::vector<EditItem>& items = format_.items;
  while (pos_ < items.size()) {
    const EditItem& item = items[pos_];
    if (item.code == EditCode::GroupOpen) {
      stack_[depth_++] = Level{pos_, item.repeat};
      ++pos_;
      continue;
    }
    if (item.code == EditCode::GroupClose) {
      Level& top = stack_[depth_ - 1];
      if (--top.left > 0) {
        pos_ = top.open + 1;
      } else {
        --depth_;
        ++pos_;
      }
      continue;
    }
    ++pos_;
    current_ = &item;
    pending_ = item.repeat - 1;
    return &item;
  }
  return nullptr;
}

void FormatCursor::revert() {
  pos_ = format_.reversion;
  depth_ = 0;
  pending_ = 0;
}

void edit_integer(std::string& out, std::int32_t value, int w, int m) {
  char buf[16];
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::string_view digits;
  if (!(m == 0 && value == 0)) {
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
    digits = std::string_view(buf, static_cast<std::size_t>(res.ptr - buf));
  }
  const int zeros = m > static_cast<int>(digits.size()) ? m - static_cast<int>(digits.size()) : 0;
  const int len = (negative ? 1 : 0) + zeros + static_cast<int>(digits.size());
  if (w == 0) w = std::max(len, 1);
  if (len > w) return fill_stars(out, w);
  out.append(static_cast<std::size_t>(w - len), ' ');
  if (negative) out += '-';
  out.append(static_cast<std::size_t>(zeros), '0');
  out += digits;
}

void edit_infnan(std::string& out, double value, int w) {
  std::string_view text;
  if (std::isnan(value)) {
    text = "NaN";
  } else if (std::signbit(value)) {
    text = (w >= 9 || w == 0) ? "-Infinity" : "-Inf";
  } else {
    text = (w >= 8 || w == 0) ? "Infinity" : "Inf";
  }
  if (w == 0) w = static_cast<int>(text.size());
  if (static_cast<int>(text.size()) > w) return fill_stars(out, w);
  out.append(static_cast<std::size_t>(w) - text.size(), ' ');
  out += text;
}

void edit_fixed(std::string& out, double value, int w, int d, int k) {
  if (!std::isfinite(value)) return edit_infnan(out, value, w);
  std::uint64_t scaled = 0;
  if (k == 0 && d >= 1 && quick_fraction(std::fabs(value), d, scaled)) {
    // The integer digits without leading zeros (none below 1: the optional
    // zero), the point and d digits.
    const std::uint64_t unit = decimal_detail::kIntegerPowers[d];
    char buf[48];
    char* p = buf;
    const std::uint64_t whole = scaled / unit;
    if (whole != 0) p = std::to_chars(p, buf + sizeof buf, whole).ptr;
    *p++ = '.';
    char* const fraction = p;
    p += d;
    std::fill(fraction, p, '0');
    const std::uint64_t part = scaled % unit;
    char digits[24];
    char* const end = std::to_chars(digits, digits + sizeof digits, part).ptr;
    std::copy(digits, end, p - (end - digits));
    return justify(out, w, std::signbit(value), whole == 0,
                   std::string_view(buf, static_cast<std::size_t>(p - buf)));
  }
  if (k == 0 && d >= 1 && d <= kDirectFraction) {
    // Without a scale factor the converter's own text is the field: integer
    // digits without leading zeros (a lone 0 is the optional zero), the point
    // and d digits.
    char buf[kDigitBuffer];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, d);
    const bool below_one = buf[0] == '0';
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    return justify(out, w, std::signbit(value), below_one, below_one ? text.substr(1) : text);
  }
  std::string& digits = platform::per_thread<std::string, struct FixedDigits>();
  scaled_digits(std::fabs(value), d, k, digits);
  // Integer part without leading zeros; empty means the value is below 1.
  const std::size_t int_len = digits.size() > static_cast<std::size_t>(d)
                                  ? digits.size() - static_cast<std::size_t>(d) : 0;
  std::size_t first = 0;
  while (first < int_len && digits[first] == '0') ++first;
  std::string& body = platform::per_thread<std::string, struct FixedBody>();
  body.assign(digits, first, int_len - first);
  body += '.';
  if (digits.size() < static_cast<std::size_t>(d)) {
    body.append(static_cast<std::size_t>(d) - digits.size(), '0');
    body += digits;
  } else {
    body.append(digits, int_len, std::string::npos);
  }
  justify(out, w, std::signbit(value), first == int_len, body);
}

void edit_exponent(std::string& out, double value, int w, int d, int e, int k, char letter) {
  if (!std::isfinite(value)) return edit_infnan(out, value, w);
  if (!(-d < k && k < d + 2)) {
    throw std::invalid_argument("scale factor " + std::to_string(k) +
                                " out of range for an exponent field with " + std::to_string(d) +
                                " digits");
  }
  const double m = std::fabs(value);
  const int significant = k > 0 ? d + 1 : d + k;
  if (m != 0 && significant >= 1 && significant <= kDirectSignificant && k > -kDirectSignificant &&
      e <= 9) {
    return direct_exponent(out, value, m, w, significant, e, k, letter);
  }
  std::string& digits = platform::per_thread<std::string, struct ExponentDigits>();
  int exponent = 0;  // of the written field
  if (m == 0) {
    digits.assign(static_cast<std::size_t>(significant), '0');
  } else {
    exponent = significant_digits(m, significant, digits) + 1 - k;
  }
  std::string& body = platform::per_thread<std::string, struct ExponentBody>();
  body.clear();
  if (k <= 0) {
    body += '.';
    body.append(static_cast<std::size_t>(-k), '0');
    body += digits;
  } else {
    body.append(digits, 0, static_cast<std::size_t>(k));
    body += '.';
    body.append(digits, static_cast<std::size_t>(k), std::string::npos);
  }
  const int magnitude = std::abs(exponent);
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  const int ndig = static_cast<int>(res.ptr - buf);
  int width = e;
  if (e < 0) {
    width = magnitude <= 99 ? 2 : 3;
    if (magnitude <= 99) body += letter;
    if (magnitude > 999) return fill_stars(out, w);
  } else {
    if (ndig > e) return fill_stars(out, w);
    body += letter;
  }
  body += exponent < 0 ? '-' : '+';
  body.append(static_cast<std::size_t>(std::max(0, width - ndig)), '0');
  body.append(buf, static_cast<std::size_t>(ndig));
  justify(out, w, std::signbit(value), k <= 0, body);
}

void edit_general(std::string& out, float value, int w, int d, int e, int k) {
  general<float>(out, value, w, d, e, k);
}
void edit_general(std::string& out, double value, int w, int d, int e, int k) {
  general<double>(out, value, w, d, e, k);
}

void edit_list_real(std::string& out, float value) { list_real<float>(out, value, 16, 9, 2); }
void edit_list_real(std::string& out, double value) { list_real<double>(out, value, 25, 17, 3); }

}  // namespace kestraview::fortio
