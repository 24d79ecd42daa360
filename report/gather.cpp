// The results of a run as report data and CSV tables. Everything is read from
// the run context as block 600 left it; what the run did not get to is left
// out (the page says why), never shown as 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/math/distributions/normal.hpp>
#include <boost/sort/spreadsort/integer_sort.hpp>

#include "report/csv.h"
#include "report/json.h"
#include "report/report.h"
#include "sensitivity/prediction_files.h"
#include "analysis/figures.h"
#include "sets/figures.h"
#include "sets/sets.h"
#include "util/text.h"
#include "util/thread_pool.h"

namespace kestraview::report {

namespace {

using Figure = std::optional<double>;

std::string name_of(std::string_view field) { return std::string(util::trim_trailing_blanks(field)); }

/// A float of the result arrays, empty for the "no value" marker of the
/// scaled sensitivities and for what is not finite.
std::optional<float> defined(float v) {
  // The marker is matched exactly, so a real value close to it is still reported. Both cases
  // become an empty optional, which csv_float turns into an empty field and json_float into null.
  if (!std::isfinite(v) || v == sensitivity::kUndefinedValue) return std::nullopt;
  return v;
}

std::string csv_float(std::optional<float> v) { return v ? csv_number(*v) : std::string(); }

// Writes a value in either case, so a key already written is not left without one and array
// positions still line up with the parameters.
void json_float(Json& j, std::optional<float> v) {
  if (v) j.value(*v);
  else j.null();
}

/// What the gathering needs again and again.
struct Run {
  RunContext& ctx;
  const sets::RunFigures* figures = nullptr;
  const analysis::AnalysisFigures* analysis = nullptr;
  std::unordered_map<int, int> set_of_symbol;  // the last set that lists a symbol decides
  std::vector<std::string> parameters;          // names of the NPE parameters with sensitivities

