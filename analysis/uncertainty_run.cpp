#include "analysis/uncertainty_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fortio/fortio.h"
#include "fortio/record.h"
#include "analysis/diagnostics_run.h"
#include "analysis/figures.h"
#include "sets/sets.h"
#include "util/thread_pool.h"
#include "util/units.h"

namespace kestraview::analysis {

using sets::kCandidateClass;
using sets::kCandidateSetType;

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr std::string_view kUndef = "UNDEF";
/// Parameters from which the products of the uncertainty step are shared out:
/// those of the worth of the data, and those of the coefficient matrix.
constexpr int kSharedParameters = 32;
constexpr int kSharedInformationParameters = 256;

/// Set number of each plot symbol: the last set that lists it decides, as it
/// decides the class of an entry.
std::unordered_map<int, int> set_of_symbol(const RunContext& ctx) {
  std::unordered_map<int, int> map;
  for (int s = 1; s <= ctx.NSETS; ++s)
    for (int j = 1; j <= ctx.ISYMBOL(s); ++j) map[ctx.IPLOTSYM(s, j)] = s;
  return map;
}

int set_of(const std::unordered_map<int, int>& map, int symbol) {
  const auto it = map.find(symbol);
  return it == map.end() ? 0 : it->second;
}

bool is_calibration(char flag) { return flag == 'O' || flag == 'C'; }

/// The sensitivities of entry i stand in column i of SENS, first NPE values.
const double* entry_sensitivities(const RunContext& ctx, int i) { return ctx.SENS.column(i); }

/// Weight of a prediction from its statistic, as the weight of an observation
/// would be formed; none for a statistic without a meaning.
std::optional<double> statistic_weight(const RunContext& ctx, int i) {
  const double s = ctx.STAT(i);
  const double y = ctx.OBSV(i);
  double var = 0.0;
  switch (ctx.ISTATFLG(i)) {
    case 0:
      var = s;
      break;
    case 1:
      var = s * s;
      break;
    case 2:
      var = (y * s) * (y * s);
      break;
    default:
      return std::nullopt;
  }
  if (!(var > 0.0) || !std::isfinite(var)) return std::nullopt;
  return 1.0 / var;
}

/// Weight of a prediction: the inverse of its error variance. A flow or
/// advective-transport prediction in a group with a variance-covariance matrix
/// takes its variance from the matrix, as the model does, which reads the
/// statistic on the prediction's own line but ignores it there; any other
/// prediction takes it from its statistic.
std::optional<double> prediction_weight(const RunContext& ctx, int i) {
  const int k = ctx.IWTROW.empty() ? 0 : ctx.IWTROW(i);
  const bool in_matrix = k >= 1 && static_cast<std::size_t>(k) <= ctx.IWTDIAG.size() && ctx.IWTDIAG(k) == 0;
  if (in_matrix && k <= ctx.XWTCOV.n) {
    const double var = ctx.XWTCOV(k, k);
    if (!(var > 0.0) || !std::isfinite(var)) return std::nullopt;
    return 1.0 / var;
  }
  return statistic_weight(ctx, i);
}

/// Weight of a candidate from the weight its reader formed with the value in
/// the file: a coefficient of variation (STAT-FLAG 2) applies to the simulated
/// value instead, since a datum not yet collected has no observed value.
/// Zero (no weight) when the simulated value is zero.
double candidate_weight(const RunContext& ctx, int i, double weight) {
  if (ctx.ISTATFLG(i) % 10 != 2) return weight;
  const double y = ctx.OBSV(i), z = ctx.SIMV(i);
  if (z == 0.0) return 0.0;
  return weight * (y / z) * (y / z);
}

/// Groups the rows of the flow and advective-transport weight matrix into
/// blocks that no weight connects, so that each block is inverted on its own.
std::vector<std::vector<int>> weight_blocks(const WeightMatrix& w) {
  const int n = w.n;
  std::vector<int> parent(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) parent[static_cast<std::size_t>(k)] = k;
  auto find = [&](int k) {
    while (parent[static_cast<std::size_t>(k)] != k) k = parent[static_cast<std::size_t>(k)];
    return k;
  };
  for (int l = 1; l <= n; ++l)
    for (int k = l + 1; k <= n; ++k)
      if (w(k, l) != 0.0f || w(l, k) != 0.0f) parent[static_cast<std::size_t>(find(k))] = find(l);
  std::unordered_map<int, std::size_t> index;
  std::vector<std::vector<int>> blocks;
  for (int k = 1; k <= n; ++k) {
    const int root = find(k);
    auto [it, added] = index.emplace(root, blocks.size());
    if (added) blocks.emplace_back();
    blocks[it->second].push_back(k);
  }
  return blocks;
}

void add_weight_matrix_rows(const RunContext& ctx, const std::unordered_map<int, int>& sets,
                            UncertaintyInput& in) {
  const WeightMatrix& w = ctx.XWTQ;
  if (w.n == 0 || ctx.IWTROW.empty()) return;
  std::vector<int> entry_of_row(static_cast<std::size_t>(w.n) + 1, 0);
  for (int i = 1; i <= ctx.ND; ++i) {
    const int k = ctx.IWTROW(i);
    if (k >= 1 && k <= w.n) entry_of_row[static_cast<std::size_t>(k)] = i;
  }
  for (const auto& block : weight_blocks(w)) {
    std::vector<int> rows;  // the group's indices into in.rows
    std::vector<int> kept;
    // Every row of the block is kept, predictions too: the weights of the
    // calibration rows are those of their own covariance, which a prediction
    // correlated with them would change if it were left in.
    for (int k : block) {
      const int i = entry_of_row[static_cast<std::size_t>(k)];
      if (i == 0) continue;
      const char flag = ctx.OBSFLG(i);
      if (flag == 'P' && block.size() == 1) continue;  // a weight of its own changes nothing
      kept.push_back(k);
      DataRow row;
      row.entry = i;
      row.set = set_of(sets, ctx.IPLOT(i));
      row.calibration = is_calibration(flag);
      row.candidate = flag == kCandidateClass;
      row.residual = ctx.RESV(i);
      if (row.calibration || row.candidate) row.x = entry_sensitivities(ctx, i);
      rows.push_back(static_cast<int>(in.rows.size()));
      in.rows.push_back(std::move(row));
    }
    if (kept.empty()) continue;
    MatrixXd gw(static_cast<int>(kept.size()), static_cast<int>(kept.size()));
    for (std::size_t a = 0; a < kept.size(); ++a)
      for (std::size_t b = 0; b < kept.size(); ++b)
        gw(static_cast<int>(a), static_cast<int>(b)) = w(kept[a], kept[b]);
    const DataRow& first = in.rows[static_cast<std::size_t>(rows[0])];
    if (kept.size() == 1 && first.candidate) gw(0, 0) = candidate_weight(ctx, first.entry, gw(0, 0));
    in.groups.emplace_back(std::move(rows), std::move(gw));
  }
}

void add_single(UncertaintyInput& in, DataRow row, double weight) {
  in.groups.emplace_back(static_cast<int>(in.rows.size()), weight);
  in.rows.push_back(std::move(row));
}

}  // namespace

