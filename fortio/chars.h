// Fixed-length, blank-padded character fields, as the files and listings of
// the system define them: a name of 12, a line buffer of 200 whose last
// position is reserved. The length is part of the type.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestraview::fortio {

template <std::size_t N>
class Chars {
 public:
  static constexpr std::size_t size() { return N; }

  Chars() { data_.fill(' '); }
  Chars(std::string_view text) { assign(text); }  // NOLINT: implicit, like a Fortran assignment
  Chars(const char* text) { assign(std::string_view(text)); }  // NOLINT

  /// Assignment cuts to N characters or pads with blanks.
  void assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), N);
    std::copy_n(text.data(), n, data_.begin());
    std::fill(data_.begin() + n, data_.end(), ' ');
  }
  Chars& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  Chars& operator=(const char* text) {
    assign(std::string_view(text));
    return *this;
  }
  Chars& operator=(const std::string& text) {
    assign(std::string_view(text));
    return *this;
  }
  template <std::size_t M>
  Chars& operator=(const Chars<M>& other) {
    assign(other.view());
    return *this;
  }

  /// Blank the whole field.
  void clear() { data_.fill(' '); }

  char& operator[](std::size_t pos) { return data_[pos]; }  // 0-based
  char operator[](std::size_t pos) const { return data_[pos]; }
  /// 1-based position, as the record layouts count.
  char& at1(std::size_t pos) { return data_[pos - 1]; }
  char at1(std::size_t pos) const { return data_[pos - 1]; }

  std::string_view view() const { return std::string_view(data_.data(), N); }
  std::span<char> span() { return std::span<char>(data_.data(), N); }
  std::span<const char> span() const { return std::span<const char>(data_.data(), N); }
  char* data() { return data_.data(); }
  const char* data() const { return data_.data(); }

  /// Length without trailing blanks.
  std::size_t trimmed_length() const {
    std::size_t n = N;
    while (n > 0 && data_[n - 1] == ' ') --n;
    return n;
  }
  std::string_view trimmed() const { return std::string_view(data_.data(), trimmed_length()); }
  std::string str() const { return std::string(trimmed()); }
  bool blank() const { return trimmed_length() == 0; }
  /// Substring of positions first..last (1-based, inclusive), as Fortran's NAME(first:last).
  std::string_view sub(std::size_t first, std::size_t last) const {
    return std::string_view(data_.data() + first - 1, last - first + 1);
  }

  /// Fortran comparison: the shorter operand is padded with blanks.
  friend bool operator==(const Chars& a, const Chars& b) { return a.data_ == b.data_; }
  friend bool operator==(const Chars& a, std::string_view b) { return a.trimmed() == trim_right(b); }
  friend bool operator==(const Chars& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const Chars& a, const std::string& b) { return a == std::string_view(b); }

 private:
  static std::string_view trim_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }
  std::array<char, N> data_;
};

}  // namespace kestraview::fortio
