// Matching of the result values to the entries, and the composite scaled
// sensitivities of the parameters over the calibration entries.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "sets/figures.h"
#include "sets/sets.h"

namespace kestraview::sets {

namespace {

bool calibration(char flag) { return flag == 'O' || flag == 'C'; }

/// Rearranges slots 1..n in place so that slot i ends with what slot src[i]
/// held before (src[i] == 0: cleared). Several slots may take the same
/// source. Each slot is written only after every slot reading it has read:
/// slots nobody reads go first (their sources then lose a reader); what stays
/// are closed cycles, turned round with one saved slot each.
template <class Slots>
void gather_in_place(const std::vector<int>& src, int n, Slots& slots) {
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  std::vector<int> readers(size, 0);
  std::vector<char> done(size, 0);
  for (int i = 1; i <= n; ++i) {
    const int s = src[static_cast<std::size_t>(i)];
    if (s == i) done[static_cast<std::size_t>(i)] = 1;
    else if (s != 0) ++readers[static_cast<std::size_t>(s)];
  }
  std::vector<int> ready;
  for (int i = 1; i <= n; ++i)
    if (done[static_cast<std::size_t>(i)] == 0 && readers[static_cast<std::size_t>(i)] == 0) ready.push_back(i);
  while (!ready.empty()) {
    const int i = ready.back();
    ready.pop_back();
    const int s = src[static_cast<std::size_t>(i)];
    done[static_cast<std::size_t>(i)] = 1;
    if (s == 0) {
      slots.clear(i);
      continue;
    }
    slots.move(i, s);
    if (--readers[static_cast<std::size_t>(s)] == 0 && done[static_cast<std::size_t>(s)] == 0) ready.push_back(s);
  }
  for (int c = 1; c <= n; ++c) {
    if (done[static_cast<std::size_t>(c)] != 0) continue;
    slots.save(c);
    int i = c;
    while (src[static_cast<std::size_t>(i)] != c) {
      done[static_cast<std::size_t>(i)] = 1;
      slots.move(i, src[static_cast<std::size_t>(i)]);
      i = src[static_cast<std::size_t>(i)];
    }
    done[static_cast<std::size_t>(i)] = 1;
    slots.restore(i);
  }
}

/// The per-entry values (WSIM, WOBS, WRES, SIMV, OBSV, RESV) as slots.
struct EntryValues {
  RunContext& ctx;
  float held[6] = {};

  auto arrays() { return std::array{&ctx.WSIM, &ctx.WOBS, &ctx.WRES, &ctx.SIMV, &ctx.OBSV, &ctx.RESV}; }
  void move(int to, int from) {
    for (auto* a : arrays()) (*a)(static_cast<std::size_t>(to)) = (*a)(static_cast<std::size_t>(from));
  }
  void clear(int to) {
    for (auto* a : arrays()) (*a)(static_cast<std::size_t>(to)) = 0.0f;
  }
  void save(int from) {
    int k = 0;
    for (auto* a : arrays()) held[k++] = (*a)(static_cast<std::size_t>(from));
  }
  void restore(int to) {
    int k = 0;
    for (auto* a : arrays()) (*a)(static_cast<std::size_t>(to)) = held[k++];
  }
};

/// The columns of SENS as slots.
struct SensitivityColumns {
  SensitivityTable& sens;
  std::vector<double> held;

  explicit SensitivityColumns(SensitivityTable& s) : sens(s), held(s.rows()) {}
  void move(int to, int from) {
    std::copy_n(sens.column(static_cast<std::size_t>(from)), sens.rows(), sens.column(static_cast<std::size_t>(to)));
  }
  void clear(int to) { std::fill_n(sens.column(static_cast<std::size_t>(to)), sens.rows(), 0.0); }
  void save(int from) { std::copy_n(sens.column(static_cast<std::size_t>(from)), sens.rows(), held.begin()); }
  void restore(int to) { std::copy(held.begin(), held.end(), sens.column(static_cast<std::size_t>(to))); }
};

/// Source of each entry's values found by the matching (0: matched nothing),
/// for the per-entry values and for the sensitivities, which only entries and
/// results of the first ND take part in.
struct MatchSources {
  std::vector<int> values, sens;

