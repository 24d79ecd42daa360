/*
 * Gathers the estimates and weighted residuals from the run context, has compute_diagnostics turn
 * them into figures, and writes those as two CSV tables and a section of the listing. The DFBETAS
 * go to their table batch by batch while they are computed and are not held whole; the influence
 * table and the listing are made afterwards from the returned result. Worker threads only form
 * text, each in a buffer of its own, and the calling thread does the writing in data order, so the
 * tables do not depend on the number of threads. A table remembers its first failed write and
 * ignores later ones, so the failure shows only in what close() returns, and a table that is never
 * closed is discarded.
 */
#include "analysis/diagnostics_run.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/figures.h"
#include "analysis/uncertainty_run.h"
#include "fortio/fortio.h"
#include "platform/platform.h"
#include "sets/sets.h"
#include "util/text.h"
#include "util/thread_pool.h"
#include "util/units.h"

namespace kestraview::analysis {

namespace {

/// Influential data named one by one in the listing; the others are counted.
constexpr std::size_t kListed = 20;

// Picks the observations whose weighted residuals go into R2N and the runs test; prior equations
// are chosen by a different rule in gather_diagnostics_input.
bool is_calibration(char flag) { return flag == 'O' || flag == 'C'; }

/// A comma-separated table written record by record as the figures come (the
/// form of the report's tables: names quoted, numbers in their shortest exact
/// form, empty where undefined, records ending in CR LF). A table that could
/// not be written whole is removed.
class StreamedTable {
 public:
  // A failed open is not reported here: unit_ stays -1 and ok_ false, so every later write does
  // nothing and close() returns false. Callers can therefore write without checking first.
  StreamedTable(std::string file, const std::vector<std::string>& columns) : file_(std::move(file)) {
    unit_ = util::IGETUNIT(1, 95);
    if (unit_ < 1 || fortio::open(unit_, file_, fortio::Status::Replace) != fortio::kIoOk) {
      unit_ = -1;
      return;
    }
    ok_ = true;
    std::vector<std::string> head;
    for (const std::string& c : columns) head.push_back(name(c));
    row(head);
  }
  StreamedTable(const StreamedTable&) = delete;
  StreamedTable& operator=(const StreamedTable&) = delete;
  // Still holding a unit here means close() was not reached, so the file is incomplete and is
  // deleted. close() sets unit_ to -1, which is what keeps a finished table from being removed.
  ~StreamedTable() {
    if (unit_ > 0) fortio::close_delete(unit_);
  }

  /// A text field, quoted, with its trailing blanks cut.
  static void append_name(std::string& out, std::string_view text) {
    out += '"';
    for (char c : util::trim_trailing_blanks(text)) {
      // A quote inside the text is doubled, as CSV requires: A"B is written as "A""B".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  static std::string name(std::string_view text) {
    std::string out;
    append_name(out, text);
    return out;
  }
  /// A figure as the shortest text that reads back as it; nothing when undefined.
  static void append_number(std::string& out, const Figure& v) {
    // NaN and infinity are left empty just like an undefined figure, so a reader of the table
    // meets only numbers or blanks.
    if (!v || !std::isfinite(*v)) return;
    // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of
    // room and its error code is not examined.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, *v);
    out.append(buffer, r.ptr);
  }
  static std::string number(const Figure& v) {
    std::string out;
    append_number(out, v);
    return out;
  }
  static void append_integer(std::string& out, int v) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
  }

  // Fields are joined as they stand, so text must already have been through name() and figures
  // through number().
  void row(const std::vector<std::string>& fields) {
    if (!ok_) return;
    line_.clear();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k > 0) line_ += ',';
      line_ += fields[k];
    }
    // Only the CR is added here because write_line supplies the LF.
    line_ += '\r';
    if (fortio::write_line(unit_, line_) != fortio::kIoOk) ok_ = false;
  }

  /// One record already formed (fields joined by commas, without its end).
  void line(std::string& text) {
    if (!ok_) return;
    text += '\r';
    if (fortio::write_line(unit_, text) != fortio::kIoOk) ok_ = false;
  }

  /// Records already formed, each ending in CR LF; nothing when empty.
  void records(std::string& text) {
    if (!ok_ || text.empty()) return;
    // The CR LF pairs between records stay in the text, so one write_line call writes many
    // records: "a\r\nb\r\n" is passed on as "a\r\nb\r". The caller's string is changed by this and
    // has to be refilled before it is used again.
    text.pop_back();  // the last record's LF: write_line ends the line
    if (fortio::write_line(unit_, text) != fortio::kIoOk) ok_ = false;
  }

