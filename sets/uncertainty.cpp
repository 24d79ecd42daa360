/*
 * Estimates by linear theory how uncertain predictions are, and how much data sets and parameters
 * matter to that uncertainty. Calibration rows are summed into an information matrix; its inverse
 * times the error variance is the parameter covariance, which a prediction's sensitivity vector
 * turns into a standard deviation and intervals. Weight groups of one row go through sums kept by
 * set, larger groups through a matrix product over the rows kept, and the two routes meet both in
 * the base matrix and in the matrix for a set removed or added. Figures that cannot be computed
 * stay without a value.
 */
#include "sets/uncertainty.h"

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <unordered_map>

#include "sets/conditioning.h"

namespace kestraview::sets {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using ConstVector = Eigen::Map<const VectorXd>;

/// X^T W X of the rows of a group restricted to `keep`. With a full weight
/// matrix, dropping rows means inverting the covariance of the rows kept:
/// W_keep = ((W^-1)_keep,keep)^-1. False when a kept row has no sensitivities
/// or the weights have no inverse.
bool group_information(const UncertaintyInput& in, const WeightGroup& g,
                       const std::vector<bool>& keep, int npe, MatrixXd& info, double* ssr) {
  // Positions within the group, not row numbers: they index the weight matrix directly and reach
  // in.rows only through g.rows. With keep = {true, false, true}, idx is {0, 2}.
  std::vector<int> idx;
  for (std::size_t k = 0; k < g.rows.size(); ++k)
    if (keep[k]) idx.push_back(static_cast<int>(k));
  info.setZero(npe, npe);
  if (ssr) *ssr = 0.0;
  // No rows kept is a valid outcome with zero information, so removing a whole group still gives a
  // usable change.
  if (idx.empty()) return true;
  MatrixXd w;
  // With every row kept the given weights apply as they are, which spares two inversions and their
  // rounding.
  if (idx.size() == g.rows.size()) {
    w = g.w;
  } else {
    Eigen::LDLT<MatrixXd> ldlt(g.w);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) return false;
    const MatrixXd cov = ldlt.solve(MatrixXd::Identity(g.w.rows(), g.w.cols()));
    MatrixXd sub(idx.size(), idx.size());
    for (std::size_t a = 0; a < idx.size(); ++a)
      for (std::size_t b = 0; b < idx.size(); ++b) sub(a, b) = cov(idx[a], idx[b]);
    w = sub.inverse();
  }
  // One column per datum and one row per parameter, so the product below is npe x npe whatever the
  // number of rows kept.
  MatrixXd x(npe, static_cast<int>(idx.size()));
  VectorXd r(static_cast<int>(idx.size()));
  for (std::size_t a = 0; a < idx.size(); ++a) {
    const DataRow& row =
        in.rows[static_cast<std::size_t>(g.rows[static_cast<std::size_t>(idx[a])])];
    if (row.x == nullptr) return false;
    x.col(static_cast<int>(a)) = ConstVector(row.x, npe);
    r(static_cast<int>(a)) = row.residual;
  }
  info = x * w * x.transpose();
  // The full quadratic form, cross terms between correlated residuals included; callers that need
  // only the information pass a null pointer.
  if (ssr) *ssr = r.dot(w * r);
  return true;
}

/// Per-set sums w x x^T of the data with a weight of their own (a group of one
/// row), kept apart for calibration data and for candidate (OMIT) data, so that
/// removing or adding a set costs one subtraction or addition.
struct SingleRowSums {
  explicit SingleRowSums(int npe) : npe(npe) {}
  int npe;
  std::unordered_map<int, MatrixXd> calibration, candidate;  // by set (0: none), lower triangle
  std::unordered_map<int, bool> candidate_complete;          // every candidate has sensitivities

  MatrixXd& of(std::unordered_map<int, MatrixXd>& m, int set) {
    auto it = m.find(set);
    // A default-constructed matrix is 0 x 0 and could not take a rank update, so a set's first use
    // inserts zeros of the right size.
    if (it == m.end()) it = m.emplace(set, MatrixXd::Zero(npe, npe)).first;
    return it->second;
  }
};

/// Name of parameter p (1-based) for a note.
std::string parameter_name(const UncertaintyInput& in, int p) {
  if (p >= 1 && static_cast<std::size_t>(p) <= in.parameter_names.size())
    return in.parameter_names[static_cast<std::size_t>(p) - 1];
  return std::to_string(p);
}

