// Reading the reference tables of gfortran I/O (tests/data/fortran-io): rows
// split at TABs, texts between bars with their escapes undone, bit patterns.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fortio/fortio.h"

namespace kestraview::fortio::tables {

using Row = std::map<std::string, std::string>;

// Empty cells are kept, including one after a final TAB, so a line with n TABs always gives n + 1
// cells and the columns stay aligned with the header.
inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (char c : line) {
    if (c == '\t') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(cell);
  return cells;
}

/// Every row of a table, as column name -> cell.
inline std::vector<Row> read_table(const std::string& name) {
  std::ifstream in(std::string(KV_TEST_DATA) + "/fortran-io/" + name);
  std::vector<Row> rows;
  std::string line;
  // A file that cannot be opened and an empty file both end here with no rows, so callers have to
  // check for an empty result themselves.
  if (!std::getline(in, line)) return rows;
  const std::vector<std::string> header = split_tabs(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = split_tabs(line);
    Row row;
    // A row shorter than the header gets empty strings for its missing columns, so at() works for
    // every header name. Cells beyond the header are dropped.
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(row);
  }
  return rows;
}

/// The text between the bars of a cell, escapes undone.
inline std::string bar_text(const std::string& cell) {
  std::string text;
  // A cell without both bars is returned as it stands, escapes included.
  if (cell.size() < 2 || cell.front() != '|' || cell.back() != '|') return cell;
  for (std::size_t i = 1; i + 1 < cell.size(); ++i) {
    // The bound keeps the closing bar from being consumed as an escaped character, so a backslash
    // directly before it is copied literally. After other backslashes, t, r and n become control
    // characters and any other character stands for itself.
    if (cell[i] == '\\' && i + 2 < cell.size()) {
      const char c = cell[++i];
      text += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    } else {
      text += cell[i];
    }
  }
  return text;
}

// stoull throws std::invalid_argument when the text does not start with a hex number, so an empty
// cell ends in an exception instead of a zero.
inline std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }
inline float float_bits(const std::string& text) {
  const auto bits = static_cast<std::uint32_t>(hex(text));
  float f;
  // Copying the bytes keeps the pattern exactly, including negative zero and NaN payloads; a
  // numeric cast would convert the integer's value instead.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline double double_bits(const std::string& text) {
  const std::uint64_t bits = hex(text);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
// Comparing patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals
// itself when its bits agree.
inline std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
inline std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

/// Words of a cell separated by blanks.
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

/// The items of a row ("REAL a(10)", "INTEGER i", "CHARACTER*20 s"), set to
/// the tables' sentinels before the READ.
struct Items {
  // Builds the storage for one declaration and the targets a READ fills. Only one of reals,
  // integers and text is used, depending on the type. The storage gets its full size before
  // targets are made from its elements, since resizing later could move them.
  explicit Items(const std::string& declaration) {
    const std::vector<std::string> w = words(declaration);
    const std::string& type = w.at(0);
    const std::string& name = w.at(1);
    count = 1;
    const auto paren = name.find('(');
    // stoul stops at the closing parenthesis, so "a(10)" gives 10. A name without parentheses
    // keeps the count of 1.
    if (paren != std::string::npos) count = std::stoul(name.substr(paren + 1));
    this->name = name.substr(0, paren);
    indexed = paren != std::string::npos;
    if (type == "REAL") {
      reals.assign(count, -999.0f);
      for (float& f : reals) targets.emplace_back(f);
    } else if (type == "INTEGER") {
      integers.assign(count, -999);
      for (std::int32_t& i : integers) targets.emplace_back(i);
    } else {
      // "CHARACTER*" is ten characters long, so "CHARACTER*20" leaves "20". The whole string is
      // one target, not one per character.
      text.assign(std::stoul(type.substr(10)), 'X');
      targets.emplace_back(std::span<char>(text));
    }
  }
  // Gives the name used in the tables: elements count from 1 as in Fortran, so index 0 of a(10) is
  // "a(1)", while a scalar has its bare name.
  std::string label(std::size_t i) const {
    return indexed ? name + "(" + std::to_string(i + 1) + ")" : name;
  }
  std::size_t count = 1;
  std::string name;
  bool indexed = false;
  std::vector<float> reals;
  std::vector<std::int32_t> integers;
  std::string text;
  std::vector<Target> targets;
};

}  // namespace kestraview::fortio::tables
