#include "sets/svd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "fortio/fortio.h"

namespace kestraview::sets {

namespace {

/// Column-by-column view of an LD x LD matrix, indexed from 1.
template <class T>
struct Square {
  T* p;
  int ld;
  T& operator()(int i, int j) const { return p[(j - 1) * ld + (i - 1)]; }
};

/// Fortran SIGN(a, b): |a| with the sign of b.
double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

/// The warning of a slow QL iteration. A user at a terminal may look before
/// the run goes on; a batch run without one must not hang waiting for a line.
void warn_too_many_iterations() {
  fortio::write_line(fortio::kStdout, " TOO MANY ITERATIONS");
  if (fortio::is_terminal(fortio::kStdin)) {
    std::string line;
    fortio::read_line(fortio::kStdin, line);
  }
}

/// Row-by-row view of an LD x LD matrix, indexed from 1: the Householder
/// reduction works along rows, which this keeps contiguous in memory. The
/// matrix is symmetric on entry, so the view and the column-by-column storage
/// agree until the reduction starts.
struct Rows {
  double* p;
  int ld;
  double& operator()(int i, int k) const { return p[(i - 1) * ld + (k - 1)]; }
  /// Row i, indexed from 1: row(i)[k] is element (i, k).
  struct Row {
    double* first;
    double& operator[](int k) const { return first[k - 1]; }
  };
  Row row(int i) const { return Row{p + static_cast<std::ptrdiff_t>(i - 1) * ld}; }
};

/// Householder vector of row i (i >= 3), with its transformations accumulated
/// into the rows and columns before it; returns h (0 when the row is skipped).
/// The sums are formed term by term in the order of the textbook loops.
double reduce_row(Rows a, int i, std::span<float> E, std::vector<double>& g_work) {
  const int l = i - 1;
  const Rows::Row ai = a.row(i);
  double scale = 0.0;
  for (int k = 1; k <= l; ++k) scale += std::fabs(ai[k]);
  if (scale == 0.0) {
    E[i - 1] = static_cast<float>(ai[l]);
    return 0.0;
  }
  double h = 0.0;
  for (int k = 1; k <= l; ++k) {
    ai[k] /= scale;
    h += ai[k] * ai[k];
  }
  double f = ai[l];
  double g = -sign_of(std::sqrt(h), f);
  E[i - 1] = static_cast<float>(scale * g);
  h -= f * g;
  ai[l] = f - g;
  // g(j) = sum over k <= j of a(j,k) a(i,k), then over k > j of a(k,j) a(i,k).
  std::vector<double>& gj = g_work;
  gj.assign(static_cast<std::size_t>(l) + 1, 0.0);
  for (int j = 1; j <= l; ++j) {
    a(j, i) = ai[j] / h;
    const Rows::Row aj = a.row(j);
    double t = 0.0;
    for (int k = 1; k <= j; ++k) t += aj[k] * ai[k];
    gj[static_cast<std::size_t>(j)] = t;
  }
  for (int k = 2; k <= l; ++k) {
    const Rows::Row ak = a.row(k);
    const double aik = ai[k];
    for (int j = 1; j < k; ++j) gj[static_cast<std::size_t>(j)] += ak[j] * aik;
  }
  f = 0.0;
  for (int j = 1; j <= l; ++j) {
    E[j - 1] = static_cast<float>(gj[static_cast<std::size_t>(j)] / h);
    f += E[j - 1] * ai[j];
  }
  const double hh = f / (h + h);
  for (int j = 1; j <= l; ++j) {
    f = ai[j];
    g = E[j - 1] - hh * f;
    E[j - 1] = static_cast<float>(g);
    const Rows::Row aj = a.row(j);
    for (int k = 1; k <= j; ++k) aj[k] -= f * E[k - 1] + g * ai[k];
  }
  return h;
}

/// Accumulates the transformation of row i into the leading block (i > 1, D(i) != 0).
void accumulate_row(Rows a, int i, std::vector<double>& g_work) {
  const int l = i - 1;
  const Rows::Row ai = a.row(i);
  // g(j) = sum over k of a(i,k) a(k,j), each in the order k = 1..l.
  std::vector<double>& g = g_work;
  g.assign(static_cast<std::size_t>(l) + 1, 0.0);
  for (int k = 1; k <= l; ++k) {
    const Rows::Row ak = a.row(k);
    const double aik = ai[k];
    for (int j = 1; j <= l; ++j) g[static_cast<std::size_t>(j)] += aik * ak[j];
  }
  for (int k = 1; k <= l; ++k) {
    const Rows::Row ak = a.row(k);
    const double aki = ak[i];
    for (int j = 1; j <= l; ++j) ak[j] -= g[static_cast<std::size_t>(j)] * aki;
  }
}

/// One QL sweep with an implicit shift on the block l..m of the tridiagonal matrix.
void ql_sweep(std::span<double> D, std::span<float> E, int N, Square<double> z, int l, int m) {
  auto d = [&](int i) -> double& { return D[i - 1]; };
  auto e = [&](int i) -> float& { return E[i - 1]; };
  // The shift quotient is formed in single precision, as the sub-diagonal is held.
  const float gq = static_cast<float>((d(l + 1) - d(l)) / (2.0 * e(l)));
  double g = gq;
  double r = std::sqrt(g * g + 1.0);
  g = d(m) - d(l) + e(l) / (g + sign_of(r, g));
  double s = 1.0, c = 1.0, p = 0.0;
  for (int i = m - 1; i >= l; --i) {
    const double f = s * e(i);
    const double b = c * e(i);
    if (f == 0.0 && g == 0.0) {  // the rotation has nothing to turn: the block has split
      d(i + 1) -= p;
      e(m) = 0.0f;
      return;
    }
    if (std::fabs(f) >= std::fabs(g)) {
      c = g / f;
      r = std::sqrt(c * c + 1.0);
      e(i + 1) = static_cast<float>(f * r);
      s = 1.0 / r;
      c *= s;
    } else {
      s = f / g;
      r = std::sqrt(s * s + 1.0);
      e(i + 1) = static_cast<float>(g * r);
      c = 1.0 / r;
      s *= c;
    }
    g = d(i + 1) - p;
    r = (d(i) - g) * s + 2.0 * c * b;
    p = s * r;
    d(i + 1) = g + p;
    g = c * r - b;
    double* zi = &z(1, i);
    double* zi1 = &z(1, i + 1);
    for (int k = 0; k < N; ++k) {
      const double t = zi1[k];
      zi1[k] = s * zi[k] + c * t;
      zi[k] = c * zi[k] - s * t;
    }
  }
  d(l) -= p;
  e(l) = static_cast<float>(g);
  e(m) = 0.0f;
}

}  // namespace

void SSVD1(std::span<double> V, int N, int LD, std::span<double> D, std::span<float> E) {
  Rows a{V.data(), LD};
  std::vector<double> work;
  for (int i = N; i >= 2; --i) {
    double h = 0.0;
    if (i > 2) {
      h = reduce_row(a, i, E, work);
    } else {
      E[i - 1] = static_cast<float>(a(i, i - 1));
    }
    D[i - 1] = h;
  }
  D[0] = 0.0;
  E[0] = 0.0f;
  // Accumulate the transformations.
  for (int i = 1; i <= N; ++i) {
    const int l = i - 1;
    if (D[i - 1] != 0.0) accumulate_row(a, i, work);
    D[i - 1] = a(i, i);
    a(i, i) = 1.0;
    for (int j = 1; j <= l; ++j) a(j, i) = a(i, j) = 0.0;
  }
  // The transformation stands row by row; the QL iterations turn columns.
  for (int i = 1; i <= N; ++i)
    for (int j = i + 1; j <= N; ++j) std::swap(a(i, j), a(j, i));
}

int SSVD2(std::span<double> D, std::span<float> E, int N, int LD, std::span<double> V) {
  Square<double> z{V.data(), LD};
  for (int i = 2; i <= N; ++i) E[i - 2] = E[i - 1];
  if (N >= 1) E[N - 1] = 0.0f;
  for (int l = 1; l <= N; ++l) {
    int iter = 0;
    for (;;) {
      int m = l;
      for (; m <= N - 1; ++m) {
        const float dd = static_cast<float>(std::fabs(D[m - 1]) + std::fabs(D[m]));
        if (std::fabs(E[m - 1]) + dd == dd) break;
      }
      if (m == l) break;
      if (iter == kSvdWarnSweeps) warn_too_many_iterations();
      if (iter == kSvdMaxSweeps) return kSvdNoConvergence;
      ++iter;
      ql_sweep(D, E, N, z, l, m);
    }
  }
  return kSvdOk;
}

void SSVD3(int N, std::span<const double> V, std::span<const double> D, std::span<float> A, int LD) {
  Square<const double> v{V.data(), LD};
  Square<float> a{A.data(), LD};
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i <= j; ++i) a(i, j) = 0.0f;
  // Term by term over k, so that each element sums its terms in the order k = 1..N.
  for (int k = 1; k <= N; ++k) {
    const double rd = 1.0 / D[k - 1];
    const double* vk = &v(1, k);
    for (int j = 1; j <= N; ++j) {
      const double vj = vk[j - 1] * rd;
      float* aj = &a(1, j);
      for (int i = 0; i < j; ++i) aj[i] += static_cast<float>(vk[i] * vj);
    }
  }
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i < j; ++i) a(j, i) = a(i, j);
}

