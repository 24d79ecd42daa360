#include "analysis/uncertainty.h"

#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "sets/conditioning.h"
#include "analysis/wide_kernels.h"
#include "util/thread_pool.h"

namespace kestraview::analysis {

using sets::first_pivot_at_or_below;
using sets::kTinyPivot;
using sets::ScaledPivot;

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using ConstVector = Eigen::Map<const VectorXd>;

/// Columns taken together in the rank-one updates and downdates: enough for the
/// matrix products to run at full speed, small beside ND x NPE.
constexpr int kChunk = 128;
/// Figures of the worth of data that one chunk of data holds at most.
constexpr std::size_t kChunkFigures = std::size_t{1} << 15;
/// Entries named one by one in the notes; the others are counted.
constexpr int kNamedEntries = 20;

MatrixXd identity(Eigen::Index n) { return MatrixXd::Identity(n, n); }

/// Inverse of a symmetric positive-definite matrix; false when it has none.
bool spd_inverse(const Eigen::Ref<const MatrixXd>& m, MatrixXd& inverse) {
  const Eigen::LLT<MatrixXd> llt(m);
  if (llt.info() != Eigen::Success) return false;
  inverse = llt.solve(identity(m.rows()));
  return true;
}

/// Weight matrix of the rows `idx` of a group: the group's own when all are
/// kept; otherwise dropping rows means inverting the covariance of the rows
/// kept, W_keep = ((W^-1)_keep,keep)^-1. False when it has no value.
bool kept_weights(const WeightGroup& g, const std::vector<int>& idx, MatrixXd& w) {
  if (idx.size() == g.rows().size()) {
    w = g.w();
    return true;
  }
  MatrixXd cov;
  if (!spd_inverse(g.w(), cov)) return false;
  const auto n = static_cast<Eigen::Index>(idx.size());
  MatrixXd sub(n, n);
  for (Eigen::Index a = 0; a < n; ++a)
    for (Eigen::Index b = 0; b < n; ++b)
      sub(a, b) = cov(idx[static_cast<std::size_t>(a)], idx[static_cast<std::size_t>(b)]);
  return spd_inverse(sub, w);
}

/// Sensitivities of the rows `idx` of a group as columns; false when one has none.
bool group_sensitivities(const UncertaintyInput& in, const WeightGroup& g,
                         const std::vector<int>& idx, int npe, MatrixXd& x, VectorXd* r) {
  x.resize(npe, static_cast<Eigen::Index>(idx.size()));
  if (r) r->resize(static_cast<Eigen::Index>(idx.size()));
  for (std::size_t a = 0; a < idx.size(); ++a) {
    const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[static_cast<std::size_t>(idx[a])])];
    if (row.x == nullptr) return false;
    x.col(static_cast<Eigen::Index>(a)) = ConstVector(row.x, npe);
    if (r) (*r)(static_cast<Eigen::Index>(a)) = row.residual;
  }
  return true;
}

/// X^T W X of the rows of a group restricted to `keep`. False when a kept row
/// has no sensitivities or the weights have no inverse.
bool group_information(const UncertaintyInput& in, const WeightGroup& g,
                       const std::vector<bool>& keep, int npe, MatrixXd& info, double* ssr) {
  std::vector<int> idx;
  for (std::size_t k = 0; k < g.rows().size(); ++k)
    if (keep[k]) idx.push_back(static_cast<int>(k));
  info.setZero(npe, npe);
  if (ssr) *ssr = 0.0;
  if (idx.empty()) return true;
  MatrixXd w, x;
  VectorXd r;
  if (!kept_weights(g, idx, w) || !group_sensitivities(in, g, idx, npe, x, &r)) return false;
  info = x * w * x.transpose();
  if (ssr) *ssr = r.dot(w * r);
  return true;
}

/// Adds X^T W X of the rows of a group kept by `keep` to the lower triangle of
/// `lower` and r^T W r to `ssr`: with W = L L^T, X^T W X = (X L)(X L)^T, one
/// symmetric update. False (nothing added) when the rows have no value.
bool add_group_information(const UncertaintyInput& in, const WeightGroup& g,
                           const std::vector<bool>& keep, int npe, MatrixXd& lower, double& ssr) {
  std::vector<int> idx;
  for (std::size_t k = 0; k < g.rows().size(); ++k)
    if (keep[k]) idx.push_back(static_cast<int>(k));
  if (idx.empty()) return true;
  MatrixXd w, x;
  VectorXd r;
  if (!kept_weights(g, idx, w) || !group_sensitivities(in, g, idx, npe, x, &r)) return false;
  const Eigen::LLT<MatrixXd> llt(w);
  if (llt.info() != Eigen::Success) {
    // Weights without a Cholesky factor: the plain product.
    lower += x * w * x.transpose();
    ssr += r.dot(w * r);
    return true;
  }
  const MatrixXd y = x * llt.matrixL();
  lower.selfadjointView<Eigen::Lower>().rankUpdate(y);
  ssr += (llt.matrixU() * r).squaredNorm();
  return true;
}

/// Rows of a group that are calibration data (or, with `candidates`, candidates).
std::vector<int> rows_of_kind(const UncertaintyInput& in, const WeightGroup& g, bool candidates) {
  std::vector<int> idx;
  for (std::size_t k = 0; k < g.rows().size(); ++k) {
    const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[k])];
    if (candidates ? row.candidate : row.calibration) idx.push_back(static_cast<int>(k));
  }
  return idx;
}

/// Mirrors a lower triangle onto the upper one.
MatrixXd full(const MatrixXd& lower) { return lower.selfadjointView<Eigen::Lower>(); }

MatrixXd& zero_matrix_of(std::unordered_map<int, MatrixXd>& m, int set, int npe) {
  auto it = m.find(set);
  if (it == m.end()) it = m.emplace(set, MatrixXd::Zero(npe, npe)).first;
  return it->second;
}

Figure percent(Figure numerator, Figure denominator, bool increase) {
  if (!numerator || !denominator || *denominator <= 0.0) return std::nullopt;
  const double ratio = *numerator / *denominator;
  return increase ? 100.0 * (ratio - 1.0) : 100.0 * (1.0 - ratio);
}

/// Name of parameter p (1-based) for a note.
std::string parameter_name(const UncertaintyInput& in, int p) {
  if (p >= 1 && static_cast<std::size_t>(p) <= in.parameter_names.size())
    return in.parameter_names[static_cast<std::size_t>(p) - 1];
  return std::to_string(p);
}

/// Scheffe's critical value for d linear functions together: sqrt(d F(0.95; d, dof)).
double scheffe(int d, int dof) {
  const boost::math::fisher_f dist(static_cast<double>(d), static_cast<double>(dof));
  return std::sqrt(d * boost::math::quantile(dist, 0.95));
}

/// What removing each calibration set takes from A, summed over the groups of
/// several rows; `ok` false when it has no value.
struct SetRemoval {
  MatrixXd change;  // lower triangle
  bool touched = false;
  bool ok = true;
};
using SetRemovals = std::unordered_map<int, SetRemoval>;