  /// Closes the table; false (table removed) when it could not be written whole.
  bool close() {
    if (unit_ < 1) return false;
    const int unit = unit_;
    // Given up before anything can fail, so that the destructor does not touch the unit again and
    // a second close() just returns false.
    unit_ = -1;
    if (ok_ && fortio::close(unit) == fortio::kIoOk) return true;
    // Reached after a failed write or a failed close. In the second case the unit may already be
    // disconnected, hence the test; the file is then deleted by name.
    if (fortio::is_connected(unit)) fortio::close(unit);
    platform::delete_file(file_);
    return false;
  }

 private:
  std::string file_;
  int unit_ = -1;
  bool ok_ = false;
  std::string line_;
};

/// Writes records 0 ... n - 1 to `table`, each formed by `record` (appending
/// it, CR LF included, to the text it is given): runs of them are formed side
/// by side on the worker threads and written in order.
void write_in_runs(StreamedTable& table, std::size_t n, util::ThreadPool& pool,
                   const std::function<void(std::size_t, std::string&)>& record) {
  // Records per task. With n = 5000 and a batch of 2, the passes start at 0, 2048 and 4096, and
  // the last one needs (904 + 1023) / 1024 = 1 run, holding 904 records.
  constexpr std::size_t kRun = 1024;
  // Two runs per thread, at most 16 in all, which bounds the text held in memory whatever n is.
  const std::size_t batch = static_cast<std::size_t>(std::clamp(pool.threads(), 1, 8)) * 2;
  std::vector<std::string> texts(batch);
  for (std::size_t first = 0; first < n; first += batch * kRun) {
    const std::size_t runs = std::min(batch, (n - first + kRun - 1) / kRun);
    // `record` is called from several threads at once, so it may read shared data but must write
    // only to the text it is given.
    pool.run(static_cast<int>(runs), [&](int t) {
      std::string& text = texts[static_cast<std::size_t>(t)];
      text.clear();
      const std::size_t begin = first + static_cast<std::size_t>(t) * kRun;
      for (std::size_t k = begin; k < std::min(n, begin + kRun); ++k) record(k, text);
    });
    // Written only after the whole batch has been formed, in index order, which keeps the records
    // in sequence however the tasks were scheduled.
    for (std::size_t t = 0; t < runs; ++t) table.records(texts[t]);
  }
}

