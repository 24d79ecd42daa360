// MATCH: a name against a pattern with the wildcards '*' and '?'.
#include <array>

#include "util/text.h"

namespace kestraview::util {
namespace {

constexpr std::size_t kMatchLength = 50;  // names and patterns are compared in fields of 50
using Field = std::array<char, kMatchLength>;

Field to_field(std::string_view text) {
  Field f;
  f.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), kMatchLength), f.begin());
  return f;
}

/// Character k of a field; behind the field everything is blank.
char at(const Field& f, std::size_t k) { return k < kMatchLength ? f[k] : ' '; }

}  // namespace

// '*' takes one or more name characters, up to the first that equals the next
// pattern character; the first fit is kept (no backtracking).
bool MATCH(std::string_view NAME, std::string_view PATTERN) {
  const Field name = to_field(NAME);
  const Field pattern = to_field(PATTERN);
  if (name == pattern) return true;
  std::size_t i = 0;  // pattern position
  std::size_t j = 0;  // name position
  while (true) {
    const char p = at(pattern, i);
    const char c = at(name, j);
    if (p == c) {
      if (p == ' ') return true;
      ++i;
      ++j;
    } else if (p == '?') {
      if (c == ' ') return false;
      ++i;
      ++j;
    } else if (p == '*') {
      if (c == ' ') return false;
      while (at(pattern, i) == '*') ++i;
      const char next = at(pattern, i);
      if (next == ' ') return true;
      ++j;  // the '*' has taken the name character it stood on
      while (at(name, j) != next) {
        if (at(name, j) == ' ') return false;
        ++j;
      }
      ++i;
      ++j;
    } else {
      return false;
    }
  }
}

}  // namespace kestraview::util
