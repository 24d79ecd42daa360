// Arrays indexed from 1, as every table of the system numbers its entries.
#pragma once

#include <cassert>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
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

/// Storage of a large table that starts as all zeros: its memory comes
/// zeroed from the system (calloc), and sizing the table writes nothing, so
/// the zeros are never written a second time.
template <class T>
struct ZeroedStorage {
  using value_type = T;
  ZeroedStorage() = default;
  template <class U>
  ZeroedStorage(const ZeroedStorage<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  /// An element made without a value keeps the zero bytes it was given.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedStorage&, const ZeroedStorage&) { return true; }
};

/// Two-dimensional array A(1..rows, 1..cols), stored column by column.
/// With ZeroedStorage, a table assigned all zeros is new zeroed memory,
/// not cleared.
template <class T, class Storage = std::allocator<T>>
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
    if constexpr (std::is_same_v<Storage, ZeroedStorage<T>>) {
      static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
      const T zero{};
      if (std::memcmp(&init, &zero, sizeof(T)) == 0) {
        std::vector<T, Storage>().swap(v_);
        v_.reserve(n);
        const bool large = n >= kLargeBytes / sizeof(T);
        if (large) platform::prefer_large_pages(v_.data(), n * sizeof(T));
        v_.resize(n);
        // The system's pages are taken side by side (one element written in
        // each page), not by the first writer, which may be a single thread.
        if (large && pool != nullptr) {
          T* data = v_.data();
          constexpr std::size_t kPart = (std::size_t{4} << 20) / sizeof(T);
          constexpr std::size_t kPage = std::max<std::size_t>(4096 / sizeof(T), 1);
          const std::size_t parts = (n + kPart - 1) / kPart;
          pool->run(static_cast<int>(parts), [&](int p) {
            const std::size_t first = static_cast<std::size_t>(p) * kPart;
            const std::size_t last = std::min(n, first + kPart);
            for (std::size_t k = first; k < last; k += kPage) data[k] = zero;
          });
        }
        return;
      }
    }
    if (n >= kLargeBytes / sizeof(T) && n > v_.capacity()) {
      // A large table (the sensitivities: entries x parameters) is allocated
      // before it is filled, so that the system can give it large pages.
      std::vector<T, Storage>().swap(v_);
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
    std::vector<T, Storage>().swap(v_);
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
  std::vector<T, Storage>& vec() { return v_; }
  const std::vector<T, Storage>& vec() const { return v_; }

 private:
  static constexpr std::size_t kLargeBytes = std::size_t{8} << 20;
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<T, Storage> v_;
};

}  // namespace kestraview::util
