// The parameter correlation matrix: the coefficient matrix of the weighted
// sensitivities and the prior information, inverted and scaled.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fortio/fortio.h"
#include "sets/conditioning.h"
#include "sets/figures.h"
#include "sets/sets.h"
#include "util/thread_pool.h"

namespace kestraview::sets {

namespace {

/// Writes the missing-entry list of one result-file kind ("OBS" or "SEN");
/// false when entries are missing.
bool check_results(const RunContext& ctx, const Array1<Chars<12>>& names, const Array1<int>& plots,
                   std::string_view kind, bool echo) {
  const EntryIndex found(names, plots, std::min(ctx.ND, static_cast<int>(names.size())));
  auto has_results = [&](int i) {
    for (int j = found.first(ctx.OBSNAM(i), ctx.IPLOT(i)); j != 0; j = found.next(j))
      if (names(j) == ctx.OBSNAM(i) && plots(j) == ctx.IPLOT(i)) return true;
    return false;
  };
  std::vector<int> missing;
  for (int i = 1; i <= ctx.ND; ++i) {
    if (ctx.OBSFLG(i) == 'X' || has_results(i)) continue;
    missing.push_back(i);
    if (echo) fortio::lwrite(ctx.IOUTP, ctx.OBSNAM(i), std::string(1, ctx.OBSFLG(i)));
  }
  const std::string k(kind);
  if (!missing.empty()) {
    fortio::fwrite(ctx.IOUTP, "(/,3X,'THE FOLLOWING OBS/PRIOR/PRED WERE NOT FOUND IN ',/,3X,'THE \"" + k +
                                  "\" UNDERSCORE FILES PRODUCED BY MF2K')");
    for (const int i : missing) fortio::fwrite(ctx.IOUTP, "(3X,A12)", ctx.OBSNAM(i));
    return false;
  }
  fortio::fwrite(ctx.IOUTP, "(/,3X,'ALL OBS/PRIOR/PRED LISTED IN THE MF2K FILES WERE',/,3X,'FOUND IN \"" + k +
                                "\" UNDERSCORE FILES PRODUCED BY MF2K')");
  return true;
}

// The head sums: element (q, p) of the lower triangle of C takes, entry
// after entry in their order, c = c + (s_q * s_p) * w, where s is the entry's
// column of SENS and w its weight. The elements are summed in tiles of
// kTileRows rows by kTileColumns columns held in registers while a chunk of
// entries goes by, so that C is loaded and stored once a chunk rather than
// once an entry; each element still adds the same products in the same order
// (the file is compiled without fused multiply-adds), so the sums are those
// of adding one entry at a time, to the last bit.

constexpr int kTileRows = 8;
constexpr int kTileColumns = 4;

/// Four doubles that GCC and Clang add and multiply element by element (in
/// the wider registers where the processor has them).
using Double4 = double __attribute__((vector_size(32)));

// (Passed by reference: a vector of four doubles by value would be passed
// differently by the two versions of the loops.)
inline void load4(Double4& v, const double* p) { std::memcpy(&v, p, sizeof v); }

inline void store4(double* p, const Double4& v) { std::memcpy(p, &v, sizeof v); }

/// A chunk of entries packed for the tiles: for each band of kTileRows rows
/// (rows beyond npe are zero), the entries' values of those rows one entry
/// after another, so that a tile reads its entries in the order of memory.
struct HeadPanel {
  int bands = 0;
  std::size_t count = 0;          // entries in the chunk
  std::vector<double> values;     // values[(band * count + k) * kTileRows + i]
  const double* w = nullptr;      // the chunk's weights

  const double* band(int b) const { return values.data() + static_cast<std::size_t>(b) * count * kTileRows; }