// Writes figures already computed and changes none of them. `in` is needed only for the parameter
// names and to lead from a datum's row to its entry and set.
void write_listing(const RunContext& ctx, const UncertaintyInput& in, const DiagnosticsResult& r) {
  constexpr std::string_view kHeading =
      "(/,/,1X,'====================',' CALIBRATION DIAGNOSTICS ','====================')";
  constexpr std::string_view kLine = "(1X,A,A)";
  constexpr std::string_view kE = "(1P,E13.6)";
  const int IOUT = ctx.IOUTP;
  fortio::fwrite(IOUT, kHeading);
  fortio::fwrite(IOUT, "(/,1X,'CALIBRATION OBSERVATIONS AND PRIOR EQUATIONS (N)..: ',I8)", fortio::Count{r.n});
  fortio::fwrite(IOUT, kLine, "MAXIMUM-LIKELIHOOD OBJECTIVE FUNCTION.......: ", figure_cell(r.mlof, 13, kE));
  fortio::fwrite(IOUT, kLine, "AIC (MLOF + 2 NPE)..........................: ", figure_cell(r.aic, 13, kE));
  fortio::fwrite(IOUT, kLine, "AICC (AIC + 2 NPE (NPE + 1) / (N - NPE - 1)): ", figure_cell(r.aicc, 13, kE));
  fortio::fwrite(IOUT, kLine, "BIC (MLOF + NPE LN N).......................: ", figure_cell(r.bic, 13, kE));
  fortio::fwrite(IOUT, "(/,1X,'WEIGHTED RESIDUALS OF THE CALIBRATION OBSERVATIONS: ',I8)",
                 fortio::Count{r.n_residuals});
  fortio::fwrite(IOUT, kLine, "CORRELATION WITH NORMAL ORDER STATISTICS (R2N): ", figure_cell(r.r2n, 13, "(F13.4)"));
  fortio::fwrite(IOUT, kLine, "ITS 5-PERCENT CRITICAL VALUE..................: ",
                 figure_cell(r.r2n_critical, 13, "(F13.4)"));
  // The verdict needs both figures. R2N exists from 3 residuals but its critical value only from
  // 5, so with 3 or 4 residuals R2N is printed without a verdict.
  if (r.r2n && r.r2n_critical)
    fortio::fwrite(IOUT, "(1X,A)",
                   *r.r2n < *r.r2n_critical
                       ? "R2N IS BELOW IT: THE WEIGHTED RESIDUALS ARE PROBABLY NOT INDEPENDENT AND NORMAL"
                       : "R2N IS NOT BELOW IT: NO SIGN THAT THE WEIGHTED RESIDUALS ARE NOT INDEPENDENT AND NORMAL");
  fortio::fwrite(IOUT,
                 "(1X,'WEIGHTED RESIDUALS OF OBSERVATIONS AND PRIOR EQUATIONS: ',I8,/,"
                 "1X,'RESIDUALS >= 0: ',I8,'   < 0: ',I8,'   RUNS: ',I8)",
                 fortio::Count{r.n_runs_residuals}, fortio::Count{r.n_positive}, fortio::Count{r.n_negative},
                 fortio::Count{r.runs});
  fortio::fwrite(IOUT, kLine, "RUNS STATISTIC (STANDARD NORMAL)..............: ",
                 figure_cell(r.runs_statistic, 13, "(F13.3)"));

  fortio::fwrite(IOUT,
                 "(/,1X,'PARAMETER ESTIMATES AND LINEAR 95-PERCENT CONFIDENCE INTERVALS',/,1X,"
                 "'(LOG: INTERVAL FOUND ON LN B; RATIO: INTERVAL WIDTH / |ESTIMATE|)',/,1X,"
                 "'  PARNAM     LOG    ESTIMATE      STD-DEV       LOWER        UPPER        RATIO')");
  for (std::size_t j = 0; j < r.parameters.size(); ++j) {
    const ParameterInterval& p = r.parameters[j];
    // A parameter without a name is shown by its position, counted from 1.
    const std::string name = j < in.parameter_names.size() ? in.parameter_names[j] : std::to_string(j + 1);
    fortio::fwrite(IOUT, "(1X,2X,A10,1X,A3,5A)", name, p.log_transformed ? "YES" : " NO",
                   figure_cell(p.estimate, 13, "(1X,1P,E12.5)"), figure_cell(p.sd, 13, "(1X,1P,E12.5)"),
                   figure_cell(p.low, 13, "(1X,1P,E12.5)"), figure_cell(p.high, 13, "(1X,1P,E12.5)"),
                   figure_cell(p.ratio, 13, "(1X,1P,E12.5)"));
  }

  // Influential data, largest Cook's D first.
  std::vector<std::size_t> flagged;
  // Holds positions in r.data, not row indices; the row is looked up through DatumInfluence::row
  // when a line is printed.
  for (std::size_t k = 0; k < r.data.size(); ++k)
    if (r.data[k].large_cooks_d || r.data[k].large_dfbetas) flagged.push_back(k);
  // Only the first kListed are listed: those a stable sort puts first, found
  // without sorting them all.
  const std::size_t listed = std::min(flagged.size(), kListed);
  std::partial_sort(flagged.begin(), flagged.begin() + static_cast<std::ptrdiff_t>(listed), flagged.end(),
                    [&](std::size_t a, std::size_t b) {
                      const double x = r.data[a].cooks_d.value_or(-1.0), y = r.data[b].cooks_d.value_or(-1.0);
                      // The index settles ties, since partial_sort itself is not stable. Cook's D
                      // of 0.5, 2.0 and 0.5 at positions 3, 7 and 9 are listed as 7, 3, 9.
                      return x > y || (x == y && a < b);
                    });
  fortio::fwrite(IOUT,
                 "(/,1X,'INFLUENTIAL DATA: COOK''S D ABOVE 4/N = ',1P,E10.3,' OR SOME |DFBETAS| ABOVE 2/SQRT(N) = ',"
                 "E10.3,/,1X,'(LEVERAGE ABOVE 2 NPE/N = ',E10.3,' IS HIGH; ALL DATA IN THE INFLUENCE TABLE)')",
                 r.cooks_threshold, r.dfbetas_threshold, r.leverage_threshold);
  if (flagged.empty()) {
    fortio::fwrite(IOUT, "(1X,'  (NONE)')");
  } else {
    fortio::fwrite(IOUT, "(1X,'  OBSNAME    PLOTSYMBOL   SETNAM        LEVERAGE     COOK''S D    FLAGS')");
    for (std::size_t t = 0; t < flagged.size() && t < kListed; ++t) {
      const DatumInfluence& e = r.data[flagged[t]];
      const int i = in.rows[static_cast<std::size_t>(e.row)].entry;
      std::string flags = e.large_cooks_d ? " COOK" : "";
      if (e.large_dfbetas) flags += " DFBETAS";
      fortio::fwrite(IOUT, "(1X,A12,I11,3X,A12,3A)", ctx.OBSNAM(i), ctx.IPLOT(i), set_name(ctx, in.rows[static_cast<std::size_t>(e.row)].set),
                     figure_cell(e.leverage, 13, "(1X,1P,E12.5)"), figure_cell(e.cooks_d, 13, "(1X,1P,E12.5)"), flags);
    }
    // With 26 flagged data, 20 are listed and this line reports the other 6.
    if (flagged.size() > kListed)
      fortio::fwrite(IOUT, "(1X,'  AND ',I8,' MORE')", fortio::Count{static_cast<int>(flagged.size() - kListed)});
  }
  for (const std::string& note : r.notes) fortio::fwrite(IOUT, "(1X,'NOTE: ',A)", note);
}

}  // namespace

