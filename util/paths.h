// File names formed from a run-case prefix and a user's file name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kestraview::util {

/// A name as the rest of the system holds it (UTF-8) as a path of the same
/// file on every system (a plain string would be read in the ANSI code page
/// on Windows), and back.
inline std::filesystem::path path_of(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string name_of(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

inline std::string in_single_quotes(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('\'');
  out.append(name);
  out.push_back('\'');
  return out;
}

/// Puts `prefix` in front of the file part of `name`, so that a name in another
/// folder stays in that folder: ("OB_", "../data/tc1.ohd") gives
/// "../data/OB_tc1.ohd". A forward slash or a backslash separates folders, and
/// on Windows a drive ends one too ("C:tc1.ohd" gives "C:OB_tc1.ohd").
inline std::string prefixed_name(std::string_view prefix, std::string_view name) {
  const std::size_t file = platform::file_part_start(name);
  std::string out;
  out.reserve(prefix.size() + name.size());
  out.append(name.substr(0, file));
  out.append(prefix);
  out.append(name.substr(file));
  return out;
}

/// A file name as a word of a MODFLOW-2000 input record: trailing blanks dropped,
/// and put between apostrophes when it holds a blank, a comma or a tab, which
/// would otherwise end the word ("my heads.ohd" gives "'my heads.ohd'").
inline std::string cited_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const bool separator = name.find_first_of(" ,\t") != std::string_view::npos;
  if (!separator || name.find('\'') != std::string_view::npos) return std::string(name);
  return in_single_quotes(name);
}

/// A file name as one word of a command line for sh: between single quotes,
/// inside which sh takes every character as it is. None when the name holds a
/// single quote or a line end: the first would end the quoting, and a line
/// end would split the line where a list of command lines is read line by line.
inline std::optional<std::string> shell_quoted(std::string_view name) {
  if (name.empty() || name.find_first_of("'\n\r") != std::string_view::npos) return std::nullopt;
  return in_single_quotes(name);
}

}  // namespace kestraview::util