  explicit Run(RunContext& c) : ctx(c), figures(c.figures.get()), analysis(c.analysis.get()) {
    if (ctx.sets_created)
      for (int s = 1; s <= ctx.NSETS; ++s)
        for (int j = 1; j <= ctx.ISYMBOL(s); ++j) set_of_symbol[ctx.IPLOTSYM(s, j)] = s;
    if (ctx.parameters_created)
      for (int k = 1; k <= ctx.NPE && k <= ctx.NPLIST; ++k) {
        std::string name = name_of(ctx.PARNAMU(k).view());
        if (name.empty() && ctx.IPPTR(k) >= 1) name = name_of(ctx.PARNAM(ctx.IPPTR(k)).view());
        parameters.push_back(name);
      }
  }
  int set_of(int symbol) const {
    const auto it = set_of_symbol.find(symbol);
    return it == set_of_symbol.end() ? 0 : it->second;
  }
  std::string set_name(int s) const {
    return ctx.sets_created && s >= 1 && s <= ctx.NSETS ? name_of(ctx.SETNAM(s).view()) : std::string();
  }
  std::string entry(int i) const { return name_of(ctx.OBSNAM(i).view()); }
  bool has_entries() const { return ctx.entries_created; }
  bool has_values() const { return ctx.entries_created && ctx.values_in_entry_order; }
  /// Whether parameter k (1..NPE) appears in a prior-information equation.
  bool in_prior(int k) const {
    if (!ctx.prior_created || !ctx.parameters_created) return false;
    const int j = ctx.IPPTR(k);
    for (int e = 1; e <= ctx.MPR; ++e)
      if (j >= 1 && ctx.PRM(j, e) != 0.0f) return true;
    return false;
  }
};

/// Class of entry i: its OBSFLG, "prior" for a prior-information equation.
std::string entry_class(const RunContext& ctx, int i) {
  // Entries are numbered with the observations and predictions first, 1 to ND, and the
  // prior-information equations after them. With ND = 20, entry 21 is the first prior equation,
  // and its flag is not consulted.
  return i > ctx.ND ? std::string("prior") : std::string(1, ctx.OBSFLG(i));
}

/// Index of a class among O, C, P, X, N, prior (kNoClass: none of them).
constexpr std::size_t kClassCount = 6, kNoClass = 6;
using ClassCounts = std::array<int, kClassCount + 1>;
std::size_t class_index(const RunContext& ctx, int i) {
  if (i > ctx.ND) return 5;
  const std::size_t c = std::string_view("OCPXN").find(ctx.OBSFLG(i));
  return c == std::string_view::npos ? kNoClass : c;
}
constexpr const char* kClasses[kClassCount] = {"O", "C", "P", "X", "N", "prior"};
static_assert(sets::kCandidateClass == 'N');

const char* set_type(int t) {
  switch (t) {
    case 1: return "CALIBRATION";
    case 2: return "PREDICTION";
    case sets::kCandidateSetType: return "CANDIDATE";
    default: return "OMIT";
  }
}

/// The model's units from the DIS file (LENUNI, ITMUNI), "" where it gives none.
std::string length_unit(int lenuni) {
  switch (lenuni) {
    case 1: return "ft";
    case 2: return "m";
    case 3: return "cm";
    default: return "";
  }
}
std::string time_unit(int itmuni) {
  switch (itmuni) {
    case 1: return "s";
    case 2: return "min";
    case 3: return "h";
    case 4: return "d";
    case 5: return "yr";
    default: return "";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

/// What an entry of kind `kind` (its OBSTYP) is, in words.
std::string quantity_of(const std::string& kind) {
  if (kind == "HEADS") return "heads";
  if (kind == "ADV") return "advective transport (particle positions)";
  if (kind == "CONST_HEAD") return "constant-head flows";
  if (kind == "GHB") return "general-head boundary flows";
  if (kind == "DRAIN" || kind == "RIVER") return lower(kind) + " flows";
  return lower(kind);
}

/// The unit of a quantity of kind `kind`: heads and particle positions are
/// lengths, flows length^3/time; "" where the DIS file leaves a unit undefined.
std::string unit_of(const RunContext& ctx, const std::string& kind) {
  const std::string length = length_unit(ctx.LENUNI), time = time_unit(ctx.ITMUNI);
  if (kind == "HEADS" || kind == "ADV") return length;
  if (kind == "DRAIN" || kind == "RIVER" || kind == "GHB" || kind == "CONST_HEAD")
    return length.empty() || time.empty() ? std::string() : length + "^3/" + time;
  return "";
}

/// A table file, refused (and never opened) when it would replace an input file of the model.
bool allowed(Run& run, const std::string& name) { return !replaces_input_file(run.ctx, name); }

/// Records a table that was written, or one that could not be.
void finish(Run& run, CsvFile& file, const std::string& name) {
  // A refused table takes this path too: it was constructed without being opened, its rows were
  // ignored, and close() returns false, so its name lands among the problems instead of
  // disappearing silently.
  if (file.close()) run.ctx.report_tables.push_back(name);
  else run.ctx.report_problems.push_back(name);
}

// ---- counts and sets -------------------------------------------------------------

void counts(Run& run, Json& j) {
  const RunContext& ctx = run.ctx;
  ClassCounts by_class{};
  // Entries per kind of quantity (heads, each flow package, advective
  // transport), in the order of the entries.
  std::vector<std::pair<std::string, ClassCounts>> by_kind;
  std::unordered_map<std::string, std::size_t> kind_index;
  if (run.has_entries()) {
    // Entries of one kind come in runs: the kind is looked up where it changes.
    std::string last_kind;
    std::size_t last_index = 0;
    for (int i = 1; i <= ctx.NTOT; ++i) {
      ++by_class[class_index(ctx, i)];
      if (i > ctx.ND) continue;
      const std::string_view kind = util::trim_trailing_blanks(ctx.OBSTYP(i).view());
      if (by_kind.empty() || kind != last_kind) {
        last_kind = kind;
        auto [it, added] = kind_index.emplace(last_kind, by_kind.size());
        if (added) by_kind.emplace_back(last_kind, ClassCounts{});
        last_index = it->second;
      }
      ++by_kind[last_index].second[class_index(ctx, i)];
    }
  }
  auto classes = [&](const ClassCounts& n) {
    j.begin_object();
    for (std::size_t c = 0; c < kClassCount; ++c) j.member(kClasses[c], n[c]);
    j.end_object();
  };
  j.key("counts").begin_object();
  j.member("entries", ctx.NTOT).member("observations_and_predictions", ctx.ND);
  j.member("prior_information", ctx.MPR).member("parameters", ctx.NPLIST);
  j.member("parameters_with_sensitivities", ctx.NPE).member("sets", ctx.NSETS);
  j.key("classes");
  classes(by_class);
  j.key("kinds").begin_array();
  for (const auto& [kind, n] : by_kind) {
    j.begin_object().member("kind", kind).member("quantity", quantity_of(kind)).member("unit", unit_of(ctx, kind));
    j.key("classes");
    classes(n);
    j.end_object();
  }
  j.end_array();
  j.key("units").begin_object().member("length", length_unit(ctx.LENUNI)).member("time", time_unit(ctx.ITMUNI));
  j.end_object();
  j.end_object();

  j.key("sets").begin_array();
  if (ctx.sets_created) {
    std::vector<ClassCounts> members(static_cast<std::size_t>(ctx.NSETS) + 1, ClassCounts{});
    if (run.has_entries()) {
      int last_symbol = 0, s = run.set_of(0);  // entries of one plot symbol come in runs too
      for (int i = 1; i <= ctx.NTOT; ++i) {
        if (ctx.IPLOT(i) != last_symbol) s = run.set_of(last_symbol = ctx.IPLOT(i));
        if (s > 0) ++members[static_cast<std::size_t>(s)][class_index(ctx, i)];
      }
    }
    for (int s = 1; s <= ctx.NSETS; ++s) {
      j.begin_object().member("name", run.set_name(s)).member("type", set_type(ctx.ISETTYPE(s)));
      j.member("variance_multiplier", ctx.VARMULT(s));
      j.key("plot_symbols").begin_array();
      for (int k = 1; k <= ctx.ISYMBOL(s); ++k) j.value(ctx.IPLOTSYM(s, k));
      j.end_array().key("members");
      classes(members[static_cast<std::size_t>(s)]);
      j.end_object();
    }
  }
  j.end_array();
}

// ---- parameters: CSS and correlation ------------------------------------------

/// What each of the two correlation matrices is.
constexpr const char* kCalibrationCorrelation =
    "correlation of the parameter estimates from the calibration data alone (the observations of calibration sets "
    "and of no set with their weights, and the prior information): V = s^2 A^-1 of the prediction uncertainty";
constexpr const char* kCombinedCorrelation =
    "correlation of the parameter estimates from these data: the observations and the predictions alike, the "
    "predictions weighted by their statistics as if they were observed (the listing's COMBINED CORRELATION MATRIX)";

/// Up to this many parameters the page draws a correlation matrix pair by
/// pair; beyond, in blocks of parameters (about this many a side).
constexpr std::size_t kMostDrawnParameters = 30;

/// A correlation matrix of n parameters (`at(r, c)`, from 0) as "matrix":
/// every pair, for the summary file and for a page that draws them all. For
/// a page of more than kMostDrawnParameters parameters, "blocks" instead:
/// what it draws, a cell per block of `size` x `size` parameters with the
/// correlation of largest magnitude among its pairs (a parameter with
/// itself left out; null when it has none), and whether any pair, on the
/// diagonal too, has no value. Every pair is in the matrix's table.
template <class At>
void correlation_figures(Json& j, std::size_t n, bool page, At at) {
  if (!page || n <= kMostDrawnParameters) {
    j.key("matrix").begin_array();
    for (std::size_t r = 0; r < n; ++r) {
      j.begin_array();
      for (std::size_t c = 0; c < n; ++c) j.value(at(r, c));
      j.end_array();
    }
    j.end_array();
    return;
  }
  const std::size_t size = (n + kMostDrawnParameters - 1) / kMostDrawnParameters;
  const std::size_t blocks = (n + size - 1) / size;
  bool gaps = false;
  j.key("blocks").begin_object().member("parameters", static_cast<int>(n)).member("size", static_cast<int>(size));
  j.key("cells").begin_array();
  for (std::size_t br = 0; br < blocks; ++br) {
    j.begin_array();
    for (std::size_t bc = 0; bc < blocks; ++bc) {
      std::optional<double> best;
      for (std::size_t r = br * size; r < std::min(n, (br + 1) * size); ++r)
        for (std::size_t c = bc * size; c < std::min(n, (bc + 1) * size); ++c) {
          const double v = at(r, c);
          if (!std::isfinite(v)) {
            gaps = true;
            continue;
          }
          if (r != c && (!best || std::abs(v) > std::abs(*best))) best = v;
        }
      j.value(best);
    }
    j.end_array();
  }
  j.end_array().member("gaps", gaps).end_object();
}

/// The combined correlation matrix as data: what it is, its table and its
/// figures (for the page, as it draws them).
void combined_correlation_matrix(Run& run, Json& j, const sets::CorrelationResult& cor, std::size_t n, bool page) {
  j.member("what", kCombinedCorrelation).member("table", table_file(run.ctx.OBSBASE.view(), "correlation"));
  if (cor.correlation.empty() || n == 0) {
    j.key("matrix").null();
    return;
  }
  correlation_figures(j, n, page, [&](std::size_t r, std::size_t c) { return cor.correlation(r + 1, c + 1); });
}

/// The correlation of the estimates from the calibration data alone (from the
/// uncertainty step), as report data, and (for the page, `page`) its table;
/// null when the step did not run.
void calibration_correlation(Run& run, Json& j, bool page) {
  const analysis::UncertaintyResult* u =
      run.analysis && run.analysis->uncertainty ? &*run.analysis->uncertainty : nullptr;
  j.key("calibration_correlation");
  if (u == nullptr) {
    j.null();
    return;
  }
  const Eigen::MatrixXd& m = u->correlation.matrix;
  const auto n = static_cast<Eigen::Index>(std::min<std::size_t>(static_cast<std::size_t>(m.rows()), run.parameters.size()));
  const std::string name = table_file(run.ctx.OBSBASE.view(), "calibration_correlation");
  j.begin_object().member("what", kCalibrationCorrelation);
  j.member("table", n > 0 ? name : std::string()).member("note", u->correlation.note);
  if (n == 0) {
    j.key("matrix").null().end_object();
    return;
  }
  correlation_figures(j, static_cast<std::size_t>(n), page, [&](std::size_t r, std::size_t c) {
    return m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
  });
  j.end_object();
  if (!page) return;
  std::vector<std::string> columns{"parameter"};
  columns.insert(columns.end(), run.parameters.begin(), run.parameters.begin() + n);
  CsvFile file(name, columns, allowed(run, name));
  for (Eigen::Index r = 0; r < n; ++r) {
    std::vector<std::string> row{csv_name(run.parameters[static_cast<std::size_t>(r)])};
    for (Eigen::Index c = 0; c < n; ++c) row.push_back(csv_number(m(r, c)));
    file.row(row);
  }
  finish(run, file, name);
}

void parameters(Run& run, Json& j) {
  RunContext& ctx = run.ctx;
  j.key("parameters").begin_array();
  for (std::size_t k = 0; k < run.parameters.size(); ++k) {
    const int p = static_cast<int>(k) + 1;
    const int J = ctx.IPPTR(p);
    j.begin_object().member("name", run.parameters[k]).member("prior_information", run.in_prior(p));
    if (J >= 1) {
      j.member("log_transformed", ctx.LN(J) > 0).member("value", ctx.BFINAL(J)).member("start", ctx.B(J));
    }
    j.end_object();
  }
  j.end_array();

  const sets::CssResult* css = run.figures && run.figures->css ? &*run.figures->css : nullptr;
  j.key("css");
  if (css == nullptr) {
    j.null();
  } else {
    j.begin_object().key("values").begin_array();
    for (double v : css->css) j.value(v);
    j.end_array().key("observations_alone").begin_array();
    for (double v : css->css_observations) j.value(v);
    j.end_array().key("notes").begin_array();
    for (const auto& n : css->notes) j.value(n);
    j.end_array().end_object();
    const std::string css_table = table_file(ctx.OBSBASE.view(), "css");
    CsvFile file(css_table, {"parameter", "css", "prior_information", "css_observations_alone"},
                 allowed(run, css_table));
    const auto figure = [](const std::vector<double>& v, std::size_t k) {
      return k < v.size() ? csv_number(v[k]) : std::string();
    };
    for (std::size_t k = 0; k < run.parameters.size(); ++k)
      file.row({csv_name(run.parameters[k]), figure(css->css, k),
                csv_number(run.in_prior(static_cast<int>(k) + 1) ? 1 : 0), figure(css->css_observations, k)});
    finish(run, file, css_table);
  }

  calibration_correlation(run, j, true);
  const sets::CorrelationResult* cor =
      run.figures && run.figures->correlation ? &*run.figures->correlation : nullptr;
  j.key("correlation");
  if (cor == nullptr) {
    j.null();
    return;
  }
  j.begin_object();
  if (cor->error_variance_defined) j.member("error_variance", cor->error_variance);
  else j.key("error_variance").null();
  j.key("notes").begin_array();
  for (const auto& n : cor->notes) j.value(n);
  j.end_array();
  const std::size_t n = std::min(cor->correlation.rows(), run.parameters.size());
  combined_correlation_matrix(run, j, *cor, n, true);
  j.end_object();
  if (cor->correlation.empty()) return;
  std::vector<std::string> columns{"parameter"};
  columns.insert(columns.end(), run.parameters.begin(), run.parameters.begin() + static_cast<long>(n));
  const std::string cor_table = table_file(ctx.OBSBASE.view(), "correlation");
  CsvFile file(cor_table, columns, allowed(run, cor_table));
  for (std::size_t r = 1; r <= n; ++r) {
    std::vector<std::string> row{csv_name(run.parameters[r - 1])};
    for (std::size_t c = 1; c <= n; ++c) row.push_back(csv_number(cor->correlation(r, c)));
    file.row(row);
  }
  finish(run, file, cor_table);
}

// ---- predictions ------------------------------------------------------------------

/// Reasons that apply to the figures of every prediction (notes about no set).
std::string general_reason(const analysis::UncertaintyResult& u) {
  std::string reason;
  for (const auto& note : u.notes)
    if (note.set == 0) reason += (reason.empty() ? "" : "; ") + note.text;
  return reason;
}


/// The records of items 0 ... n - 1, formed side by side on the worker threads
/// a run of items at a time: form(k, texts) appends item k's records (each
/// ending in CR LF) to texts[f] for files[f]; each file gets its records in
/// the order of the items, whatever the threads.
void form_in_runs(const RunContext& ctx, std::size_t n, const std::vector<CsvFile*>& files,
                  const std::function<void(std::size_t, std::vector<std::string>&)>& form, std::size_t run = 2048) {
  const std::size_t kRun = std::max<std::size_t>(run, 1);
  util::ThreadPool& pool = ctx.workers();
  const std::size_t batch = static_cast<std::size_t>(std::clamp(pool.threads(), 1, 16)) * 2;
  std::vector<std::vector<std::string>> texts(batch, std::vector<std::string>(files.size()));
  for (std::size_t first = 0; first < n; first += batch * kRun) {
    const std::size_t runs = std::min(batch, (n - first + kRun - 1) / kRun);
    pool.run(static_cast<int>(runs), [&](int t) {
      std::vector<std::string>& own = texts[static_cast<std::size_t>(t)];
      for (std::string& text : own) text.clear();
      const std::size_t begin = first + static_cast<std::size_t>(t) * kRun;
      for (std::size_t k = begin; k < std::min(n, begin + kRun); ++k) form(k, own);
    });
    for (std::size_t t = 0; t < runs; ++t)
      for (std::size_t f = 0; f < files.size(); ++f) files[f]->records(texts[t][f]);
  }
}

/// Appends fields joined by commas, and the record's end.
void append_record(std::string& text, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) text += ',';
    first = false;
    text += f;
  }
  text += "\r\n";
}

/// The candidates' tables: the worth of each candidate alone to each
/// prediction, and per prediction the candidates chosen one after another.
void candidate_tables(Run& run, const analysis::UncertaintyResult& u) {
  RunContext& ctx = run.ctx;
  const analysis::AnalysisFigures& a = *run.analysis;
  const std::string base(ctx.PREBASE.view());
  const auto entry_of_row = [&](int row) {
    return row >= 0 && static_cast<std::size_t>(row) < a.row_entry.size() ? a.row_entry[static_cast<std::size_t>(row)]
                                                                           : 0;
  };
  const auto entry_fields = [&](int e, std::vector<std::string>& row) {
    const bool known = e >= 1 && e <= ctx.NTOT;
    row.push_back(csv_name(known ? run.entry(e) : std::string()));
    row.push_back(known ? csv_number(ctx.IPLOT(e)) : std::string());
    row.push_back(csv_name(known ? run.set_name(run.set_of(ctx.IPLOT(e))) : std::string()));
  };
  const std::size_t npred = std::min(a.prediction_entry.size(), u.predictions.size());

  const std::string worth_name = table_file(base, "candidate_worth");
  CsvFile worth(worth_name, {"candidate", "plot_symbol", "set", "prediction", "decrease_with"},
                allowed(run, worth_name));
  // A record per candidate and prediction, a candidate's records formed at
  // once (runs of candidates of about 2^16 records side by side); the
  // predictions' names are formed once.
  std::vector<std::string> prediction_names(npred);
  for (std::size_t z = 0; z < npred; ++z) prediction_names[z] = csv_name(run.entry(a.prediction_entry[z]));
  form_in_runs(
      ctx, u.candidate_worth.size(), {&worth},
      [&](std::size_t k, std::vector<std::string>& texts) {
        const auto& c = u.candidate_worth[k];
        std::vector<std::string> fields;
        entry_fields(entry_of_row(c.row), fields);
        // The candidate's fields once; each figure appended in place (the
        // threads share one memory pool: no string a record).
        const std::string head = fields[0] + "," + fields[1] + "," + fields[2] + ",";
        std::string& text = texts[0];
        for (std::size_t z = 0; z < npred && z < c.by_prediction.size(); ++z) {
          text += head;
          text += prediction_names[z];
          text += ',';
          append_csv_number(text, analysis::Figure(c.by_prediction[z]));
          text += "\r\n";
        }
      },
      std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(npred, 1)));
  finish(run, worth, worth_name);