/// Scheffe's critical value for d linear functions together: sqrt(d F(0.95; d, dof)).
double scheffe(int d, int dof) {
  // For d = 1 and dof = 10 the quantile is about 4.96 and its root 2.23, the same as the two-sided
  // 95% Student t value; larger d widens the interval.
  const boost::math::fisher_f dist(static_cast<double>(d), static_cast<double>(dof));
  return std::sqrt(d * boost::math::quantile(dist, 0.95));
}

/// Mirrors a lower triangle onto the upper one.
MatrixXd full(const MatrixXd& lower) { return lower.selfadjointView<Eigen::Lower>(); }

// Percentage change of numerator against denominator, signed so that the expected direction comes
// out positive: a ratio of 1.25 gives 25 with increase set, and 0.8 gives 20 without it. A missing
// figure or a denominator that is not above zero gives no value instead of a division by zero.
Figure percent(Figure numerator, Figure denominator, bool increase) {
  if (!numerator || !denominator || *denominator <= 0.0) return std::nullopt;
  const double ratio = *numerator / *denominator;
  return increase ? 100.0 * (ratio - 1.0) : 100.0 * (1.0 - ratio);
}

/// The change of A that removing (or adding) the members of `set` makes in the
/// groups of several rows; false when it has no value.
bool group_change(const UncertaintyInput& in, int set, bool removing, int npe, MatrixXd& change,
                  bool& touched) {
  change.setZero(npe, npe);
  for (const WeightGroup& g : in.groups) {
    // One-row groups are left to the sums by set; counting them here too would apply their change
    // twice.
    if (g.rows.size() < 2) continue;
    std::vector<bool> before(g.rows.size()), after(g.rows.size());
    bool member = false;
    for (std::size_t k = 0; k < g.rows.size(); ++k) {
      const DataRow& row = in.rows[static_cast<std::size_t>(g.rows[k])];
      before[k] = row.calibration;
      // Removing takes the set out of the calibration rows; adding joins its rows to them. Rows of
      // other sets that are not in calibration stay out on both sides.
      after[k] =
          removing ? (row.calibration && row.set != set) : (row.calibration || row.set == set);
      // Only rows whose status really changes count: calibration rows when removing, the others
      // when adding. A group without such a row needs no inversion.
      member = member || (row.set == set && row.calibration == removing);
    }
    if (!member) continue;
    touched = true;
    MatrixXd ib, ia;
    if (!group_information(in, g, before, npe, ib, nullptr) ||
        !group_information(in, g, after, npe, ia, nullptr))
      return false;
    // The whole group is recomputed on both sides because dropping a correlated row also alters
    // the weights of the rows that remain. The difference is after minus before, so the caller
    // adds it in either direction.
    change += ia - ib;
  }
  return true;
}

}  // namespace

