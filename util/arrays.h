// Arrays indexed from 1, as every table of the system numbers its entries.
#pragma once

#include <cassert>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "util/thread_pool.h"

namespace kestraview::util {

/// One-dimensional array indexed 1..n.
template <class T>
class Array1 {
 public:
  Array1() = default;
  explicit Array1(std::size_t n, const T& init = T()) : v_(n, init) {}
  void assign(std::size_t n, const T& init = T()) { v_.assign(n, init); }
  void release() { std::vector<T>().swap(v_); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  T& operator()(std::size_t i) {
    assert(i >= 1 && i <= v_.size());
    return v_[i - 1];
  }
  const T& operator()(std::size_t i) const {
    assert(i >= 1 && i <= v_.size());
    return v_[i - 1];
  }
  std::vector<T>& vec() { return v_; }
  const std::vector<T>& vec() const { return v_; }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }

 private:
  std::vector<T> v_;
};

/// Two-dimensional array A(1..rows, 1..cols), stored column by column.
template <class T>
class Array2 {
 public:
  Array2() = default;
  Array2(std::size_t rows, std::size_t cols, const T& init = T())
      : rows_(rows), cols_(cols), v_(rows * cols, init) {}
  /// With `pool`, a large table new to the process has its pages first
  /// written side by side on the worker threads (a page written the first
  /// time costs the system far more than a page written again).
  void assign(std::size_t rows, std::size_t cols, const T& init = T(), ThreadPool* pool = nullptr) {
    rows_ = rows;
    cols_ = cols;
    const std::size_t n = rows * cols;
    if (n >= kLargeBytes / sizeof(T) && n > v_.capacity()) {
      // A large table (the sensitivities: entries x parameters) is allocated
      // before it is filled, so that the system can give it large pages.
      std::vector<T>().swap(v_);
      v_.reserve(n);
      platform::prefer_large_pages(v_.data(), n * sizeof(T));
      if constexpr (std::is_trivially_copyable_v<T>) {
        if (pool != nullptr) {
          T* data = v_.data();
          constexpr std::size_t kPart = (std::size_t{4} << 20) / sizeof(T);
          const std::size_t parts = (n + kPart - 1) / kPart;
          pool->run(static_cast<int>(parts), [&](int p) {
            const std::size_t first = static_cast<std::size_t>(p) * kPart;
            std::uninitialized_fill_n(data + first, std::min(kPart, n - first), init);
          });
        }
      }
    }
    v_.assign(n, init);
  }
  void release() {
    rows_ = cols_ = 0;
    std::vector<T>().swap(v_);
  }
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return v_.empty(); }
  T& operator()(std::size_t i, std::size_t j) {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[(j - 1) * rows_ + (i - 1)];
  }
  const T& operator()(std::size_t i, std::size_t j) const {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[(j - 1) * rows_ + (i - 1)];
  }
  /// Column j as contiguous storage.
  T* column(std::size_t j) { return v_.data() + (j - 1) * rows_; }
  const T* column(std::size_t j) const { return v_.data() + (j - 1) * rows_; }
  std::vector<T>& vec() { return v_; }
  const std::vector<T>& vec() const { return v_; }

 private:
  static constexpr std::size_t kLargeBytes = std::size_t{8} << 20;
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<T> v_;
};

}  // namespace kestraview::util