  const std::string greedy_name = table_file(base, "candidates_chosen");
  CsvFile greedy(greedy_name, {"prediction", "step", "candidate", "plot_symbol", "set", "sd_after", "decrease_with_chosen"},
                 allowed(run, greedy_name));
  for (std::size_t z = 0; z < npred; ++z) {
    const auto& steps = u.predictions[z].greedy;
    for (std::size_t t = 0; t < steps.size(); ++t) {
      std::vector<std::string> row{csv_name(run.entry(a.prediction_entry[z])), csv_number(static_cast<int>(t) + 1)};
      entry_fields(entry_of_row(steps[t].row), row);
      row.push_back(csv_number(steps[t].sd));
      row.push_back(csv_number(steps[t].percent));
      greedy.row(row);
    }
  }
  finish(run, greedy, greedy_name);
}

void predictions(Run& run, Json& j) {
  RunContext& ctx = run.ctx;
  const analysis::UncertaintyResult* u =
      run.analysis && run.analysis->uncertainty ? &*run.analysis->uncertainty : nullptr;
  std::unordered_map<int, std::size_t> figures_of;  // entry -> index of its figures
  if (u != nullptr)
    for (std::size_t z = 0; z < run.analysis->prediction_entry.size() && z < u->predictions.size(); ++z)
      figures_of[run.analysis->prediction_entry[z]] = z;

  j.key("uncertainty");
  if (u == nullptr) {
    j.null();
  } else {
    j.begin_object().member("n_calibration", u->n_calibration).member("degrees_of_freedom", u->dof);
    j.member("error_variance", u->error_variance).member("t975", u->t975);
    j.member("error_variance_taken_as_1", u->unit_error_variance);
    j.member("scheffe_ci", u->scheffe_ci).member("scheffe_pi", u->scheffe_pi);
    j.member("ppr_reduction", u->ppr_reduction);
    j.member("coefficient_matrix_positive_definite", u->coefficient_pd);
    j.member("reason", general_reason(*u));
    j.key("worth_sets").begin_array();
    // Each set's notes joined in their order, in one pass over them.
    std::unordered_map<int, std::string> reasons;
    for (const auto& note : u->notes) {
      std::string& reason = reasons[note.set];
      reason += (reason.empty() ? "" : "; ") + note.text;
    }
    for (std::size_t k = 0; k < u->worth_sets.size(); ++k) {
      const int s = u->worth_sets[k];
      const auto found = reasons.find(s);
      const std::string reason = found == reasons.end() ? std::string() : found->second;
      j.begin_object().member("name", run.set_name(s)).member("type", set_type(run.ctx.ISETTYPE(s)));
      j.member("calibration", static_cast<int>(k) < u->n_calibration_sets).member("reason", reason).end_object();
    }
    j.end_array().end_object();
  }

  const bool sensitivities = !ctx.SPP.empty() && run.has_entries();
  j.key("predictions").begin_array();
  if (!run.has_entries()) {
    j.end_array();
    return;
  }
  const std::string base(ctx.PREBASE.view());
  std::optional<CsvFile> intervals, worth, contributions, ppr, data_worth, scaled, nonlinear;
  if (u != nullptr && !run.analysis->nonlinear.empty()) {
    nonlinear.emplace(table_file(base, "nonlinear"),
                      std::vector<std::string>{"name", "plot_symbol", "set", "value", "limit", "linear", "nonlinear",
                                               "iterations", "status"},
                      allowed(run, table_file(base, "nonlinear")));
  }
  if (u != nullptr) {
    intervals.emplace(table_file(base, "uncertainty"),
                      std::vector<std::string>{"name", "plot_symbol", "set", "value", "sd", "ci_lower",
                                               "ci_upper", "pi_lower", "pi_upper", "sci_lower", "sci_upper",
                                               "spi_lower", "spi_upper"},
                      allowed(run, table_file(base, "uncertainty")));
    // A calibration set's worth is the increase of s_z without it; any other's
    // (OMIT, CANDIDATE) the decrease with it: the column's name says which.
    std::vector<std::string> columns{"name", "plot_symbol"};
    for (std::size_t k = 0; k < u->worth_sets.size(); ++k)
      columns.push_back((static_cast<int>(k) < u->n_calibration_sets ? "increase_without_" : "decrease_with_") +
                        run.set_name(u->worth_sets[k]));
    worth.emplace(table_file(base, "set_worth"), columns, allowed(run, table_file(base, "set_worth")));
    columns = {"name", "plot_symbol"};
    columns.insert(columns.end(), run.parameters.begin(), run.parameters.end());
    contributions.emplace(table_file(base, "contributions"), columns,
                          allowed(run, table_file(base, "contributions")));
    ppr.emplace(table_file(base, "ppr"), columns, allowed(run, table_file(base, "ppr")));
    data_worth.emplace(table_file(base, "data_worth"),
                       std::vector<std::string>{"prediction", "rank", "name", "plot_symbol", "set", "percent",
                                                "indispensable"},
                       allowed(run, table_file(base, "data_worth")));
  }
  if (sensitivities)
    scaled.emplace(table_file(base, "scaled_sensitivities"),
                   std::vector<std::string>{"name", "plot_symbol", "parameter", "spp", "spr", "sps"},
                   allowed(run, table_file(base, "scaled_sensitivities")));

  std::vector<std::string> parameter_names;
  for (const std::string& parameter : run.parameters) parameter_names.push_back(csv_name(parameter));
  std::string records;
  int p = 0;
  for (int i = 1; i <= ctx.ND; ++i) {
    if (ctx.OBSFLG(i) != 'P') continue;
    ++p;
    const std::string name = run.entry(i);
    const int set = run.set_of(ctx.IPLOT(i));
    j.begin_object().member("name", name).member("plot_symbol", ctx.IPLOT(i)).member("set", run.set_name(set));
    const std::string kind = name_of(ctx.OBSTYP(i).view());
    j.member("kind", kind).member("quantity", quantity_of(kind)).member("unit", unit_of(ctx, kind));
    j.key("value");
    if (run.has_values()) j.value(ctx.SIMV(i));
    else j.null();
    if (sensitivities && static_cast<std::size_t>(p) <= ctx.SPP.cols()) {
      const Array2<float>* kinds[3] = {&ctx.SPP, &ctx.SPR, &ctx.SPS};
      const char* keys[3] = {"spp", "spr", "sps"};
      for (int kind = 0; kind < 3; ++kind) {
        j.key(keys[kind]).begin_array();
        for (std::size_t k = 1; k <= run.parameters.size(); ++k) json_float(j, defined((*kinds[kind])(k, p)));
        j.end_array();
      }
      // The prediction's records, written at once.
      const std::string quoted = csv_name(name), symbol = csv_number(ctx.IPLOT(i));
      records.clear();
      for (std::size_t k = 1; k <= run.parameters.size(); ++k)
        append_record(records, {quoted, symbol, parameter_names[k - 1], csv_float(defined(ctx.SPP(k, p))),
                                csv_float(defined(ctx.SPR(k, p))), csv_float(defined(ctx.SPS(k, p)))});
      scaled->records(records);
    }
    const auto found = figures_of.find(i);
    if (u != nullptr && found != figures_of.end()) {
      const analysis::PredictionUncertainty& f = u->predictions[found->second];
      j.member("sd", f.sd).member("ci_low", f.ci_low).member("ci_high", f.ci_high);
      j.member("pi_low", f.pi_low).member("pi_high", f.pi_high);
      j.member("sci_low", f.sci_low).member("sci_high", f.sci_high);
      j.member("spi_low", f.spi_low).member("spi_high", f.spi_high);
      if (const auto nl = run.analysis->nonlinear.find(i); nl != run.analysis->nonlinear.end()) {
        // The nonlinear limits, with the runs and status of each.
        const char* keys[8] = {"nl_ci_low", "nl_ci_high", "nl_pi_low", "nl_pi_high",
                               "nl_sci_low", "nl_sci_high", "nl_spi_low", "nl_spi_high"};
        for (std::size_t k = 0; k < 8; ++k) j.member(keys[k], nl->second.limit[k]);
        j.key("nl_status").begin_array();
        for (const std::string& status : nl->second.status) j.value(status);
        j.end_array();
        const char* limits[8] = {"ci_lower", "ci_upper", "pi_lower", "pi_upper",
                                 "sci_lower", "sci_upper", "spi_lower", "spi_upper"};
        const Figure linear[8] = {f.ci_low, f.ci_high, f.pi_low, f.pi_high, f.sci_low, f.sci_high, f.spi_low, f.spi_high};
        for (std::size_t k = 0; k < 8; ++k)
          nonlinear->row({csv_name(name), csv_number(ctx.IPLOT(i)), csv_name(run.set_name(set)), csv_number(ctx.SIMV(i)),
                          csv_name(limits[k]), csv_number(linear[k]), csv_number(nl->second.limit[k]),
                          csv_number(nl->second.runs[k]), csv_name(nl->second.status[k])});
      }
      // The data that matter most to it, and the candidates chosen one after another.
      const auto row_entry = [&](int row) {
        const auto& rows = run.analysis->row_entry;
        return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)] : 0;
      };
      const auto entry_members = [&](int e) {
        j.member("name", e >= 1 && e <= ctx.NTOT ? run.entry(e) : std::string());
        j.member("plot_symbol", e >= 1 && e <= ctx.NTOT ? ctx.IPLOT(e) : 0);
        j.member("set", e >= 1 && e <= ctx.NTOT ? run.set_name(run.set_of(ctx.IPLOT(e))) : std::string());
      };
      // Indispensable data first: without one the standard deviation has no bound.
      j.key("largest_worth").begin_array();
      int rank = 0;
      for (const auto& w : f.largest_worth) {
        j.begin_object();
        const int e = row_entry(w.row);
        entry_members(e);
        const Figure percent = w.indispensable ? Figure() : Figure(w.percent);
        j.member("percent", percent).member("indispensable", w.indispensable).end_object();
        const bool known = e >= 1 && e <= ctx.NTOT;
        data_worth->row({csv_name(name), csv_number(++rank), csv_name(known ? run.entry(e) : std::string()),
                         csv_number(known ? ctx.IPLOT(e) : 0),
                         csv_name(known ? run.set_name(run.set_of(ctx.IPLOT(e))) : std::string()), csv_number(percent),
                         w.indispensable ? "1" : "0"});
      }
      j.end_array().key("greedy").begin_array();
      for (const auto& g : f.greedy) {
        j.begin_object();
        entry_members(row_entry(g.row));
        j.member("sd", g.sd).member("percent", g.percent).end_object();
      }
      j.end_array();
      j.key("worth").begin_array();
      for (const Figure& w : f.worth) j.value(w);
      j.end_array().key("contribution").begin_array();
      for (const Figure& c : f.contribution) j.value(c);
      j.end_array().key("ppr").begin_array();
      for (const Figure& c : f.ppr) j.value(c);
      j.end_array();
      const std::vector<std::string> head{csv_name(name), csv_number(ctx.IPLOT(i))};
      intervals->row({head[0], head[1], csv_name(run.set_name(set)), csv_number(ctx.SIMV(i)), csv_number(f.sd),
                      csv_number(f.ci_low), csv_number(f.ci_high), csv_number(f.pi_low), csv_number(f.pi_high),
                      csv_number(f.sci_low), csv_number(f.sci_high), csv_number(f.spi_low), csv_number(f.spi_high)});
      // A figure a field, appended in place (no string a figure).
      const auto figures_record = [&](CsvFile& file, const std::vector<Figure>& figures) {
        records.assign(head[0]).append(",").append(head[1]);
        for (const Figure& w : figures) append_csv_number(records.append(","), w);
        records += "\r\n";
        file.records(records);
      };
      figures_record(*worth, f.worth);
      figures_record(*contributions, f.contribution);
      figures_record(*ppr, f.ppr);
    }
    j.end_object();
  }
  j.end_array();
  if (u != nullptr && !u->candidate_worth.empty()) candidate_tables(run, *u);
  if (intervals) finish(run, *intervals, table_file(base, "uncertainty"));
  if (nonlinear) finish(run, *nonlinear, table_file(base, "nonlinear"));
  if (worth) finish(run, *worth, table_file(base, "set_worth"));
  if (contributions) finish(run, *contributions, table_file(base, "contributions"));
  if (ppr) finish(run, *ppr, table_file(base, "ppr"));
  if (data_worth) finish(run, *data_worth, table_file(base, "data_worth"));
  if (scaled) finish(run, *scaled, table_file(base, "scaled_sensitivities"));
}