  void pack(int npe, const double* const* s, const double* weights, std::size_t n) {
    bands = (npe + kTileRows - 1) / kTileRows;
    count = n;
    w = weights;
    values.assign(static_cast<std::size_t>(bands) * n * kTileRows, 0.0);
    for (int b = 0; b < bands; ++b) {
      const int q0 = b * kTileRows, rows = std::min(kTileRows, npe - q0);
      double* out = values.data() + static_cast<std::size_t>(b) * n * kTileRows;
      for (std::size_t k = 0; k < n; ++k) std::copy_n(s[k] + q0, rows, out + k * kTileRows);
    }
  }
};

// On x86-64 processors with AVX2 the tiles run in its wider registers: a
// second version of the loops, chosen when the program starts. Both add the
// same products in the same order, so they give the same sums to the last bit.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define KV_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define KV_AVX2_CLONE
#endif

/// Columns p0 .. p0 + kTileColumns - 1 of the lower triangle (those below npe),
/// from the band of row p0 down.
KV_AVX2_CLONE void add_head_columns(int npe, int p0, const HeadPanel& panel, Array2<double>& C) {
  const int columns = std::min(kTileColumns, npe - p0);
  double* cp[kTileColumns];
  for (int j = 0; j < kTileColumns; ++j) cp[j] = C.column(static_cast<std::size_t>(p0 + std::min(j, columns - 1)) + 1);
  // The values of the tile's columns stand in the band of row p0.
  const double* pband = panel.band(p0 / kTileRows) + p0 % kTileRows;
  for (int b = p0 / kTileRows; b < panel.bands; ++b) {
    const int q0 = b * kTileRows;
    // Whole tiles are loaded and stored as they are; a tile across the
    // diagonal or the last row or column only where it lies in the triangle.
    const bool whole = q0 >= p0 + kTileColumns && q0 + kTileRows <= npe && columns == kTileColumns;
    auto inside = [&](int i, int j) { return j < columns && q0 + i >= p0 + j && q0 + i < npe; };
    Double4 acc[kTileColumns][2];
    for (int j = 0; j < kTileColumns; ++j) {
      if (whole) {
        load4(acc[j][0], cp[j] + q0);
        load4(acc[j][1], cp[j] + q0 + 4);
      } else {
        double t[kTileRows];
        for (int i = 0; i < kTileRows; ++i) t[i] = inside(i, j) ? cp[j][q0 + i] : 0.0;
        load4(acc[j][0], t);
        load4(acc[j][1], t + 4);
      }
    }
    const double* a = panel.band(b);
    for (std::size_t k = 0; k < panel.count; ++k) {
      Double4 lo, hi;
      load4(lo, a + k * kTileRows);
      load4(hi, a + k * kTileRows + 4);
      const double* sp = pband + k * kTileRows;
      const double w = panel.w[k];
      for (int j = 0; j < kTileColumns; ++j) {
        acc[j][0] += lo * sp[j] * w;
        acc[j][1] += hi * sp[j] * w;
      }
    }
    for (int j = 0; j < kTileColumns; ++j) {
      if (whole) {
        store4(cp[j] + q0, acc[j][0]);
        store4(cp[j] + q0 + 4, acc[j][1]);
      } else {
        double t[kTileRows];
        store4(t, acc[j][0]);
        store4(t + 4, acc[j][1]);
        for (int i = 0; i < kTileRows; ++i)
          if (inside(i, j)) cp[j][q0 + i] = t[i];
      }
    }
  }
}

/// Column blocks first, first + step, ... (of kTileColumns columns each) of the triangle.
void add_head_blocks(int npe, int first, int step, const HeadPanel& panel, Array2<double>& C) {
  const int blocks = (npe + kTileColumns - 1) / kTileColumns;
  for (int b = first; b < blocks; b += step) add_head_columns(npe, b * kTileColumns, panel, C);
}

/// Entries taken together: few enough that their packed sensitivities stay
/// in the processor's cache while every tile of the triangle adds them.
constexpr std::size_t kHeadChunk = 64;

/// Prior-information equations: each is one more weighted observation, whose
/// sensitivity to parameter p is its coefficient, so it adds
/// PRM(kp) x PRM(kq) x WTPRM squared to the lower triangle.
void add_prior(const RunContext& ctx, int npe, Array2<double>& C) {
  for (int e = 1; e <= ctx.MPR; ++e) {
    const double weight = static_cast<double>(ctx.WTPRM(e)) * ctx.WTPRM(e);
    for (int p = 1; p <= npe; ++p) {
      const int kp = ctx.IPPTR(p);
      if (ctx.PRM(kp, e) == 0.0f) continue;
      for (int q = p; q <= npe; ++q) C(q, p) += static_cast<double>(ctx.PRM(kp, e)) * ctx.PRM(ctx.IPPTR(q), e) * weight;
    }
  }
}

std::string name_of(const RunContext& ctx, int p) { return ctx.PARNAMU(p).str(); }

}  // namespace

/// Head observations and predictions (all but the omitted ones and the
/// candidates, which are data not yet collected). The lower
/// triangle is summed and then mirrored: each product is the same either way.
/// With many parameters the blocks of columns are shared out among the worker
/// threads, a chunk of entries at a time, and every element takes the entries
/// in their order. With fewer the triangle holds too few blocks to keep the
/// threads busy, and each part would pack every entry: the entries are taken
/// in ranges side by side instead, each range summed on its own, and the
/// ranges' sums added in order. Which way is taken depends on NPE alone, so C
/// does not depend on the number of threads.
void add_head_sums(const RunContext& ctx, int npe, Array2<double>& C) {
  std::vector<const double*> s;  // s[k][p - 1] = SENS(p, i) of the k-th entry taken
  std::vector<double> w;
  s.reserve(static_cast<std::size_t>(std::max(ctx.ND, 0)));
  w.reserve(static_cast<std::size_t>(std::max(ctx.ND, 0)));
  for (int i = 1; i <= ctx.ND; ++i) {
    if (ctx.OBSTYP(i) != "HEADS" || ctx.OBSFLG(i) == 'X' || ctx.OBSFLG(i) == kCandidateClass) continue;
    s.push_back(ctx.SENS.column(static_cast<std::size_t>(i)));
    w.push_back(ctx.HWT(i));
  }
  util::ThreadPool& pool = ctx.workers();
  constexpr int kRangeParameters = 256;
  constexpr std::size_t kRangeEntries = 4096;
  if (npe < kRangeParameters && s.size() > kRangeEntries) {
    const std::size_t ranges = (s.size() + kRangeEntries - 1) / kRangeEntries;
    const auto n = static_cast<std::size_t>(npe);
    std::vector<Array2<double>> sums(std::min(ranges, static_cast<std::size_t>(pool.threads())),
                                     Array2<double>(n, n, 0.0));
    for (std::size_t first = 0; first < ranges; first += sums.size()) {
      const std::size_t count = std::min(sums.size(), ranges - first);
      pool.run(static_cast<int>(count), [&](int t) {
        Array2<double>& sum = sums[static_cast<std::size_t>(t)];
        std::fill(sum.vec().begin(), sum.vec().end(), 0.0);
        HeadPanel panel;
        const std::size_t from = (first + static_cast<std::size_t>(t)) * kRangeEntries;
        const std::size_t to = std::min(s.size(), from + kRangeEntries);
        for (std::size_t begin = from; begin < to; begin += kHeadChunk) {
          panel.pack(npe, s.data() + begin, w.data() + begin, std::min(to - begin, kHeadChunk));
          add_head_blocks(npe, 0, 1, panel, sum);
        }
      });
      for (std::size_t t = 0; t < count; ++t)
        for (int p = 1; p <= npe; ++p)
          for (int q = p; q <= npe; ++q) C(q, p) += sums[t](q, p);
    }
    for (int p = 1; p <= npe; ++p)
      for (int q = p + 1; q <= npe; ++q) C(p, q) = C(q, p);
    return;
  }
  const int blocks = (npe + kTileColumns - 1) / kTileColumns;
  // Each part packs the chunks itself and takes them all in order, so the
  // threads meet once, not at every chunk; interleaved blocks of columns give
  // each part about the same share of the triangle. Packing costs each part
  // about 2 / NPE of the products it adds, less than a part's share of the
  // products saves while the parts are no more than the blocks.
  const int parts = std::max(1, std::min(blocks, pool.threads()));
  auto add_part = [&](int part) {
    HeadPanel panel;
    for (std::size_t begin = 0; begin < s.size(); begin += kHeadChunk) {
      panel.pack(npe, s.data() + begin, w.data() + begin, std::min(s.size() - begin, kHeadChunk));
      add_head_blocks(npe, part, parts, panel, C);
    }
  };
  if (parts == 1) {
    add_part(0);
  } else {
    pool.run(parts, add_part);
  }
  for (int p = 1; p <= npe; ++p)
    for (int q = p + 1; q <= npe; ++q) C(p, q) = C(q, p);
}

void SOBS1BAS6WF(int NPE, int NHWT, const RunContext& ctx, Array2<double>& C) {
  const int rows = ctx.WMROW;
  const std::vector<int> entry = weight_row_entries(ctx, NHWT);
  auto sens = [&](int p, int k) -> double {
    const int i = entry[static_cast<std::size_t>(k)];
    // A candidate's row adds nothing: its sensitivities count as zero.
    return i >= 1 && i <= ctx.ND && ctx.OBSFLG(i) != kCandidateClass ? ctx.SENS(p, i) : 0.0;
  };
  const auto& w = ctx.XWTQ;
  if (ctx.IWTMAT < 1) {
    for (int k = 1; k <= rows; ++k) {
      const float wk = w(k, k) < 0.0f ? 1.0e-20f : w(k, k);
      for (int p = 1; p <= NPE; ++p) {
        const float t = static_cast<float>(wk * sens(p, k));
        for (int q = p; q <= NPE; ++q) C(q, p) += t * sens(q, k);
      }
    }
    return;
  }
  for (int p = 1; p <= NPE; ++p) {
    for (int k = 1; k <= rows; ++k) {
      float g = 0.0f;
      if (w(k, k) < 0.0f) {
        for (int l = 1; l <= rows; ++l) g += static_cast<float>(1.0e-20 * sens(p, l));
      } else {
        for (int l = 1; l <= rows; ++l)
          g += static_cast<float>(w(l, l) < 0.0f ? 1.0e-20 * sens(p, l) : sens(p, l) * w(k, l));
      }
      for (int q = p; q <= NPE; ++q) C(q, p) += g * sens(q, k);
    }
  }
}

void SPES1GAU1IN(int N, Array2<double>& C) {
  C(N, N) = 1.0 / C(N, N);
  for (int i = 1; i <= N - 1; ++i) {
    for (int j = i + 1; j <= N; ++j) {
      double s = 0.0;
      for (int l = i; l <= j - 1; ++l) s += C(l, i) * C(j, l);
      C(i, j) = -s;
      C(j, i) = -(s * C(j, j));
    }
    for (int k = 1; k <= i; ++k) {
      double t = C(i, k);
      for (int l = i + 1; l <= N; ++l) t += C(k, l) * C(l, i);
      C(i, k) = t;
      C(k, i) = t;
    }
  }
}

CorrelationResult correlation_matrix(const RunContext& ctx, int NHWT, float SSWR) {
  const int npe = ctx.NPE;
  const std::size_t n = static_cast<std::size_t>(npe);
  CorrelationResult out;
  Array2<double> C(n, n, 0.0);
  if (NHWT > 0) add_head_sums(ctx, npe, C);
  if (ctx.WMROW > 0) {
    SOBS1BAS6WF(npe, NHWT, ctx, C);
    for (int p = 1; p <= npe; ++p)
      for (int q = p + 1; q <= npe; ++q) C(p, q) = C(q, p);
  }
  const Array2<double> P = C;
  add_prior(ctx, npe, C);
  out.prior.assign(n, n, 0.0);
  for (std::size_t k = 0; k < C.vec().size(); ++k) out.prior.vec()[k] = C.vec()[k] - P.vec()[k];

  int candidates = 0;
  for (int i = 1; i <= ctx.ND; ++i) candidates += ctx.OBSFLG(i) == kCandidateClass ? 1 : 0;
  const int dof = ctx.ND + ctx.MPR + ctx.IPR - npe - ctx.NOMIT - candidates;
  if (dof <= 0) {
    out.notes.push_back(std::string("THE ERROR VARIANCE IS NOT DEFINED: ND + MPR + IPR - NPE - NOMIT") +
                        (candidates > 0 ? " - NCAND" : "") + " = " +
                        std::to_string(dof));
  } else {
    out.error_variance = static_cast<float>(SSWR / static_cast<float>(dof));
    out.error_variance_defined = true;
    if (!(out.error_variance > 0.0))
      out.notes.push_back("THE ERROR VARIANCE IS ZERO: THE WEIGHTED RESIDUALS SUM TO ZERO SQUARED");
  }
  if (npe < 1) return out;
  if (npe == 1) {
    out.correlation.assign(1, 1, 1.0);
    return out;
  }
  const std::vector<double> sc = scale_to_unit_diagonal(npe, C);
  if (const int bad = eliminate_scaled(npe, C); bad != 0) {
    out.notes.push_back("THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER " + name_of(ctx, bad) +
                        ": NO CORRELATION MATRIX");
    return out;
  }
  SPES1GAU1IN(npe, C);
  // The error variance multiplies every element and so cancels in the
  // correlations, which are therefore formed from the inverse itself.
  std::vector<double> sd(n + 1, 0.0);
  for (int p = 1; p <= npe; ++p) {
    const double v = C(p, p) / (sc[static_cast<std::size_t>(p)] * sc[static_cast<std::size_t>(p)]);
    if (!(v > 0.0)) {
      out.notes.push_back("THE INVERSE OF THE COEFFICIENT MATRIX HAS NO POSITIVE VARIANCE FOR PARAMETER " +
                          name_of(ctx, p) + ": NO CORRELATION MATRIX");
      return out;
    }
    sd[static_cast<std::size_t>(p)] = std::sqrt(v);
  }
  out.correlation.assign(n, n, 0.0);
  for (int p = 1; p <= npe; ++p)
    for (int q = p; q <= npe; ++q) {
      const double cov = C(q, p) / (sc[static_cast<std::size_t>(p)] * sc[static_cast<std::size_t>(q)]);
      // Adding 0.0 turns a negative zero (from an exact cancellation) into 0.0 for the listing.
      // A parameter's correlation with itself is 1 exactly, not the 0.9999999999999998 of rounding.
      const double r = p == q ? 1.0 : cov / (sd[static_cast<std::size_t>(p)] * sd[static_cast<std::size_t>(q)]) + 0.0;
      out.correlation(q, p) = out.correlation(p, q) = r;
    }
  return out;
}

void SPRD1SEN1COR(int& IERR, RunContext& ctx, int NHWT, float SSWR) {
  constexpr std::string_view kPrior = "(/,1X,'PRIOR INFO CONTRIBUTION TO COEFFICIENT MATRIX')";
  constexpr std::string_view kCombined = "(/,1X,'COMBINED CORRELATION MATRIX')";
  constexpr std::string_view kNote = "(/,1X,A)";
  constexpr std::string_view kMissing =
      "(/,1X,'ENTRIES WITHOUT RESULTS IN THE ',A,' UNDERSCORE FILES - STOPPING (SPRD1SEN1COR)')";
  for (const auto& [names, plots, kind, echo] :
       {std::tuple{&ctx.OBSNAMU, &ctx.IPLOTU, "OBS", true}, std::tuple{&ctx.OBSNAMS, &ctx.IPLOTS, "SEN", false}}) {
    if (check_results(ctx, *names, *plots, kind, echo)) continue;
    fortio::fwrite(ctx.IOUTP, kMissing, std::string("\"") + kind + "\"");
    IERR = 1;
    return;
  }
  const CorrelationResult& r = kept_figures(ctx).correlation.emplace(correlation_matrix(ctx, NHWT, SSWR));
  if (ctx.MPR + ctx.IPR != 0) {
    fortio::fwrite(ctx.IOUTP, kPrior);
    UPARPM(r.prior, ctx.NPE, 1, ctx.IOUTP, ctx.PARNAMU);
  }
  for (const auto& note : r.notes) fortio::fwrite(ctx.IOUTP, kNote, note);
  if (!r.correlation.empty()) {
    fortio::fwrite(ctx.IOUTP, kCombined);
    UPARPM(r.correlation, ctx.NPE, 1, ctx.IOUTP, ctx.PARNAMU);
  }
}

void UCOLLBL(int FIRST, int LAST, int INDENT, int NCPL, int NCW, int IOUT,
             const Array1<Chars<10>>& NAMES) {
  constexpr std::string_view kLabels = "(1X,A)";
  fortio::write_line(IOUT, "");
  for (int first = FIRST; first <= LAST; first += NCPL) {
    std::string text;
    for (int j = first; j <= LAST && j < first + NCPL; ++j) {
      text.resize(static_cast<std::size_t>(INDENT + 11 + (j - first) * NCW), ' ');
      text += NAMES(j).view();
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    fortio::fwrite(IOUT, kLabels, text);
  }
  const int shown = std::min(LAST - FIRST + 1, NCPL);
  fortio::fwrite(IOUT, kLabels, std::string(static_cast<std::size_t>(INDENT + 10 + NCW * shown), '.'));
}

void UPARPM(const Array2<double>& M, int N, int /*IFMT*/, int IOUT, const Array1<Chars<10>>& NAMES) {
  constexpr std::string_view kRow = "(1X,A,1X,1P,G10.3,10(1X,G10.3),:,/,(11X,11(1X,G10.3)))";
  UCOLLBL(1, N, 0, 11, 11, IOUT, NAMES);
  std::vector<double> row(static_cast<std::size_t>(N));
  for (int i = 1; i <= N; ++i) {
    for (int j = 1; j <= N; ++j) row[static_cast<std::size_t>(j - 1)] = M(j, i);
    fortio::fwrite(IOUT, kRow, NAMES(i), row);
  }
}

}  // namespace kestraview::sets