std::string figure_cell(const Figure& f, int width, std::string_view format) {
  if (!f || !std::isfinite(*f)) {
    std::string s(static_cast<std::size_t>(width), ' ');
    s.replace(s.size() - kUndef.size(), kUndef.size(), kUndef);
    return s;
  }
  // The cell of most figures, by the edit routine itself (no format to read).
  if (format == "(1X,1P,E12.5)") {
    fortio::RecordText cell;
    cell.skip(1).exponent(*f, 12, 5, 1);
    return std::string(cell.view());
  }
  return fortio::fformat(format, *f);
}

std::string set_name(const RunContext& ctx, int s) {
  return s >= 1 && s <= ctx.NSETS ? std::string(ctx.SETNAM(s).view()) : std::string(12, ' ');
}

UncertaintyInput gather_uncertainty_input(const RunContext& ctx) {
  UncertaintyInput in;
  in.npe = ctx.NPE;
  for (int k = 1; k <= ctx.NPE; ++k) in.parameter_names.emplace_back(ctx.PARNAMU(k).trimmed());
  const auto sets = set_of_symbol(ctx);
  const bool have_rows = !ctx.IWTROW.empty();
  // Each entry and prior-information equation gives at most one row (and one
  // group, or one prediction): room for all at once spares growing the lists,
  // which for a large model holds an old copy beside each new one.
  const std::size_t most = static_cast<std::size_t>(std::max(ctx.ND, 0) + std::max(ctx.MPR, 0));
  in.ppr_reduction = ctx.PPR_REDUCTION;
  in.unit_error_variance = ctx.unit_error_variance;
  in.rows.reserve(most);
  in.groups.reserve(most);
  for (int i = 1; i <= ctx.ND; ++i) {
    const char flag = ctx.OBSFLG(i);
    if (flag == 'P') {
      PredictionRow p;
      p.entry = i;
      p.set = set_of(sets, ctx.IPLOT(i));
      p.value = ctx.SIMV(i);
      p.x = entry_sensitivities(ctx, i);
      p.weight = prediction_weight(ctx, i);
      in.predictions.push_back(std::move(p));
      continue;
    }
    const bool head = ctx.OBSTYP(i) == "HEADS";
    if (!head && have_rows && ctx.IWTROW(i) > 0) continue;  // a row of the weight matrix
    if (!head || !(is_calibration(flag) || flag == 'X' || flag == kCandidateClass)) continue;
    DataRow row;
    row.entry = i;
    row.set = set_of(sets, ctx.IPLOT(i));
    row.calibration = is_calibration(flag);
    row.candidate = flag == kCandidateClass;
    row.residual = ctx.RESV(i);
    // Omitted entries are simulated in neither case: they have no sensitivities.
    if (row.calibration || row.candidate) row.x = entry_sensitivities(ctx, i);
    const double w = row.candidate ? candidate_weight(ctx, i, ctx.HWT(i)) : ctx.HWT(i);
    add_single(in, std::move(row), w);
  }
  add_weight_matrix_rows(ctx, sets, in);
  // Prior-information equations: one weighted datum each.
  for (int e = 1; e <= ctx.MPR && ctx.prior_created; ++e) {
    const int i = ctx.ND + ctx.IPR + e;
    if (i > ctx.NTOT) break;
    DataRow row;
    row.entry = i;
    row.set = set_of(sets, ctx.IPLOT(i));
    row.candidate = ctx.OBSFLG(i) == kCandidateClass;
    row.calibration = ctx.OBSFLG(i) != 'X' && ctx.OBSFLG(i) != 'P' && !row.candidate;
    row.residual = ctx.RESV(i);
    std::vector<double> coefficients(static_cast<std::size_t>(ctx.NPE));
    for (int k = 1; k <= ctx.NPE; ++k) coefficients[k - 1] = ctx.PRM(ctx.IPPTR(k), e);
    row.x = in.own(std::move(coefficients));
    const double w = static_cast<double>(ctx.WTPRM(e)) * ctx.WTPRM(e);
    add_single(in, std::move(row), w);
  }
  for (int s = 1; s <= ctx.NSETS; ++s) {
    if (ctx.ISETTYPE(s) == 1) in.calibration_sets.push_back(s);
    if (ctx.ISETTYPE(s) == 0) in.omit_sets.push_back(s);
    if (ctx.ISETTYPE(s) == kCandidateSetType) in.candidate_sets.push_back(s);
  }
  return in;
}