// ---- worth of the calibration data ---------------------------------------------

/// Each calibration datum's largest worth over the predictions, with the
/// prediction it is for, in the order of the worth file.
void largest_worth(Run& run) {
  RunContext& ctx = run.ctx;
  if (run.analysis == nullptr || !run.analysis->uncertainty || !run.has_entries()) return;
  const auto& rows = run.analysis->row_entry;
  const auto& preds = run.analysis->prediction_entry;
  const auto entry_of_row = [&](int row) {
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)] : 0;
  };
  const std::string base(ctx.PREBASE.view());
  const auto& largest = run.analysis->largest_worth;
  if (largest.empty()) return;
  const std::string name = table_file(base, "largest_worth");
  CsvFile file(name, {"datum", "plot_symbol", "set", "largest_worth_percent", "prediction"}, allowed(run, name));
  // A record per datum: its fields are formed in place, with no list of them
  // (the threads share one memory pool).
  form_in_runs(ctx, largest.size(), {&file}, [&](std::size_t k, std::vector<std::string>& texts) {
    const auto& w = largest[k];
    const int e = entry_of_row(w.row);
    const bool known = e >= 1 && e <= ctx.NTOT;
    const bool some = w.prediction >= 0 && static_cast<std::size_t>(w.prediction) < preds.size();
    append_record(texts[0], {known ? csv_name(run.entry(e)) : std::string(),
                             known ? csv_number(ctx.IPLOT(e)) : std::string(),
                             known ? csv_name(run.set_name(run.set_of(ctx.IPLOT(e)))) : std::string(),
                             some ? csv_number(w.percent) : std::string(),
                             some ? csv_name(run.entry(preds[static_cast<std::size_t>(w.prediction)])) : std::string()});
  });
  finish(run, file, name);
}

