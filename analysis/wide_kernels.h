// The dense products that take most of the prediction-uncertainty
// statistics' time, four doubles to a register where the processor has AVX2,
// to the same bits as Eigen's portable kernels give them.
#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

namespace kestraview::analysis {

/// The lower triangle of `a` += u u^T: what
/// `a.selfadjointView<Eigen::Lower>().rankUpdate(u)` gives, to the last bit.
void lower_rank_update(Eigen::MatrixXd& a, const Eigen::Ref<const Eigen::MatrixXd>& u);

/// x = L^-1 x, L the lower triangle of `l` (as an LLT keeps its factor): what
/// `l.triangularView<Eigen::Lower>().solveInPlace(x)` gives, to the last bit.
void lower_solve_in_place(const Eigen::MatrixXd& l, Eigen::Ref<Eigen::MatrixXd> x);

/// The left factor of products a^T b, packed once for the wide kernel (for
/// many products with the same `a`, such as one per chunk of data). It holds
/// a reference to `a`, which must outlive it and stay unchanged.
class TransposedFactor {
 public:
  /// Packs `a` for right factors of about `typical_cols` columns (other
  /// widths are right too, packing for themselves when their blocks differ).
  TransposedFactor(const Eigen::MatrixXd& a, Eigen::Index typical_cols);
  /// c = a^T b: what `c = a.transpose() * b` gives, to the last bit.
  void product(const Eigen::Ref<const Eigen::MatrixXd>& b, Eigen::MatrixXd& c) const;

 private:
  const Eigen::MatrixXd& a_;
  Eigen::Index kc_ = 0, mc_ = 0;  // the blocks the packing is for (0: none)
  std::vector<double> packed_;    // per band of mc rows and step of kc, in order
};

/// out[z] = 100 (sqrt(1 + c[z]^2 / (d q[z])) - 1) for z < n, each to the bit
/// of that expression evaluated in that order (out may be c).
void worth_percents(const double* c, const double* q, double d, std::size_t n, double* out);

/// Whether the wide kernels run in AVX2 registers here (otherwise they are Eigen's).
bool wide_kernels_in_use();

}  // namespace kestraview::analysis