/// Removes the calibration rows of each set from the information of a group:
/// with G = X W (W the weights of the group's calibration rows), the rows kept
/// have the Schur complement of W_SS as their weights, so A loses
/// G_S W_SS^-1 G_S^T.
void remove_sets_from_group(const UncertaintyInput& in, const WeightGroup& g,
                            const std::vector<int>& idx, const MatrixXd& gx, const MatrixXd& w,
                            int npe, SetRemovals& removals) {
  std::unordered_map<int, std::vector<Eigen::Index>> members;
  for (std::size_t a = 0; a < idx.size(); ++a)
    members[in.rows[static_cast<std::size_t>(g.rows()[static_cast<std::size_t>(idx[a])])].set].push_back(
        static_cast<Eigen::Index>(a));
  for (const auto& [set, m] : members) {
    SetRemoval& r = removals[set];
    if (r.change.size() == 0) r.change = MatrixXd::Zero(npe, npe);
    r.touched = true;
    const auto n = static_cast<Eigen::Index>(m.size());
    MatrixXd gs(npe, n), wss(n, n);
    for (Eigen::Index a = 0; a < n; ++a) {
      gs.col(a) = gx.col(m[static_cast<std::size_t>(a)]);
      for (Eigen::Index b = 0; b < n; ++b)
        wss(a, b) = w(m[static_cast<std::size_t>(a)], m[static_cast<std::size_t>(b)]);
    }
    const Eigen::LLT<MatrixXd> llt(wss);
    if (llt.info() != Eigen::Success) {
      r.ok = false;
      continue;
    }
    // G_S W_SS^-1 G_S^T = Z^T Z with Z = L^-1 G_S^T: one symmetric update.
    MatrixXd z = gs.transpose();
    llt.matrixL().solveInPlace(z);
    r.change.selfadjointView<Eigen::Lower>().rankUpdate(z.transpose(), -1.0);
  }
}

/// The change of A that adding the members of OMIT set `set` makes in the
/// groups of several rows; false when it has no value (members without
/// sensitivities, as omitted entries are simulated in neither case).
bool omit_group_change(const UncertaintyInput& in, int set, int npe, MatrixXd& change,
                       bool& touched) {
  change.setZero(npe, npe);
  for (const WeightGroup& g : in.groups) {
    if (g.rows().size() < 2) continue;
    std::vector<bool> before(g.rows().size()), after(g.rows().size());
    bool member = false;
    for (std::size_t k = 0; k < g.rows().size(); ++k) {
      const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[k])];
      const bool omitted = !row.calibration && !row.candidate;
      before[k] = row.calibration;
      after[k] = row.calibration || (omitted && row.set == set);
      member = member || (omitted && row.set == set);
    }
    if (!member) continue;
    touched = true;
    MatrixXd ib, ia;
    if (!group_information(in, g, before, npe, ib, nullptr) ||
        !group_information(in, g, after, npe, ia, nullptr))
      return false;
    change += ia - ib;
  }
  return true;
}

/// The candidates `cand` (positions in group `g`) as what they would add to
/// the calibration: a candidate correlated with calibration data of its block
/// brings only the part of its error that those data leave unknown. With C
/// the covariance of the group, c its calibration rows and k the candidates,
/// T = C_cc^-1 C_ck, the candidates' sensitivities become H_k - X_c T and
/// their covariance C_kk - C_kc T, which is what adding them to the block
/// adds to A: X W X^T over c and k = X_c C_cc^-1 X_c^T + H~ (C~)^-1 H~^T.
/// `h` gets a column per candidate (left at zero where one has no
/// sensitivities: `has_x` false), `raw` the variances before conditioning.
/// False when the weights of the group or of its calibration rows have no
/// inverse, or a calibration row has no sensitivities.
bool conditioned_candidates(const UncertaintyInput& in, const WeightGroup& g, const std::vector<int>& cand,
                            int npe, MatrixXd& h, MatrixXd& cov, VectorXd& raw, std::vector<bool>& has_x) {
  const auto n = static_cast<Eigen::Index>(cand.size());
  h = MatrixXd::Zero(npe, n);
  has_x.assign(cand.size(), false);
  for (std::size_t a = 0; a < cand.size(); ++a) {
    const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[static_cast<std::size_t>(cand[a])])];
    if (row.x == nullptr) continue;
    h.col(static_cast<Eigen::Index>(a)) = ConstVector(row.x, npe);
    has_x[a] = true;
  }
  if (g.rows().size() == 1) {
    if (!(g.w()(0, 0) > 0.0)) return false;
    cov = MatrixXd::Constant(1, 1, 1.0 / g.w()(0, 0));
    raw = cov.diagonal();
    return true;
  }
  MatrixXd full_cov;
  if (!spd_inverse(g.w(), full_cov)) return false;
  const auto sub = [&](const std::vector<int>& rows, const std::vector<int>& cols) {
    MatrixXd m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols.size()));
    for (std::size_t a = 0; a < rows.size(); ++a)
      for (std::size_t b = 0; b < cols.size(); ++b)
        m(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = full_cov(rows[a], cols[b]);
    return m;
  };
  cov = sub(cand, cand);
  raw = cov.diagonal();
  const std::vector<int> calibration = rows_of_kind(in, g, false);
  if (calibration.empty()) return true;
  MatrixXd xc;
  if (!group_sensitivities(in, g, calibration, npe, xc, nullptr)) return false;
  const Eigen::LLT<MatrixXd> llt(sub(calibration, calibration));
  if (llt.info() != Eigen::Success) return false;
  const MatrixXd cck = sub(calibration, cand);
  const MatrixXd t = llt.solve(cck);
  cov -= cck.transpose() * t;
  cov = 0.5 * (cov + cov.transpose());
  h -= xc * t;
  for (std::size_t a = 0; a < cand.size(); ++a)
    if (!has_x[a]) h.col(static_cast<Eigen::Index>(a)).setZero();
  return true;
}

/// The information that the members of CANDIDATE set `set` would add to A:
/// H~ (C~)^-1 H~^T over the groups, each candidate conditioned on the
/// calibration rows of its block. False when it has no value.
bool candidate_set_change(const UncertaintyInput& in, int set, int npe, MatrixXd& change,
                          bool& touched) {
  change.setZero(npe, npe);
  for (const WeightGroup& g : in.groups) {
    std::vector<int> idx;
    for (std::size_t k = 0; k < g.rows().size(); ++k) {
      const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[k])];
      if (row.candidate && row.set == set) idx.push_back(static_cast<int>(k));
    }
    if (idx.empty()) continue;
    touched = true;
    MatrixXd h, cov, w;
    VectorXd raw;
    std::vector<bool> has_x;
    if (!conditioned_candidates(in, g, idx, npe, h, cov, raw, has_x)) return false;
    if (std::find(has_x.begin(), has_x.end(), false) != has_x.end()) return false;
    for (Eigen::Index a = 0; a < cov.rows(); ++a)
      if (!(cov(a, a) > kSinglePrecisionPivot * raw(a))) return false;
    if (!spd_inverse(cov, w)) return false;
    change += h * w * h.transpose();
  }
  return true;
}

/// What the figures of every prediction start from: b_z = A^-1 x_z and
/// x_z^T A^-1 x_z (NaN for a prediction without sensitivities).
struct PredictionBasis {
  MatrixXd b;                // NPE x NPRED
  std::vector<double> q;     // x_z^T A^-1 x_z
  bool usable(std::size_t z) const { return q[z] > 0.0 && std::isfinite(q[z]); }
};