// ---- observed and simulated values ---------------------------------------------

/// The page's fit charts draw at most this many calibration entries (twice:
/// two charts): a browser draws a few thousand points at once, not 10^5.
constexpr std::size_t kFitPoints = 1000;
/// Of those, the entries of largest weighted residual, always shown.
constexpr std::size_t kFitLargest = 100;

/// Every entry with its values: calibration and omitted entries in the
/// observations table, predictions in the predictions table. The report data
/// hold every entry up to kFitPoints calibration entries with values; beyond
/// that only those its charts draw (the kFitLargest of largest weighted
/// residual and every k-th of the others) and "fit_thinned" says so.
void fit(Run& run, Json& j) {
  RunContext& ctx = run.ctx;
  j.key("fit");
  if (!run.has_values()) {
    j.null();
    return;
  }
  const std::vector<std::string> columns{"name",      "plot_symbol", "class",   "set",
                                         "simulated", "observed",    "residual"};
  auto with = [&](const char* weighted) {
    std::vector<std::string> c = columns;
    for (const char* what : {"simulated", "observed", "residual"}) c.push_back(std::string(weighted) + what);
    return c;
  };
  const std::string obs_table = table_file(ctx.OBSBASE.view(), "observations");
  const std::string pred_table = table_file(ctx.PREBASE.view(), "predictions");
  CsvFile observations(obs_table, with("weighted_"), allowed(run, obs_table));
  CsvFile preds(pred_table, with("scaled_"), allowed(run, pred_table));
  // The calibration entries the charts can draw, and which of them they do.
  std::vector<int> drawable;
  std::size_t without_values = 0;
  bool prior = false;
  for (int i = 1; i <= ctx.NTOT; ++i) {
    prior = prior || i > ctx.ND;
    const char flag = i > ctx.ND ? ' ' : ctx.OBSFLG(i);
    if (flag != 'O' && flag != 'C') continue;
    if (defined(ctx.WSIM(i)) && defined(ctx.WRES(i))) drawable.push_back(i);
    else ++without_values;
  }
  const bool thinned = drawable.size() > kFitPoints;
  std::vector<char> shown;
  std::size_t step = 1, n_shown = 0;
  if (thinned) {
    shown.assign(static_cast<std::size_t>(ctx.NTOT) + 1, 0);
    std::vector<int> largest = drawable;
    const auto bigger = [&](int a, int b) {
      const float ra = std::fabs(ctx.WRES(a)), rb = std::fabs(ctx.WRES(b));
      return ra != rb ? ra > rb : a < b;
    };
    std::nth_element(largest.begin(), largest.begin() + kFitLargest, largest.end(), bigger);
    for (std::size_t k = 0; k < kFitLargest; ++k) shown[static_cast<std::size_t>(largest[k])] = 1;
    step = (drawable.size() + kFitPoints - kFitLargest - 1) / (kFitPoints - kFitLargest);
    for (std::size_t k = 0; k < drawable.size(); k += step) shown[static_cast<std::size_t>(drawable[k])] = 1;
    for (char s : shown) n_shown += s != 0 ? 1 : 0;
  }
  // The tables hold every entry, formed side by side on the worker threads.
  form_in_runs(ctx, static_cast<std::size_t>(std::max(ctx.NTOT, 0)), {&observations, &preds},
               [&](std::size_t k, std::vector<std::string>& texts) {
                 const int i = static_cast<int>(k) + 1;
                 const char flag = i > ctx.ND ? ' ' : ctx.OBSFLG(i);
                 const bool omitted = flag == 'X';
                 const float values[6] = {ctx.SIMV(i), ctx.OBSV(i), ctx.RESV(i), ctx.WSIM(i), ctx.WOBS(i), ctx.WRES(i)};
                 std::string cells[6];
                 for (int c = 0; c < 6; ++c) cells[c] = csv_float(omitted ? std::nullopt : defined(values[c]));
                 append_record(texts[flag == 'P' ? 1 : 0],
                               {csv_name(run.entry(i)), csv_number(ctx.IPLOT(i)), csv_name(entry_class(ctx, i)),
                                csv_name(run.set_name(run.set_of(ctx.IPLOT(i)))), cells[0], cells[1], cells[2],
                                cells[3], cells[4], cells[5]});
               });
  // The report data: the entries the charts draw.
  j.begin_array();
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (thinned && shown[static_cast<std::size_t>(i)] == 0) continue;
    const char flag = i > ctx.ND ? ' ' : ctx.OBSFLG(i);
    const bool omitted = flag == 'X';
    const int set = run.set_of(ctx.IPLOT(i));
    j.begin_object().member("name", run.entry(i)).member("plot_symbol", ctx.IPLOT(i));
    j.member("class", entry_class(ctx, i)).member("set", run.set_name(set));
    const float values[6] = {ctx.SIMV(i), ctx.OBSV(i), ctx.RESV(i), ctx.WSIM(i), ctx.WOBS(i), ctx.WRES(i)};
    const char* keys[6] = {"sim", "obs", "res", "wsim", "wobs", "wres"};
    for (int k = 0; k < 6; ++k) {
      // An omitted entry is simulated in no case: it has no values.
      j.key(keys[k]);
      json_float(j, omitted ? std::nullopt : defined(values[k]));
    }
    j.end_object();
  }
  j.end_array();
  if (thinned) {
    j.key("fit_thinned").begin_object();
    j.member("calibration_entries", static_cast<int>(drawable.size())).member("shown", static_cast<int>(n_shown));
    j.member("largest_residuals", static_cast<int>(kFitLargest)).member("step", static_cast<int>(step));
    j.member("without_values", static_cast<int>(without_values)).member("prior_information", prior);
    j.member("table", obs_table).end_object();
  }
  finish(run, observations, obs_table);
  finish(run, preds, pred_table);
}