  explicit MatchSources(const RunContext& ctx)
      : values(static_cast<std::size_t>(ctx.NTOT) + 1, 0), sens(static_cast<std::size_t>(ctx.ND) + 1, 0) {}
  void take(const RunContext& ctx, int i, int u) {
    values[static_cast<std::size_t>(i)] = u;
    if (u <= ctx.ND && i <= ctx.ND) sens[static_cast<std::size_t>(i)] = u;
  }
  /// Moves the values under their entries in place; what matched nothing is 0.
  void apply(RunContext& ctx) const {
    EntryValues v{ctx};
    gather_in_place(values, ctx.NTOT, v);
    SensitivityColumns s(ctx.SENS);
    gather_in_place(sens, std::min<int>(ctx.ND, static_cast<int>(ctx.SENS.cols())), s);
    // Only the NPE parameters' rows are carried; the rest are 0.
    const std::size_t rows = ctx.SENS.rows();
    const std::size_t kept = static_cast<std::size_t>(std::clamp(ctx.NPE, 0, static_cast<int>(rows)));
    if (kept < rows)
      for (std::size_t j = 1; j <= ctx.SENS.cols(); ++j) std::fill(ctx.SENS.column(j) + kept, ctx.SENS.column(j) + rows, 0.0);
    for (std::size_t j = static_cast<std::size_t>(std::max(ctx.ND, 0)) + 1; j <= ctx.SENS.cols(); ++j) s.clear(static_cast<int>(j));
  }
};

/// Scaling value of estimated parameter p: 1.0 for a log-transformed one,
/// else the magnitude of its value, at least its BSCAL.
double scaling_value(const RunContext& ctx, int p) {
  const int kp = ctx.IPPTR(p);
  if (ctx.LN(kp) > 0) return 1.0;
  const double b = std::fabs(ctx.BFINAL(kp));
  return b < ctx.BSCAL(kp) ? ctx.BSCAL(kp) : b;
}

/// Rows of the weight matrix that belong to calibration flow and
/// advective-transport entries, with their entries.
struct CalibrationRows {
  std::vector<int> rows, entries;
};

CalibrationRows calibration_rows(const RunContext& ctx, int NHWT) {
  CalibrationRows c;
  const std::vector<int> entry = weight_row_entries(ctx, NHWT);
  for (int k = 1; k <= ctx.WMROW; ++k) {
    const int i = entry[static_cast<std::size_t>(k)];
    if (i < 1 || i > ctx.ND || ctx.OBSTYP(i) == "HEADS" || !calibration(ctx.OBSFLG(i))) continue;
    c.rows.push_back(k);
    c.entries.push_back(i);
  }
  return c;
}

/// Symmetric square root of the weight matrix of the calibration rows: the
/// inverse square root of their variance-covariance matrix, V D^-1/2 V'.
/// Empty when that matrix has no inverse.
std::vector<double> root_of_weights(const RunContext& ctx, const CalibrationRows& c) {
  const int n = static_cast<int>(c.rows.size());
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<float> a(nn * nn);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      a[static_cast<std::size_t>(j) * nn + static_cast<std::size_t>(i)] =
          ctx.XWTCOV(c.rows[static_cast<std::size_t>(i)], c.rows[static_cast<std::size_t>(j)]);
  std::vector<double> V(nn * nn), D(nn);
  int status = kSvdOk;
  SVD(status, n, a, V, D, n);
  if (status != kSvdOk) return {};
  std::vector<double> root(nn * nn, 0.0);
  for (std::size_t k = 0; k < nn; ++k) {
    const double f = 1.0 / std::sqrt(D[k]);
    for (std::size_t j = 0; j < nn; ++j) {
      const double vj = V[k * nn + j] * f;
      for (std::size_t i = 0; i < nn; ++i) root[j * nn + i] += V[k * nn + i] * vj;
    }
  }
  return root;
}

/// Names the entries (not omitted) that found no values in the result files,
/// such as heads that went dry, so that a failed matching says which they are.
void list_unmatched(const RunContext& ctx, const std::vector<char>& matched) {
  constexpr std::string_view kHeading =
      "(/,1X,'NO VALUES IN THE UNDERSCORE FILES FOR (NAME, PLOT-SYMBOL):')";
  constexpr std::string_view kEntry = "(3X,A12,1X,I8)";
  bool first = true;
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (matched[static_cast<std::size_t>(i)] != 0 || ctx.OBSFLG(i) == 'X') continue;
    if (first) fortio::fwrite(ctx.IOUTP, kHeading);
    first = false;
    fortio::fwrite(ctx.IOUTP, kEntry, ctx.OBSNAM(i), ctx.IPLOT(i));
  }
}

}  // namespace