namespace {


/// Figures in the 13-character fields of the tables and files, or UNDEF.
std::vector<std::string> figure_cells(const std::vector<Figure>& figures) {
  std::vector<std::string> cells;
  cells.reserve(figures.size());
  for (const Figure& f : figures) cells.push_back(figure_cell(f, 13, "(1X,1P,E12.5)"));
  return cells;
}


void write_summary(const RunContext& ctx, const UncertaintyInput& in, const UncertaintyResult& r) {
  constexpr std::string_view kHeading =
      "(/,/,1X,'====================',' LINEAR UNCERTAINTY OF PREDICTIONS "
      "','====================')";
  constexpr std::string_view kCounts =
      "(/,1X,'CALIBRATION OBSERVATIONS AND PRIOR EQUATIONS: ',I8,/,1X,"
      "'PARAMETERS WITH SENSITIVITIES (NPE)........: ',I8,/,1X,"
      "'DEGREES OF FREEDOM.........................: ',I8)";
  constexpr std::string_view kVariance = "(1X,'CALCULATED ERROR VARIANCE..................: ',A)";
  constexpr std::string_view kStudent = "(1X,'STUDENT T (0.975, DEGREES OF FREEDOM)......: ',A)";
  constexpr std::string_view kNote = "(1X,'NOTE: ',A)";
  constexpr std::string_view kSetNote = "(1X,'NOTE: SET ',A,': ',A)";
  constexpr std::string_view kEntryNote = "(1X,'NOTE: ENTRY ',A,': ',A)";
  const int IOUT = ctx.IOUTP;
  fortio::fwrite(IOUT, kHeading);
  fortio::fwrite(IOUT, kCounts, fortio::Count{r.n_calibration}, fortio::Count{in.npe},
                 fortio::Count{r.dof});
  constexpr std::string_view kVarianceUsed = "(1X,'ERROR VARIANCE USED (ERROR_VARIANCE 1).....: ',A)";
  fortio::fwrite(IOUT, kVariance, figure_cell(r.unit_error_variance ? r.calculated_error_variance : r.error_variance, 13,
                                       "(1P,E13.6)"));
  if (r.unit_error_variance) fortio::fwrite(IOUT, kVarianceUsed, figure_cell(r.error_variance, 13, "(1P,E13.6)"));
  constexpr std::string_view kScheffeCi =
      "(1X,'SCHEFFE CRITICAL VALUE, CONFIDENCE (D = ',I5,'): ',A)";
  constexpr std::string_view kScheffePi =
      "(1X,'SCHEFFE CRITICAL VALUE, PREDICTION (D = ',I5,'): ',A)";
  fortio::fwrite(IOUT, kStudent, figure_cell(r.t975, 13, "(1P,E13.6)"));
  const int npred = static_cast<int>(in.predictions.size());
  if (npred > 0) {
    fortio::fwrite(IOUT, kScheffeCi, fortio::Count{std::min(npred, in.npe)},
                   figure_cell(r.scheffe_ci, 13, "(1P,E13.6)"));
    fortio::fwrite(IOUT, kScheffePi, fortio::Count{npred}, figure_cell(r.scheffe_pi, 13, "(1P,E13.6)"));
  }
  for (const auto& note : r.notes) {
    if (note.entry >= 1 && note.entry <= ctx.NTOT) {
      fortio::fwrite(IOUT, kEntryNote, ctx.OBSNAM(note.entry).trimmed(), note.text);
    } else if (note.set >= 1 && note.set <= ctx.NSETS) {
      fortio::fwrite(IOUT, kSetNote, ctx.SETNAM(note.set).trimmed(), note.text);
    } else {
      fortio::fwrite(IOUT, kNote, note.text);
    }
  }
}

/// The correlation of the estimates from the calibration data alone, in the
/// layout of the sensitivity step's correlation matrix.
void write_calibration_correlation(const RunContext& ctx, const UncertaintyResult& r) {
  constexpr std::string_view kHeading =
      "(/,/,1X,'CORRELATION MATRIX OF THE PARAMETER ESTIMATES FROM THE CALIBRATION DATA ALONE',/,1X,"
      "'(THE OBSERVATIONS OF THE CALIBRATION SETS AND OF NO SET WITH THEIR WEIGHTS, AND THE PRIOR',/,1X,"
      "' INFORMATION; PREDICTIONS AND CANDIDATES ARE LEFT OUT. THE COMBINED CORRELATION MATRIX ABOVE',/,1X,"
      "' TAKES THE PREDICTIONS IN AS IF THEY WERE OBSERVED.)')";
  constexpr std::string_view kNote = "(1X,'NOT COMPUTED: ',A)";
  fortio::fwrite(ctx.IOUTP, kHeading);
  const Eigen::Index n = r.correlation.matrix.rows();
  if (n == 0 || n != ctx.NPE) {
    fortio::fwrite(ctx.IOUTP, kNote, r.correlation.note.empty() ? std::string("NO VALUE") : r.correlation.note);
    return;
  }
  util::Array2<double> m;
  m.assign(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index a = 0; a < n; ++a)
    for (Eigen::Index b = 0; b < n; ++b)
      m(static_cast<std::size_t>(a) + 1, static_cast<std::size_t>(b) + 1) = r.correlation.matrix(a, b);
  sets::UPARPM(m, static_cast<int>(n), 1, ctx.IOUTP, ctx.PARNAMU);
}

void write_prediction_table(const RunContext& ctx, const UncertaintyInput& in,
                            const UncertaintyResult& r) {
  constexpr std::string_view kTitle =
      "(/,1X,'PREDICTIONS, LINEAR STANDARD DEVIATIONS AND 95-PERCENT INTERVALS',/,1X,"
      "'  OBSNAME    PLOTSYMBOL   SETNAM         VALUE        STD-DEV      CI-LOWER     "
      "CI-UPPER     PI-LOWER     PI-UPPER')";
  constexpr std::string_view kRow = "(1X,A12,I11,3X,A12,6A)";
  constexpr std::string_view kSimultaneousTitle =
      "(/,1X,'95-PERCENT SIMULTANEOUS (SCHEFFE) INTERVALS FOR THE ',I6,' PREDICTIONS TOGETHER',/,1X,"
      "'(THE INTERVALS ABOVE ARE INDIVIDUAL: EACH HOLDS FOR ITS PREDICTION ALONE)',/,1X,"
      "'  OBSNAME    PLOTSYMBOL   SETNAM         VALUE       SCI-LOWER    SCI-UPPER    "
      "SPI-LOWER    SPI-UPPER')";
  constexpr std::string_view kSimultaneousRow = "(1X,A12,I11,3X,A12,5A)";
  fortio::fwrite(ctx.IOUTP, kTitle);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const PredictionRow& p = in.predictions[z];
    const PredictionUncertainty& u = r.predictions[z];
    fortio::fwrite(ctx.IOUTP, kRow, ctx.OBSNAM(p.entry), ctx.IPLOT(p.entry), set_name(ctx, p.set),
                   figure_cells({p.value, u.sd, u.ci_low, u.ci_high, u.pi_low, u.pi_high}));
  }
  fortio::fwrite(ctx.IOUTP, kSimultaneousTitle,
                 fortio::Count{static_cast<int>(in.predictions.size())});
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const PredictionRow& p = in.predictions[z];
    const PredictionUncertainty& u = r.predictions[z];
    fortio::fwrite(ctx.IOUTP, kSimultaneousRow, ctx.OBSNAM(p.entry), ctx.IPLOT(p.entry),
                   set_name(ctx, p.set),
                   figure_cells({p.value, u.sci_low, u.sci_high, u.spi_low, u.spi_high}));
  }
}

