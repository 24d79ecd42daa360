// The two dense products that take most of the prediction-uncertainty
// statistics' time, four doubles to a register where the processor has AVX2,
// to the same bits as Eigen's portable kernels give them.
#pragma once

#include <Eigen/Dense>

namespace kestraview::analysis {

/// The lower triangle of `a` += u u^T: what
/// `a.selfadjointView<Eigen::Lower>().rankUpdate(u)` gives, to the last bit.
void lower_rank_update(Eigen::MatrixXd& a, const Eigen::Ref<const Eigen::MatrixXd>& u);

/// x = L^-1 x, L the lower triangle of `l` (as an LLT keeps its factor): what
/// `l.triangularView<Eigen::Lower>().solveInPlace(x)` gives, to the last bit.
void lower_solve_in_place(const Eigen::MatrixXd& l, Eigen::Ref<Eigen::MatrixXd> x);

/// Whether the two run in AVX2 registers here (otherwise they are Eigen's).
bool wide_kernels_in_use();

}  // namespace kestraview::analysis
