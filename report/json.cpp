/*
 * Writes JSON into one growing string, placing commas and colons as the calls arrive. Each open
 * object or array has a flag on a stack saying whether it already holds an item, and a separate
 * flag marks that a key has just been written. Keys and values consult both before adding text, so
 * calls must follow the nesting of the document. Strings are escaped and numbers take their
 * shortest round-trip form, while raw text is inserted unchanged.
 */
#include "report/json.h"

#include <charconv>
#include <cmath>

namespace kestraview::report {

namespace {

void append_escape(std::string& out, unsigned code) {
  static const char* const kHex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

/// Length of the UTF-8 sequence that starts `text` at `i`, 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  unsigned code = 0;
  // Lead bytes C0 and C1 could only begin overlong two-byte forms; excluding them here is why the
  // range check below needs no case for n == 2.
  if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07;
  else return 0;
  if (i + n > text.size()) return 0;
  // Each continuation byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028.
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

template <class T>
std::string shortest(T value) {
  // to_chars would write "inf" or "nan", which JSON has no number for.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/// Appends the shortest text that reads back as `value` ("null" when it is not finite), with no string of its own.
template <class T>
void append_shortest(std::string& out, T value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_length(text, i);
      if (n == 0) {
        append_escape(out, c);  // a Latin-1 byte
        ++i;
      } else {
        const std::string_view sequence = text.substr(i, n);
        // U+2028 and U+2029 end a line in older JavaScript.
        if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9") append_escape(out, sequence[2] == '\xA8' ? 0x2028 : 0x2029);
        else out += sequence;
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Keeps a closing script tag inside a string from ending the script element of an HTML page
      // that embeds the JSON.
      case '<': append_escape(out, c); break;
      default:
        if (c < 0x20 || c == 0x7F) append_escape(out, c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string json_number(float value) { return shortest(value); }
std::string json_number(double value) { return shortest(value); }

// A value after a key takes no comma, because key() has already placed it and marked the item.
// Otherwise the innermost container's flag decides: in [1,2] the 1 finds false and sets it, and
// the 2 finds true and writes the comma.
void Json::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

Json& Json::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after before_value(), which must mark this object as an item of its parent; pushed
  // earlier, the new object's own flag would be set and its first key would get a comma.
  has_items_.push_back(false);
  return *this;
}

Json& Json::end_object() {
  out_ += '}';
  // Needs a matching begin call, since popping an empty stack is undefined. The parent's flag
  // becomes current again.
  has_items_.pop_back();
  return *this;
}

Json& Json::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}

Json& Json::end_array() {
  out_ += ']';
  has_items_.pop_back();
  return *this;
}

Json& Json::key(std::string_view name) {
  before_value();
  out_ += json_string(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Json& Json::value(std::string_view text) {
  before_value();
  out_ += json_string(text);
  return *this;
}

Json& Json::value(int number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

Json& Json::value(float number) {
  before_value();
  append_shortest(out_, number);
  return *this;
}

Json& Json::value(double number) {
  before_value();
  append_shortest(out_, number);
  return *this;
}

Json& Json::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

// Only an empty optional gives null; a stored 0.0 is written as a number.
Json& Json::value(const std::optional<double>& number) {
  return number ? value(*number) : null();
}

Json& Json::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text is neither checked nor escaped, so it must be one complete JSON value.
Json& Json::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

// Splices the members of an object's text into the open object: {"a":{"b":1}} adds "a":{"b":1}.
// For {} nothing is added, not even a comma. Call it where a key could stand, not between a key
// and its value, as after_key_ is not consulted.
Json& Json::raw_members(std::string_view object) {
  const std::size_t open = object.find('{'), close = object.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return *this;
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
  out_ += object.substr(open + 1, close - open - 1);
  return *this;
}

}  // namespace kestraview::report