void SPRD1SEN1SORT(int& IERR, RunContext& ctx, int NADVDIM) {
  constexpr std::string_view kMatching =
      "(/,1X,'MATCHING DATA READ FROM UNDERSCORE FILES WITH ','NAMES/PLOT-SYMBOLS AS ',/,1X,"
      "'READ FROM \"OBS\" FILES.')";
  constexpr std::string_view kCounts = "(/,1X,3(I5))";
  constexpr std::string_view kMismatch =
      "(/,1X,'ERROR MATCHING SENSITIVITIES WITH OBSERVATIONS ','AS READ FROM \"OBS\" FILES')";
  constexpr std::string_view kAdv =
      "(/,1X,'ERROR MATCHING ADV OBSERVATIONS READ ','FROM UNDERSCORES WITH THOSE READ FROM ',"
      "'ORIGINAL \"OBS\" FILES')";
  constexpr std::string_view kFailed = "(/,/,1X,'ERROR SORTING SENSTIVITIES - STOPPING (SENSORT)')";
  fortio::fwrite(ctx.IOUTP, kMatching);
  for (int i = ctx.ND + 1; i <= ctx.NTOT; ++i) ctx.OBSTYP(i) = "PRI";
  const int expected = ctx.NTOT - ctx.NOMIT;
  const EntryIndex entries(ctx.OBSNAM, ctx.IPLOT, ctx.NTOT);
  MatchSources work(ctx);
  std::vector<char> matched(static_cast<std::size_t>(ctx.NTOT) + 1, 0);
  int matches = 0;
  bool adv_error = false;
  for (int u = 1; u <= expected && !adv_error; ++u) {
    int next = 1;  // entries before this one were taken by an advective-transport point
    // Every entry of the name and plot symbol, in entry order.
    for (int at = entries.first(ctx.OBSNAMU(u), ctx.IPLOTU(u)); at != 0; at = entries.next(at)) {
      int i = at;
      if (i < next || ctx.OBSNAM(i) != ctx.OBSNAMU(u) || ctx.IPLOT(i) != ctx.IPLOTU(u)) continue;
      ++matches;
      work.take(ctx, i, u);
      matched[static_cast<std::size_t>(i)] = 1;
      if (ctx.OBSTYP(i) == "ADV") {
        for (int c = 1; c < NADVDIM; ++c) {
          ++i;
          ++u;
          if (i > ctx.NTOT || u > ctx.NTOT || ctx.OBSNAM(i) != ctx.OBSNAMU(u) || ctx.IPLOT(i) != ctx.IPLOTU(u)) {
            adv_error = true;
            break;
          }
          ++matches;
          work.take(ctx, i, u);
          matched[static_cast<std::size_t>(i)] = 1;
        }
        if (adv_error) break;
      }
      next = i + 1;
    }
  }
  if (adv_error) {
    fortio::fwrite(ctx.IOUTP, kAdv);
  } else if (matches != expected) {
    fortio::fwrite(ctx.IOUTP, kCounts, fortio::Count{matches}, fortio::Count{expected},
                   fortio::Count{ctx.NOMIT});
    fortio::fwrite(ctx.IOUTP, kMismatch);
    list_unmatched(ctx, matched);
  } else {
    work.apply(ctx);
    return;
  }
  IERR = 1;
  fortio::fwrite(ctx.IOUTP, kFailed);
}