// Both residual lists follow entry order, which matters because the runs test counts changes of
// sign between neighbours.
DiagnosticsInput gather_diagnostics_input(const RunContext& ctx) {
  DiagnosticsInput d;
  for (int p = 1; p <= ctx.NPE; ++p) {
    // Leads from the position among the NPE estimated parameters to the parameter's own number, by
    // which BFINAL and LN are indexed; 0 marks a position without one.
    const int j = static_cast<std::size_t>(p) <= ctx.IPPTR.size() ? ctx.IPPTR(p) : 0;
    const bool known = j >= 1 && static_cast<std::size_t>(j) <= ctx.BFINAL.size();
    // An unknown parameter still gets a place, as 0.0 and not log-transformed. Skipping it would
    // shift all later estimates against the columns of the coefficient matrix.
    d.estimates.push_back(known ? ctx.BFINAL(j) : 0.0);
    d.log_transformed.push_back(known && ctx.LN(j) > 0);
  }
  for (int i = 1; i <= ctx.ND; ++i)
    if (is_calibration(ctx.OBSFLG(i))) d.weighted_residuals.push_back(ctx.WRES(i));
  for (int e = 1; e <= ctx.MPR && ctx.prior_created; ++e) {
    // Prior equations lie after the ND observations and a further IPR entries: with ND = 100 and
    // IPR = 5 the first is entry 106.
    const int i = ctx.ND + ctx.IPR + e;
    if (i > ctx.NTOT) break;
    const char flag = ctx.OBSFLG(i);
    if (flag != 'X' && flag != 'P' && flag != sets::kCandidateClass) d.prior_weighted_residuals.push_back(ctx.WRES(i));
  }
  return d;
}