/// Prediction sets in set order, each with its member predictions.
std::vector<std::pair<int, std::vector<std::size_t>>> prediction_sets(const RunContext& ctx,
                                                                      const UncertaintyInput& in) {
  std::vector<std::pair<int, std::vector<std::size_t>>> out;
  std::unordered_map<int, std::size_t> index;
  for (int s = 1; s <= ctx.NSETS; ++s) {
    if (ctx.ISETTYPE(s) != 2) continue;
    index[s] = out.size();
    out.push_back({s, {}});
  }
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const auto it = index.find(in.predictions[z].set);
    if (it != index.end()) out[it->second].second.push_back(z);
  }
  return out;
}

/// The figure of largest magnitude among the predictions `members`.
Figure largest(const std::vector<std::size_t>& members, auto&& figure_of) {
  Figure best;
  for (std::size_t z : members) {
    const Figure f = figure_of(z);
    if (f && (!best || std::fabs(*f) > std::fabs(*best))) best = f;
  }
  return best;
}

void write_set_tables(const RunContext& ctx, const UncertaintyInput& in,
                      const UncertaintyResult& r) {
  constexpr std::string_view kLargestTitle =
      "(/,1X,'LARGEST STANDARD DEVIATION OF EACH PREDICTION SET',/,1X,"
      "'   SETNAM        STD-DEV     OBSNAME')";
  constexpr std::string_view kLargestRow = "(1X,A12,A,3X,A12)";
  constexpr std::string_view kWorthTitle =
      "(/,1X,'WORTH OF EACH SET OF DATA TO THE PREDICTION SETS, PERCENT',/,1X,"
      "'(CALIBRATION SET: INCREASE OF STD-DEV WITHOUT IT; OMIT AND CANDIDATE SET: DECREASE WITH IT;',/,1X,"
      "' EACH THE LARGEST OVER THE PREDICTIONS OF THE SET)')";
  constexpr std::string_view kWorthHead = "(1X,'   SETNAM   ',1X,'TYPE  ',100(1X,A12))";
  constexpr std::string_view kWorthRow = "(1X,A12,1X,A6,1X,100A)";
  constexpr std::string_view kValue = "(1X,1P,E12.5)";
  const auto psets = prediction_sets(ctx, in);
  fortio::fwrite(ctx.IOUTP, kLargestTitle);
  for (const auto& [s, members] : psets) {
    std::size_t which = 0;
    Figure best;
    for (std::size_t z : members) {
      const Figure f = r.predictions[z].sd;
      if (f && (!best || *f > *best)) {
        best = f;
        which = z;
      }
    }
    const std::string name =
        best ? std::string(ctx.OBSNAM(in.predictions[which].entry).view()) : std::string(12, ' ');
    fortio::fwrite(ctx.IOUTP, kLargestRow, set_name(ctx, s), figure_cell(best, 13, kValue), name);
  }
  if (r.worth_sets.empty() || psets.empty()) return;
  fortio::fwrite(ctx.IOUTP, kWorthTitle);
  std::vector<std::string> heads;
  for (const auto& ps : psets) heads.push_back(set_name(ctx, ps.first));
  fortio::fwrite(ctx.IOUTP, kWorthHead, heads);
  for (std::size_t w = 0; w < r.worth_sets.size(); ++w) {
    std::vector<std::string> cells;
    for (const auto& ps : psets)
      cells.push_back(
          figure_cell(largest(ps.second, [&](std::size_t z) { return r.predictions[z].worth[w]; }), 13,
               kValue));
    const bool calibration = static_cast<int>(w) < r.n_calibration_sets;
    const int type = ctx.ISETTYPE(r.worth_sets[w]);
    fortio::fwrite(ctx.IOUTP, kWorthRow, set_name(ctx, r.worth_sets[w]),
                   calibration ? "CALIB " : type == kCandidateSetType ? "CAND  " : "OMIT  ", cells);
  }
}

/// The three parameters of largest figure for each prediction: those whose
/// figure has a value, ranked; a prediction without any says so.
void write_parameter_ranking(const RunContext& ctx, const UncertaintyInput& in, const UncertaintyResult& r,
                             std::string_view title,
                             const std::vector<Figure> PredictionUncertainty::*figures) {
  constexpr std::string_view kRow = "(1X,A12,3(2X,A10,A))";
  constexpr std::string_view kNone = "(1X,A12,'  (NO FIGURE FOR THIS PREDICTION)')";
  constexpr std::string_view kValue = "(1X,1P,E12.5)";
  fortio::fwrite(ctx.IOUTP, title);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const auto& c = r.predictions[z].*figures;
    std::vector<int> order;
    for (std::size_t j = 0; j < c.size(); ++j)
      if (c[j] && std::isfinite(*c[j])) order.push_back(static_cast<int>(j));
    if (order.empty()) {
      fortio::fwrite(ctx.IOUTP, kNone, ctx.OBSNAM(in.predictions[z].entry));
      continue;
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return *c[static_cast<std::size_t>(a)] > *c[static_cast<std::size_t>(b)];
    });
    std::vector<std::string> cells;
    for (std::size_t t = 0; t < 3; ++t) {
      if (t < order.size()) {
        const int j = order[t];
        cells.push_back(std::string(ctx.PARNAMU(static_cast<std::size_t>(j) + 1).view()));
        cells.push_back(figure_cell(c[static_cast<std::size_t>(j)], 13, kValue));
      } else {
        cells.push_back(std::string(10, ' '));
        cells.push_back(std::string(13, ' '));
      }
    }
    fortio::fwrite(ctx.IOUTP, kRow, ctx.OBSNAM(in.predictions[z].entry), cells[0], cells[1],
                   cells[2], cells[3], cells[4], cells[5]);
  }
}

void write_contributions(const RunContext& ctx, const UncertaintyInput& in,
                         const UncertaintyResult& r) {
  constexpr std::string_view kTitle =
      "(/,1X,'PARAMETERS CONTRIBUTING MOST TO EACH PREDICTION''S STANDARD DEVIATION',/,1X,"
      "'(PERCENT DECREASE OF STD-DEV WITH THE PARAMETER KNOWN EXACTLY)',/,1X,"
      "'  OBSNAME    ',3('  PARNAM        PERCENT   '))";
  write_parameter_ranking(ctx, in, r, kTitle, &PredictionUncertainty::contribution);
  const std::string title =
      "(/,1X,'PARAMETER-PREDICTION (PPR) STATISTIC OF EACH PREDICTION',/,1X,"
      "'(PERCENT DECREASE OF STD-DEV WITH THE PARAMETER''S STD-DEV LOWERED BY " +
      fortio::fformat("(F7.3)", 100.0 * r.ppr_reduction) +
      " PERCENT)',/,1X,'  OBSNAME    ',3('  PARNAM        PERCENT   '))";
  write_parameter_ranking(ctx, in, r, title, &PredictionUncertainty::ppr);
}