// ---- per-set statistics ---------------------------------------------------------

void set_statistics(Run& run, Json& j) {
  RunContext& ctx = run.ctx;
  j.key("set_statistics");
  // Requires the completion flag as well as the sets, so statistics from an interrupted summary
  // are not shown; the data then holds null and neither table is opened.
  if (!ctx.set_statistics_complete || !ctx.sets_created) {
    j.null();
    return;
  }
  // Columns of SETSTATS 1..17, as the set summary computes them.
  static const char* const kColumns[17] = {
      "simulated_max",          "simulated_min",          "simulated_mean",
      "W_simulated_max",        "W_simulated_min",        "W_simulated_mean",
      "residual_max",           "residual_min",           "residual_mean",
      "n_W_residual_negative",  "n_W_residual_positive",  "W_residual_max",
      "W_residual_min",         "W_residual_mean",        "sum_of_squared_W_residuals",
      "error_variance",         "standard_error"};
  j.begin_array();
  // The pass number doubles as the set type: 1 selects calibration sets and 2 prediction sets,
  // each with its own table and its own source array. Sets of another type get no statistics. The
  // data array runs through both passes, so calibration sets come first.
  for (int pass : {1, 2}) {
    const std::string weighted = pass == 1 ? "weighted" : "scaled";
    std::vector<std::string> columns{"set", "members"};
    for (const char* c : kColumns) {
      std::string name = c;
      // The capital W is a placeholder for the kind of scaling. "n_W_residual_negative" becomes
      // "n_weighted_residual_negative" in pass 1 and "n_scaled_residual_negative" in pass 2; names
      // without it stay unchanged, so a new column name must not contain a capital W for another
      // reason.
      if (const std::size_t w = name.find('W'); w != std::string::npos) name.replace(w, 1, weighted);
      columns.push_back(name);
    }
    const std::string file_name = table_file(pass == 1 ? ctx.OBSBASE.view() : ctx.PREBASE.view(), "set_statistics");
    CsvFile file(file_name, columns, allowed(run, file_name));
    for (int s = 1; s <= ctx.NSETS; ++s) {
      if (ctx.ISETTYPE(s) != pass) continue;
      int members = 0;
      if (run.has_entries())
        for (int i = 1; i <= ctx.NTOT; ++i) {
          if (ctx.OBSFLG(i) == 'X') continue;
          for (int k = 1; k <= ctx.ISYMBOL(s); ++k) members += ctx.IPLOTSYM(s, k) == ctx.IPLOT(i) ? 1 : 0;
        }
      std::vector<std::string> row{csv_name(run.set_name(s)), csv_number(members)};
      j.begin_object().member("set", run.set_name(s)).member("type", set_type(pass)).member("members", members);
      for (int c = 1; c <= 17; ++c) {
        const float v = (pass == 1 ? ctx.calibration_set_statistics : ctx.SETSTATS)(s, c);
        // No members, or no degrees of freedom: the set summary marks these with huge values.
        const std::optional<float> value =
            members == 0 || v <= -1.0e20f || v >= 1.0e35f ? std::nullopt : std::optional<float>(v);
        // The table's column name serves as the key in the data. "set" and "members" occupy
        // positions 0 and 1, so statistic 1 is at index 2, "simulated_max", and statistic 17 at
        // index 18.
        j.key(columns[static_cast<std::size_t>(c) + 1]);
        // Columns 10 and 11 count negative and positive residuals but are stored as floats, so
        // they are rounded and written as integers. Their test for a missing value comes first,
        // because rounding needs a value.
        if (value && (c == 10 || c == 11)) j.value(static_cast<int>(std::lround(*value)));
        else json_float(j, value);
        row.push_back(value && (c == 10 || c == 11) ? csv_number(static_cast<int>(std::lround(*value)))
                                                    : csv_float(value));
      }
      j.end_object();
      file.row(row);
    }
    finish(run, file, file_name);
  }
  j.end_array();
}

