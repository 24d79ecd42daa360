// Inversion of a symmetric positive-definite variance-covariance matrix
// through its eigen-decomposition: Householder reduction to tridiagonal form,
// QL iterations with implicit shifts, and recomposition of the inverse.
#pragma once

#include <span>

namespace kestraview::sets {

/// Outcome of SVD and SSVD2.
enum svd_status : int {
  kSvdOk = 0,
  kSvdNoConvergence = 1,  // an eigenvalue did not converge within the bound of sweeps
  kSvdNotPositive = 2     // an eigenvalue is zero or negative: the matrix has no inverse
};

/// Most QL sweeps per eigenvalue: 30 before the warning, 30 more after it.
constexpr int kSvdWarnSweeps = 30;
constexpr int kSvdMaxSweeps = 60;

/// Householder reduction of the symmetric matrix V (order N, leading dimension
/// LD, column by column) to tridiagonal form: diagonal in D, sub-diagonal in
/// E(2..N); V becomes the orthogonal transformation.
void SSVD1(std::span<double> V, int N, int LD, std::span<double> D, std::span<float> E);

/// QL iterations with implicit shifts on D and E, accumulating the rotations
/// into V. On return D holds the eigenvalues and the columns of V the
/// eigenvectors. Returns kSvdOk or kSvdNoConvergence.
int SSVD2(std::span<double> D, std::span<float> E, int N, int LD, std::span<double> V);

/// A = V diag(1/D) V-transposed, made exactly symmetric. Every D(k) must be > 0.
void SSVD3(int N, std::span<const double> V, std::span<const double> D, std::span<float> A, int LD);

/// Replaces the symmetric matrix A (order N, leading dimension LD) by its
/// inverse. V (LD x LD) and D (LD) are work space; on return they hold the
/// eigenvectors and eigenvalues. IERR: kSvdOk, kSvdNoConvergence, or
/// kSvdNotPositive (A is then unchanged and D holds the eigenvalues).
void SVD(int& IERR, int N, std::span<float> A, std::span<double> V, std::span<double> D, int LD);

/// Smallest eigenvalue that still counts as positive, for a largest eigenvalue
/// `largest`: the matrix entries are single-precision values, so an eigenvalue
/// below their relative precision is zero.
double svd_positive_floor(double largest);

}  // namespace kestraview::sets