CssResult composite_scaled_sensitivities(const RunContext& ctx, int NHWT) {
  CssResult out;
  const int npe = ctx.NPE;
  const int divisor = ctx.ND + ctx.MPR - ctx.NPRED - ctx.NOMIT;
  if (divisor <= 0) {
    out.notes.push_back("NO CALIBRATION OBSERVATIONS OR PRIOR INFORMATION (ND + MPR - NPRED - NOMIT = " +
                        std::to_string(divisor) + "): NOT DEFINED");
    return out;
  }
  std::vector<double> S(static_cast<std::size_t>(npe) + 1, 0.0), b(S.size(), 1.0);
  for (int p = 1; p <= npe; ++p) b[static_cast<std::size_t>(p)] = scaling_value(ctx, p);
  int observations = 0;  // calibration observations, whatever their weight
  if (NHWT > 0) {
    for (int i = 1; i <= ctx.ND; ++i) {
      if (ctx.OBSTYP(i) != "HEADS" || !calibration(ctx.OBSFLG(i))) continue;
      ++observations;
      if (!(ctx.HWT(i) > 0.0f)) continue;
      const double root = std::sqrt(static_cast<double>(ctx.HWT(i)));
      for (int p = 1; p <= npe; ++p) {
        const double d = root * (b[static_cast<std::size_t>(p)] * ctx.SENS(p, i));
        S[static_cast<std::size_t>(p)] += d * d;
      }
    }
  }
  if (ctx.WMROW > 0) {
    const CalibrationRows c = calibration_rows(ctx, NHWT);
    const std::size_t n = c.rows.size();
    observations += static_cast<int>(n);
    if (ctx.XWTCOV.n == 0) {
      for (std::size_t k = 0; k < n; ++k) {
        const float w = ctx.XWTQ(c.rows[k], c.rows[k]);
        if (!(w > 0.0f)) continue;
        const double root = std::sqrt(static_cast<double>(w));
        for (int p = 1; p <= npe; ++p) {
          const double d = root * b[static_cast<std::size_t>(p)] * ctx.SENS(p, c.entries[k]);
          S[static_cast<std::size_t>(p)] += d * d;
        }
      }
    } else if (n > 0) {
      const std::vector<double> root = root_of_weights(ctx, c);
      if (root.empty()) {
        out.notes.push_back("THE WEIGHT MATRIX OF THE CALIBRATION FLOW AND ADV OBSERVATIONS HAS NO SQUARE ROOT: NOT DEFINED");
        return out;
      }
      for (int p = 1; p <= npe; ++p)
        for (std::size_t k = 0; k < n; ++k) {
          double d = 0.0;
          for (std::size_t l = 0; l < n; ++l) d += root[l * n + k] * ctx.SENS(p, c.entries[l]);
          d *= b[static_cast<std::size_t>(p)];
          S[static_cast<std::size_t>(p)] += d * d;
        }
    }
  }
  if (observations > 0) {
    out.css_observations.resize(static_cast<std::size_t>(npe));
    for (int p = 1; p <= npe; ++p)
      out.css_observations[static_cast<std::size_t>(p - 1)] = std::sqrt(S[static_cast<std::size_t>(p)] / observations);
  }
  // Each prior-information equation is one more weighted observation.
  for (int e = 1; e <= ctx.MPR; ++e)
    for (int p = 1; p <= npe; ++p) {
      const float a = ctx.PRM(ctx.IPPTR(p), e);
      if (a == 0.0f) continue;
      const double t = b[static_cast<std::size_t>(p)] * a * ctx.WTPRM(e);
      S[static_cast<std::size_t>(p)] += t * t;
    }
  out.css.resize(static_cast<std::size_t>(npe));
  for (int p = 1; p <= npe; ++p)
    out.css[static_cast<std::size_t>(p - 1)] = std::sqrt(S[static_cast<std::size_t>(p)] / divisor);
  return out;
}

void SPRD1SEN1CSS1(RunContext& ctx, int NHWT) {
  constexpr std::string_view kHeading =
      "(/,1X,'COMPOSITE SCALED SENSITIVITIES FOR ALL MEMBERS OF',/,1X,'CALIBRATION SETS',/)";
  constexpr std::string_view kHeadingPrior =
      "(/,1X,'COMPOSITE SCALED SENSITIVITIES FOR ALL MEMBERS OF',/,1X,"
      "'CALIBRATION SETS - INCLUDING PRIOR INFORMATION',/)";
  constexpr std::string_view kNote = "(1X,A)";
  fortio::fwrite(ctx.IOUTP, ctx.MPR < 1 ? kHeading : kHeadingPrior);
  const CssResult& r = kept_figures(ctx).css.emplace(composite_scaled_sensitivities(ctx, NHWT));
  for (const auto& note : r.notes) fortio::fwrite(ctx.IOUTP, kNote, "COMPOSITE SCALED SENSITIVITIES: " + note);
  for (std::size_t p = 0; p < r.css.size(); ++p)
    fortio::lwrite(ctx.IOUTP, ctx.PARNAMU(static_cast<int>(p) + 1), static_cast<float>(r.css[p]));
}

}  // namespace kestraview::sets
