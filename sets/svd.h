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

/// The rounding size of eigenvector k (column k of V) of the matrix A:
/// sum over i, j of |V(i,k)| |A(i,j)| |V(j,k)|. An eigenvalue no larger than a
/// small multiple of the single-precision unit times this size cannot be told
/// from zero.
double svd_rounding_size(int N, std::span<const float> A, int LD, std::span<const double> V, int k);
constexpr double kSvdRoundingFactor = 16.0;

}  // namespace kestraview::sets