// Runs in a fixed order: base matrix and error variance, conditioning test, parameter covariance,
// one factor per worth set, then the figures of each prediction. An early return keeps what was
// computed so far and adds a note.
UncertaintyResult compute_uncertainty(const UncertaintyInput& in) {
  UncertaintyResult out;
  const int npe = in.npe;
  // Calibration sets come first and omitted sets after them; n_calibration_sets marks the border,
  // and later loops tell removal from addition by position alone.
  out.worth_sets = in.calibration_sets;
  out.n_calibration_sets = static_cast<int>(in.calibration_sets.size());
  out.worth_sets.insert(out.worth_sets.end(), in.omit_sets.begin(), in.omit_sets.end());
  out.predictions.resize(in.predictions.size());
  for (auto& p : out.predictions) {
    p.worth.assign(out.worth_sets.size(), std::nullopt);
    // Sized before any early return, so that a reader can index these vectors even when nothing
    // was computed. The clamp keeps a negative npe from becoming a huge size.
    p.contribution.assign(static_cast<std::size_t>(std::max(npe, 0)), std::nullopt);
  }
  if (npe < 1) {
    out.notes.push_back({0, "NO PARAMETERS WITH SENSITIVITIES - NO UNCERTAINTY COMPUTED"});
    return out;
  }

  // Information matrix and weighted sum of squares over the calibration data:
  // rank-one updates for data with their own weight, blocks for the others.
  SingleRowSums sums(npe);
  MatrixXd blocks = MatrixXd::Zero(npe, npe);
  double ssr = 0.0;
  bool complete = true;
  for (const WeightGroup& g : in.groups) {
    if (g.rows.size() == 1) {
      const DataRow& row = in.rows[static_cast<std::size_t>(g.rows[0])];
      const double w = g.w(0, 0);
      if (!row.calibration) {
        if (row.x == nullptr) {
          sums.candidate_complete[row.set] = false;
        } else {
          // emplace does not overwrite, while the assignment above does, so one candidate without
          // sensitivities marks its set incomplete whatever the order of the rows.
          sums.candidate_complete.emplace(row.set, true);
          sums.of(sums.candidate, row.set)
              .selfadjointView<Eigen::Lower>()
              .rankUpdate(ConstVector(row.x, npe), w);
        }
        continue;
      }
      ++out.n_calibration;
      if (row.x == nullptr) {
        complete = false;
        continue;
      }
      sums.of(sums.calibration, row.set)
          .selfadjointView<Eigen::Lower>()
          .rankUpdate(ConstVector(row.x, npe), w);
      ssr += w * row.residual * row.residual;
      continue;
    }
    std::vector<bool> keep(g.rows.size());
    for (std::size_t k = 0; k < g.rows.size(); ++k) {
      keep[k] = in.rows[static_cast<std::size_t>(g.rows[k])].calibration;
      out.n_calibration += keep[k] ? 1 : 0;
    }
    MatrixXd info;
    double s = 0.0;
    if (!group_information(in, g, keep, npe, info, &s)) {
      complete = false;
      continue;
    }
    blocks += info;
    ssr += s;
  }
  MatrixXd a = blocks;
  // The rank updates filled only the lower triangles, so each is mirrored before it joins the
  // blocks, which are full matrices.
  for (const auto& [set, m] : sums.calibration) a += full(m);
  out.dof = out.n_calibration - npe;
  if (!complete)
    out.notes.push_back({0, "A CALIBRATION DATUM LACKS SENSITIVITIES OR A VALID WEIGHT MATRIX"});
  if (out.dof < 1) {
    out.notes.push_back({0, "NO CALIBRATION DEGREES OF FREEDOM (OBSERVATIONS + PRIOR - NPE < 1)"});
    return out;
  }
  const double s2 = ssr / out.dof;
  out.error_variance = s2;
  if (!(s2 > 0.0)) out.notes.push_back({0, "ERROR VARIANCE IS ZERO - INTERVALS HAVE NO WIDTH"});
  boost::math::students_t dist(static_cast<double>(out.dof));
  out.t975 = boost::math::quantile(dist, 0.975);

  // One test of conditioning, the one the correlation matrix makes: a Cholesky
  // factor of a nearly singular matrix exists but its figures are noise.
  if (const int bad = singular_parameter(a); bad != 0) {
    out.notes.push_back({0, "THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER " +
                                parameter_name(in, bad) + " - NO UNCERTAINTY COMPUTED"});
    return out;
  }
  const Eigen::LLT<MatrixXd> llt(a);
  out.coefficient_pd = llt.info() == Eigen::Success;
  if (!out.coefficient_pd) {
    out.notes.push_back({0, "COEFFICIENT MATRIX IS NOT POSITIVE DEFINITE - NOT INVERTED"});
    return out;
  }
  const int npred = static_cast<int>(in.predictions.size());
  if (npred > 0) {
    // Confidence intervals depend on the parameters alone, so at most npe independent directions
    // count; prediction intervals add an error per prediction, so all npred count. With 20
    // predictions and 5 parameters, d is 5 here and 20 below.
    out.scheffe_ci = scheffe(std::min(npred, npe), out.dof);
    out.scheffe_pi = scheffe(npred, out.dof);
  }
  // Parameter covariance: the error variance times the inverse of the information matrix.
  const MatrixXd v = s2 * llt.solve(MatrixXd::Identity(npe, npe));

  // Coefficient matrices with one set removed (calibration) or added (OMIT).
  std::vector<Eigen::LLT<MatrixXd>> worth_llt;
  std::vector<bool> worth_ok;
  for (std::size_t s = 0; s < out.worth_sets.size(); ++s) {
    const int set = out.worth_sets[s];
    const bool removing = static_cast<int>(s) < out.n_calibration_sets;
    MatrixXd change;
    bool touched = false;
    bool ok = group_change(in, set, removing, npe, change, touched);
    auto& singles = removing ? sums.calibration : sums.candidate;
    const auto it = singles.find(set);
    if (it != singles.end()) {
      touched = true;
      change += removing ? MatrixXd(-full(it->second)) : full(it->second);
    }
    if (!removing) {
      const auto c = sums.candidate_complete.find(set);
      if (c != sums.candidate_complete.end() && !c->second) ok = false;
    }
    ok = ok && touched;
    const MatrixXd changed = a + change;
    // Factored even when the set has already failed, so that worth_llt stays in step with
    // worth_sets; worth_ok decides whether the factor is used.
    worth_llt.emplace_back(changed);
    const int bad = ok ? singular_parameter(changed) : 0;
    if (ok && bad != 0) {
      out.notes.push_back({set, std::string(removing ? "WITHOUT IT" : "WITH IT") +
                                    " THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER " +
                                    parameter_name(in, bad) + " - WORTH UNDEFINED"});
    } else if (ok && worth_llt.back().info() != Eigen::Success) {
      out.notes.push_back(
          {set, std::string(removing ? "WITHOUT IT THE PARAMETERS ARE NOT ALL DETERMINED"
                                     : "WITH IT THE COEFFICIENT MATRIX IS NOT POSITIVE DEFINITE") +
                    " - WORTH UNDEFINED"});
    }
    if (!ok)
      out.notes.push_back({set, removing ? "NO MEMBERS WITH SENSITIVITIES - WORTH UNDEFINED"
                                         : "ITS MEMBERS ARE SIMULATED IN NEITHER RUN CASE"
                                           " - WORTH UNDEFINED"});
    worth_ok.push_back(ok && bad == 0 && worth_llt.back().info() == Eigen::Success);
  }

  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const PredictionRow& pred = in.predictions[z];
    PredictionUncertainty& res = out.predictions[z];
    if (pred.x == nullptr) continue;
    const ConstVector x(pred.x, npe);
    const VectorXd vx = v * x;
    const double var = x.dot(vx);
    // Rounding can leave a tiny negative variance, whose root would be NaN.
    const double sd = std::sqrt(std::max(var, 0.0));
    res.sd = sd;
    const double t = *out.t975;
    res.ci_low = pred.value - t * sd;
    res.ci_high = pred.value + t * sd;
    const double sc = *out.scheffe_ci;
    res.sci_low = pred.value - sc * sd;
    res.sci_high = pred.value + sc * sd;
    if (pred.weight && *pred.weight > 0.0) {
      // The error of the predicted quantity itself, s2 / weight, is added to the variance that
      // comes from the parameters.
      const double sp = std::sqrt(var + s2 / *pred.weight);
      res.pi_low = pred.value - t * sp;
      res.pi_high = pred.value + t * sp;
      res.spi_low = pred.value - *out.scheffe_pi * sp;
      res.spi_high = pred.value + *out.scheffe_pi * sp;
    }
    for (std::size_t s = 0; s < out.worth_sets.size(); ++s) {
      if (!worth_ok[s]) continue;
      // Solves against the changed matrix but keeps the base s2, so worth reflects the change in
      // information and not a new fit. If sd goes from 2 to 2.5 without a calibration set, its
      // worth is 25.
      const double q = x.dot(worth_llt[s].solve(VectorXd(x)));
      res.worth[s] = percent(std::sqrt(std::max(s2 * q, 0.0)), res.sd,
                             static_cast<int>(s) < out.n_calibration_sets);
    }
    for (int j = 0; j < npe; ++j) {
      if (!(v(j, j) > 0.0)) continue;
      const double cz = vx(j);
      // Variance left if parameter j were known exactly. With var = 4, cz = 3 and v(j, j) = 3 it
      // is 1, so sd falls from 2 to 1 and the contribution is 50. Correlated parameters share
      // effects, so these percentages need not sum to 100.
      const double cond = var - cz * cz / v(j, j);
      res.contribution[static_cast<std::size_t>(j)] =
          percent(std::sqrt(std::max(cond, 0.0)), res.sd, false);
    }
  }
  return out;
}

}  // namespace kestraview::sets