/// The error variance: the calculated one and the one the intervals and
/// the worth use, with its degrees of freedom.
void error_variance(Run& run, Json& j) {
  const analysis::UncertaintyResult* u =
      run.analysis && run.analysis->uncertainty ? &*run.analysis->uncertainty : nullptr;
  const sets::CorrelationResult* cor =
      run.figures && run.figures->correlation ? &*run.figures->correlation : nullptr;
  // The calculated error variance, and the one the intervals and the worth use.
  j.key("error_variance");
  if (u != nullptr) j.value(u->unit_error_variance ? u->calculated_error_variance : u->error_variance);
  else if (cor != nullptr && cor->error_variance_defined) j.value(cor->error_variance);
  else j.null();
  j.key("error_variance_used");
  if (u != nullptr) j.value(u->error_variance);
  else j.null();
  j.member("error_variance_taken_as_1", run.ctx.unit_error_variance);
  j.key("degrees_of_freedom");
  if (u != nullptr) j.value(u->dof);
  else j.null();
}

/// The scalar results for the summary file: counts and sets (`counts`, as
/// the report data have them), the error variance, the diagnostics' figures
/// and both correlation matrices.
void scalars(Run& run, Json& j, std::string_view counts) {
  j.raw_members(counts);
  error_variance(run, j);
  const sets::CorrelationResult* cor =
      run.figures && run.figures->correlation ? &*run.figures->correlation : nullptr;
  // The calibration diagnostics' figures (each datum's are in the report's data and tables).
  const analysis::DiagnosticsResult* d =
      run.analysis && run.analysis->diagnostics ? &*run.analysis->diagnostics : nullptr;
  j.key("calibration_diagnostics");
  if (d == nullptr) {
    j.null();
  } else {
    int cooks = 0, dfbetas = 0;
    for (const analysis::DatumInfluence& e : d->data) cooks += e.large_cooks_d ? 1 : 0, dfbetas += e.large_dfbetas ? 1 : 0;
    j.begin_object().member("mlof", d->mlof).member("aic", d->aic).member("aicc", d->aicc).member("bic", d->bic);
    j.member("r2n", d->r2n).member("r2n_critical", d->r2n_critical).member("runs", d->runs);
    j.member("runs_statistic", d->runs_statistic).member("data_above_cooks_threshold", cooks);
    j.member("data_above_dfbetas_threshold", dfbetas).key("parameters").begin_array();
    for (std::size_t k = 0; k < d->parameters.size(); ++k) {
      const analysis::ParameterInterval& p = d->parameters[k];
      j.begin_object().member("name", k < run.parameters.size() ? run.parameters[k] : std::string());
      j.member("log_transformed", p.log_transformed).member("estimate", p.estimate);
      j.member("low", p.low).member("high", p.high).member("ratio", p.ratio).end_object();
    }
    j.end_array().end_object();
  }
  // Both correlation matrices, each with what it is: the one from the
  // calibration data alone first.
  calibration_correlation(run, j, false);
  j.key("combined_correlation");
  if (cor == nullptr) {
    j.null();
  } else {
    j.begin_object();
    combined_correlation_matrix(run, j, *cor, std::min(cor->correlation.rows(), run.parameters.size()), false);
    j.end_object();
  }
}

}  // namespace

// ---- calibration diagnostics ------------------------------------------------------