// On failure IERR becomes 1; on success it is left as it was, so the caller sets it beforehand.
void write_calibration_diagnostics(int& IERR, const RunContext& ctx, const UncertaintyInput& in,
                                   const CalibrationInformation& info, AnalysisFigures* kept) {
  const std::string base(ctx.OBSBASE.trimmed());
  const std::string influence_file = base + "_influence.csv", dfbetas_file = base + "_dfbetas.csv";
  for (const std::string& f : {influence_file, dfbetas_file})
    if (replaces_input_file(ctx, f)) {
      // Both names are checked before either table is opened, because opening replaces an existing
      // file at once and an input file would be lost.
      IERR = 1;
      return;
    }
  const DiagnosticsInput d = gather_diagnostics_input(ctx);
  // Every datum's DFBETAS while the table is small; beyond that (10^5 data
  // and 100 parameters would make 10^7 records) the figures above the
  // threshold, which are what a modeller reads.
  using Table = RunContext::DfbetasTable;
  constexpr std::size_t kAllFigures = 1000000;
  // A negative NPE is taken as 0, since the cast would otherwise turn it into a huge count. The
  // limit is inclusive: 10000 rows and 100 parameters still give the full table.
  const std::size_t figures = in.rows.size() * static_cast<std::size_t>(std::max(in.npe, 0));
  const Table wanted = ctx.dfbetas_table != Table::Automatic ? ctx.dfbetas_table
                       : figures <= kAllFigures            ? Table::All
                                                           : Table::Large;
  // The same 2 / sqrt(n) that compute_diagnostics stores in its result, needed here already
  // because the formatter runs before that result is returned. For n = 400 it is 0.1.
  const double threshold =
      info.n_calibration > 0 ? 2.0 / std::sqrt(static_cast<double>(info.n_calibration)) : 0.0;
  std::optional<StreamedTable> dfbetas;
  if (wanted != Table::None) dfbetas.emplace(dfbetas_file, std::vector<std::string>{"name", "plot_symbol", "parameter", "dfbetas"});
  // A record per datum and parameter (NPE times the data), formed on the
  // worker threads beside the figures: the datum's fields and the
  // parameters' names made once.
  std::vector<std::string> parameter_fields;
  // Names are quoted and given their comma once here, as each is repeated for every datum.
  for (const std::string& p : in.parameter_names) parameter_fields.push_back(StreamedTable::name(p) + ",");
  // Runs on several threads at once: it reads shared data but writes only to `text` and to the
  // thread's own prefix.
  const analysis::DfbetasFormatter format = [&](int row, std::span<const Figure> figures, std::string& text) {
    const int i = in.rows[static_cast<std::size_t>(row)].entry;
    // Made in a buffer of the thread's own: the threads share one heap.
    std::string& prefix = platform::per_thread<std::string, struct DfbetasPrefix>();
    prefix.clear();
    StreamedTable::append_name(prefix, ctx.OBSNAM(i).view());
    prefix += ',';
    StreamedTable::append_integer(prefix, ctx.IPLOT(i));
    prefix += ',';
    char number[64];
    for (std::size_t j = 0; j < figures.size(); ++j) {
      // With a threshold of 0.1, -0.15 is kept while 0.08 and undefined figures are dropped. The
      // full table keeps an undefined figure as a record with an empty last field.
      if (wanted == Table::Large && !(figures[j] && std::fabs(*figures[j]) > threshold)) continue;
      text += prefix;
      // A missing name becomes an empty quoted field, so the record still has four columns.
      text += j < parameter_fields.size() ? std::string_view(parameter_fields[j]) : std::string_view("\"\",");
      if (figures[j] && std::isfinite(*figures[j])) {
        const auto end = std::to_chars(number, number + sizeof number, *figures[j]).ptr;
        text.append(number, end);
      }
      text += "\r\n";
    }
  };
  // Dereferences the optional table, so it may be passed on only when that table exists, as the
  // choice below ensures.
  const analysis::DfbetasWriter write = [&](std::string& text) { dfbetas->records(text); };
  // Without a table the empty sink selects the other overload. The DFBETAS are still computed,
  // since the large_dfbetas flags come from them.
  DiagnosticsResult r = dfbetas ? compute_diagnostics(in, info, d, format, write, &ctx.workers())
                                      : compute_diagnostics(in, info, d, {}, &ctx.workers());
  // The influence table, its records formed in runs on the worker threads.
  StreamedTable influence(influence_file, {"name", "plot_symbol", "set", "leverage", "cooks_d", "large_cooks_d",
                                           "large_dfbetas"});
  // Follows the order of r.data, that of the weight groups, and includes data whose influence is
  // undefined, with empty figures and both flags 0.
  write_in_runs(influence, r.data.size(), ctx.workers(), [&](std::size_t k, std::string& text) {
    const DatumInfluence& e = r.data[k];
    const DataRow& row = in.rows[static_cast<std::size_t>(e.row)];
    StreamedTable::append_name(text, ctx.OBSNAM(row.entry).view());
    text += ',';
    StreamedTable::append_integer(text, ctx.IPLOT(row.entry));
    text += ',';
    StreamedTable::append_name(text, set_name(ctx, row.set));
    text += ',';
    StreamedTable::append_number(text, e.leverage);
    text += ',';
    StreamedTable::append_number(text, e.cooks_d);
    text += e.large_cooks_d ? ",1," : ",0,";
    text += e.large_dfbetas ? "1\r\n" : "0\r\n";
  });
  // If the DFBETAS table fails, influence.close() is not reached and its destructor discards that
  // table on return.
  if ((dfbetas && !dfbetas->close()) || !influence.close()) {
    fortio::fwrite(ctx.IOUTP, "(/,1X,'ERROR WRITING CALIBRATION DIAGNOSTICS TABLE ',A)",
                   dfbetas_file + " / " + influence_file);
    IERR = 1;
  }
  // Written even when a table failed, as the figures themselves are complete.
  write_listing(ctx, in, r);
  if (wanted == Table::Large)
    fortio::fwrite(ctx.IOUTP, "(/,1X,A)",
                   "NOTE: " + dfbetas_file + " HOLDS ONLY THE DFBETAS ABOVE 2/SQRT(N) (" +
                       std::to_string(figures) + " FIGURES IN ALL; --dfbetas-table all WRITES EVERY DATUM)");
  // Has to come last: the listing above still reads r, which is empty after the move.
  if (kept != nullptr) kept->diagnostics = std::move(r);  // moved: a record per calibration datum
}

}  // namespace kestraview::analysis
