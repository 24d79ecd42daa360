// The wide rank update, triangular solve and product give Eigen's results bit for bit,
// over shapes that leave every remainder of rows, columns and depth, with
// Eigen's block sizes for this processor's caches and for small caches that
// cut the work into many blocks.
#include "analysis/wide_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestraview::analysis {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;

/// Repeatable numbers in [-0.5, 0.5), with exact zeros of both signs now and then.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  double operator()() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double v = static_cast<double>(state_ >> 11) / 9007199254740992.0 - 0.5;
    if ((state_ >> 3) % 61 == 0) return (state_ >> 9) % 2 == 0 ? 0.0 : -0.0;
    return v;
  }

 private:
  std::uint64_t state_;
};

MatrixXd random_matrix(Index rows, Index cols, Numbers& next) {
  MatrixXd m(rows, cols);
  for (Index j = 0; j < cols; ++j)
    for (Index i = 0; i < rows; ++i) m(i, j) = next();
  return m;
}

/// A lower triangle well away from singular.
MatrixXd random_triangle(Index n, Numbers& next) {
  MatrixXd l = random_matrix(n, n, next);
  for (Index i = 0; i < n; ++i) l(i, i) = 1.5 + next();
  return l;
}

bool same_bits(const MatrixXd& a, const MatrixXd& b, bool lower_only) {
  for (Index j = 0; j < a.cols(); ++j)
    for (Index i = lower_only ? j : 0; i < a.rows(); ++i)
      if (std::memcmp(&a(i, j), &b(i, j), sizeof(double)) != 0) return false;
  return true;
}

/// Eigen's cache sizes set small for the life of the object, so that its
/// block sizes cut the products into several blocks of depth and rows.
class SmallCaches {
 public:
  SmallCaches() : l1_(Eigen::l1CacheSize()), l2_(Eigen::l2CacheSize()), l3_(Eigen::l3CacheSize()) {
    Eigen::setCpuCacheSizes(4 * 1024, 16 * 1024, 64 * 1024);
  }
  ~SmallCaches() { Eigen::setCpuCacheSizes(l1_, l2_, l3_); }
  SmallCaches(const SmallCaches&) = delete;
  SmallCaches& operator=(const SmallCaches&) = delete;

 private:
  std::ptrdiff_t l1_, l2_, l3_;
};

void check_rank_updates(const std::vector<Index>& sizes, const std::vector<Index>& depths, std::uint64_t seed) {
  Numbers next(seed);
  for (Index n : sizes)
    for (Index m : depths) {
      const MatrixXd start = random_matrix(n, n, next);
      // The columns of a chunk as they stand in a wider matrix.
      const MatrixXd wide = random_matrix(n, m + 3, next);
      MatrixXd expected = start, got = start;
      expected.selfadjointView<Eigen::Lower>().rankUpdate(wide.leftCols(m));
      lower_rank_update(got, wide.leftCols(m));
      ASSERT_TRUE(same_bits(expected, got, true)) << n << " x " << n << " by " << m;
      // Nothing above the diagonal changes.
      for (Index j = 1; j < n; ++j)
        for (Index i = 0; i < j; ++i) ASSERT_EQ(std::memcmp(&got(i, j), &start(i, j), sizeof(double)), 0);
    }
}

void check_solves(const std::vector<Index>& sizes, const std::vector<Index>& columns, std::uint64_t seed) {
  Numbers next(seed);
  for (Index n : sizes) {
    const MatrixXd l = random_triangle(n, next);
    for (Index m : columns) {
      const MatrixXd rhs = random_matrix(n, m, next);
      MatrixXd expected = rhs, got = rhs;
      l.triangularView<Eigen::Lower>().solveInPlace(expected);
      lower_solve_in_place(l, got);
      ASSERT_TRUE(same_bits(expected, got, false)) << n << " x " << n << " for " << m << " columns";
    }
  }
}

/// a^T b for right factors of each width, from one packing of a made for
/// `typical` columns.
void check_products(const std::vector<Index>& depths, const std::vector<Index>& rows, const std::vector<Index>& columns,
                    Index typical, std::uint64_t seed) {
  Numbers next(seed);
  for (Index k : depths)
    for (Index n : rows) {
      const MatrixXd a = random_matrix(k, n, next);
      const TransposedFactor factor(a, typical);
      for (Index m : columns) {
        // The columns of a chunk as they stand in a wider matrix.
        const MatrixXd wide = random_matrix(k, m + 3, next);
        const MatrixXd expected = a.transpose() * wide.leftCols(m);
        MatrixXd got = random_matrix(2, 3, next);  // whatever it held before
        factor.product(wide.leftCols(m), got);
        ASSERT_EQ(got.rows(), n);
        ASSERT_EQ(got.cols(), m);
        ASSERT_TRUE(same_bits(expected, got, false)) << n << " x " << m << " from " << k;
      }
    }
}