PredictionBasis prediction_basis(const UncertaintyInput& in, const Eigen::LLT<MatrixXd>& llt) {
  const int npe = in.npe;
  PredictionBasis pb;
  const auto nz = static_cast<Eigen::Index>(in.predictions.size());
  pb.b = MatrixXd::Zero(npe, nz);
  pb.q.assign(in.predictions.size(), std::nan(""));
  for (Eigen::Index z = 0; z < nz; ++z) {
    const PredictionRow& p = in.predictions[static_cast<std::size_t>(z)];
    if (p.x == nullptr) continue;
    const ConstVector x(p.x, npe);
    pb.b.col(z) = llt.solve(VectorXd(x));
    pb.q[static_cast<std::size_t>(z)] = x.dot(pb.b.col(z));
  }
  return pb;
}

/// Notes about single entries: the first few named, the rest counted.
class EntryNotes {
 public:
  EntryNotes(UncertaintyResult& out, std::string text) : out_(out), text_(std::move(text)) {}
  void add(int entry) {
    if (++count_ <= kNamedEntries) out_.notes.push_back({0, text_, entry});
  }
  ~EntryNotes() {
    if (count_ > kNamedEntries)
      out_.notes.push_back({0, "AND " + std::to_string(count_ - kNamedEntries) +
                                   " MORE ENTRIES: " + text_});
  }

 private:
  UncertaintyResult& out_;
  std::string text_;
  int count_ = 0;
};

/// A chunk of calibration data for the worth of each datum: the vectors g,
/// the weights W_kk and the rows, and once computed each datum's figures.
struct WorthChunk {
  MatrixXd g;  // NPE x the chunk's size, the first m in use
  std::vector<double> wkk;
  std::vector<int> rows;
  int m = 0;
  std::vector<EntryWorth> worth;
  MatrixXd c;  // b_z^T g, NPRED x m
  /// The figures that pass the rankings as they stood before the chunk's round.
  struct Passing {
    int datum;  // in the chunk
    int prediction;
    double percent;
  };
  std::vector<Passing> passing;
  std::vector<bool> lone;  // removing the datum leaves the parameters undetermined
  /// For a lone datum, whether each prediction depends on the direction of
  /// the parameters it alone determines (empty for the others).
  std::vector<std::vector<bool>> matters;
};

/// Where the ranking of each prediction stands before a round of chunks: a
/// figure can enter it only while it is not full or when it passes its last
/// figure, which only rises.
struct RankingBounds {
  std::vector<char> full;
  std::vector<double> last;
};

/// The figures of the data of one chunk (what the threads share out: each
/// chunk is computed alone, as on one thread), each datum's largest, and the
/// figures that pass the rankings' bounds. The figures themselves are kept
/// only with `each_figure`.
void chunk_worth(const Eigen::LLT<MatrixXd>& llt, const PredictionBasis& pb, const TransposedFactor& bt,
                 std::size_t nz, bool each_figure, const RankingBounds& bounds, WorthChunk& ch) {
  const int m = ch.m;
  MatrixXd q = ch.g.leftCols(m);
  lower_solve_in_place(llt.matrixLLT(), q);
  const VectorXd gag = q.colwise().squaredNorm().transpose();
  MatrixXd& c = ch.c;  // NPRED x m
  bt.product(ch.g.leftCols(m), c);
  // The figures of the chunk's last round are overwritten in place, so that
  // each thread allocates its chunk's figures once.
  ch.worth.resize(static_cast<std::size_t>(m));
  ch.lone.assign(static_cast<std::size_t>(m), false);
  ch.matters.assign(static_cast<std::size_t>(m), {});
  ch.passing.clear();
  for (int j = 0; j < m; ++j) {
    EntryWorth& e = ch.worth[static_cast<std::size_t>(j)];
    e.row = ch.rows[static_cast<std::size_t>(j)];
    e.largest = -1;
    e.largest_percent = 0.0;
    if (each_figure) {
      e.by_prediction.assign(nz, PackedFigure());
    } else {
      e.by_prediction.clear();
    }
    const auto put = [&](std::size_t z, double v) {
      if (each_figure) e.by_prediction[z] = v;
      if (std::isfinite(v) && (e.largest < 0 || v > e.largest_percent)) {
        e.largest = static_cast<int>(z);
        e.largest_percent = v;
      }
      if (bounds.full[z] == 0 || v > bounds.last[z])
        ch.passing.push_back({j, static_cast<int>(z), v});
    };
    const double w = ch.wkk[static_cast<std::size_t>(j)];
    const double d = w - gag(j);
    if (w == 0.0 && gag(j) == 0.0) {
      // A weight of zero carries nothing: nothing is lost without it.
      for (std::size_t z = 0; z < nz; ++z)
        if (pb.usable(z)) put(z, 0.0);
    } else if (!(d > kSinglePrecisionPivot * std::fabs(w))) {
      // The relative pivot of removing it, 1 - g^T A^-1 g / W_kk, is below
      // what single-precision sensitivities support: the datum alone fixes a
      // direction of the parameters. A prediction with a part along it
      // (b_z^T g not nearly zero beside its bound sqrt(g^T A^-1 g x_z^T A^-1 x_z))
      // has no bound without it.
      ch.lone[static_cast<std::size_t>(j)] = true;
      auto& matters = ch.matters[static_cast<std::size_t>(j)];
      matters.assign(nz, false);
      for (std::size_t z = 0; z < nz; ++z) {
        if (!pb.usable(z)) continue;
        const double cz = c(static_cast<Eigen::Index>(z), j);
        matters[z] = cz * cz > kSinglePrecisionPivot * gag(j) * pb.q[z];
      }
    } else {
      // The figures of every prediction at once, in place of the products
      // (each is read once); those of the predictions without figures unused.
      double* figures = c.col(j).data();
      worth_percents(figures, pb.q.data(), d, nz, figures);
      for (std::size_t z = 0; z < nz; ++z)
        if (pb.usable(z)) put(z, figures[z]);
    }
  }
}

