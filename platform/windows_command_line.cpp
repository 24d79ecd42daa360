// The quoting of a Windows command line, kept apart from the Win32 calls so
// that its rules are tested on every platform.
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestraview::platform {

namespace {

/// One argument as the C runtime's start-up code splits a command line: inside
/// quotes, backslashes count only before a quote, where they are doubled.
void append_argument(std::string& line, std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(word);
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stay as they are.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, '\\');  // before the closing quote
  line.push_back('"');
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) line.push_back(' ');
    if (k > 0) {
      append_argument(line, words[k]);
    } else if (!words[k].empty() && words[k].find_first_of(" \t") == std::string::npos) {
      line.append(words[k]);
    } else {
      // A program name cannot hold a quote; up to the closing quote all is its name.
      line.push_back('"');
      line.append(words[k]);
      line.push_back('"');
    }
  }
  return line;
}

}  // namespace kestraview::platform
