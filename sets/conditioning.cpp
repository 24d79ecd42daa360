#include "sets/conditioning.h"

#include <cmath>

namespace kestraview::sets {

std::vector<double> scale_to_unit_diagonal(int npe, util::Array2<double>& C) {
  std::vector<double> sc(static_cast<std::size_t>(npe) + 1, 1.0);
  if (npe <= 1) return sc;
  for (int p = 1; p <= npe; ++p)
    if (C(p, p) > kTinyDiagonal) sc[static_cast<std::size_t>(p)] = std::sqrt(C(p, p));
  for (int p = 1; p <= npe; ++p) {
    for (int q = p + 1; q <= npe; ++q) {
      C(q, p) /= sc[static_cast<std::size_t>(p)] * sc[static_cast<std::size_t>(q)];
      C(p, q) = C(q, p);
    }
    // A parameter without information stays a zero pivot, whatever it is scaled by.
    C(p, p) = C(p, p) > kTinyDiagonal ? 1.0 : 0.0;
  }
  return sc;
}

int eliminate_scaled(int npe, util::Array2<double>& C) {
  int bad = 0;
  for (int k = 1; k <= npe - 1; ++k) {
    const double d = C(k, k);
    if (!(d > kTinyPivot)) {
      if (bad == 0) bad = k;
      continue;
    }
    const double r = 1.0 / d;
    for (int j = k + 1; j <= npe; ++j) {
      const double t = r * C(j, k);
      for (int i = j; i <= npe; ++i) C(i, j) -= t * C(i, k);
    }
    C(k, k) = r;
  }
  if (bad == 0 && !(C(npe, npe) > kTinyPivot)) bad = npe;
  return bad;
}

ScaledPivot first_pivot_at_or_below(const Eigen::MatrixXd& A, double bound) {
  const int npe = static_cast<int>(A.rows());
  if (npe < 1) return {};
  if (npe == 1) {
    const double d = A(0, 0);
    return d > kTinyDiagonal && std::isfinite(d) ? ScaledPivot{} : ScaledPivot{1, d};
  }
  util::Array2<double> C(static_cast<std::size_t>(npe), static_cast<std::size_t>(npe));
  for (int q = 1; q <= npe; ++q)
    for (int p = 1; p <= npe; ++p) C(p, q) = A(p - 1, q - 1);
  scale_to_unit_diagonal(npe, C);
  // The elimination of eliminate_scaled (a pivot too small is passed over),
  // keeping the smallest pivot.
  ScaledPivot smallest;
  for (int k = 1; k <= npe; ++k) {
    const double d = C(k, k);
    if (!(d > bound) || !std::isfinite(d)) {
      if (smallest.parameter == 0 || !(d >= smallest.value)) smallest = {k, d};
      continue;
    }
    const double r = 1.0 / d;
    for (int j = k + 1; j <= npe; ++j) {
      const double t = r * C(j, k);
      for (int i = j; i <= npe; ++i) C(i, j) -= t * C(i, k);
    }
  }
  return smallest;
}

int singular_parameter(const Eigen::MatrixXd& A) {
  const int npe = static_cast<int>(A.rows());
  if (npe < 1) return 0;
  // One parameter: the scaling leaves the element as it is; a zero (or a
  // non-finite) one is the only singular case.
  if (npe == 1) return A(0, 0) > kTinyDiagonal && std::isfinite(A(0, 0)) ? 0 : 1;
  util::Array2<double> C(static_cast<std::size_t>(npe), static_cast<std::size_t>(npe));
  for (int q = 1; q <= npe; ++q)
    for (int p = 1; p <= npe; ++p) C(p, q) = A(p - 1, q - 1);
  scale_to_unit_diagonal(npe, C);
  return eliminate_scaled(npe, C);
}

}  // namespace kestraview::sets