/// Worth of every calibration datum: removing row k of a weight block W changes
/// A by g g^T / W_kk with g = X W e_k (the rows kept have the Schur complement
/// of W_kk as their weights), so with A factorised once
///   s_z(-k)^2 / s_z^2 = 1 + (b_z^T g)^2 / ((W_kk - g^T A^-1 g) x_z^T A^-1 x_z).
/// The vectors g are formed a chunk at a time, a chunk per thread at once;
/// the figures are handed on in the order of the data, whatever the threads.
void calibration_entry_worth(const UncertaintyInput& in, const Eigen::LLT<MatrixXd>& llt,
                             const PredictionBasis& pb, UncertaintyResult& out,
                             SetRemovals& removals, const EntryWorthSink& sink, util::ThreadPool* pool) {
  const int npe = in.npe;
  const std::size_t nz = in.predictions.size();
  EntryNotes lone(out, "WITHOUT IT THE PARAMETERS ARE NOT ALL DETERMINED - WORTH UNDEFINED");
  // The data without which a prediction has no bound, per prediction, in order.
  std::vector<std::vector<RankedWorth>> indispensable(nz);
  // What is handed on next, in order: data without figures and whole chunks.
  struct Pending {
    int chunk = -1;  // index into `chunks`, or -1: `undefined`
    EntryWorth undefined;
  };
  std::vector<Pending> pending;
  std::vector<WorthChunk> chunks;
  const int parallel = pool != nullptr ? std::max(1, pool->threads()) : 1;
  // A chunk holds at most kChunkFigures figures (fewer data with many
  // predictions), so that each thread's figures stay small; the size depends
  // on NPRED alone, never on the threads, and so do the figures.
  const int chunk = static_cast<int>(
      std::clamp<std::size_t>(kChunkFigures / std::max<std::size_t>(nz, 1), 16, static_cast<std::size_t>(kChunk)));
  // b^T is packed once for the products of every chunk.
  const TransposedFactor bt(pb.b, chunk);
  std::size_t filled = 0;  // chunks full or flushed, waiting in `pending`
  std::vector<EntryWorth> batch;
  auto new_chunk = [&] {
    if (filled == chunks.size()) {
      chunks.emplace_back();
      chunks.back().g.resize(npe, chunk);
      chunks.back().wkk.resize(static_cast<std::size_t>(chunk));
      chunks.back().rows.resize(static_cast<std::size_t>(chunk));
      // Taken here, on this thread, rather than on the chunk's: what this
      // thread frees goes back to where its next tables come from (the
      // candidates' figures, the report's data). The room for what can pass
      // the rankings is only touched as far as it is used.
      chunks.back().c.resize(static_cast<Eigen::Index>(nz), chunk);
      chunks.back().passing.reserve(nz * static_cast<std::size_t>(chunk));
    }
    chunks[filled].m = 0;
  };
  // Each datum's figures go into the ranking of each prediction, then to the
  // sink (or are kept).
  auto rank_one = [&](std::size_t z, int row, double v) {
    auto& ranked = out.predictions[z].largest_worth;
    if (ranked.size() == kRankedEntries && !(v > ranked.back().percent)) return;
    auto at = std::upper_bound(ranked.begin(), ranked.end(), v,
                               [](double x, const RankedWorth& r) { return x > r.percent; });
    ranked.insert(at, RankedWorth{row, v});
    if (ranked.size() > kRankedEntries) ranked.pop_back();
  };
  // Each chunk marks its figures that pass the rankings as they stand before
  // its round, and only those are ranked, in order.
  RankingBounds bounds{std::vector<char>(nz), std::vector<double>(nz)};
  auto hand_on = [&] {
    const auto n = static_cast<int>(filled);
    for (std::size_t z = 0; z < nz; ++z) {
      const auto& ranked = out.predictions[z].largest_worth;
      bounds.full[z] = ranked.size() == kRankedEntries ? 1 : 0;
      bounds.last[z] = ranked.empty() ? 0.0 : ranked.back().percent;
    }
    const auto round = [&](int i) {
      chunk_worth(llt, pb, bt, nz, in.each_figure, bounds, chunks[static_cast<std::size_t>(i)]);
    };
    if (n == 1 || pool == nullptr) {
      for (int i = 0; i < n; ++i) round(i);
    } else if (n > 1) {
      pool->run(n, round);
    }
    batch.clear();
    for (Pending& p : pending) {
      if (p.chunk < 0) {
        batch.push_back(std::move(p.undefined));
        continue;
      }
      WorthChunk& ch = chunks[static_cast<std::size_t>(p.chunk)];
      for (const WorthChunk::Passing& f : ch.passing)
        rank_one(static_cast<std::size_t>(f.prediction), ch.worth[static_cast<std::size_t>(f.datum)].row, f.percent);
      for (std::size_t j = 0; j < ch.worth.size(); ++j) {
        if (ch.lone[j]) {
          lone.add(in.rows[static_cast<std::size_t>(ch.worth[j].row)].entry);
          for (std::size_t z = 0; z < nz; ++z)
            if (ch.matters[j][z]) indispensable[z].push_back(RankedWorth{ch.worth[j].row, 0.0, true});
        }
        batch.push_back(std::move(ch.worth[j]));
      }
    }
    if (sink) {
      sink(batch);
      // The figures go back to their chunks, to be overwritten in the next round.
      std::size_t k = 0;
      for (const Pending& p : pending) {
        if (p.chunk < 0) {
          ++k;
          continue;
        }
        for (EntryWorth& e : chunks[static_cast<std::size_t>(p.chunk)].worth) e = std::move(batch[k++]);
      }
    } else {
      for (EntryWorth& e : batch) out.entry_worth.push_back(std::move(e));
    }
    pending.clear();
    filled = 0;
  };
  // The first chunk goes alone: every figure of it passes the rankings, still
  // empty, and after it they are full and bound what passes in the rounds after.
  bool first = true;
  auto flush = [&] {
    WorthChunk& ch = chunks[filled];
    if (ch.m == 0) return;
    pending.push_back(Pending{static_cast<int>(filled), {}});
    if (++filled == (first ? std::size_t{1} : static_cast<std::size_t>(parallel))) {
      hand_on();
      first = false;
    }
    new_chunk();
  };
  new_chunk();
  auto push = [&](const VectorXd& column, double w, int row) {
    WorthChunk& ch = chunks[filled];
    ch.g.col(ch.m) = column;
    ch.wkk[static_cast<std::size_t>(ch.m)] = w;
    ch.rows[static_cast<std::size_t>(ch.m)] = row;
    if (++ch.m == chunk) flush();
  };
  // A datum without figures is handed on after the chunks before it, ahead of
  // the chunk being filled.
  const std::size_t figures = in.each_figure ? nz : 0;
  auto undefined = [&](int row) { pending.push_back(Pending{-1, EntryWorth{row, std::vector<PackedFigure>(figures)}}); };
  for (const WeightGroup& grp : in.groups) {
    if (grp.rows().size() == 1) {
      const DataRow& row = in.rows[static_cast<std::size_t>(grp.rows()[0])];
      if (!row.calibration) continue;
      if (row.x == nullptr) {
        undefined(grp.rows()[0]);
        continue;
      }
      const double w = grp.w()(0, 0);
      push(w * ConstVector(row.x, npe), w, grp.rows()[0]);
      continue;
    }
    const std::vector<int> idx = rows_of_kind(in, grp, false);
    if (idx.empty()) continue;
    MatrixXd w, x;
    if (!kept_weights(grp, idx, w) || !group_sensitivities(in, grp, idx, npe, x, nullptr)) {
      for (int k : idx) {
        undefined(grp.rows()[static_cast<std::size_t>(k)]);
        SetRemoval& r = removals[in.rows[static_cast<std::size_t>(grp.rows()[static_cast<std::size_t>(k)])].set];
        r.touched = true;
        r.ok = false;
      }
      continue;
    }
    const MatrixXd gx = x * w;
    remove_sets_from_group(in, grp, idx, gx, w, npe, removals);
    for (std::size_t a = 0; a < idx.size(); ++a)
      push(gx.col(static_cast<Eigen::Index>(a)), w(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(a)),
           grp.rows()[static_cast<std::size_t>(idx[a])]);
  }
  flush();
  hand_on();
  for (std::size_t z = 0; z < nz; ++z) {
    auto& ranked = out.predictions[z].largest_worth;
    ranked.insert(ranked.begin(), indispensable[z].begin(), indispensable[z].end());
  }
}

