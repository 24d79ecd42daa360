#include "analysis/diagnostics.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <numbers>

#include "sets/conditioning.h"
#include "util/thread_pool.h"

namespace kestraview::analysis {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using ConstVector = Eigen::Map<const VectorXd>;

/// Data taken together in the solves with A.
constexpr int kChunk = 128;

/// The calibration rows of one weight group with the weights they have among
/// themselves (the inverse of their own covariance when the group holds other
/// rows too), their sensitivities and residuals. False when they have no value.
struct GroupRows {
  std::vector<int> rows;  // indices into UncertaintyInput::rows
  MatrixXd w, x;          // m x m, NPE x m
  VectorXd r;
  std::vector<int> idx;   // their places in the group
};

bool calibration_rows(const UncertaintyInput& in, const WeightGroup& g, int npe, GroupRows& out) {
  std::vector<int>& idx = out.idx;
  idx.clear();
  for (std::size_t k = 0; k < g.rows().size(); ++k)
    if (in.rows[static_cast<std::size_t>(g.rows()[k])].calibration) idx.push_back(static_cast<int>(k));
  out.rows.clear();
  for (int k : idx) out.rows.push_back(g.rows()[static_cast<std::size_t>(k)]);
  const auto m = static_cast<Eigen::Index>(idx.size());
  if (m == 0) return true;
  if (idx.size() == g.rows().size()) {
    out.w = g.w();
  } else {
    const Eigen::LLT<MatrixXd> llt(g.w());
    if (llt.info() != Eigen::Success) return false;
    const MatrixXd cov = llt.solve(MatrixXd::Identity(g.w().rows(), g.w().cols()));
    MatrixXd sub(m, m);
    for (Eigen::Index a = 0; a < m; ++a)
      for (Eigen::Index b = 0; b < m; ++b) sub(a, b) = cov(idx[static_cast<std::size_t>(a)], idx[static_cast<std::size_t>(b)]);
    const Eigen::LLT<MatrixXd> kept(sub);
    if (kept.info() != Eigen::Success) return false;
    out.w = kept.solve(MatrixXd::Identity(m, m));
  }
  out.x.resize(npe, m);
  out.r.resize(m);
  for (Eigen::Index a = 0; a < m; ++a) {
    const DataRow& row = in.rows[static_cast<std::size_t>(out.rows[static_cast<std::size_t>(a)])];
    if (row.x == nullptr) return false;
    out.x.col(a) = ConstVector(row.x, npe);
    out.r(a) = row.residual;
  }
  return true;
}

/// ln det of a weight matrix; false when it has none (not positive definite).
bool log_determinant(const MatrixXd& w, double& ld) {
  if (w.rows() == 1) {
    if (!(w(0, 0) > 0.0)) return false;
    ld = std::log(w(0, 0));
    return true;
  }
  const Eigen::LLT<MatrixXd> llt(w);
  if (llt.info() != Eigen::Success) return false;
  ld = 2.0 * llt.matrixLLT().diagonal().array().log().sum();
  return true;
}

/// Sorts v in runs side by side, then merges the runs in rounds, the merges
/// of a round side by side: the values in the order one sort gives them.
void sort_side_by_side(std::vector<double>& v, util::ThreadPool* pool) {
  constexpr std::size_t kRun = 16384;
  const std::size_t n = v.size(), runs = (n + kRun - 1) / kRun;
  if (pool == nullptr || runs < 2) {
    std::sort(v.begin(), v.end());
    return;
  }
  const auto at = [&](std::vector<double>& x, std::size_t k) { return x.begin() + static_cast<std::ptrdiff_t>(k); };
  pool->run(static_cast<int>(runs), [&](int t) {
    const std::size_t from = static_cast<std::size_t>(t) * kRun;
    std::sort(at(v, from), at(v, std::min(n, from + kRun)));
  });
  std::vector<double> merged(n);
  for (std::size_t width = kRun; width < n; width *= 2) {
    const std::size_t merges = (n + 2 * width - 1) / (2 * width);
    pool->run(static_cast<int>(merges), [&](int m) {
      const std::size_t lo = static_cast<std::size_t>(m) * 2 * width;
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::merge(at(v, lo), at(v, mid), at(v, mid), at(v, hi), at(merged, lo));
    });
    v.swap(merged);
  }
}

void residual_statistics(const DiagnosticsInput& d, DiagnosticsResult& out, util::ThreadPool* pool) {
  const std::vector<double>& e = d.weighted_residuals;
  const int n = static_cast<int>(e.size());
  out.n_residuals = n;
  // Runs of residuals of one sign, in the order of the observations, then of
  // the prior equations.
  std::vector<double> all = e;
  all.insert(all.end(), d.prior_weighted_residuals.begin(), d.prior_weighted_residuals.end());
  out.n_runs_residuals = static_cast<int>(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool positive = all[i] >= 0.0;
    (positive ? out.n_positive : out.n_negative) += 1;
    if (i == 0 || positive != (all[i - 1] >= 0.0)) ++out.runs;
  }
  if (out.n_positive > 0 && out.n_negative > 0 && all.size() > 1) {
    const double np = out.n_positive, nn = out.n_negative, nt = static_cast<double>(all.size());
    const double mean = 2.0 * np * nn / nt + 1.0;
    const double var = 2.0 * np * nn * (2.0 * np * nn - nt) / (nt * nt * (nt - 1.0));
    if (var > 0.0) {
      const double sd = std::sqrt(var);
      const double r = out.runs;
      out.runs_statistic = r < mean ? (r - mean + 0.5) / sd : r > mean ? (r - mean - 0.5) / sd : 0.0;
    }
  }
  // Ordered weighted residuals against the normal order statistics
  // Phi^-1((i - 0.5) / n), both centred.
  if (n >= 3) {
    std::vector<double> sorted = e;
    sort_side_by_side(sorted, pool);
    const boost::math::normal normal;
    double em = 0.0, um = 0.0;
    std::vector<double> u(sorted.size());
    // The normal scores side by side, a run of them per task; they are summed in order.
    constexpr int kRun = 8192;
    const int runs = (n + kRun - 1) / kRun;
    const auto scores = [&](int t) {
      for (int i = t * kRun; i < std::min(n, (t + 1) * kRun); ++i)
        u[static_cast<std::size_t>(i)] = boost::math::quantile(normal, (i + 0.5) / n);
    };
    if (pool != nullptr && runs > 1) {
      pool->run(runs, scores);
    } else {
      for (int t = 0; t < runs; ++t) scores(t);
    }
    for (int i = 0; i < n; ++i) {
      em += sorted[static_cast<std::size_t>(i)];
      um += u[static_cast<std::size_t>(i)];
    }
    em /= n;
    um /= n;
    double see = 0.0, suu = 0.0, seu = 0.0;
    for (int i = 0; i < n; ++i) {
      const double de = sorted[static_cast<std::size_t>(i)] - em, du = u[static_cast<std::size_t>(i)] - um;
      see += de * de;
      suu += du * du;
      seu += de * du;
    }
    if (see > 0.0 && suu > 0.0) out.r2n = seu * seu / (see * suu);
  }
  out.r2n_critical = r2n_critical_value(n);
}

}  // namespace

