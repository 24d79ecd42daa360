#include "util/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "util/thread_pool.h"

namespace kestraview::util {
namespace {

using Zeroed = Array2<double, ZeroedStorage<double>>;

bool all_zero(const Zeroed& a) {
  return std::all_of(a.vec().begin(), a.vec().end(), [](double v) { return v == 0.0; });
}

// A table assigned zeros holds only zeros, whatever it held before, small or
// large (the large one's pages taken side by side or not), and one assigned
// another value holds that value.
TEST(ZeroedTable, AssignedZerosHoldsOnlyZerosWhateverItHeldBefore) {
  ThreadPool pool(3);
  struct Case {
    std::size_t rows, cols;
    ThreadPool* pool;
  };
  // 2 x 600000 doubles (9.2 MB) is past the size from which pages are taken side by side.
  for (const Case& c : {Case{3, 4, nullptr}, Case{3, 4, &pool}, Case{2, 600000, nullptr}, Case{2, 600000, &pool}}) {
    Zeroed a;
    a.assign(c.rows, c.cols, 0.0, c.pool);
    ASSERT_EQ(a.vec().size(), c.rows * c.cols);
    EXPECT_EQ(a.rows(), c.rows);
    EXPECT_EQ(a.cols(), c.cols);
    EXPECT_TRUE(all_zero(a)) << c.cols;
    std::fill(a.vec().begin(), a.vec().end(), 7.5);
    a(c.rows, c.cols) = -1.0;
    a.assign(c.rows, c.cols, 0.0, c.pool);
    EXPECT_TRUE(all_zero(a)) << c.cols << ": assigned again";
    a.assign(c.rows, c.cols + 1, 2.5, c.pool);
    EXPECT_TRUE(std::all_of(a.vec().begin(), a.vec().end(), [](double v) { return v == 2.5; })) << c.cols;
    // Negative zero is a value of its own, not the zero bytes.
    a.assign(c.rows, c.cols, -0.0, c.pool);
    EXPECT_TRUE(std::all_of(a.vec().begin(), a.vec().end(), [](double v) { return std::signbit(v); })) << c.cols;
    Zeroed copy = a;
    EXPECT_EQ(copy.vec(), a.vec());
    a.release();
    EXPECT_TRUE(a.empty());
  }
}

TEST(ZeroedTable, AnEmptyTableIsEmpty) {
  Zeroed a;
  a.assign(0, 5);
  EXPECT_TRUE(a.empty());
  a.assign(4, 0);
  EXPECT_TRUE(a.empty());
}

}  // namespace
}  // namespace kestraview::util