/// The candidates of a run: sensitivities, lone precision and where each
/// stands in its covariance block (for choosing several of one block), each
/// conditioned on the calibration rows of its block.
struct Candidates {
  std::vector<int> rows;       // index into UncertaintyInput::rows
  MatrixXd h;                  // NPE x NCAND sensitivities
  std::vector<double> omega;   // precision of each alone: 1/C_kk
  std::vector<int> block;      // index into `blocks`, -1 for a weight of its own
  std::vector<int> position;   // position in its block's candidate list
  struct Block {
    std::vector<int> members;  // candidate numbers
    MatrixXd cov;              // covariance among them
  };
  std::vector<Block> blocks;
};

Candidates gather_candidates(const UncertaintyInput& in, UncertaintyResult& out) {
  Candidates cs;
  const int npe = in.npe;
  std::vector<VectorXd> cols;
  EntryNotes unsimulated(out, "A CANDIDATE WITHOUT SENSITIVITIES OR A VALID WEIGHT - WORTH UNDEFINED");
  for (const WeightGroup& g : in.groups) {
    const std::vector<int> idx = rows_of_kind(in, g, true);
    if (idx.empty()) continue;
    MatrixXd h, cov;
    VectorXd raw;
    std::vector<bool> has_x;
    const bool cov_ok = conditioned_candidates(in, g, idx, npe, h, cov, raw, has_x);
    Candidates::Block block;
    std::vector<int> at;  // position of each member among the group's candidates
    for (std::size_t a = 0; a < idx.size(); ++a) {
      const int r = g.rows()[static_cast<std::size_t>(idx[a])];
      const DataRow& row = in.rows[static_cast<std::size_t>(r)];
      const auto ai = static_cast<Eigen::Index>(a);
      // A candidate whose error the calibration data of its block all but
      // fix has nothing of its own to bring that single precision can tell.
      const double ckk = cov_ok ? cov(ai, ai) : 0.0;
      if (!has_x[a] || !cov_ok || !(ckk > kSinglePrecisionPivot * raw(ai)) || !std::isfinite(ckk)) {
        unsimulated.add(row.entry);
        out.candidate_worth.push_back(EntryWorth{r, std::vector<PackedFigure>(in.predictions.size())});
        continue;
      }
      const int c = static_cast<int>(cs.rows.size());
      cs.rows.push_back(r);
      cols.emplace_back(h.col(ai));
      cs.omega.push_back(1.0 / ckk);
      cs.block.push_back(g.rows().size() == 1 ? -1 : static_cast<int>(cs.blocks.size()));
      cs.position.push_back(static_cast<int>(block.members.size()));
      block.members.push_back(c);
      at.push_back(static_cast<int>(a));
    }
    if (g.rows().size() > 1 && block.members.size() > 0) {
      const auto n = static_cast<Eigen::Index>(block.members.size());
      block.cov.resize(n, n);
      for (Eigen::Index a = 0; a < n; ++a)
        for (Eigen::Index b = 0; b < n; ++b)
          block.cov(a, b) = cov(at[static_cast<std::size_t>(a)], at[static_cast<std::size_t>(b)]);
      cs.blocks.push_back(std::move(block));
    }
  }
  cs.h.resize(npe, static_cast<Eigen::Index>(cols.size()));
  for (std::size_t c = 0; c < cols.size(); ++c) cs.h.col(static_cast<Eigen::Index>(c)) = cols[c];
  return cs;
}

/// Worth of each candidate alone: adding it with precision omega gives
///   s_z(+k)^2 / s_z^2 = 1 - omega (b_z^T h)^2 / ((1 + omega h^T A^-1 h) x_z^T A^-1 x_z).
/// The products b_z^T h are taken a block of candidates at a time (the whole
/// NPRED x NCAND table is never held), the blocks side by side with a pool;
/// each block's products are those of the whole product.
void candidate_worth(const UncertaintyInput& in, const PredictionBasis& pb, const Candidates& cs, const VectorXd& hah,
                     UncertaintyResult& out, util::ThreadPool* pool) {
  const std::size_t nz = in.predictions.size();
  const auto ncand = static_cast<Eigen::Index>(cs.rows.size());
  constexpr Eigen::Index kBlock = 32;  // wide enough that Eigen forms each block as it forms the whole
  const TransposedFactor bt(pb.b, kBlock);
  // The figures are taken here, on this thread, and filled on the threads.
  const std::size_t first = out.candidate_worth.size();
  for (Eigen::Index k = 0; k < ncand; ++k)
    out.candidate_worth.push_back(EntryWorth{cs.rows[static_cast<std::size_t>(k)], std::vector<PackedFigure>(nz)});
  // Blocks of kBlock candidates, the last taking what is left over.
  const auto blocks = static_cast<int>(std::max<Eigen::Index>(ncand / kBlock, ncand > 0 ? 1 : 0));
  const auto block = [&](int b) {
    const Eigen::Index from = b * kBlock;
    const Eigen::Index to = b + 1 == blocks ? ncand : from + kBlock;
    MatrixXd c;  // NPRED x the block's candidates
    bt.product(cs.h.middleCols(from, to - from), c);
    for (Eigen::Index k = from; k < to; ++k) {
      EntryWorth& e = out.candidate_worth[first + static_cast<std::size_t>(k)];
      const double om = cs.omega[static_cast<std::size_t>(k)];
      for (std::size_t z = 0; z < nz; ++z) {
        if (!pb.usable(z)) continue;
        const double cz = c(static_cast<Eigen::Index>(z), k - from);
        const double ratio = 1.0 - om * cz * cz / ((1.0 + om * hah(k)) * pb.q[z]);
        e.by_prediction[z] = 100.0 * (1.0 - std::sqrt(std::max(ratio, 0.0)));
      }
    }
  };
  if (pool != nullptr && blocks > 1) {
    pool->run(blocks, block);
  } else {
    for (int b = 0; b < blocks; ++b) block(b);
  }
  std::sort(out.candidate_worth.begin(), out.candidate_worth.end(),
            [](const EntryWorth& a, const EntryWorth& b) { return a.row < b.row; });
}