/// For each prediction, the calibration data whose loss would raise its s_z
/// most, and the candidates chosen one after another.
void write_entry_worth(const RunContext& ctx, const UncertaintyInput& in,
                       const UncertaintyResult& r) {
  constexpr std::string_view kTitle =
      "(/,1X,'DATA THAT MATTER MOST TO EACH PREDICTION',/,1X,"
      "'(PERCENT INCREASE OF STD-DEV WITHOUT THE ONE DATUM, ALL OTHERS KEPT;',/,1X,"
      "' INDISPENSABLE: WITHOUT IT THE PARAMETERS ARE NOT ALL DETERMINED)')";
  constexpr std::string_view kPrediction = "(/,1X,'PREDICTION ',A,'  STD-DEV ',A)";
  constexpr std::string_view kHead =
      "(1X,'  RANK    OBSNAME    PLOTSYMBOL   SETNAM        PERCENT')";
  constexpr std::string_view kRow = "(1X,I6,2X,A12,I11,3X,A12,A)";
  constexpr std::string_view kNone = "(1X,'  (NO FIGURE FOR THIS PREDICTION)')";
  constexpr std::string_view kGreedyTitle =
      "(/,1X,'CANDIDATES CHOSEN ONE AFTER ANOTHER FOR EACH PREDICTION',/,1X,"
      "'(EACH STEP ADDS THE CANDIDATE THAT LOWERS STD-DEV MOST, WITH THE ONES BEFORE IT;',/,1X,"
      "' PERCENT: DECREASE OF STD-DEV FROM THE CALIBRATION VALUE)')";
  constexpr std::string_view kGreedyHead =
      "(1X,'  STEP    OBSNAME    PLOTSYMBOL   SETNAM        STD-DEV      PERCENT')";
  constexpr std::string_view kGreedyRow = "(1X,I6,2X,A12,I11,3X,A12,2A)";
  constexpr std::string_view kValue = "(1X,1P,E12.5)";
  const int IOUT = ctx.IOUTP;
  auto entry_of = [&](int row) { return in.rows[static_cast<std::size_t>(row)].entry; };
  auto set_of_row = [&](int row) { return in.rows[static_cast<std::size_t>(row)].set; };
  if (r.coefficient_pd) {
    fortio::fwrite(IOUT, kTitle);
    for (std::size_t z = 0; z < in.predictions.size(); ++z) {
      fortio::fwrite(IOUT, kPrediction, ctx.OBSNAM(in.predictions[z].entry).trimmed(),
                     figure_cell(r.predictions[z].sd, 13, kValue));
      const auto& ranked = r.predictions[z].largest_worth;
      if (ranked.empty()) {
        fortio::fwrite(IOUT, kNone);
        continue;
      }
      fortio::fwrite(IOUT, kHead);
      for (std::size_t t = 0; t < ranked.size(); ++t) {
        const int i = entry_of(ranked[t].row);
        // Without an indispensable datum s_z has no bound: it ranks first.
        fortio::fwrite(IOUT, kRow, static_cast<int>(t) + 1, ctx.OBSNAM(i), ctx.IPLOT(i),
                       set_name(ctx, set_of_row(ranked[t].row)),
                       ranked[t].indispensable ? std::string(" INDISPENSABLE") : figure_cell(ranked[t].percent, 13, kValue));
      }
    }
  }
  if (r.candidate_worth.empty()) return;
  fortio::fwrite(IOUT, kGreedyTitle);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const auto& steps = r.predictions[z].greedy;
    fortio::fwrite(IOUT, kPrediction, ctx.OBSNAM(in.predictions[z].entry).trimmed(),
                   figure_cell(r.predictions[z].sd, 13, kValue));
    if (steps.empty()) {
      fortio::fwrite(IOUT, kNone);
      continue;
    }
    fortio::fwrite(IOUT, kGreedyHead);
    for (std::size_t t = 0; t < steps.size(); ++t) {
      const int i = entry_of(steps[t].row);
      fortio::fwrite(IOUT, kGreedyRow, static_cast<int>(t) + 1, ctx.OBSNAM(i), ctx.IPLOT(i),
                     set_name(ctx, set_of_row(steps[t].row)), figure_cell(steps[t].sd, 13, kValue),
                     figure_cell(steps[t].percent, 13, kValue));
    }
  }
}

/// Opens PREBASE + suffix on a free unit, replacing an earlier file; 0 on failure.
int open_prediction_file(int& IERR, const RunContext& ctx, std::string_view suffix) {
  constexpr std::string_view kOpenError = "(/,1X,'ERROR OPENING PREDICTION UNCERTAINTY FILE ',A)";
  const std::string name = std::string(ctx.PREBASE.trimmed()) + std::string(suffix);
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 1 || fortio::open(unit, name, fortio::Status::Replace) != fortio::kIoOk) {
    fortio::fwrite(ctx.IOUTP, kOpenError, name);
    IERR = 1;
    return 0;
  }
  return unit;
}

/// Files of the worth of each datum: name, plot symbol, set, then its worth
/// to each prediction, one record per datum.
class WorthFile {
 public:
  WorthFile(int& IERR, const RunContext& ctx, const UncertaintyInput& in, std::string_view suffix)
      : ctx_(ctx), in_(in), unit_(open_prediction_file(IERR, ctx, suffix)) {
    constexpr std::string_view kHead =
        "(1X,'  OBSNAME   ',T14,' PLOTSYMBOL ',T26,'   SETNAM   ',T38,9999(1X,A12))";
    if (unit_ == 0) return;
    std::vector<std::string> heads;
    for (const PredictionRow& p : in.predictions) heads.emplace_back(ctx.OBSNAM(p.entry).view());
    fortio::fwrite(unit_, kHead, heads);
  }
  WorthFile(const WorthFile&) = delete;
  WorthFile& operator=(const WorthFile&) = delete;

