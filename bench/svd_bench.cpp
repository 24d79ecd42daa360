// Time of the inversion of a variance-covariance matrix through its
// eigen-decomposition, on random symmetric positive-definite matrices of
// order 500 and 2000, with the largest deviation of A x inverse(A) from the
// identity.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "sets/svd.h"

namespace {

std::vector<float> random_spd(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> u(0.0, 1.0);
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> g(nn * nn);
  for (auto& x : g) x = u(gen);
  std::vector<float> a(nn * nn);
  // A = G'G / n + I: well conditioned, like a covariance matrix of correlated errors.
  for (std::size_t j = 0; j < nn; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < nn; ++k) s += g[i * nn + k] * g[j * nn + k];
      s = s / n + (i == j ? 1.0 : 0.0);
      a[j * nn + i] = a[i * nn + j] = static_cast<float>(s);
    }
  return a;
}

double deviation_from_identity(int n, const std::vector<float>& a, const std::vector<float>& inv) {
  const std::size_t nn = static_cast<std::size_t>(n);
  double worst = 0.0;
  std::vector<double> col(nn);
  for (std::size_t j = 0; j < nn; ++j) {
    std::fill(col.begin(), col.end(), 0.0);
    for (std::size_t k = 0; k < nn; ++k) {
      const double b = inv[j * nn + k];
      for (std::size_t i = 0; i < nn; ++i) col[i] += a[k * nn + i] * b;
    }
    for (std::size_t i = 0; i < nn; ++i) worst = std::max(worst, std::fabs(col[i] - (i == j ? 1.0 : 0.0)));
  }
  return worst;
}

}  // namespace

int main() {
  using namespace kestraview::sets;
  for (const int n : {500, 2000}) {
    const std::vector<float> a = random_spd(n, 12345u + static_cast<unsigned>(n));
    std::vector<float> inv = a;
    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<double> v(nn * nn), d(nn);
    int ierr = -1;
    const auto t0 = std::chrono::steady_clock::now();
    SVD(ierr, n, inv, v, d, n);
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    if (ierr != kSvdOk) {
      std::printf("SVD order %5d: failed with status %d\n", n, ierr);
      return 1;
    }
    std::printf("SVD order %5d: %9.3f s, max |A x inverse(A) - I| = %.3e\n", n, seconds,
                deviation_from_identity(n, a, inv));
  }
  return 0;
}