/// Best candidates for prediction z, chosen one after another: each step adds
/// the candidate that lowers s_z most given those chosen before. The chosen
/// ones enter A as rank-one terms u u^T / delta; a candidate of a covariance
/// block chosen after others of its block brings only what is not already
/// known from them (its sensitivities and variance conditioned on theirs).
std::vector<GreedyStep> greedy_selection(const UncertaintyInput& in,
                                         const Eigen::LLT<MatrixXd>& llt, const PredictionBasis& pb,
                                         const Candidates& cs, const VectorXd& hah, std::size_t z,
                                         double s2) {
  std::vector<GreedyStep> steps;
  const std::size_t ncand = cs.rows.size();
  if (!pb.usable(z) || ncand == 0) return steps;
  const ConstVector xz(in.predictions[z].x, in.npe);
  // The candidates' h as it is now: cs.h itself until a choice changes the
  // others of its block, then a copy of its own (each prediction has its
  // choice; the copies of all threads at once are tens of megabytes).
  const MatrixXd* h = &cs.h;
  MatrixXd own_h;
  std::vector<double> omega = cs.omega;
  VectorXd base = hah;  // h^T A^-1 h, for h as it is now
  std::vector<Candidates::Block> blocks = cs.blocks;
  std::vector<bool> open(ncand, true);
  std::vector<VectorXd> us;
  std::vector<double> deltas;
  VectorXd bz = pb.b.col(static_cast<Eigen::Index>(z));
  double q = pb.q[z];
  const double q0 = q;
  for (int step = 0; step < in.greedy_steps && step < static_cast<int>(ncand); ++step) {
    int best = -1;
    double best_q = q;
    for (std::size_t k = 0; k < ncand; ++k) {
      if (!open[k] || !(omega[k] > 0.0)) continue;
      const auto hk = h->col(static_cast<Eigen::Index>(k));
      double e = base(static_cast<Eigen::Index>(k));
      for (std::size_t t = 0; t < us.size(); ++t) {
        const double uh = us[t].dot(hk);
        e -= uh * uh / deltas[t];
      }
      const double c = bz.dot(hk);
      const double qk = q - c * c / (1.0 / omega[k] + e);
      if (qk < best_q) {
        best_q = qk;
        best = static_cast<int>(k);
      }
    }
    if (best < 0) break;
    const auto kb = static_cast<std::size_t>(best);
    const VectorXd hb = h->col(best);
    VectorXd u = llt.solve(hb);
    for (std::size_t t = 0; t < us.size(); ++t) u -= us[t] * (us[t].dot(hb) / deltas[t]);
    const double delta = 1.0 / omega[kb] + hb.dot(u);
    bz -= u * (u.dot(xz) / delta);
    us.push_back(std::move(u));
    deltas.push_back(delta);
    q = std::max(best_q, 0.0);
    open[kb] = false;
    steps.push_back({cs.rows[kb], std::sqrt(s2 * q), 100.0 * (1.0 - std::sqrt(q / q0))});
    // The others of its block are now known in part.
    const int bi = cs.block[kb];
    if (bi < 0) continue;
    Candidates::Block& blk = blocks[static_cast<std::size_t>(bi)];
    const auto j = static_cast<Eigen::Index>(cs.position[kb]);
    const double cjj = blk.cov(j, j);
    const VectorXd cj = blk.cov.col(j);
    blk.cov -= cj * cj.transpose() / cjj;
    for (std::size_t a = 0; a < blk.members.size(); ++a) {
      const auto k = static_cast<std::size_t>(blk.members[a]);
      if (!open[k]) continue;
      const double caa = blk.cov(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(a));
      if (!(caa > kTinyPivot / omega[k])) {
        omega[k] = 0.0;  // nothing new beyond the chosen one
        continue;
      }
      if (h != &own_h) {
        own_h = cs.h;
        h = &own_h;
      }
      own_h.col(static_cast<Eigen::Index>(k)) -= (cj(static_cast<Eigen::Index>(a)) / cjj) * hb;
      omega[k] = 1.0 / caa;
      VectorXd l = own_h.col(static_cast<Eigen::Index>(k));
      llt.matrixL().solveInPlace(l);
      base(static_cast<Eigen::Index>(k)) = l.squaredNorm();
    }
  }
  return steps;
}

/// A record without figures for every calibration datum and candidate, when
/// the calibration gives no figures at all: the worth files list every datum,
/// as they do when only some figures have no value.
void undefined_worth(const UncertaintyInput& in, UncertaintyResult& out, const EntryWorthSink& sink) {
  constexpr std::size_t kBatch = 4096;
  const std::size_t nz = in.predictions.size();
  std::vector<EntryWorth> batch;
  auto hand_on = [&] {
    if (sink) {
      if (!batch.empty()) sink(batch);
    } else {
      for (EntryWorth& e : batch) out.entry_worth.push_back(std::move(e));
    }
    batch.clear();
  };
  for (const WeightGroup& g : in.groups)
    for (int r : g.rows()) {
      const DataRow& row = in.rows[static_cast<std::size_t>(r)];
      if (row.calibration) {
        batch.push_back(EntryWorth{r, std::vector<PackedFigure>(in.each_figure ? nz : 0)});
        if (batch.size() == kBatch) hand_on();
      } else if (row.candidate) {
        out.candidate_worth.push_back(EntryWorth{r, std::vector<PackedFigure>(nz)});
      }
    }
  hand_on();
  std::sort(out.candidate_worth.begin(), out.candidate_worth.end(),
            [](const EntryWorth& a, const EntryWorth& b) { return a.row < b.row; });
}

std::string pivot_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2E", v);
  return buf;
}

/// Why a coefficient matrix with the scaled pivot `p` gives no figures.
std::string ill_conditioned(const UncertaintyInput& in, const ScaledPivot& p) {
  if (!(p.value > kTinyPivot))
    return "THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER " + parameter_name(in, p.parameter);
  return "THE COEFFICIENT MATRIX HAS A SCALED PIVOT OF " + pivot_text(p.value) + " AT PARAMETER " +
         parameter_name(in, p.parameter) + ", AT OR BELOW THE " + pivot_text(kSinglePrecisionPivot) +
         " THAT SINGLE-PRECISION SENSITIVITIES SUPPORT";
}

}  // namespace

CalibrationInformation calibration_information(const UncertaintyInput& in, util::ThreadPool* pool) {
  CalibrationInformation info;
  const int npe = std::max(in.npe, 0);
  MatrixXd blocks = MatrixXd::Zero(npe, npe);
  // Data with a weight of their own, a chunk of sqrt(w) x columns per set at a
  // time (a weight below zero, which has no root, one at a time).
  struct Pending {
    MatrixXd cols;
    int m = 0;
  };
  std::unordered_map<int, Pending> pending;
  // With several threads, full chunks wait in a window; the threads form each
  // chunk's product apart, and the products are added to their sets' sums in
  // the order the chunks filled. Adding a chunk's product to a sum gives the
  // same bits as updating the sum with the chunk, so the matrix is the same
  // for any number of threads.
  struct Formed {
    int set = 0;
    MatrixXd cols;
    MatrixXd product;
  };
  const int parallel = pool != nullptr ? pool->threads() : 1;
  std::vector<Formed> window;
  auto drain = [&] {
    if (window.empty()) return;
    pool->run(static_cast<int>(window.size()), [&](int i) {
      Formed& f = window[static_cast<std::size_t>(i)];
      f.product = MatrixXd::Zero(npe, npe);
      lower_rank_update(f.product, f.cols);
    });
    for (const Formed& f : window) {
      MatrixXd& sum = zero_matrix_of(info.single_by_set, f.set, npe);
      sum.triangularView<Eigen::Lower>() += f.product;
    }
    window.clear();
  };
  auto flush = [&](int set, Pending& p) {
    if (p.m == 0) return;
    if (parallel > 1 && p.m == kChunk) {
      window.push_back(Formed{set, std::move(p.cols), MatrixXd()});
      p.cols = MatrixXd();
      p.m = 0;
      if (static_cast<int>(window.size()) == parallel) drain();
      return;
    }
    lower_rank_update(zero_matrix_of(info.single_by_set, set, npe), p.cols.leftCols(p.m));
    p.m = 0;
  };
  for (const WeightGroup& g : in.groups) {
    if (g.rows().size() == 1) {
      const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[0])];
      if (!row.calibration) continue;
      ++info.n_calibration;
      if (row.x == nullptr) {
        info.complete = false;
        continue;
      }
      const double w = g.w()(0, 0);
      info.ssr += w * row.residual * row.residual;
      if (w < 0.0) {
        drain();  // the chunks that filled before it come first
        zero_matrix_of(info.single_by_set, row.set, npe)
            .selfadjointView<Eigen::Lower>()
            .rankUpdate(ConstVector(row.x, npe), w);
        continue;
      }
      Pending& p = pending[row.set];
      if (p.cols.cols() == 0) p.cols.resize(npe, kChunk);
      p.cols.col(p.m) = std::sqrt(w) * ConstVector(row.x, npe);
      if (++p.m == kChunk) flush(row.set, p);
      continue;
    }
    std::vector<bool> keep(g.rows().size());
    for (std::size_t k = 0; k < g.rows().size(); ++k) {
      keep[k] = in.rows[static_cast<std::size_t>(g.rows()[k])].calibration;
      info.n_calibration += keep[k] ? 1 : 0;
    }
    if (!add_group_information(in, g, keep, npe, blocks, info.ssr)) info.complete = false;
  }
  drain();
  for (auto& [set, p] : pending) flush(set, p);
  drain();
  info.a = full(blocks);
  for (const auto& [set, m] : info.single_by_set) info.a += full(m);
  return info;
}