Figure r2n_critical_value(int n) {
  if (n < 5) return std::nullopt;
  const double u = std::log(static_cast<double>(n)), v = std::log(u);
  const double mu = -1.2725 + 1.0521 * (v - u);
  const double sigma = 1.0308 - 0.26758 * (v + 2.0 / u);
  const double z95 = boost::math::quantile(boost::math::normal(), 0.95);
  return 1.0 - std::exp(mu + z95 * sigma);
}

namespace {

/// Where the DFBETAS go: each datum's figures to `sink` in order, or made into
/// records by `format` on the workers and handed to `write` in order.
struct DfbetasOutput {
  const DfbetasSink* sink = nullptr;
  const DfbetasFormatter* format = nullptr;
  const DfbetasWriter* write = nullptr;
};

DiagnosticsResult diagnostics(const UncertaintyInput& in, const CalibrationInformation& info,
                              const DiagnosticsInput& d, const DfbetasOutput& output, util::ThreadPool* pool) {
  const DfbetasSink none_sink;
  const DfbetasSink& sink = output.sink != nullptr ? *output.sink : none_sink;
  const bool formatted = output.format != nullptr && *output.format && output.write != nullptr && *output.write;
  DiagnosticsResult out;
  const int npe = in.npe;
  out.npe = npe;
  out.n = info.n_calibration;
  residual_statistics(d, out, pool);
  if (out.n > 0) {
    out.cooks_threshold = 4.0 / out.n;
    out.dfbetas_threshold = 2.0 / std::sqrt(static_cast<double>(out.n));
    out.leverage_threshold = 2.0 * npe / out.n;
  }
  const std::size_t np = static_cast<std::size_t>(std::max(npe, 0));
  for (std::size_t j = 0; j < np; ++j) {
    ParameterInterval p;
    p.estimate = j < d.estimates.size() ? d.estimates[j] : 0.0;
    p.log_transformed = j < d.log_transformed.size() && d.log_transformed[j];
    out.parameters.push_back(p);
  }

  // First pass: the gradient u = X^T W r (nearly zero at converged estimates),
  // ln det W and the records of the data in order.
  VectorXd u = VectorXd::Zero(std::max(npe, 0));
  double log_det = 0.0;
  bool weights_ok = true;
  GroupRows gr;
  const auto n_data = static_cast<std::size_t>(
      std::count_if(in.rows.begin(), in.rows.end(), [](const DataRow& row) { return row.calibration; }));
  out.data.reserve(n_data);
  // The weight group of the first datum of each chunk of the second pass, and
  // which of its calibration rows it is; the chunk walks on from there.
  struct Place {
    int group = 0;
    int k = 0;
  };
  std::vector<Place> chunk_first;
  chunk_first.reserve(n_data / kChunk + 1);
  for (std::size_t gi = 0; gi < in.groups.size(); ++gi) {
    const WeightGroup& g = in.groups[gi];
    if (g.rows().size() == 1) {
      // A datum with a weight of its own (most of them): the same sums, without
      // the group's matrices.
      const int row = g.rows()[0];
      const DataRow& datum = in.rows[static_cast<std::size_t>(row)];
      if (!datum.calibration) continue;
      if (out.data.size() % kChunk == 0) chunk_first.push_back(Place{static_cast<int>(gi), 0});
      DatumInfluence e;
      e.row = row;
      out.data.push_back(e);
      const double w = g.w()(0, 0);
      if (datum.x == nullptr || !(w > 0.0)) {
        weights_ok = false;
        continue;
      }
      log_det += std::log(w);
      if (npe > 0) u += ConstVector(datum.x, npe) * (w * datum.residual);
      continue;
    }
    const bool ok = calibration_rows(in, g, std::max(npe, 0), gr);
    for (std::size_t k = 0; k < gr.rows.size(); ++k) {
      if (out.data.size() % kChunk == 0) chunk_first.push_back(Place{static_cast<int>(gi), static_cast<int>(k)});
      DatumInfluence e;
      e.row = gr.rows[k];
      out.data.push_back(e);
    }
    if (gr.rows.empty()) continue;
    if (!ok) {
      weights_ok = false;
      continue;
    }
    double ld = 0.0;
    if (!log_determinant(gr.w, ld)) {
      weights_ok = false;
      continue;
    }
    log_det += ld;
    if (npe > 0) u += gr.x * (gr.w * gr.r);
  }
  const std::vector<Figure> none(np);
  auto undefined_records = [&] {
    if (sink)
      for (const DatumInfluence& e : out.data) sink(e.row, none);
    if (formatted) {
      std::string text;
      for (const DatumInfluence& e : out.data) (*output.format)(e.row, none, text);
      if (!text.empty()) (*output.write)(text);
    }
  };
  if (weights_ok && info.complete && out.n > 0) {
    out.mlof = out.n * std::log(2.0 * std::numbers::pi) - log_det + info.ssr;
    out.aic = *out.mlof + 2.0 * npe;
    if (out.n - npe - 1 > 0) out.aicc = *out.aic + 2.0 * npe * (npe + 1.0) / (out.n - npe - 1.0);
    out.bic = *out.mlof + npe * std::log(static_cast<double>(out.n));
  }
  const int dof = out.n - npe;
  if (npe < 1 || dof < 1 || !info.complete || !weights_ok) {
    out.notes.push_back("NO DEGREES OF FREEDOM, OR A CALIBRATION DATUM WITHOUT SENSITIVITIES OR A VALID WEIGHT: "
                        "NO INFLUENCE OR INTERVAL COMPUTED");
    undefined_records();
    return out;
  }
  if (const sets::ScaledPivot bad = sets::first_pivot_at_or_below(info.a, kSinglePrecisionPivot);
      bad.parameter != 0) {
    out.notes.push_back("THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER " +
                        (static_cast<std::size_t>(bad.parameter) <= in.parameter_names.size()
                             ? in.parameter_names[static_cast<std::size_t>(bad.parameter) - 1]
                             : std::to_string(bad.parameter)) +
                        ": NO INFLUENCE OR INTERVAL COMPUTED");
    undefined_records();
    return out;
  }
  const Eigen::LLT<MatrixXd> llt(info.a);
  if (llt.info() != Eigen::Success) {
    out.notes.push_back("COEFFICIENT MATRIX IS NOT POSITIVE DEFINITE: NO INFLUENCE OR INTERVAL COMPUTED");
    undefined_records();
    return out;
  }
  const MatrixXd ainv = llt.solve(MatrixXd::Identity(npe, npe));
  const double s2 = info.ssr / dof;
  const double t = boost::math::quantile(boost::math::students_t(static_cast<double>(dof)), 0.975);
  for (std::size_t j = 0; j < np; ++j) {
    ParameterInterval& p = out.parameters[j];
    const double var = s2 * ainv(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
    if (!(var >= 0.0)) continue;
    p.sd = std::sqrt(var);
    if (p.log_transformed) {
      if (!(p.estimate > 0.0)) continue;
      p.low = p.estimate * std::exp(-t * *p.sd);
      p.high = p.estimate * std::exp(t * *p.sd);
    } else {
      p.low = p.estimate - t * *p.sd;
      p.high = p.estimate + t * *p.sd;
    }
    if (p.estimate != 0.0) p.ratio = (*p.high - *p.low) / std::fabs(p.estimate);
  }

  // Second pass, a chunk of data at a time: removing row k of its weight
  // block changes A by g g^T / W_kk and u by g rho / W_kk, with g = X W e_k
  // and rho = (W r)_k; with a = A^-1 g, gamma = g^T a, d = W_kk - gamma and
  // beta = a^T u the estimates without it move by
  //   b(-k) - b = a (beta - rho) / d,
  // and the weighted sum of squares of the linear fit without it is
  //   S(-k) = S - rho^2 / W_kk - u(-k)^T A(-k)^-1 u(-k).
  const double alpha = u.dot(llt.solve(u));
  const double nk = out.n - 1.0 - npe;  // degrees of freedom without one datum
  // The data are taken a chunk at a time, several chunks side by side: each
  // chunk's vectors g are formed, solved for and made into figures (and
  // records) on one thread, the same whatever the threads; the chunks are
  // then handed on in order. A chunk for each thread at a time: each holds
  // its text and its matrices, and more side by side only raise the peak.
  const std::size_t chunks = (out.data.size() + kChunk - 1) / kChunk;
  const std::size_t batch = pool != nullptr ? static_cast<std::size_t>(std::clamp(pool->threads(), 1, 32)) : 1;
  std::vector<Figure> figures(sink ? batch * kChunk * np : 0);  // each datum's DFBETAS, for the sink
  std::vector<std::string> texts(formatted ? batch : 0);
  std::vector<int> lone_of(batch);
  std::size_t first_chunk = 0;
  const auto chunk = [&](int t) {
    const std::size_t begin = (first_chunk + static_cast<std::size_t>(t)) * kChunk;
    const std::size_t end = std::min(out.data.size(), begin + kChunk);
    const auto cols = static_cast<Eigen::Index>(end - begin);
    MatrixXd gcols(npe, cols);
    std::vector<double> wkk(end - begin), rho(end - begin);
    GroupRows rows;
    MatrixXd gx;
    VectorXd wr;
    const Place& at = chunk_first[begin / kChunk];
    auto group = static_cast<std::size_t>(at.group);
    auto k = static_cast<Eigen::Index>(at.k);
    // A datum with a weight of its own (most of them) is taken without the
    // group's matrices: the threads share one heap.
    const DataRow* single = nullptr;
    Eigen::Index count = 0;  // calibration rows of the group
    const auto take_group = [&] {
      const WeightGroup& g = in.groups[group];
      if (g.rows().size() == 1) {
        single = &in.rows[static_cast<std::size_t>(g.rows()[0])];
        count = single->calibration ? 1 : 0;
        return;
      }
      single = nullptr;
      calibration_rows(in, g, npe, rows);
      count = static_cast<Eigen::Index>(rows.rows.size());
      if (count == 0) return;
      gx.noalias() = rows.x * rows.w;
      wr.noalias() = rows.w * rows.r;
    };
    take_group();
    for (std::size_t q = begin; q < end; ++q, ++k) {
      // On to the next group with calibration rows.
      while (k >= count) {
        ++group;
        k = 0;
        take_group();
      }
      const auto c = static_cast<Eigen::Index>(q - begin);
      if (single != nullptr) {
        const double w = in.groups[group].w()(0, 0);
        gcols.col(c) = ConstVector(single->x, npe) * w;
        wkk[q - begin] = w;
        rho[q - begin] = w * single->residual;
      } else {
        gcols.col(c) = gx.col(k);
        wkk[q - begin] = rows.w(k, k);
        rho[q - begin] = wr(k);
      }
    }
    const MatrixXd solved = llt.solve(gcols);
    std::vector<Figure> own(sink ? 0 : np);
    int& chunk_lone = lone_of[static_cast<std::size_t>(t)];
    chunk_lone = 0;
    std::string* text = formatted ? &texts[static_cast<std::size_t>(t)] : nullptr;
    if (text != nullptr) text->clear();
    for (std::size_t q = begin; q < end; ++q) {
      const auto c = static_cast<Eigen::Index>(q - begin);
      DatumInfluence& e = out.data[q];
      const std::span<Figure> dfb =
          sink ? std::span<Figure>(figures.data() + (q - begin + static_cast<std::size_t>(t) * kChunk) * np, np)
               : std::span<Figure>(own);
      const double w = wkk[q - begin], r = rho[q - begin];
      const auto ac = solved.col(c);
      const double gamma = gcols.col(c).dot(ac);
      const double dd = w - gamma;
      std::fill(dfb.begin(), dfb.end(), std::nullopt);
      if (!(w > 0.0) || !(dd > kSinglePrecisionPivot * w)) {
        if (w > 0.0) ++chunk_lone;
      } else {
        const double beta = ac.dot(u);
        const double coef = (beta - r) / dd;
        e.leverage = gamma / w;
        e.cooks_d = coef * coef * gamma / (npe * s2);
        e.large_cooks_d = *e.cooks_d > out.cooks_threshold;
        const double k2 = alpha - 2.0 * r * beta / w + r * r * gamma / (w * w) +
                          (beta - r * gamma / w) * (beta - r * gamma / w) / dd;
        const double sk2 = nk > 0.0 ? (info.ssr - r * r / w - k2) / nk : 0.0;
        if (sk2 > 0.0) {
          for (std::size_t j = 0; j < np; ++j) {
            const auto ji = static_cast<Eigen::Index>(j);
            const double v = -coef * ac(ji) / std::sqrt(sk2 * ainv(ji, ji));
            dfb[j] = v;
            if (std::fabs(v) > out.dfbetas_threshold) e.large_dfbetas = true;
          }
        }
      }
      if (text != nullptr) (*output.format)(e.row, dfb, *text);
    }
  };
  int lone = 0;
  for (; first_chunk < chunks; first_chunk += batch) {
    const std::size_t count = std::min(batch, chunks - first_chunk);
    if (pool != nullptr && count > 1) {
      pool->run(static_cast<int>(count), chunk);
    } else {
      for (std::size_t t = 0; t < count; ++t) chunk(static_cast<int>(t));
    }
    for (std::size_t t = 0; t < count; ++t) {
      lone += lone_of[t];
      if (formatted && !texts[t].empty()) (*output.write)(texts[t]);
    }
    if (sink) {
      const std::size_t begin = first_chunk * kChunk, end = std::min(out.data.size(), (first_chunk + count) * kChunk);
      for (std::size_t q = begin; q < end; ++q)
        sink(out.data[q].row, std::span<const Figure>(figures.data() + (q - begin) * np, np));
    }
  }
  if (lone > 0)
    out.notes.push_back(std::to_string(lone) +
                        " DATA ALONE DETERMINE A DIRECTION OF THE PARAMETERS: THEIR INFLUENCE IS UNDEFINED");
  return out;
}

}  // namespace

DiagnosticsResult compute_diagnostics(const UncertaintyInput& in, const CalibrationInformation& info,
                                      const DiagnosticsInput& d, const DfbetasSink& sink, util::ThreadPool* pool) {
  return diagnostics(in, info, d, DfbetasOutput{&sink, nullptr, nullptr}, pool);
}

DiagnosticsResult compute_diagnostics(const UncertaintyInput& in, const CalibrationInformation& info,
                                      const DiagnosticsInput& d, const DfbetasFormatter& format,
                                      const DfbetasWriter& write, util::ThreadPool* pool) {
  return diagnostics(in, info, d, DfbetasOutput{nullptr, &format, &write}, pool);
}

}  // namespace kestraview::analysis
