// The eigen-solver that inverts variance-covariance matrices, checked against
// known inverses and a textbook Jacobi eigen-solver.
#include "sets/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fortio/fortio.h"

namespace kestraview::sets {
namespace {

// Exercises the matrix inversion SVD and its iteration routine SSVD2 from several sides: inverses
// worked by hand, the residual of the eigenpairs, eigenvalues from an independent Jacobi solver,
// the product with the inverse, refused input and extreme scales. Most tests go through invert,
// which keeps the caller's matrix intact so that results can be checked against it. Matrices are
// stored by columns, element (i, j) at j * n + i, and SVD replaces the matrix by its inverse while
// filling eigenvectors and eigenvalues.
struct Inverted {
  int ierr = -1;
  std::vector<float> a;
  std::vector<double> v, d;
};

// The matrix is taken by value because SVD overwrites it. The order n is also passed as the
// leading dimension, so this helper suits tightly packed storage; v and d must have their full
// size before the call.
Inverted invert(int n, std::vector<float> a) {
  Inverted r;
  r.a = std::move(a);
  r.v.assign(static_cast<std::size_t>(n * n), 0.0);
  r.d.assign(static_cast<std::size_t>(n), 0.0);
  SVD(r.ierr, n, r.a, r.v, r.d, n);
  return r;
}

/// Classical cyclic Jacobi rotations: eigenvalues of a symmetric matrix.
std::vector<double> jacobi_eigenvalues(int n, std::vector<double> a) {
  auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j * n + i)]; };
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) off += at(i, j) * at(i, j);
    // The bound on the sum of squared off-diagonal elements is absolute, not scaled by the matrix.
    // If it is not met, the loop ends after 100 sweeps without reporting it.
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        // An element that is already zero needs no rotation, and theta would divide by it.
        if (at(p, q) == 0.0) continue;
        const double theta = (at(q, q) - at(p, p)) / (2.0 * at(p, q));
        // This is the smaller root of t^2 + 2 theta t - 1 = 0, so the rotation is at most 45
        // degrees. For [[2,1],[1,2]], theta = 0 gives t = 1 and the diagonal becomes 1 and 3; a
        // sign of 0 at theta = 0 would leave the matrix unrotated.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // Columns p and q are rotated first, then the rows. Both halves are needed for a
        // similarity transform, which keeps the eigenvalues; the old pair is saved because both
        // new values use it.
        for (int k = 0; k < n; ++k) {
          const double akp = at(k, p), akq = at(k, q);
          at(k, p) = c * akp - s * akq;
          at(k, q) = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = at(p, k), aqk = at(q, k);
          at(p, k) = c * apk - s * aqk;
          at(q, k) = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> ev(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ev[static_cast<std::size_t>(i)] = at(i, i);
  std::sort(ev.begin(), ev.end());
  return ev;
}

std::vector<float> random_spd(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> g(static_cast<std::size_t>(n * n));
  for (auto& x : g) x = u(gen);
  std::vector<float> a(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = (i == j) ? n : 0.0;
      for (int k = 0; k < n; ++k) s += g[static_cast<std::size_t>(k * n + i)] * g[static_cast<std::size_t>(k * n + j)];
      a[static_cast<std::size_t>(j * n + i)] = static_cast<float>(s);
    }
  return a;
}

struct KnownInverse {
  const char* name;
  int n;
  std::vector<float> a;
  std::vector<double> inverse;
};

TEST(Svd, KnownInverses) {
  // The last row has determinant 4 * 14 - 2 * 6 = 44, hence the common denominator of its
  // cofactors.
  const std::vector<KnownInverse> rows = {
      {"one by one", 1, {4.0f}, {0.25}},
      {"diagonal", 2, {4.0f, 0.0f, 0.0f, 16.0f}, {0.25, 0.0, 0.0, 0.0625}},
      {"two by two", 2, {2.0f, 1.0f, 1.0f, 2.0f}, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
      {"three by three", 3, {4, 2, 0, 2, 5, 1, 0, 1, 3},
       {14.0 / 44, -6.0 / 44, 2.0 / 44, -6.0 / 44, 12.0 / 44, -4.0 / 44, 2.0 / 44, -4.0 / 44, 16.0 / 44}},
  };
  for (const auto& row : rows) {
    const Inverted r = invert(row.n, row.a);
    ASSERT_EQ(r.ierr, kSvdOk) << row.name;
    for (std::size_t k = 0; k < row.inverse.size(); ++k)
      EXPECT_NEAR(r.a[k], row.inverse[k], 2e-7 * (1 + std::fabs(row.inverse[k]))) << row.name << " element " << k;
  }
}

TEST(Svd, InverseIsExactlySymmetricAndEigenpairsHold) {
  const int n = 40;
  const std::vector<float> a0 = random_spd(n, 7);
  const Inverted r = invert(n, a0);
  ASSERT_EQ(r.ierr, kSvdOk);
  // Compared without a tolerance: the two triangles must hold identical floats, not merely close
  // ones.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(r.a[static_cast<std::size_t>(j * n + i)], r.a[static_cast<std::size_t>(i * n + j)]);
  // A v = lambda v for every returned pair.
  for (int k = 0; k < n; ++k) {
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      // Uses the original a0, since r.a now holds the inverse. Eigenvector k is column k of v,
      // starting at k * n.
      for (int j = 0; j < n; ++j) s += a0[static_cast<std::size_t>(j * n + i)] * r.v[static_cast<std::size_t>(k * n + j)];
      worst = std::max(worst, std::fabs(s - r.d[static_cast<std::size_t>(k)] * r.v[static_cast<std::size_t>(k * n + i)]));
    }
    EXPECT_LT(worst, 1e-5 * r.d[static_cast<std::size_t>(k)]) << "eigenpair " << k;
  }
}

TEST(Svd, EigenvaluesAgreeWithJacobiToSinglePrecision) {
  for (const int n : {2, 5, 17, 60}) {
    const std::vector<float> a0 = random_spd(n, static_cast<unsigned>(n));
    const std::vector<double> ref = jacobi_eigenvalues(n, std::vector<double>(a0.begin(), a0.end()));
    Inverted r = invert(n, a0);
    ASSERT_EQ(r.ierr, kSvdOk);
    // Sorting makes the comparison independent of the order in which SVD returns eigenvalues. It
    // breaks the pairing with the columns of r.v, which this test does not use.
    std::sort(r.d.begin(), r.d.end());
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(r.d[static_cast<std::size_t>(k)], ref[static_cast<std::size_t>(k)], 2e-6 * ref.back()) << "n " << n << " k " << k;
  }
}

TEST(Svd, ProductWithInverseIsIdentity) {
  const int n = 80;
  const std::vector<float> a0 = random_spd(n, 3);
  const Inverted r = invert(n, a0);
  ASSERT_EQ(r.ierr, kSvdOk);
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      // The cast makes the product double; two floats could otherwise be rounded to single
      // precision before the sum, adding error of the test's own.
      for (int k = 0; k < n; ++k) s += double(a0[static_cast<std::size_t>(k * n + i)]) * r.a[static_cast<std::size_t>(j * n + k)];
      worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LT(worst, 1e-5);
}

TEST(Svd, RefusesMatricesWithoutPositiveEigenvalues) {
  struct Row {
    const char* name;
    int n;
    std::vector<float> a;
  };
  const std::vector<Row> rows = {
      {"zero", 1, {0.0f}},
      {"negative", 1, {-2.0f}},
      {"singular", 2, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"indefinite", 2, {1.0f, 2.0f, 2.0f, 1.0f}},
      {"not a number", 2, {NAN, 0.0f, 0.0f, 1.0f}},
  };
  for (const auto& row : rows) {
    const Inverted r = invert(row.n, row.a);
    EXPECT_EQ(r.ierr, kSvdNotPositive) << row.name;
    // NaN compares unequal to itself, so an untouched copy of that row would still fail the
    // comparison.
    if (row.n == 2 && !std::isnan(row.a[0])) {
      EXPECT_EQ(r.a, row.a) << row.name << " left unchanged";
    }
  }
}

TEST(Svd, LeadingDimensionLargerThanOrder) {
  // A 2 x 2 matrix inside 3 x 3 storage: only the used part is read and written.
  std::vector<float> a = {2, 1, 99, 1, 2, 99, 99, 99, 99};
  // Sized for the leading dimension 3, not the order 2. With that stride, element (1, 1) of the
  // matrix is a[4], where packed storage would have a[3].
  std::vector<double> v(9), d(3);
  int ierr = -1;
  SVD(ierr, 2, a, v, d, 3);
  ASSERT_EQ(ierr, kSvdOk);
  EXPECT_NEAR(a[0], 2.0 / 3, 1e-7);
  EXPECT_NEAR(a[1], -1.0 / 3, 1e-7);
  EXPECT_NEAR(a[4], 2.0 / 3, 1e-7);
  EXPECT_EQ(a[2], 99.0f);
  EXPECT_EQ(a[8], 99.0f);
}

TEST(Svd, IterationsStopAfterTheirBound) {
  // A sub-diagonal without a value never meets the convergence test: the
  // iterations must end after their bound instead of running forever.
  if (fortio::is_terminal(fortio::kStdin)) GTEST_SKIP() << "the warning would wait for a line at this terminal";
  std::vector<double> d = {1.0, 2.0, 3.0}, v = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<float> e = {0.0f, NAN, 0.5f};
  EXPECT_EQ(SSVD2(d, e, 3, 3, v), kSvdNoConvergence);
}

TEST(Svd, VariancesOfManyOrdersOfMagnitudeAreInverted) {
  // Flows of very different sizes: a diagonal covariance, and two correlated
  // pairs whose scales differ by 10^12. Both are well posed.
  const std::vector<float> diagonal = {1.0e-6f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0e6f};
  Inverted r = invert(3, diagonal);
  ASSERT_EQ(r.ierr, kSvdOk);
  // Each tolerance is one millionth of its expected value, so the smallest inverse element is
  // tested as strictly as the largest.
  EXPECT_NEAR(r.a[0], 1.0e6, 1.0);
  EXPECT_NEAR(r.a[4], 1.0, 1e-6);
  EXPECT_NEAR(r.a[8], 1.0e-6, 1e-12);
  const float s = 1.0e-6f, b = 1.0e6f;
  const std::vector<float> blocks = {2 * s, s, 0, 0, s, 2 * s, 0, 0, 0, 0, 2 * b, b, 0, 0, b, 2 * b};
  r = invert(4, blocks);
  ASSERT_EQ(r.ierr, kSvdOk);
  // A block [[2s,s],[s,2s]] has determinant 3s^2, so its inverse holds 2/(3s) on the diagonal and
  // -1/(3s) beside it.
  EXPECT_NEAR(r.a[0], 2.0 / 3 / s, 1e-5 / s);
  EXPECT_NEAR(r.a[1], -1.0 / 3 / s, 1e-5 / s);
  EXPECT_NEAR(r.a[15], 2.0 / 3 / b, 1e-5 / b);
}

TEST(Svd, NearlySingularTinyBlockIsRefused) {
  // A singular pair of tiny variances beside a large one: zero to the
  // precision of its own entries, however small it is beside the rest.
  const float s = 1.0e-6f;
  // The eigenvalues are 0, 2e-6 and 1e6. The previous test accepts a variance of 1e-6 beside 1e6,
  // so a cutoff relative to the largest eigenvalue cannot satisfy both tests.
  const std::vector<float> a = {s, s, 0, s, s, 0, 0, 0, 1.0e6f};
  EXPECT_EQ(invert(3, a).ierr, kSvdNotPositive);
}

}  // namespace
}  // namespace kestraview::sets