ParameterCorrelation calibration_correlation(const UncertaintyInput& in, const CalibrationInformation& info) {
  ParameterCorrelation out;
  const Eigen::Index npe = in.npe;
  if (npe < 1 || info.a.rows() != npe) {
    out.note = "NO PARAMETERS WITH SENSITIVITIES";
    return out;
  }
  if (const int bad = sets::singular_parameter(info.a); bad != 0) {
    out.note = "THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER " + parameter_name(in, bad);
    return out;
  }
  // Inverted at a unit diagonal, so that parameters of very different size
  // lose no digits; the scaling cancels in the correlations.
  VectorXd scale(npe);
  for (Eigen::Index p = 0; p < npe; ++p) {
    const double d = info.a(p, p);
    if (!(d > 0.0)) {
      out.note = "NO INFORMATION ON PARAMETER " + parameter_name(in, static_cast<int>(p) + 1);
      return out;
    }
    scale(p) = 1.0 / std::sqrt(d);
  }
  const MatrixXd scaled = scale.asDiagonal() * info.a * scale.asDiagonal();
  const Eigen::LLT<MatrixXd> llt(scaled);
  if (llt.info() != Eigen::Success) {
    out.note = "THE COEFFICIENT MATRIX IS NOT POSITIVE DEFINITE";
    return out;
  }
  const MatrixXd v = llt.solve(identity(npe));
  const VectorXd sd = v.diagonal().cwiseSqrt();
  out.matrix = sd.cwiseInverse().asDiagonal() * v * sd.cwiseInverse().asDiagonal();
  for (Eigen::Index p = 0; p < npe; ++p) out.matrix(p, p) = 1.0;
  out.matrix.array() += 0.0;  // a negative zero (an exact cancellation) lists as 0.0
  return out;
}

UncertaintyResult compute_uncertainty(const UncertaintyInput& in) {
  return compute_uncertainty(in, calibration_information(in));
}