/// The diagnostics of the calibration: criteria, residual tests, estimates
/// with intervals, each datum's leverage and Cook's D, and the ordered
/// weighted residuals of the observations with their normal scores.
void diagnostics(Run& run, Json& j) {
  RunContext& ctx = run.ctx;
  const analysis::DiagnosticsResult* d =
      run.analysis && run.analysis->diagnostics ? &*run.analysis->diagnostics : nullptr;
  j.key("diagnostics");
  if (d == nullptr) {
    j.null();
    return;
  }
  j.begin_object().member("n", d->n).member("npe", d->npe);
  j.member("mlof", d->mlof).member("aic", d->aic).member("aicc", d->aicc).member("bic", d->bic);
  j.member("r2n", d->r2n).member("r2n_critical", d->r2n_critical);
  j.member("runs", d->runs).member("n_positive", d->n_positive).member("n_negative", d->n_negative);
  j.member("runs_statistic", d->runs_statistic);
  j.member("cooks_threshold", d->cooks_threshold).member("dfbetas_threshold", d->dfbetas_threshold);
  j.member("leverage_threshold", d->leverage_threshold);
  j.key("notes").begin_array();
  for (const std::string& n : d->notes) j.value(n);
  j.end_array().key("parameters").begin_array();
  for (std::size_t k = 0; k < d->parameters.size(); ++k) {
    const analysis::ParameterInterval& p = d->parameters[k];
    j.begin_object().member("name", k < run.parameters.size() ? run.parameters[k] : std::string());
    j.member("log_transformed", p.log_transformed).member("estimate", p.estimate).member("sd", p.sd);
    j.member("low", p.low).member("high", p.high).member("ratio", p.ratio).end_object();
  }
  j.end_array();
  // A large run's data hold only what the charts draw (every datum is in the
  // influence table): the kLargest of largest Cook's D and every step-th of
  // the others; the ordered residuals keep kLargest at each end.
  constexpr std::size_t kDrawn = 2000, kLargest = 200;
  const std::size_t nd = d->data.size();
  std::vector<bool> drawn(nd, true);
  std::size_t data_step = 1;
  if (nd > kDrawn) {
    std::vector<std::size_t> by_cooks(nd);
    for (std::size_t k = 0; k < nd; ++k) by_cooks[k] = k;
    std::partial_sort(by_cooks.begin(), by_cooks.begin() + kLargest, by_cooks.end(), [&](std::size_t a, std::size_t b) {
      return d->data[a].cooks_d.value_or(-1.0) > d->data[b].cooks_d.value_or(-1.0);
    });
    std::vector<bool> largest(nd, false);
    for (std::size_t k = 0; k < kLargest; ++k) largest[by_cooks[k]] = true;
    data_step = (nd - kLargest + (kDrawn - kLargest) - 1) / (kDrawn - kLargest);
    std::size_t others = 0;
    for (std::size_t k = 0; k < nd; ++k) drawn[k] = largest[k] || (others++ % data_step == 0);
  }
  j.key("data_thinned");
  if (nd > kDrawn) {
    std::size_t shown = 0;
    for (bool b : drawn) shown += b ? 1 : 0;
    j.begin_object().member("shown", static_cast<int>(shown)).member("total", static_cast<int>(nd));
    j.member("largest", static_cast<int>(kLargest)).member("step", static_cast<int>(data_step)).end_object();
  } else {
    j.null();
  }
  j.key("data").begin_array();
  const auto& rows = run.analysis->row_entry;
  for (std::size_t k = 0; k < nd; ++k) {
    if (!drawn[k]) continue;
    const analysis::DatumInfluence& e = d->data[k];
    const int i = e.row >= 0 && static_cast<std::size_t>(e.row) < rows.size() ? rows[static_cast<std::size_t>(e.row)] : 0;
    const bool known = i >= 1 && i <= ctx.NTOT;
    j.begin_object().member("index", static_cast<int>(k) + 1).member("name", known ? run.entry(i) : std::string());
    j.member("plot_symbol", known ? ctx.IPLOT(i) : 0);
    j.member("set", known ? run.set_name(run.set_of(ctx.IPLOT(i))) : std::string());
    j.member("leverage", e.leverage).member("cooks_d", e.cooks_d);
    j.member("large_cooks_d", e.large_cooks_d).member("large_dfbetas", e.large_dfbetas).end_object();
  }
  // The normal-probability plot: ordered weighted residuals of the
  // calibration observations against Phi^-1((i - 0.5) / n).
  j.end_array().key("normal").begin_array();
  std::size_t normal_shown = 0, normal_total = 0, normal_step = 1;
  if (run.has_values()) {
    // Each residual and its entry as one key that orders by value and,
    // between equal values (-0 and +0 alike), by entry: the order of a
    // stable sort by value, sorted by the keys' bits.
    std::vector<std::uint64_t> order;
    order.reserve(static_cast<std::size_t>(std::max(ctx.ND, 0)));
    for (int i = 1; i <= ctx.ND; ++i) {
      const float w = ctx.WRES(i);
      if ((ctx.OBSFLG(i) != 'O' && ctx.OBSFLG(i) != 'C') || !std::isfinite(w)) continue;
      std::uint32_t bits = std::bit_cast<std::uint32_t>(w == 0.0f ? 0.0f : w);
      bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;  // the float's order as an unsigned one
      order.push_back(std::uint64_t{bits} << 32 | static_cast<std::uint32_t>(i));
    }
    boost::sort::spreadsort::integer_sort(order.begin(), order.end());
    const boost::math::normal normal;
    const std::size_t no = order.size();
    const double n = static_cast<double>(no);
    const std::size_t step = no > kDrawn ? (no - 2 * kLargest + (kDrawn - 2 * kLargest) - 1) / (kDrawn - 2 * kLargest) : 1;
    for (std::size_t k = 0; k < no; ++k) {
      if (no > kDrawn && k >= kLargest && k + kLargest < no && (k - kLargest) % step != 0) continue;
      const int i = static_cast<int>(order[k] & 0xFFFFFFFFu);
      j.begin_object().member("name", run.entry(i)).member("set", run.set_name(run.set_of(ctx.IPLOT(i))));
      j.member("wres", static_cast<double>(ctx.WRES(i)));
      j.member("score", boost::math::quantile(normal, (static_cast<double>(k) + 0.5) / n)).end_object();
      ++normal_shown;
    }
    if (no > kDrawn) normal_total = no, normal_step = step;
  }
  j.end_array();
  // What the plot draws of many residuals, for it to say.
  j.key("normal_thinned");
  if (normal_total > 0) {
    j.begin_object().member("shown", static_cast<int>(normal_shown)).member("total", static_cast<int>(normal_total));
    j.member("at_each_end", static_cast<int>(kLargest)).member("step", static_cast<int>(normal_step)).end_object();
  } else {
    j.null();
  }
  j.end_object();
}

// Blanks are trimmed because the base names come from fixed-length fields: "run1   " with "css"
// gives "run1_css.csv" rather than a name with blanks in the middle.
std::string table_file(std::string_view base, std::string_view table) {
  return std::string(util::trim_blanks(base)) + "_" + std::string(table) + ".csv";
}

void gather_results(RunContext& ctx) {
  // Once: a table that cannot be written ends the run, and the end gathers again.
  if (ctx.report_gathered) return;
  ctx.report_gathered = true;
  Run run(ctx);
  // The counts and sets, once for the report data and the summary file.
  Json counted;
  counted.begin_object();
  counts(run, counted);
  counted.end_object();
  Json j;
  j.begin_object();
  j.raw_members(counted.str());
  error_variance(run, j);
  parameters(run, j);
  predictions(run, j);
  largest_worth(run);
  diagnostics(run, j);
  fit(run, j);
  set_statistics(run, j);
  j.end_object();
  ctx.report_results = j.str();
  Json summary;
  summary.begin_object();
  scalars(run, summary, counted.str());
  summary.end_object();
  ctx.report_scalars = summary.str();
}

}  // namespace kestraview::report
