// A small writer of JSON text for the report data. Strings from input files
// (entry, set and parameter names) are escaped for JSON and for a page that
// embeds the text in a <script> element.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestraview::report {

/// `text` as a JSON string, quotes included. '<' is written as \u003c, so that
/// neither "</script" nor "<!--" can end or change the element that holds it;
/// bytes that are not UTF-8 are taken as Latin-1 characters.
std::string json_string(std::string_view text);

/// The shortest decimal text that reads back as the same float (or double);
/// "null" for a value that is not finite.
std::string json_number(float value);
std::string json_number(double value);

/// Builds one JSON value into a string: objects, arrays, keys and values in
/// the order they are given, commas where they belong.
class Json {
 public:
  Json& begin_object();
  Json& end_object();
  Json& begin_array();
  Json& end_array();
  Json& key(std::string_view name);
  Json& value(std::string_view text);
  Json& value(const char* text) { return value(std::string_view(text)); }
  Json& value(const std::string& text) { return value(std::string_view(text)); }
  Json& value(int number);
  Json& value(float number);
  Json& value(double number);
  Json& value(bool flag);
  Json& value(const std::optional<double>& number);
  Json& null();
  /// A value that is already JSON text.
  Json& raw(std::string_view json);
  /// The members of `object` (JSON text of an object) as members of the
  /// object being written; nothing for an empty object.
  Json& raw_members(std::string_view object);
  /// key(name).value(v) in one call.
  template <class T>
  Json& member(std::string_view name, const T& v) {
    return key(name).value(v);
  }
  const std::string& str() const { return out_; }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> has_items_;  // one flag per open object or array
  bool after_key_ = false;
};

}  // namespace kestraview::report