TEST(WideKernels, RankUpdateIsEigensToTheBit) {
  if (!wide_kernels_in_use()) GTEST_SKIP() << "no AVX2 here: Eigen's own kernels run";
  check_rank_updates({1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14, 18, 31, 62, 63, 130}, {1, 2, 7, 8, 9, 16, 17, 64, 127, 128},
                     11);
  check_rank_updates({500, 502, 503}, {128}, 12);
  const SmallCaches small;
  check_rank_updates({5, 6, 7, 37, 62, 63, 130, 211}, {1, 9, 70, 128, 333}, 13);
}

TEST(WideKernels, TriangularSolveIsEigensToTheBit) {
  if (!wide_kernels_in_use()) GTEST_SKIP() << "no AVX2 here: Eigen's own kernels run";
  check_solves({1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 31, 103, 104, 105, 106, 107, 110, 211, 310},
               {1, 2, 3, 4, 5, 7, 8, 33, 128}, 21);
  check_solves({500, 502}, {128}, 22);
  const SmallCaches small;
  check_solves({6, 7, 37, 62, 63, 130, 211}, {1, 3, 9, 64, 130}, 23);
}

/// a^T b taken a block of `block` columns of b at a time (the last block
/// taking what is left over, up to twice as wide) gives the columns of
/// Eigen's whole product, to the bit.
void check_blocked_products(const std::vector<Index>& depths, const std::vector<Index>& rows,
                            const std::vector<Index>& columns, Index block, std::uint64_t seed) {
  Numbers next(seed);
  for (Index k : depths)
    for (Index n : rows) {
      const MatrixXd a = random_matrix(k, n, next);
      const TransposedFactor factor(a, block);
      for (Index m : columns) {
        const MatrixXd b = random_matrix(k, m, next);
        const MatrixXd whole = a.transpose() * b;
        for (Index j0 = 0, width = 0; j0 < m; j0 += width) {
          width = m - j0 < 2 * block ? m - j0 : block;
          MatrixXd part;
          factor.product(b.middleCols(j0, width), part);
          ASSERT_TRUE(same_bits(whole.middleCols(j0, part.cols()), part, false))
              << n << " x " << m << " from " << k << ", columns from " << j0;
        }
      }
    }
}

// Eigen's own product runs where it does not form a general one (a single
// row or column, a small product): those shapes are in the tables too.
TEST(WideKernels, TransposedProductIsEigensToTheBit) {
  check_products({1, 2, 7, 8, 9, 15, 16, 17, 100}, {1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 31, 1000},
                 {1, 2, 3, 4, 5, 7, 8, 16, 31, 32}, 32, 31);
  check_products({100, 333}, {998, 1001}, {32, 17, 128}, 32, 32);
  const SmallCaches small;
  check_products({9, 70, 333}, {6, 37, 130, 211}, {1, 3, 9, 64, 130}, 64, 33);
}

TEST(WideKernels, TransposedProductByBlocksOfColumnsIsTheWholeProduct) {
  check_blocked_products({1, 8, 9, 100, 333}, {1, 2, 3, 6, 7, 37, 998, 1001}, {32, 33, 63, 64, 66, 1000, 1001}, 32,
                         41);
  const SmallCaches small;
  check_blocked_products({9, 70, 333}, {6, 37, 130, 211}, {32, 66, 301}, 32, 42);
}

// Every length leaves each remainder of four; the figures span tiny to huge
// ratios (1 + ratio rounding to 1, and an overflow to infinity).
TEST(WideKernels, WorthPercentsAreTheExpressionsToTheBit) {
  Numbers next(51);
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 1000, 1003}) {
    std::vector<double> c(n), q(n), out(n);
    for (std::size_t z = 0; z < n; ++z) {
      const double scale = std::ldexp(1.0, static_cast<int>(z % 41) * 20 - 400);
      c[z] = next() * scale;
      q[z] = 0.75 + next();
    }
    if (n > 4) c[4] = 1e300;
    for (double d : {1e-6, 0.37, 3.0e5}) {
      worth_percents(c.data(), q.data(), d, n, out.data());
      for (std::size_t z = 0; z < n; ++z) {
        const double want = 100.0 * (std::sqrt(1.0 + c[z] * c[z] / (d * q[z])) - 1.0);
        ASSERT_EQ(std::memcmp(&want, &out[z], sizeof(double)), 0) << n << " " << z << " " << d;
      }
      // In place, as the worth of the data takes it.
      std::vector<double> in_place = c;
      worth_percents(in_place.data(), q.data(), d, n, in_place.data());
      ASSERT_EQ(std::memcmp(in_place.data(), out.data(), n * sizeof(double)), 0) << n;
    }
  }
}

}  // namespace
}  // namespace kestraview::analysis