  /// Closes the file (where a failed write shows, as for every file: not in a
  /// destructor, which could not pass the stop on).
  void close() {
    if (unit_ != 0) fortio::close(unit_);
    unit_ = 0;
  }

  void write(const EntryWorth& e) {
    if (unit_ == 0) return;
    if (e.by_prediction.size() > kRepeat) return write_by_format(e);
    edit(record_, e);
    record_.write(unit_);
  }

  /// The record of `e`, edited into `r` (any thread may edit records).
  void edit_record(fortio::RecordText& r, const EntryWorth& e) const { edit(r, e); }
  /// Whether records of `figures` figures are edited by edit_record().
  static bool edited(std::size_t figures) { return figures <= kRepeat; }
  void write_line(std::string_view line) {
    if (unit_ != 0) fortio::write_line(unit_, line);
  }

  /// Writes the records of `batch` in order; with a pool of several threads
  /// they edit the records, and the file gets the same bytes.
  void write(std::span<const EntryWorth> batch, util::ThreadPool& pool) {
    if (unit_ == 0) return;
    const std::size_t n = batch.size();
    // Each part edits at least kFiguresPerPart figures.
    const std::size_t figures = n * std::max<std::size_t>(batch.empty() ? 0 : batch[0].by_prediction.size(), 1);
    const auto parts = static_cast<int>(
        std::min({n, static_cast<std::size_t>(std::max(pool.threads(), 1)), figures / kFiguresPerPart}));
    if (parts <= 1 || batch[0].by_prediction.size() > kRepeat) {
      for (const EntryWorth& e : batch) write(e);
      return;
    }
    lines_.resize(n);
    pool.run(parts, [&](int part) {
      fortio::RecordText r;
      const std::size_t first = n * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
      const std::size_t last = n * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
      for (std::size_t i = first; i < last; ++i) {
        edit(r, batch[i]);
        lines_[i].assign(r.view());
        r.clear();
      }
    });
    for (std::size_t i = 0; i < n; ++i) fortio::write_line(unit_, lines_[i]);
  }

 private:
  // The group of figures repeats this many times; more predictions take the
  // format's own way (its reversion starts new records).
  static constexpr std::size_t kRepeat = 9999;
  static constexpr std::size_t kFiguresPerPart = 4096;

  /// The record of "(1X,A12,T14,I8,T26,A12,T38,9999(1X,1P,E12.5))", or of
  /// "(1X,A12,T14,I8,T26,A12,T38,9999A)" with 13-character cells where a
  /// figure is UNDEF, built field by field.
  void edit(fortio::RecordText& r, const EntryWorth& e) const {
    const DataRow& row = in_.rows[static_cast<std::size_t>(e.row)];
    r.skip(1).text(ctx_.OBSNAM(row.entry).view(), 12).tab(14).integer(ctx_.IPLOT(row.entry), 8);
    r.tab(26).text(set_name(ctx_, row.set), 12).tab(38);
    for (const PackedFigure& f : e.by_prediction) {
      if (f && std::isfinite(*f)) {
        r.skip(1).exponent(*f, 12, 5, 1);
      } else {
        r.text(kUndef, 13);
      }
    }
  }

  void write_by_format(const EntryWorth& e) {
    constexpr std::string_view kRow = "(1X,A12,T14,I8,T26,A12,T38,9999A)";
    const DataRow& row = in_.rows[static_cast<std::size_t>(e.row)];
    fortio::fwrite(unit_, kRow, ctx_.OBSNAM(row.entry), ctx_.IPLOT(row.entry), set_name(ctx_, row.set),
                   figure_cells(std::vector<Figure>(e.by_prediction.begin(), e.by_prediction.end())));
  }

  const RunContext& ctx_;
  const UncertaintyInput& in_;
  int unit_;
  fortio::RecordText record_;
  std::vector<std::string> lines_;
};