UncertaintyResult compute_uncertainty(const UncertaintyInput& in,
                                      const CalibrationInformation& info,
                                      const EntryWorthSink& sink, util::ThreadPool* pool) {
  UncertaintyResult out;
  const int npe = in.npe;
  out.worth_sets = in.calibration_sets;
  out.n_calibration_sets = static_cast<int>(in.calibration_sets.size());
  out.worth_sets.insert(out.worth_sets.end(), in.omit_sets.begin(), in.omit_sets.end());
  out.worth_sets.insert(out.worth_sets.end(), in.candidate_sets.begin(), in.candidate_sets.end());
  const std::size_t first_candidate_set = in.calibration_sets.size() + in.omit_sets.size();
  out.predictions.resize(in.predictions.size());
  for (auto& p : out.predictions) {
    p.worth.assign(out.worth_sets.size(), std::nullopt);
    p.contribution.assign(static_cast<std::size_t>(std::max(npe, 0)), std::nullopt);
  }
  out.ppr_reduction = in.ppr_reduction;
  for (auto& p : out.predictions) p.ppr.assign(static_cast<std::size_t>(std::max(npe, 0)), std::nullopt);
  if (npe < 1) {
    out.notes.push_back({0, "NO PARAMETERS WITH SENSITIVITIES - NO UNCERTAINTY COMPUTED"});
    undefined_worth(in, out, sink);
    return out;
  }
  out.n_calibration = info.n_calibration;
  out.correlation = calibration_correlation(in, info);
  const MatrixXd& a = info.a;
  out.dof = out.n_calibration - npe;
  if (!info.complete)
    out.notes.push_back({0, "A CALIBRATION DATUM LACKS SENSITIVITIES OR A VALID WEIGHT MATRIX"});
  if (out.dof < 1) {
    out.notes.push_back({0, "NO CALIBRATION DEGREES OF FREEDOM (OBSERVATIONS + PRIOR - NPE < 1)"});
    undefined_worth(in, out, sink);
    return out;
  }
  out.calculated_error_variance = info.ssr / out.dof;
  out.unit_error_variance = in.unit_error_variance;
  const double s2 = in.unit_error_variance ? 1.0 : info.ssr / out.dof;
  out.error_variance = s2;
  if (in.unit_error_variance)
    out.notes.push_back({0, "THE ERROR VARIANCE IS TAKEN AS 1 (ERROR_VARIANCE 1 IN THE PREDICTION INPUT FILE)"});
  if (!(s2 > 0.0)) out.notes.push_back({0, "ERROR VARIANCE IS ZERO - INTERVALS HAVE NO WIDTH"});
  boost::math::students_t dist(static_cast<double>(out.dof));
  out.t975 = boost::math::quantile(dist, 0.975);

  // Scheffe's critical values depend on the counts alone.
  const int npred = static_cast<int>(in.predictions.size());
  if (npred > 0) {
    out.scheffe_ci = scheffe(std::min(npred, npe), out.dof);
    out.scheffe_pi = scheffe(npred, out.dof);
  }

  // The test of conditioning the correlation matrix makes, with the bound of
  // single precision: a Cholesky factor of a nearly singular matrix exists
  // but its figures are noise.
  if (const ScaledPivot bad = first_pivot_at_or_below(a, kSinglePrecisionPivot); bad.parameter != 0) {
    out.notes.push_back({0, ill_conditioned(in, bad) + " - NO UNCERTAINTY COMPUTED"});
    undefined_worth(in, out, sink);
    return out;
  }
  const Eigen::LLT<MatrixXd> llt(a);
  out.coefficient_pd = llt.info() == Eigen::Success;
  if (!out.coefficient_pd) {
    out.notes.push_back({0, "COEFFICIENT MATRIX IS NOT POSITIVE DEFINITE - NOT INVERTED"});
    undefined_worth(in, out, sink);
    return out;
  }
  const MatrixXd v = s2 * llt.solve(identity(npe));
  const PredictionBasis pb = prediction_basis(in, llt);

  // Calibration data by set, to tell a set whose removal leaves nothing.
  std::unordered_map<int, int> calibration_count;
  int calibration_total = 0;
  for (const DataRow& row : in.rows)
    if (row.calibration) ++calibration_count[row.set], ++calibration_total;

  // Data with a weight of their own in OMIT sets, by set; a set with a member
  // that was not simulated has no worth.
  std::unordered_map<int, MatrixXd> omit_sums;
  std::unordered_map<int, bool> omit_complete;
  for (const WeightGroup& g : in.groups) {
    if (g.rows().size() != 1) continue;
    const DataRow& row = in.rows[static_cast<std::size_t>(g.rows()[0])];
    if (row.calibration || row.candidate) continue;
    if (row.x == nullptr) {
      omit_complete[row.set] = false;
      continue;
    }
    omit_complete.emplace(row.set, true);
    zero_matrix_of(omit_sums, row.set, npe)
        .selfadjointView<Eigen::Lower>()
        .rankUpdate(ConstVector(row.x, npe), g.w()(0, 0));
  }

  // One pass over the weight blocks gives the worth of each calibration datum
  // and what removing each calibration set takes from A.
  SetRemovals removals;
  calibration_entry_worth(in, llt, pb, out, removals, sink, pool);

  // Coefficient matrices with one set removed (calibration) or added (OMIT, CANDIDATE).
  std::vector<Eigen::LLT<MatrixXd>> worth_llt;
  std::vector<bool> worth_ok;
  for (std::size_t s = 0; s < out.worth_sets.size(); ++s) {
    const int set = out.worth_sets[s];
    const bool removing = static_cast<int>(s) < out.n_calibration_sets;
    const bool candidate = s >= first_candidate_set;
    MatrixXd change;
    bool touched = false;
    bool ok = true;
    if (candidate) {
      ok = candidate_set_change(in, set, npe, change, touched);
    } else if (removing) {
      change = MatrixXd::Zero(npe, npe);
      if (const auto r = removals.find(set); r != removals.end()) {
        touched = r->second.touched;
        ok = r->second.ok;
        if (r->second.change.size() != 0) change += full(r->second.change);
      }
      if (const auto it = info.single_by_set.find(set); it != info.single_by_set.end()) {
        touched = true;
        change -= full(it->second);
      }
    } else {
      ok = omit_group_change(in, set, npe, change, touched);
      if (const auto c = omit_complete.find(set); c != omit_complete.end()) {
        touched = true;
        ok = ok && c->second;
        if (const auto it = omit_sums.find(set); it != omit_sums.end()) change += full(it->second);
      }
    }
    ok = ok && touched;
    const MatrixXd changed = a + change;
    worth_llt.emplace_back(changed);
    const auto count = calibration_count.find(set);
    const bool everything = removing && count != calibration_count.end() &&
                            count->second == calibration_total;
    const ScaledPivot pivot = ok ? first_pivot_at_or_below(changed, kSinglePrecisionPivot) : ScaledPivot{};
    const int bad = pivot.parameter;
    if (ok && everything) {
      out.notes.push_back({set, "ALL CALIBRATION DATA ARE ITS MEMBERS: WITHOUT THEM NOTHING IS LEFT "
                                "TO ESTIMATE THE PARAMETERS, SO ITS REMOVAL HAS NO VALUE (SEE THE "
                                "WORTH OF EACH ENTRY)"});
      ok = false;
    } else if (ok && bad != 0) {
      out.notes.push_back({set, std::string(removing ? "WITHOUT IT " : "WITH IT ") + ill_conditioned(in, pivot) +
                                    " - WORTH UNDEFINED"});
    } else if (ok && worth_llt.back().info() != Eigen::Success) {
      out.notes.push_back(
          {set, std::string(removing ? "WITHOUT IT THE PARAMETERS ARE NOT ALL DETERMINED"
                                     : "WITH IT THE COEFFICIENT MATRIX IS NOT POSITIVE DEFINITE") +
                    " - WORTH UNDEFINED"});
    }
    if (!ok && !everything)
      out.notes.push_back({set, removing    ? "NO MEMBERS WITH SENSITIVITIES - WORTH UNDEFINED"
                                : candidate ? "NO MEMBERS WITH SENSITIVITIES AND A VALID WEIGHT"
                                              " - WORTH UNDEFINED"
                                            : "ITS MEMBERS ARE SIMULATED IN NEITHER RUN CASE"
                                              " - WORTH UNDEFINED (A CANDIDATE SET GIVES THE WORTH"
                                              " OF DATA NOT YET COLLECTED)"});
    worth_ok.push_back(ok && bad == 0 && worth_llt.back().info() == Eigen::Success);
  }

  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const PredictionRow& pred = in.predictions[z];
    PredictionUncertainty& res = out.predictions[z];
    if (pred.x == nullptr) continue;
    const ConstVector x(pred.x, npe);
    const VectorXd vx = v * x;
    const double var = x.dot(vx);
    const double sd = std::sqrt(std::max(var, 0.0));
    res.sd = sd;
    const double t = *out.t975;
    res.ci_low = pred.value - t * sd;
    res.ci_high = pred.value + t * sd;
    const double sc = *out.scheffe_ci;
    res.sci_low = pred.value - sc * sd;
    res.sci_high = pred.value + sc * sd;
    if (pred.weight && *pred.weight > 0.0) {
      const double sp = std::sqrt(var + s2 / *pred.weight);
      res.pi_low = pred.value - t * sp;
      res.pi_high = pred.value + t * sp;
      res.spi_low = pred.value - *out.scheffe_pi * sp;
      res.spi_high = pred.value + *out.scheffe_pi * sp;
    }
    for (std::size_t s = 0; s < out.worth_sets.size(); ++s) {
      if (!worth_ok[s]) continue;
      const double q = x.dot(worth_llt[s].solve(VectorXd(x)));
      res.worth[s] = percent(std::sqrt(std::max(s2 * q, 0.0)), res.sd,
                             static_cast<int>(s) < out.n_calibration_sets);
    }
    // Parameter j known exactly takes (V x_z)_j^2 / V_jj from s_z^2. Lowering its
    // standard deviation by the fraction f instead (a prior equation on it
    // with the weight that does so) takes (1 - (1 - f)^2) of that.
    const double f = in.ppr_reduction;
    const bool ppr_ok = f > 0.0 && f <= 1.0;
    const double share = 1.0 - (1.0 - f) * (1.0 - f);
    for (int j = 0; j < npe; ++j) {
      if (!(v(j, j) > 0.0)) continue;
      const double cz = vx(j);
      const double cond = var - cz * cz / v(j, j);
      res.contribution[static_cast<std::size_t>(j)] =
          percent(std::sqrt(std::max(cond, 0.0)), res.sd, false);
      if (ppr_ok)
        res.ppr[static_cast<std::size_t>(j)] =
            percent(std::sqrt(std::max(var - share * cz * cz / v(j, j), 0.0)), res.sd, false);
    }
  }

  const Candidates cs = gather_candidates(in, out);
  // Eigen's triangular solve reads the first coefficient even of an empty right-hand side.
  MatrixXd l = cs.h;
  if (l.cols() > 0) lower_solve_in_place(llt.matrixLLT(), l);
  const VectorXd hah = l.colwise().squaredNorm().transpose();
  candidate_worth(in, pb, cs, hah, out, pool);
  // Each prediction's choice is its own: the predictions side by side.
  const auto greedy = [&](int z) {
    const auto zz = static_cast<std::size_t>(z);
    out.predictions[zz].greedy = greedy_selection(in, llt, pb, cs, hah, zz, s2);
  };
  const auto nz = static_cast<int>(in.predictions.size());
  if (pool != nullptr && !cs.rows.empty()) {
    pool->run(nz, greedy);
  } else {
    for (int z = 0; z < nz; ++z) greedy(z);
  }
  return out;
}

}  // namespace kestraview::analysis