double svd_rounding_size(int N, std::span<const float> A, int LD, std::span<const double> V, int k) {
  Square<const float> a{A.data(), LD};
  Square<const double> v{V.data(), LD};
  double size = 0.0;
  for (int j = 1; j <= N; ++j) {
    const double vj = std::fabs(v(j, k));
    if (vj == 0.0) continue;
    double t = 0.0;
    for (int i = 1; i <= N; ++i) t += std::fabs(v(i, k)) * std::fabs(a(i, j));
    size += t * vj;
  }
  return size;
}

void SVD(int& IERR, int N, std::span<float> A, std::span<double> V, std::span<double> D, int LD) {
  IERR = kSvdOk;
  std::fill(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(LD) * LD, 0.0);
  std::fill(D.begin(), D.begin() + LD, 0.0);
  Square<float> a{A.data(), LD};
  Square<double> v{V.data(), LD};
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i <= N; ++i) {
      if (!std::isfinite(a(i, j))) {  // a matrix without values has no eigenvalues either
        IERR = kSvdNotPositive;
        return;
      }
      v(i, j) = a(i, j);
    }
  std::vector<float> E(static_cast<std::size_t>(std::max(LD, 1)), 0.0f);
  SSVD1(V, N, LD, D, E);
  IERR = SSVD2(D, E, N, LD, V);
  if (IERR != kSvdOk) return;
  // An eigenvalue is taken as zero when it is no larger than the rounding of
  // the single-precision matrix entries along its eigenvector: that test
  // keeps a well-posed matrix whose variances span many orders of magnitude.
  double largest = 0.0;
  for (int k = 0; k < N; ++k) largest = std::max(largest, D[k]);
  for (int k = 1; k <= N; ++k) {
    const double d = D[k - 1];
    if (!(d > 0.0)) {
      IERR = kSvdNotPositive;  // also catches a NaN
    } else if (d < 1.0e-3 * largest &&
               d <= kSvdRoundingFactor * FLT_EPSILON * svd_rounding_size(N, A, LD, V, k)) {
      IERR = kSvdNotPositive;
    }
  }
  if (IERR != kSvdOk) return;
  SSVD3(N, V, D, A, LD);
}

}  // namespace kestraview::sets