/// A name as a CSV field, as the report's tables give names: quoted whole
/// (quotes inside doubled), the trailing blanks of its field dropped.
std::string csv_text(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

/// Writes `lines` to PREBASE + suffix; false (IERR set) when it cannot be opened.
bool write_csv(int& IERR, const RunContext& ctx, std::string_view suffix, const std::vector<std::string>& lines) {
  const int unit = open_prediction_file(IERR, ctx, suffix);
  if (unit == 0) return false;
  for (const std::string& line : lines) fortio::write_line(unit, line);
  fortio::close(unit);
  return true;
}

/// The worth of each calibration datum to each prediction, a batch of data at
/// a time as it is computed: each datum's largest figure and its prediction
/// (always), the text file "._pwo" (while it holds at most kTextFigures
/// figures, or when asked for) and the float32 table "._pwo.npy" with the
/// names of its rows and columns in CSV files beside it (when asked for). With
/// a pool the threads find the largest figures, edit the records and convert
/// the figures; the files get the same bytes for any number of threads.
class DataWorthFiles {
 public:
  static constexpr std::size_t kTextFigures = 1000000;

  DataWorthFiles(int& IERR, const RunContext& ctx, const UncertaintyInput& in, std::vector<AnalysisFigures::LargestWorth>& largest)
      : IERR_(IERR), ctx_(ctx), in_(in), largest_(largest), nz_(in.predictions.size()) {
    for (const DataRow& row : in.rows) rows_ += row.calibration ? 1 : 0;
    using Table = RunContext::WorthTable;
    const std::size_t figures = rows_ * nz_;
    text_wanted_ = ctx.worth_table == Table::Text || (ctx.worth_table == Table::Automatic && figures <= kTextFigures);
    largest_.clear();
    largest_.reserve(rows_);
    if (text_wanted_) text_.emplace(IERR, ctx, in, "._pwo");
    if (ctx.worth_table == Table::Binary) open_binary();
  }
  DataWorthFiles(const DataWorthFiles&) = delete;
  DataWorthFiles& operator=(const DataWorthFiles&) = delete;

  /// Whether "._pwo" is written (as text).
  bool text() const { return text_wanted_; }
  /// Whether the files take every figure (else each datum's largest alone).
  bool each_figure() const { return text_wanted_ || ctx_.worth_table == RunContext::WorthTable::Binary; }
  std::size_t figures() const { return rows_ * nz_; }

  void take(std::span<const EntryWorth> batch, util::ThreadPool& pool) {
    const std::size_t n = batch.size();
    if (n == 0) return;
    const std::size_t first = largest_.size();
    largest_.resize(first + n);
    for (std::size_t i = 0; i < n; ++i) largest_[first + i] = {batch[i].row, batch[i].largest, batch[i].largest_percent};
    const bool edit = text_ && WorthFile::edited(nz_);
    if (edit) lines_.resize(n);
    if (npy_ != 0) floats_.resize(n * nz_);
    const std::size_t figures = n * std::max<std::size_t>(nz_, 1);
    const auto parts = static_cast<int>(std::max<std::size_t>(
        1, std::min({n, static_cast<std::size_t>(std::max(pool.threads(), 1)), figures / kFiguresPerPart})));
    auto work = [&](int part) {
      fortio::RecordText r;
      const std::size_t from = n * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
      const std::size_t to = n * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
      for (std::size_t i = from; i < to; ++i) {
        const EntryWorth& e = batch[i];
        if (npy_ != 0) {
          float* out = floats_.data() + i * nz_;
          for (std::size_t z = 0; z < nz_; ++z) {
            const Figure f = z < e.by_prediction.size() ? Figure(e.by_prediction[z]) : Figure();
            out[z] = f && std::isfinite(*f) ? static_cast<float>(*f) : std::numeric_limits<float>::quiet_NaN();
          }
        }
        if (edit) {
          text_->edit_record(r, e);
          lines_[i].assign(r.view());
          r.clear();
        }
      }
    };
    if (!edit && npy_ == 0) {
      // Nothing to edit or convert.
    } else if (parts == 1) {
      work(0);
    } else {
      pool.run(parts, work);
    }
    if (text_) {
      if (edit) {
        for (std::size_t i = 0; i < n; ++i) text_->write_line(lines_[i]);
      } else {
        for (const EntryWorth& e : batch) text_->write(e);
      }
    }
    if (npy_ != 0) {
      fortio::write_record(npy_, {reinterpret_cast<const char*>(floats_.data()), floats_.size() * sizeof(float)});
      written_ += n;
    }
  }

  void close() {
    if (text_) text_->close();
    if (npy_ != 0) {
      fortio::close(npy_);
      npy_ = 0;
      // Every calibration datum has its row: a table of another length would misname its rows.
      if (written_ != rows_) throw std::logic_error("the worth table has " + std::to_string(written_) +
                                                   " rows, not " + std::to_string(rows_));
    }
  }

 private:
  static constexpr std::size_t kFiguresPerPart = 4096;

  /// "._pwo.npy": NumPy's format 1.0, a C-ordered float32 table of a row per
  /// calibration datum and a column per prediction (NaN where a figure is
  /// undefined), with its rows' and columns' names in CSV files.
  void open_binary() {
    constexpr std::string_view kOpenError = "(/,1X,'ERROR OPENING PREDICTION UNCERTAINTY FILE ',A)";
    const std::string name = std::string(ctx_.PREBASE.trimmed()) + "._pwo.npy";
    fortio::OpenSpec how;
    how.file = name;
    how.status = fortio::Status::Replace;
    how.form = fortio::Form::Unformatted;
    how.access = fortio::Access::Stream;
    how.action = fortio::Action::Write;
    const int unit = util::IGETUNIT(1, 95);
    if (unit < 1 || fortio::open(unit, how) != fortio::kIoOk) {
      fortio::fwrite(ctx_.IOUTP, kOpenError, name);
      IERR_ = 1;
      return;
    }
    npy_ = unit;
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows_) + ", " +
                         std::to_string(nz_) + "), }";
    // The header ends with a newline at a multiple of 64 bytes from the start of the file.
    const std::size_t total = (10 + header.size() + 1 + 63) / 64 * 64;
    header.append(total - 10 - header.size() - 1, ' ');
    header += '\n';
    std::string head = "\x93NUMPY";
    head += '\x01';
    head += '\x00';
    head += static_cast<char>(header.size() & 0xFF);
    head += static_cast<char>((header.size() >> 8) & 0xFF);
    head += header;
    fortio::write_record(npy_, {head.data(), head.size()});
    std::vector<std::string> lines{"row,datum,plot_symbol,set"};
    lines.reserve(rows_ + 1);
    std::size_t k = 0;
    for (const DataRow& row : in_.rows) {
      if (!row.calibration) continue;
      lines.push_back(std::to_string(k++) + "," + csv_text(ctx_.OBSNAM(row.entry).view()) + "," +
                      std::to_string(ctx_.IPLOT(row.entry)) + "," + csv_text(set_name(ctx_, row.set)));
    }
    // The rows of the table come in the order of the weight groups, as in "._pwo".
    write_csv(IERR_, ctx_, "_pwo_rows.csv", lines);
    std::vector<std::string> columns{"column,prediction,plot_symbol,set"};
    for (std::size_t z = 0; z < nz_; ++z) {
      const PredictionRow& p = in_.predictions[z];
      columns.push_back(std::to_string(z) + "," + csv_text(ctx_.OBSNAM(p.entry).view()) + "," +
                        std::to_string(ctx_.IPLOT(p.entry)) + "," + csv_text(set_name(ctx_, p.set)));
    }
    write_csv(IERR_, ctx_, "_pwo_columns.csv", columns);
  }

  int& IERR_;
  const RunContext& ctx_;
  const UncertaintyInput& in_;
  std::vector<AnalysisFigures::LargestWorth>& largest_;
  std::size_t nz_ = 0;
  std::size_t rows_ = 0;
  bool text_wanted_ = false;
  std::optional<WorthFile> text_;
  int npy_ = 0;
  std::size_t written_ = 0;
  std::vector<std::string> lines_;
  std::vector<float> floats_;
};

