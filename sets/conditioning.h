// The one test of conditioning for every inversion of a coefficient matrix:
// Gaussian elimination of the matrix scaled to a unit diagonal, with a pivot
// that must stay above a small bound.
#pragma once

#include <Eigen/Dense>
#include <vector>

#include "util/arrays.h"

namespace kestraview::sets {

/// A diagonal element at or below this is left unscaled.
constexpr double kTinyDiagonal = 1.0e-30;
/// A pivot of the scaled matrix at or below this marks it singular or nearly so.
constexpr double kTinyPivot = 1.0e-13;

/// Scales C (NPE x NPE, symmetric) to a unit diagonal when NPE > 1 (a diagonal
/// element without information becomes 0, not 1); returns the scaling values
/// (element 0 unused).
std::vector<double> scale_to_unit_diagonal(int npe, util::Array2<double>& C);

/// Gaussian elimination of the lower triangle of the scaled C, in place;
/// returns the first parameter whose pivot is too small (0 when all are usable).
int eliminate_scaled(int npe, util::Array2<double>& C);

/// The same test on a coefficient matrix as a whole: the first parameter
/// (1-based) at which A is singular or nearly so, 0 when it can be inverted.
int singular_parameter(const Eigen::MatrixXd& A);

/// A pivot of the elimination of a coefficient matrix scaled to a unit diagonal.
struct ScaledPivot {
  int parameter = 0;  // 1-based; 0: every pivot is above the bound
  double value = 0.0;
};

/// The smallest pivot of the scaled A at or below `bound` (a zero, negative
/// or non-finite one included; the elimination passes over each such pivot as
/// eliminate_scaled does), with its parameter; parameter 0 when none is.
ScaledPivot first_pivot_at_or_below(const Eigen::MatrixXd& A, double bound);

}  // namespace kestraview::sets