void write_files(int& IERR, const RunContext& ctx, const UncertaintyInput& in,
                 const UncertaintyResult& r) {
  constexpr std::string_view kPunHead =
      "(1X,'  OBSNAME   ',T14,' PLOTSYMBOL ',T26,'   SETNAM   ',T39,'    VALUE    ',"
      "T53,'   STD-DEV   ',T67,'  CI-LOWER   ',T81,'  CI-UPPER   ',T95,'  PI-LOWER   ',"
      "T109,'  PI-UPPER   ',T123,'  SCI-LOWER  ',T137,'  SCI-UPPER  ',T151,'  SPI-LOWER  ',"
      "T165,'  SPI-UPPER  ')";
  constexpr std::string_view kPunRow =
      "(1X,A12,T14,I8,T26,A12,T39,A,T53,A,T67,A,T81,A,T95,A,T109,A,T123,A,T137,A,T151,A,T165,A)";
  constexpr std::string_view kNameHead = "(1X,'  OBSNAME   ',100(1X,A12))";
  constexpr std::string_view kNameRow = "(1X,A12,100A)";
  const int pun = open_prediction_file(IERR, ctx, "._pun");
  if (pun == 0) return;
  fortio::fwrite(pun, kPunHead);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const PredictionRow& p = in.predictions[z];
    const PredictionUncertainty& u = r.predictions[z];
    fortio::fwrite(pun, kPunRow, ctx.OBSNAM(p.entry), ctx.IPLOT(p.entry), set_name(ctx, p.set),
                   figure_cells({p.value, u.sd, u.ci_low, u.ci_high, u.pi_low, u.pi_high,
                                 u.sci_low, u.sci_high, u.spi_low, u.spi_high}));
  }
  fortio::close(pun);

  const int pws = open_prediction_file(IERR, ctx, "._pws");
  if (pws == 0) return;
  std::vector<std::string> heads;
  for (int s : r.worth_sets) heads.push_back(set_name(ctx, s));
  fortio::fwrite(pws, kNameHead, heads);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const std::vector<std::string> cells = figure_cells(r.predictions[z].worth);
    fortio::fwrite(pws, kNameRow, ctx.OBSNAM(in.predictions[z].entry), cells);
  }
  fortio::close(pws);

  const int ppc = open_prediction_file(IERR, ctx, "._ppc");
  if (ppc == 0) return;
  heads.clear();
  for (int k = 1; k <= in.npe; ++k) heads.push_back(std::string(ctx.PARNAMU(k).view()) + "  ");
  fortio::fwrite(ppc, kNameHead, heads);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const std::vector<std::string> cells = figure_cells(r.predictions[z].contribution);
    fortio::fwrite(ppc, kNameRow, ctx.OBSNAM(in.predictions[z].entry), cells);
  }
  fortio::close(ppc);

  const int ppr = open_prediction_file(IERR, ctx, "._ppr");
  if (ppr == 0) return;
  fortio::fwrite(ppr, kNameHead, heads);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const std::vector<std::string> cells = figure_cells(r.predictions[z].ppr);
    fortio::fwrite(ppr, kNameRow, ctx.OBSNAM(in.predictions[z].entry), cells);
  }
  fortio::close(ppr);

  // A record per candidate: runs of them edited side by side on the worker
  // threads (each run's records held at once, so a run stays short).
  WorthFile pwc(IERR, ctx, in, "._pwc");
  constexpr std::size_t kCandidatesAtOnce = 64;
  const std::span<const EntryWorth> candidates(r.candidate_worth);
  for (std::size_t first = 0; first < candidates.size(); first += kCandidatesAtOnce)
    pwc.write(candidates.subspan(first, std::min(kCandidatesAtOnce, candidates.size() - first)), ctx.workers());
  pwc.close();
}

}  // namespace

void write_prediction_uncertainty(int& IERR, const RunContext& ctx, AnalysisFigures* kept) {
  // Every file is checked before the first is opened (and emptied).
  for (std::string_view suffix : {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc", "._pwo.npy", "_pwo_rows.csv",
                                  "_pwo_columns.csv"}) {
    if (replaces_input_file(ctx, std::string(ctx.PREBASE.trimmed()) + std::string(suffix))) {
      IERR = 1;
      return;
    }
  }
  UncertaintyInput in = gather_uncertainty_input(ctx);
  // The worth of each calibration datum goes to its files as it is computed.
  std::vector<AnalysisFigures::LargestWorth> largest;
  DataWorthFiles pwo(IERR, ctx, in, largest);
  in.each_figure = pwo.each_figure();
  util::ThreadPool& pool = ctx.workers();
  // A chunk of data is shared out as NPE^2 / 2 x 128 products; with fewer than
  // kSharedInformationParameters parameters the threads' products held at
  // once cost more memory than their share saves time (the figures are the
  // same either way).
  util::ThreadPool* shared = in.npe >= kSharedInformationParameters ? &pool : nullptr;
  // The worth of each datum takes NPE^2 / 2 + NPE x NPRED products a datum:
  // with many predictions the chunks are worth sharing at any NPE.
  const double worth_products =
      0.5 * in.npe * in.npe + static_cast<double>(in.npe) * static_cast<double>(in.predictions.size());
  util::ThreadPool* worth_shared = worth_products >= 0.5 * kSharedParameters * kSharedParameters ? &pool : nullptr;
  const CalibrationInformation info = calibration_information(in, shared);
  UncertaintyResult r =
      compute_uncertainty(in, info, [&](std::span<const EntryWorth> batch) { pwo.take(batch, pool); }, worth_shared);
  pwo.close();
  if (kept != nullptr) {
    for (const PredictionRow& p : in.predictions) {
      kept->prediction_entry.push_back(p.entry);
      kept->prediction_set.push_back(p.set);
    }
    for (const DataRow& row : in.rows) kept->row_entry.push_back(row.entry);
    kept->largest_worth = std::move(largest);
  }
  write_calibration_correlation(ctx, r);
  write_summary(ctx, in, r);
  if (!pwo.text()) {
    constexpr std::string_view kNoText =
        "(1X,'NOTE: THE WORTH OF EACH DATUM TO EACH PREDICTION (',A,' FIGURES) IS NOT WRITTEN TO ',A,"
        "' AS TEXT;',/,1X,'      --worth-table text OR npy WRITES IT IN FULL; ',A,"
        "' AND ',A,' HOLD EACH DATUM''S LARGEST WORTH AND THE DATA THAT MATTER MOST')";
    const std::string base(ctx.PREBASE.trimmed());
    fortio::fwrite(ctx.IOUTP, kNoText, std::to_string(pwo.figures()), base + "._pwo", base + "_largest_worth.csv",
                   base + "_data_worth.csv");
  }
  write_prediction_table(ctx, in, r);
  write_set_tables(ctx, in, r);
  write_contributions(ctx, in, r);
  write_entry_worth(ctx, in, r);
  write_files(IERR, ctx, in, r);
  // The figures are kept once written: moved, never copied (with many
  // predictions and candidates they are tens of megabytes).
  if (kept != nullptr) kept->uncertainty = std::move(r);
  if (IERR == 0) write_calibration_diagnostics(IERR, ctx, in, info, kept);
}

}  // namespace kestraview::analysis
