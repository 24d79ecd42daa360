// Block 650 — nonlinear intervals of the predictions (--nonlinear).
//   1. The predictions asked for; the calibrated values, their linearisation
//      and the critical values of the linear intervals.
//   2. Each limit of each interval (CI, PI, SCI, SPI; lower and upper) is
//      searched in a folder of its own, PREBASE + "_nonlinear/" + the
//      prediction and the limit. Each iteration writes there a SEN file with
//      the iteration's values, the name files of the observations-only and
//      predictions-only cases (their outputs kept in the folder, their inputs
//      those of the run) and a listing of its own, runs both cases and reads
//      their result files as block 600 read the run's.
//   3. The listing section and the files "._pnl" (the limits) and "._pnb"
//      (the parameter values at each limit).
// A failed model run ends its limit as FAILED; the others go on, and the run
// ends normally with exit status 4.
// Each search that ends leaves in its folder what it was asked and what it
// found (KESTRAVIEW.limit); --gather takes a limit from there when the file
// holds a finished search (not FAILED) of the same request, and searches the
// others.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "analysis/figures.h"
#include "analysis/nonlinear.h"
#include "analysis/uncertainty_run.h"
#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "sensitivity/sen_file.h"
#include "sensitivity/underscore.h"
#include "sets/sets.h"
#include "state/run_state.h"
#include "fortio/stop.h"
#include "util/paths.h"
#include "util/text.h"

namespace kestraview::driver {

namespace {

namespace fs = std::filesystem;
using analysis::LimitResult;
using analysis::LimitStatus;
using analysis::Linearization;
using analysis::NonlinearParameter;

/// The intervals of "._pun", each with a lower and an upper limit.
struct IntervalKind {
  const char* word;
  bool prediction;    // with the prediction's own error
  bool simultaneous;  // Scheffe's critical value
};
constexpr IntervalKind kKinds[] = {
    {"CI", false, false}, {"PI", true, false}, {"SCI", false, true}, {"SPI", true, true}};
constexpr int kLimitsPerPrediction = 8;

/// One limit searched.
struct Search {
  std::size_t prediction = 0;  // index into the uncertainty input's predictions
  int kind = 0;                // index into kKinds
  int direction = 1;           // -1 lower, +1 upper
  std::string folder;
  int unit = -1;  // the search's own listing while it runs
  LimitResult result;
  bool searched = false;       // false: no interval to start from (its reason in result.reason)
  bool taken = false;          // --gather: the result of a finished search in the folder
};

std::string limit_word(const Search& s) {
  return std::string(kKinds[s.kind].word) + (s.direction < 0 ? "-LOWER" : "-UPPER");
}

std::string upper_trimmed(std::string_view text) {
  std::string out(util::trim_blanks(text));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

/// A name as a part of a folder name: letters, digits, '-', '_' and '.' kept, the rest '_'.
std::string folder_word(std::string_view name) {
  std::string out(util::trim_blanks(name));
  for (char& c : out) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return out;
}

std::string file_part(std::string_view name) {
  name = util::trim_blanks(name);
  return std::string(name.substr(platform::file_part_start(name)));
}

/// The lines of a text file, or none when it cannot be read.
std::optional<std::vector<std::string>> lines_of(const std::string& file) {
  const int unit = fortio::lowest_free_unit(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) lines.push_back(line);
  fortio::close(unit);
  return lines;
}

bool write_lines(const std::string& file, const std::vector<std::string>& lines) {
  const int unit = fortio::lowest_free_unit(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Replace) != fortio::kIoOk) return false;
  int ios = fortio::kIoOk;
  for (const std::string& line : lines) ios |= fortio::write_line(unit, line);
  return fortio::close(unit) == fortio::kIoOk && ios == fortio::kIoOk;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == ',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (line[i] == '\'') {
      j = line.find('\'', i + 1);
      j = j == std::string::npos ? line.size() : j + 1;
    } else {
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',') ++j;
    }
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string unquoted(const std::string& word) {
  if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') return word.substr(1, word.size() - 2);
  return word;
}

/// The entry arrays that reading a search's result files changes, kept so that
/// the run's own results are back in place afterwards.
struct SavedResults {
  explicit SavedResults(const RunContext& ctx)
      : OBSNAMU(ctx.OBSNAMU), OBSNAMS(ctx.OBSNAMS), OBSTYP(ctx.OBSTYP), OBSFLG(ctx.OBSFLG), IPLOTU(ctx.IPLOTU),
        IPLOTS(ctx.IPLOTS), WSIM(ctx.WSIM), WOBS(ctx.WOBS), SIMV(ctx.SIMV), OBSV(ctx.OBSV), WRES(ctx.WRES),
        RESV(ctx.RESV), SENS(ctx.SENS), NOMIT(ctx.NOMIT), NPRED(ctx.NPRED), NOBS(ctx.NOBS),
        warnings(ctx.warnings.size()), OBSBASE(ctx.OBSBASE), PREBASE(ctx.PREBASE),
        values_in_entry_order(ctx.values_in_entry_order) {}
  void restore(RunContext& ctx) const {
    ctx.OBSNAMU = OBSNAMU;
    ctx.OBSNAMS = OBSNAMS;
    ctx.OBSTYP = OBSTYP;
    ctx.OBSFLG = OBSFLG;
    ctx.IPLOTU = IPLOTU;
    ctx.IPLOTS = IPLOTS;
    ctx.WSIM = WSIM;
    ctx.WOBS = WOBS;
    ctx.SIMV = SIMV;
    ctx.OBSV = OBSV;
    ctx.WRES = WRES;
    ctx.RESV = RESV;
    ctx.SENS = SENS;
    ctx.NOMIT = NOMIT;
    ctx.NPRED = NPRED;
    ctx.NOBS = NOBS;
    ctx.warnings.resize(warnings);
    ctx.OBSBASE = OBSBASE;
    ctx.PREBASE = PREBASE;
    ctx.values_in_entry_order = values_in_entry_order;
  }
  Array1<Chars<12>> OBSNAMU, OBSNAMS, OBSTYP;
  Array1<char> OBSFLG;
  Array1<int> IPLOTU, IPLOTS;
  Array1<float> WSIM, WOBS, SIMV, OBSV, WRES, RESV;
  SensitivityTable SENS;
  int NOMIT, NPRED, NOBS;
  std::size_t warnings;
  Chars<200> OBSBASE, PREBASE;
  bool values_in_entry_order;
};

/// The listing of a search in place of the run's while it lives.
struct With {
  With(RunContext& ctx, int unit) : ctx(ctx), unit(ctx.IOUTP) { ctx.IOUTP = unit; }
  ~With() {
    ctx.IOUTP = unit;
    ctx.IERR = 0;
  }
  RunContext& ctx;
  int unit;
};

/// Runs the observations-only and predictions-only cases of one search at
/// given parameter values and linearises their results.
class SearchRuns {
 public:
  explicit SearchRuns(RunContext& ctx) : ctx_(ctx) {}

  /// The run's state to one thread at a time. An exception thrown while a
  /// thread holds it (a write that failed has ended the run) stops the others:
  /// none touches the state again.
  class Hold {
   public:
    explicit Hold(SearchRuns& runs) : runs_(runs), lock_(runs.mutex_) {}
    ~Hold() {
      if (std::uncaught_exceptions() > exceptions_) runs_.stopped_ = true;
    }
    bool stopped() const { return runs_.stopped_; }

   private:
    SearchRuns& runs_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_ = std::uncaught_exceptions();
  };

  /// Opens the search's folder and listing; false when either cannot be made.
  bool begin(Search& s) {
    const Hold hold(*this);
    if (hold.stopped()) return false;
    std::error_code ec;
    fs::create_directories(util::path_of(s.folder), ec);
    s.unit = fortio::lowest_free_unit(1, 95);
    if (ec || s.unit < 0 || fortio::open(s.unit, s.folder + "/KESTRAVIEW.OUT", fortio::Status::Replace) != fortio::kIoOk) {
      s.unit = -1;
      return false;
    }
    constexpr std::string_view kTitle = "(1X,'NONLINEAR LIMIT ',A,' OF PREDICTION ',A)";
    fortio::fwrite(s.unit, kTitle, limit_word(s), util::trim_blanks(ctx_.OBSNAM(entry_of(s)).view()));
    return true;
  }
  void end(Search& s) {
    const Hold hold(*this);
    if (!hold.stopped() && s.unit >= 0) fortio::close(s.unit);
    s.unit = -1;
  }

  std::optional<Linearization> run(Search& s, const std::vector<double>& b, int iteration) {
    constexpr std::string_view kIteration = "(/,1X,'ITERATION ',I3)";
    std::string obs_name, pre_name;
    {
      const Hold hold(*this);
      if (hold.stopped() || platform::interrupt_signal() != 0) return std::nullopt;
      fortio::fwrite(s.unit, kIteration, iteration);
      const With listing(ctx_, s.unit);
      const std::optional<std::string> sen = write_sen_file(s, b);
      if (!sen || (!cases_ready &&
                   (!write_case(s, ctx_.NAMOBS.trimmed(), *sen) || !write_case(s, ctx_.NAMPRE.trimmed(), *sen)))) {
        return std::nullopt;
      }
      obs_name = in_folder(s, ctx_.NAMOBS.trimmed());
      pre_name = in_folder(s, ctx_.NAMPRE.trimmed());
    }
    const StartedCase obs = start_case(ctx_, obs_name, s.folder);
    const StartedCase pre =
        obs.result.end == platform::ProgramEnd::Exited ? start_case(ctx_, pre_name, s.folder) : StartedCase{};
    const Hold hold(*this);
    if (hold.stopped()) return std::nullopt;
    const With listing(ctx_, s.unit);
    model_runs += pre.result.started ? 2 : 1;
    model_seconds += obs.seconds + pre.seconds;
    int ierr = 0;
    check_case(ctx_, obs, 2, " NONLINEAR SEARCH, OBSERVATIONS", ierr, in_folder(s, ctx_.OBSBASE.trimmed()));
    if (ierr != 0) return std::nullopt;
    check_case(ctx_, pre, 2, " NONLINEAR SEARCH, PREDICTIONS", ierr, in_folder(s, ctx_.PREBASE.trimmed()));
    if (ierr != 0) return std::nullopt;
    return read_results(s);
  }

  /// Runs `work` with the run's state to itself.
  template <class F>
  void locked(F&& work) {
    const Hold hold(*this);
    if (!hold.stopped()) work();
  }

  /// The folder of a search that runs in a process of its own, made ready:
  /// the two cases' name files and OBS files, as each iteration here writes
  /// them (they cite the SEN file each iteration writes). False when they
  /// cannot be written.
  bool prepare(const Search& s) {
    std::error_code ec;
    fs::create_directories(util::path_of(s.folder), ec);
    if (ec) return false;
    const std::string sen =
        util::prefixed_name(ctx_.PAR_PREF.sub(1, 3), in_folder(s, ctx_.FNAMES[slot::SEN].view()));
    return write_case(s, ctx_.NAMOBS.trimmed(), sen) && write_case(s, ctx_.NAMPRE.trimmed(), sen);
  }

  /// The folder holds the cases' name files already (prepare): each iteration writes only its SEN file.
  bool cases_ready = false;

  private:
  int entry_of(const Search& s) const { return entries_[s.prediction]; }

 public:
  std::vector<int> entries_;  // entry of each prediction of the uncertainty input

 private:
  std::string in_folder(const Search& s, std::string_view name) const {
    return s.folder + "/" + file_part(name);
  }

  /// The SEN file with values `b`, written by the writer of block 500; its name.
  std::optional<std::string> write_sen_file(const Search& s, const std::vector<double>& b) {
    const Chars<100> sen_name = ctx_.FNAMES[slot::SEN];
    const Chars<200> fnsenpar = ctx_.FNSENPAR;
    const Array1<float> bfinal = ctx_.BFINAL;
    const Array1<Chars<10>> parnamu = ctx_.PARNAMU;
    ctx_.FNAMES[slot::SEN] = in_folder(s, sen_name.view());
    for (int k = 1; k <= ctx_.NPE; ++k) ctx_.BFINAL(ctx_.IPPTR(k)) = static_cast<float>(b[static_cast<std::size_t>(k - 1)]);
    for (int j = 1; j <= ctx_.NPLIST; ++j) ctx_.PARNAMU(j) = ctx_.PARNAM(j);
    int ierr = 0;
    sensitivity::SPRD1SEN1WR(ierr, ctx_);
    const std::string written(ctx_.FNSENPAR.trimmed());
    ctx_.FNAMES[slot::SEN] = sen_name;
    ctx_.FNSENPAR = fnsenpar;
    ctx_.BFINAL = bfinal;
    ctx_.PARNAMU = parnamu;
    if (ierr != 0) return std::nullopt;
    return written;
  }

  /// A DATA file the model writes: one that did not exist before the run began.
  bool model_output(const std::string& file) const {
    std::error_code ec;
    const auto time = fs::last_write_time(util::path_of(file), ec);
    return ec || time >= ctx_.started_file_time;
  }

  /// The case's name file in the search's folder, where the model runs (its
  /// scratch files are its own there): the SEN file of the iteration, an OBS
  /// file whose OUTNAM lies in the folder, the GLOBAL and LIST files and the
  /// model's own DATA outputs there too; every input as the run's name file
  /// cites it, seen from the folder.
  bool write_case(const Search& s, std::string_view name_file, const std::string& sen) {
    const auto lines = lines_of(std::string(name_file));
    if (!lines) return false;
    std::vector<std::string> out;
    for (const std::string& line : *lines) {
      const auto words = words_of(line);
      if (words.size() < 3 || words[0][0] == '#') {
        out.push_back(line);
        continue;
      }
      const std::string type = upper_trimmed(words[0]);
      const std::string file = unquoted(words[2]);
      std::string cited = from_folder(file);
      if (type == "SEN") {
        cited = file_part(sen);
      } else if (type == "GLOBAL" || type == "LIST") {
        cited = file_part(file);
      } else if (type == "OBS") {
        cited = file_part(file);
        if (!write_obs_file(file, in_folder(s, file))) return false;
      } else if ((type == "DATA" || type == "DATA(BINARY)") && model_output(file)) {
        cited = file_part(file);
      }
      out.push_back(words[0] + " " + words[1] + " " + util::cited_name(cited));
    }
    return write_lines(in_folder(s, name_file), out);
  }

  /// A file of the run's folder as the model sees it from a search's folder,
  /// two levels below.
  static std::string from_folder(const std::string& file) {
    if (util::path_of(file).has_root_path()) return file;
    return "../../" + file;
  }

  /// The case's OBS file with its OUTNAM in the search's folder (where the model runs).
  bool write_obs_file(const std::string& from, const std::string& to) {
    auto lines = lines_of(from);
    if (!lines) return false;
    for (std::string& line : *lines) {
      const auto words = words_of(line);
      if (words.empty() || words[0][0] == '#') continue;
      std::string rewritten = util::cited_name(file_part(unquoted(words[0])));
      for (std::size_t k = 1; k < words.size(); ++k) rewritten += " " + words[k];
      line = rewritten;
      break;
    }
    return write_lines(to, *lines);
  }

  /// The results of both cases, read and put in entry order as block 600 reads
  /// the run's, then the run's own results put back. None when they cannot be
  /// read or an entry has no value (a cell gone dry changes the data).
  std::optional<Linearization> read_results(const Search& s) {
    const SavedResults saved(ctx_);
    ctx_.OBSBASE = in_folder(s, saved.OBSBASE.view());
    ctx_.PREBASE = in_folder(s, saved.PREBASE.view());
    for (auto& name : ctx_.OBSNAMU) name.clear();
    std::fill(ctx_.IPLOTU.begin(), ctx_.IPLOTU.end(), -1);
    std::fill(ctx_.SENS.vec().begin(), ctx_.SENS.vec().end(), 0.0);
    float sswr = 0.0f;
    int ierr = 0;
    sensitivity::SPRD1OBS1US(ierr, ctx_.RUNTYPE, ctx_, sswr);
    std::optional<Linearization> out;
    if (ierr == 0 && ctx_.NOMIT == saved.NOMIT) {
      sets::SPRD1SEN1SORT(ierr, ctx_, ctx_.NLAY == 1 ? 2 : 3);
      if (ierr == 0) {
        const analysis::UncertaintyInput in = analysis::gather_uncertainty_input(ctx_);
        out = analysis::linearization_of(in, analysis::calibration_information(in), s.prediction);
      }
    }
    saved.restore(ctx_);
    return out;
  }

  RunContext& ctx_;
  std::mutex mutex_;
  bool stopped_ = false;

 public:
  int model_runs = 0;
  double model_seconds = 0.0;
};

std::vector<NonlinearParameter> search_parameters(const RunContext& ctx) {
  std::vector<NonlinearParameter> out;
  for (int k = 1; k <= ctx.NPE; ++k) {
    const int j = ctx.IPPTR(k);
    NonlinearParameter p;
    p.name = std::string(util::trim_blanks(ctx.PARNAM(j).view()));
    p.value = ctx.BFINAL(j);
    p.log = ctx.LN(j) > 0;
    p.lower = ctx.BL(j);
    p.upper = ctx.BU(j);
    p.scale = ctx.BSCAL(j);
    out.push_back(p);
  }
  return out;
}

/// A figure exactly, as C's %a writes it.
std::string exact(double f) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", f);
  return text;
}

std::string exact_all(const Eigen::MatrixXd& m) {
  std::string out;
  for (Eigen::Index i = 0; i < m.rows(); ++i)
    for (Eigen::Index j = 0; j < m.cols(); ++j) out += " " + exact(m(i, j));
  return out;
}

constexpr std::string_view kLimitFile = "/KESTRAVIEW.limit";

/// What a limit's search depends on: a finished search with the same lines is this one.
std::vector<std::string> request_lines(const RunContext& ctx, const Search& s, const std::vector<int>& entries,
                                       const std::vector<NonlinearParameter>& parameters,
                                       const Linearization& calibrated, const analysis::LimitRequest& request,
                                       const analysis::NonlinearSettings& settings) {
  std::vector<std::string> lines{"KESTRAVIEW NONLINEAR LIMIT 1",
                                 "LIMIT " + upper_trimmed(ctx.OBSNAM(entries[s.prediction]).view()) + " " +
                                     limit_word(s)};
  for (const NonlinearParameter& p : parameters)
    lines.push_back("PARAMETER " + p.name + " " + exact(p.value) + (p.log ? " LOG " : " NATIVE ") + exact(p.lower) +
                    " " + exact(p.upper) + " " + exact(p.scale));
  lines.push_back("CALIBRATED " + exact(calibrated.ssr) + " " + exact(calibrated.z));
  lines.push_back("A" + exact_all(calibrated.a));
  lines.push_back("G" + exact_all(calibrated.g));
  lines.push_back("XZ" + exact_all(calibrated.xz));
  lines.push_back("REQUEST " + std::to_string(request.direction) + " " + exact(request.critical) + " " +
                  exact(request.error_variance) + " " +
                  (request.prediction_weight ? exact(*request.prediction_weight) : std::string("NONE")));
  lines.push_back("SETTINGS " + exact(settings.z_tolerance) + " " + exact(settings.constraint_tolerance) + " " +
                  std::to_string(settings.max_iterations) + " " + exact(settings.max_change));
  return lines;
}

/// The request, then how the search ended: status, runs and figures, the values
/// at the limit, each iteration, the reason.
std::vector<std::string> result_lines(std::vector<std::string> lines, const LimitResult& r) {
  lines.push_back("RESULT " + std::to_string(static_cast<int>(r.status)) + " " + std::to_string(r.runs) + " " +
                  exact(r.target) + " " + exact(r.half_width) + " " + exact(r.linear) + " " + exact(r.z) + " " +
                  exact(r.ssr) + " " + exact(r.error));
  std::string b = "B";
  for (double v : r.b) b += " " + exact(v);
  lines.push_back(b);
  for (const analysis::LimitIteration& it : r.iterations)
    lines.push_back("ITERATION " + exact(it.z) + " " + exact(it.ssr));
  lines.push_back("REASON " + r.reason);
  lines.push_back("END");
  return lines;
}

/// The result of a finished search of `request` in `folder`; none when the
/// folder holds none, another request's, or a FAILED one.
std::optional<LimitResult> finished_result(const std::string& folder, const std::vector<std::string>& request,
                                           std::size_t parameters) {
  const auto lines = lines_of(folder + std::string(kLimitFile));
  if (!lines || lines->size() < request.size() + 4 || lines->back() != "END") return std::nullopt;
  if (!std::equal(request.begin(), request.end(), lines->begin())) return std::nullopt;
  std::size_t at = request.size();
  auto numbers = [](const std::string& line, std::string_view tag) {
    std::vector<double> out;
    if (line.rfind(std::string(tag) + " ", 0) != 0 && line != tag) return std::optional<std::vector<double>>{};
    const char* p = line.c_str() + tag.size();
    while (*p != '\0') {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) return std::optional<std::vector<double>>{};
      out.push_back(v);
      p = end;
    }
    return std::optional<std::vector<double>>(out);
  };
  const auto head = numbers((*lines)[at++], "RESULT");
  const auto b = numbers((*lines)[at++], "B");
  if (!head || head->size() != 8 || !b || b->size() != parameters) return std::nullopt;
  LimitResult r;
  const int status = static_cast<int>((*head)[0]);
  if (status < 0 || status > static_cast<int>(LimitStatus::no_solution)) return std::nullopt;
  r.status = static_cast<LimitStatus>(status);
  if (r.status == LimitStatus::failed) return std::nullopt;  // its command failed: searched again
  r.runs = static_cast<int>((*head)[1]);
  r.target = (*head)[2];
  r.half_width = (*head)[3];
  r.linear = (*head)[4];
  r.z = (*head)[5];
  r.ssr = (*head)[6];
  r.error = (*head)[7];
  r.b = *b;
  for (; at + 2 < lines->size() && (*lines)[at].rfind("ITERATION ", 0) == 0; ++at) {
    const auto it = numbers((*lines)[at], "ITERATION");
    if (!it || it->size() != 2) return std::nullopt;
    r.iterations.push_back({(*it)[0], (*it)[1]});
  }
  if (at + 2 != lines->size() || (*lines)[at].rfind("REASON ", 0) != 0) return std::nullopt;
  r.reason = (*lines)[at].substr(7);
  return r;
}

/// A figure in a 13-character field, or UNDEF.
std::string cell(std::optional<double> f) {
  if (!f || !std::isfinite(*f)) return "        UNDEF";
  return fortio::fformat("(1X,1P,E12.5)", *f);
}

std::optional<double> nonlinear_value(const Search& s) {
  if (!s.searched || s.result.iterations.empty()) return std::nullopt;
  return s.result.z;
}

std::string set_name(const RunContext& ctx, int set) {
  return set >= 1 && set <= ctx.NSETS ? std::string(ctx.SETNAM(set).view()) : std::string(12, ' ');
}

/// The record of how one limit ended, on `unit`.
void report_limit(int unit, const Search& s, std::string_view name) {
  constexpr std::string_view kEnd = "(3X,A12,1X,A9,1X,A13,' AFTER ',I3,' ITERATIONS: Z = ',A,'  S = ',A,'  TARGET = ',A)";
  constexpr std::string_view kReason = "(5X,A)";
  const LimitResult& r = s.result;
  const std::string status = s.searched ? analysis::status_word(r.status) : "NOT-SEARCHED";
  fortio::fwrite(unit, kEnd, name, limit_word(s), status, r.runs, cell(nonlinear_value(s)),
                 cell(r.iterations.empty() ? std::nullopt : std::optional<double>(r.ssr)),
                 cell(s.searched ? std::optional<double>(r.target) : std::nullopt));
  if (!r.reason.empty()) fortio::fwrite(unit, kReason, r.reason);
}

void iteration_line(int unit, const Search& s, std::string_view name, int iteration,
                    const analysis::LimitIteration& it) {
  constexpr std::string_view kRow = "(5X,A12,1X,A9,' ITERATION ',I3,': Z = ',A,'  S = ',A)";
  fortio::fwrite(unit, kRow, name, limit_word(s), iteration, cell(it.z), cell(it.ssr));
}

void write_iterations(RunContext& ctx, const Search& s, std::string_view name) {
  for (std::size_t k = 0; k < s.result.iterations.size(); ++k)
    iteration_line(ctx.IOUTP, s, name, static_cast<int>(k + 1), s.result.iterations[k]);
}

/// "._pnl": per prediction its value and, per interval, the linear and the
/// nonlinear limits; then the model runs and the status of each limit.
bool write_limits_file(RunContext& ctx, const analysis::UncertaintyInput& in, const std::vector<Search>& searches) {
  auto right = [](const std::string& word, std::size_t width) {
    return std::string(width - std::min(width, word.size()), ' ') + word;
  };
  std::string head = " OBSNAME     PLOTSYMBOL  SETNAM      " + right("VALUE", 13);
  for (const IntervalKind& k : kKinds)
    for (const char* what : {"", "N"})
      for (const char* side : {"-LOWER", "-UPPER"}) head += right(std::string(what) + k.word + side, 13);
  for (const IntervalKind& k : kKinds)
    for (const char* side : {"-L", "-U"}) {
      const std::string word = std::string(k.word) + side;
      std::string status = word + "-STATUS";
      status.resize(14, ' ');
      head += " " + right(word + "-ITER", 10) + " " + status;
    }
  std::vector<std::string> lines{head};
  const auto& u = *ctx.analysis->uncertainty;
  for (std::size_t first = 0; first < searches.size(); first += kLimitsPerPrediction) {
    const std::size_t z = searches[first].prediction;
    const analysis::PredictionRow& p = in.predictions[z];
    const analysis::PredictionUncertainty& lin = u.predictions[z];
    std::string row = fortio::fformat("(1X,A12,T14,I8,T26,A12)", ctx.OBSNAM(p.entry), ctx.IPLOT(p.entry),
                                      set_name(ctx, p.set)) +
                      cell(p.value);
    const std::optional<double> linear[4][2] = {{lin.ci_low, lin.ci_high},
                                                {lin.pi_low, lin.pi_high},
                                                {lin.sci_low, lin.sci_high},
                                                {lin.spi_low, lin.spi_high}};
    for (int k = 0; k < 4; ++k) {
      row += cell(linear[k][0]) + cell(linear[k][1]);
      row += cell(nonlinear_value(searches[first + 2 * k])) + cell(nonlinear_value(searches[first + 2 * k + 1]));
    }
    for (int l = 0; l < kLimitsPerPrediction; ++l) {
      const Search& s = searches[first + static_cast<std::size_t>(l)];
      const std::string status = s.searched ? analysis::status_word(s.result.status) : "NOT-SEARCHED";
      row += fortio::fformat("(1X,I10,1X,A14)", s.result.runs, status);
    }
    lines.push_back(row);
  }
  return write_lines(std::string(ctx.PREBASE.trimmed()) + "._pnl", lines);
}

/// "._pnb": the parameter values at each limit (the last values run).
bool write_values_file(RunContext& ctx, const analysis::UncertaintyInput& in, const std::vector<Search>& searches,
                       const std::vector<NonlinearParameter>& parameters) {
  std::string head = " OBSNAME      PLOTSYMBOL  LIMIT     STATUS        ";
  for (const NonlinearParameter& p : parameters) {
    std::string name = p.name.substr(0, 12);
    head += " " + std::string(12 - name.size(), ' ') + name;
  }
  std::vector<std::string> lines{head};
  for (const Search& s : searches) {
    const analysis::PredictionRow& p = in.predictions[s.prediction];
    const std::string status = s.searched ? analysis::status_word(s.result.status) : "NOT-SEARCHED";
    std::string row =
        fortio::fformat("(1X,A12,T14,I8,T26,A9,1X,A13)", ctx.OBSNAM(p.entry), ctx.IPLOT(p.entry), limit_word(s), status);
    for (std::size_t j = 0; j < parameters.size(); ++j)
      row += cell(s.result.iterations.empty() ? std::nullopt : std::optional<double>(s.result.b[j]));
    lines.push_back(row);
  }
  return write_lines(std::string(ctx.PREBASE.trimmed()) + "._pnb", lines);
}

/// The predictions to search: every one, or those named (a name that is no
/// prediction's is warned of).
std::vector<std::size_t> chosen_predictions(RunContext& ctx, const analysis::UncertaintyInput& in) {
  std::vector<std::size_t> out;
  std::vector<bool> named(ctx.nonlinear_names.size(), false);
  for (std::size_t z = 0; z < in.predictions.size(); ++z) {
    const std::string name = upper_trimmed(ctx.OBSNAM(in.predictions[z].entry).view());
    bool take = ctx.nonlinear_names.empty();
    for (std::size_t k = 0; k < ctx.nonlinear_names.size(); ++k) {
      if (ctx.nonlinear_names[k] == name) {
        take = true;
        named[k] = true;
      }
    }
    if (take) out.push_back(z);
  }
  for (std::size_t k = 0; k < named.size(); ++k)
    if (!named[k]) warn(ctx, "NO PREDICTION NAMED " + ctx.nonlinear_names[k] + " - NO NONLINEAR INTERVALS FOR IT");
  return out;
}

// ---- searches in processes of their own (--limits-list, --search-limit) ------

constexpr std::string_view kSearchFile = "/KESTRAVIEW.search";
constexpr std::string_view kStateFile = "/KESTRAVIEW.state";

/// The folder that holds the limit folders of a run, from a limit's folder.
std::string root_of(const std::string& folder) { return folder.substr(0, folder.rfind('/')); }

/// What a search in a process of its own is: the limit, its folder as the run
/// names it, and the request its result is filed under.
std::vector<std::string> search_lines(const Search& s, int entry, const std::vector<std::string>& asked) {
  std::vector<std::string> lines{"KESTRAVIEW LIMIT SEARCH 1",
                                 "SEARCH " + std::to_string(s.prediction) + " " + std::to_string(s.kind) + " " +
                                     std::to_string(s.direction) + " " + std::to_string(entry),
                                 "FOLDER " + s.folder};
  lines.insert(lines.end(), asked.begin(), asked.end());
  lines.emplace_back("END");
  return lines;
}

/// The figures after `tag` on a line of KESTRAVIEW.search; none when the line has another tag or a word is no figure.
std::optional<std::vector<double>> figures_after(const std::string& line, std::string_view tag) {
  if (line.rfind(std::string(tag) + " ", 0) != 0 && line != tag) return std::nullopt;
  std::vector<double> out;
  const char* p = line.c_str() + tag.size();
  while (*p != '\0') {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return std::nullopt;
    out.push_back(v);
    p = end;
  }
  return out;
}

/// --limits-list: FILE emptied before anything is prepared, so that no list of
/// an earlier run's searches outlives a run that prepares none (or fails).
bool clear_limits_list(RunContext& ctx) {
  constexpr std::string_view kCannot = "(/,1X,'THE SEARCHES CANNOT BE LISTED: THE FILE ',A,' CANNOT BE WRITTEN')";
  if (replaces_input_file(ctx, ctx.limits_list)) return false;
  if (write_lines(ctx.limits_list, {})) return true;
  listing(ctx, kCannot, ctx.limits_list);
  fortio::fwrite(fortio::kStdout, kCannot, ctx.limits_list);
  return false;
}

/// --limits-list: instead of searching, the run's state in the folder of the
/// limit folders, each limit's folder made ready, and FILE with the command
/// that runs each search (a limit --gather takes from its folder is left out).
int list_searches(RunContext& ctx, SearchRuns& runs, const std::vector<Search>& searches,
                  const std::vector<std::vector<std::string>>& asked) {
  constexpr std::string_view kCannot = "(/,1X,'THE SEARCHES CANNOT BE LISTED: ',A)";
  constexpr std::string_view kListed =
      "(/,1X,I6,' LIMIT SEARCHES PREPARED, THE COMMAND THAT RUNS EACH IN ',A,/,1X,"
      "'RUN THEM (FOR EXAMPLE: parallel < ',A,'), THEN THIS RUN AGAIN WITH --gather')";
  auto refuse = [&](const std::string& why) {
    listing(ctx, kCannot, why);
    fortio::fwrite(fortio::kStdout, kCannot, why);
    ctx.IERR = 1;
    return 1;
  };
  const std::string program = platform::executable_path();
  const std::optional<std::string> quoted_program = util::shell_quoted(program);
  if (program.empty()) return refuse("THE SYSTEM DOES NOT SAY WHERE THIS PROGRAM'S FILE IS");
  if (!quoted_program) return refuse("THE NAME OF THIS PROGRAM'S FILE HOLDS A QUOTE OR A LINE END: " + program);
  if (replaces_input_file(ctx, ctx.limits_list)) return 1;
  std::vector<std::string> commands;
  bool state_written = false;
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const Search& s = searches[i];
    if (!s.searched || s.taken) continue;
    std::error_code ec;
    const std::string folder = util::name_of(fs::absolute(util::path_of(s.folder), ec).lexically_normal());
    const std::optional<std::string> quoted = util::shell_quoted(folder);
    if (ec || !quoted) return refuse("THE NAME OF THE FOLDER HOLDS A QUOTE OR A LINE END: " + folder);
    if (!state_written) {
      fs::create_directories(util::path_of(root_of(s.folder)), ec);
      const std::string state = root_of(s.folder) + std::string(kStateFile);
      if (ec || !write_run_state(ctx, state)) return refuse("THE FILE " + state + " CANNOT BE WRITTEN");
      state_written = true;
    }
    if (!runs.prepare(s) ||
        !write_lines(s.folder + std::string(kSearchFile), search_lines(s, runs.entries_[s.prediction], asked[i])))
      return refuse("THE FOLDER " + s.folder + " CANNOT BE WRITTEN");
    commands.push_back(*quoted_program + " --search-limit " + *quoted);
  }
  if (!write_lines(ctx.limits_list, commands)) return refuse("THE FILE " + ctx.limits_list + " CANNOT BE WRITTEN");
  for (int unit : {ctx.IOUTP, fortio::kStdout})
    fortio::fwrite(unit, kListed, static_cast<int>(commands.size()), ctx.limits_list, ctx.limits_list);
  return 0;
}

}  // namespace

int block650(RunContext& ctx) {
  constexpr std::string_view kBanner = "(/,/,1X,'====================',A,'====================')";
  constexpr std::string_view kNone = "(/,1X,'NO NONLINEAR INTERVALS: ',A)";
  constexpr std::string_view kSearching =
      "(/,1X,'SEARCHING ',I6,' LIMITS OF ',I6,' PREDICTIONS, AT MOST ',I3,' ITERATIONS EACH',/,1X,"
      "'(EACH ITERATION RUNS THE OBSERVATIONS-ONLY AND THE PREDICTIONS-ONLY CASE IN THE FOLDER OF ITS LIMIT)')";
  constexpr std::string_view kPreparing =
      "(/,1X,'PREPARING ',I6,' LIMITS OF ',I6,' PREDICTIONS, AT MOST ',I3,' ITERATIONS EACH, TO BE SEARCHED',/,1X,"
      "'BY THE COMMANDS OF THE FILE ',A,' (EACH ITERATION RUNS THE TWO CASES IN THE FOLDER OF ITS LIMIT)')";
  constexpr std::string_view kRuns =
      "(/,1X,'NONLINEAR SEARCHES: ',I8,' MODEL RUNS (',F0.2,' S) IN ',F0.2,' S, UP TO ',I4,' AT ONCE')";
  if (!ctx.nonlinear) return 0;
  if (!ctx.limits_list.empty() && !clear_limits_list(ctx)) {
    ctx.IERR = 1;
    return 1;
  }
  listing(ctx, kBanner, " NONLINEAR CONFIDENCE AND PREDICTION INTERVALS ");
  fortio::fwrite(fortio::kStdout, kBanner, " NONLINEAR CONFIDENCE AND PREDICTION INTERVALS ");
  const analysis::UncertaintyResult* u =
      ctx.analysis && ctx.analysis->uncertainty ? &*ctx.analysis->uncertainty : nullptr;
  if (u == nullptr || !u->error_variance || !u->t975 || ctx.NPE < 1) {
    listing(ctx, kNone, "THE LINEAR ANALYSIS GAVE NO ERROR VARIANCE AND CRITICAL VALUES");
    warn(ctx, "NO NONLINEAR INTERVALS: THE LINEAR ANALYSIS GAVE NO ERROR VARIANCE AND CRITICAL VALUES");
    return 0;
  }
  if (!ctx.OUTPATH.blank()) {
    // The searches keep each case's result files in a folder of their own.
    warn(ctx, "NO NONLINEAR INTERVALS: THE OBS FILE'S OUTNAM NAMES A FOLDER");
    return 0;
  }
  const analysis::UncertaintyInput in = analysis::gather_uncertainty_input(ctx);
  const analysis::CalibrationInformation info = analysis::calibration_information(in);
  const std::vector<NonlinearParameter> parameters = search_parameters(ctx);
  const analysis::NonlinearSettings settings;
  const std::string root = std::string(ctx.PREBASE.trimmed()) + "_nonlinear";

  std::vector<Search> searches;
  for (std::size_t z : chosen_predictions(ctx, in)) {
    const std::string name = folder_word(ctx.OBSNAM(in.predictions[z].entry).view());
    for (int k = 0; k < 4; ++k) {
      for (int direction : {-1, 1}) {
        Search s;
        s.prediction = z;
        s.kind = k;
        s.direction = direction;
        s.folder = root + "/" + std::to_string(z + 1) + "_" + name + "_" + limit_word(s);
        searches.push_back(std::move(s));
      }
    }
  }
  constexpr std::string_view kPrediction = "(3X,A12,1X,'CI, PI, SCI AND SPI, LOWER AND UPPER, IN ',A,'_*')";
  for (int unit : {ctx.IOUTP, fortio::kStdout}) {
    if (ctx.limits_list.empty()) {
      fortio::fwrite(unit, kSearching, static_cast<int>(searches.size()),
                     static_cast<int>(searches.size() / kLimitsPerPrediction), settings.max_iterations);
    } else {
      fortio::fwrite(unit, kPreparing, static_cast<int>(searches.size()),
                     static_cast<int>(searches.size() / kLimitsPerPrediction), settings.max_iterations, ctx.limits_list);
    }
    for (std::size_t first = 0; first < searches.size(); first += kLimitsPerPrediction) {
      const Search& s = searches[first];
      const std::string folder = s.folder.substr(0, s.folder.size() - limit_word(s).size() - 1);
      fortio::fwrite(unit, kPrediction, ctx.OBSNAM(in.predictions[s.prediction].entry), folder);
    }
  }
  SearchRuns runs(ctx);
  for (const analysis::PredictionRow& p : in.predictions) runs.entries_.push_back(p.entry);
  const auto started = std::chrono::steady_clock::now();
  // What each search starts from; the searches then go side by side, each
  // model run of theirs under the time limit and the interrupt of the run.
  std::vector<analysis::LimitRequest> requests(searches.size());
  std::vector<std::optional<Linearization>> calibrated(searches.size());
  for (std::size_t i = 0; i < searches.size(); ++i) {
    Search& s = searches[i];
    const IntervalKind& kind = kKinds[s.kind];
    const analysis::PredictionRow& p = in.predictions[s.prediction];
    analysis::LimitRequest& request = requests[i];
    request.direction = s.direction;
    request.error_variance = *u->error_variance;
    request.critical = kind.simultaneous ? u->scheffe_ci.value_or(NAN) : *u->t975;
    if (kind.simultaneous && kind.prediction) request.critical = u->scheffe_pi.value_or(NAN);
    if (kind.prediction) request.prediction_weight = p.weight;
    calibrated[i] = analysis::linearization_of(in, info, s.prediction);
    if (!calibrated[i] || !std::isfinite(request.critical) || (kind.prediction && !p.weight)) {
      s.result.reason = !calibrated[i] ? "NO SENSITIVITIES OF THE CALIBRATION DATA OR THE PREDICTION"
                                       : (kind.prediction && !p.weight ? "THE PREDICTION HAS NO WEIGHT"
                                                                       : "NO CRITICAL VALUE");
      continue;
    }
    s.searched = true;
  }
  // What each search was asked, left in its folder with what it found; with
  // --gather a finished search of the same request is taken from there.
  std::vector<std::vector<std::string>> asked(searches.size());
  for (std::size_t i = 0; i < searches.size(); ++i) {
    Search& s = searches[i];
    if (!s.searched) continue;
    asked[i] = request_lines(ctx, s, runs.entries_, parameters, *calibrated[i], requests[i], settings);
    if (!ctx.gather) continue;
    if (std::optional<LimitResult> found = finished_result(s.folder, asked[i], parameters.size())) {
      s.result = std::move(*found);
      s.taken = true;
    }
  }
  if (!ctx.limits_list.empty()) return list_searches(ctx, runs, searches, asked);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;  // what ended the run in a worker thread, thrown again here
  auto search_all = [&] {
    for (std::size_t i = next++; i < searches.size(); i = next++) {
      Search& s = searches[i];
      if (!s.searched) continue;
      if (s.taken) {
        // A finished search of the same request: as it ended.
      } else if (!runs.begin(s)) {
        s.result.status = LimitStatus::failed;
        s.result.reason = "THE FOLDER " + s.folder + " CANNOT BE WRITTEN";
      } else {
        const std::string name(ctx.OBSNAM(runs.entries_[s.prediction]).view());
        s.result = analysis::search_limit(
            parameters, *calibrated[i], requests[i], settings,
            [&](const std::vector<double>& b, int iteration) { return runs.run(s, b, iteration); },
            [&](int iteration, const analysis::LimitIteration& it) {
              runs.locked([&] { iteration_line(fortio::kStdout, s, name, iteration, it); });
            });
        runs.end(s);
        runs.locked([&] { write_lines(s.folder + std::string(kLimitFile), result_lines(asked[i], s.result)); });
      }
      runs.locked([&] { report_limit(fortio::kStdout, s, std::string(ctx.OBSNAM(runs.entries_[s.prediction]).view())); });
    }
  };
  auto work = [&] {
    try {
      search_all();
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  const int jobs = std::max(1, std::min<int>(ctx.jobs > 0 ? ctx.jobs : platform::usable_processors(),
                                             static_cast<int>(searches.size())));
  {
    std::vector<std::jthread> workers;
    for (int j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  stop_if_interrupted(ctx);
  int failed = 0;
  for (const Search& s : searches) {
    const std::string name(ctx.OBSNAM(in.predictions[s.prediction].entry).view());
    if (s.searched && s.result.status == LimitStatus::failed) ++failed;
    write_iterations(ctx, s, name);
    if (fortio::is_connected(ctx.IOUTP)) report_limit(ctx.IOUTP, s, name);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fortio::fwrite(ctx.IOUTP, kRuns, runs.model_runs, runs.model_seconds, seconds, jobs);
  ctx.case_seconds.emplace_back("NONLINEAR SEARCHES", seconds);  // wall clock, the runs side by side
  if (!write_limits_file(ctx, in, searches) || !write_values_file(ctx, in, searches, parameters)) {
    listing(ctx, kNone, "THE FILES ._pnl AND ._pnb CANNOT BE WRITTEN");
    ctx.IERR = 1;
    return 1;
  }
  // Kept for the report and its tables.
  for (const Search& s : searches) {
    analysis::NonlinearFigures& f = analysis::kept_analysis(ctx).nonlinear[in.predictions[s.prediction].entry];
    const std::size_t k = static_cast<std::size_t>(2 * s.kind + (s.direction > 0 ? 1 : 0));
    f.limit[k] = nonlinear_value(s);
    f.runs[k] = s.result.runs;
    f.status[k] = s.searched ? analysis::status_word(s.result.status) : "NOT-SEARCHED";
  }
  if (failed > 0) {
    warn(ctx, std::to_string(failed) + " NONLINEAR LIMIT(S) FAILED: A MODEL RUN OF THEIR SEARCH FAILED");
    ctx.nonlinear_failed = true;
  }
  return 0;
}

int search_limit_command(RunContext& ctx, const std::string& dir) {
  constexpr std::string_view kCannot = "(1X,'--search-limit ',A,': ',A)";
  static constexpr std::string_view kWriteFailed = "(/,1X,'ERROR WRITING FILE ',A,' - ',A)";
  auto refuse = [&](const std::string& why) {
    fortio::fwrite(fortio::kStdout, kCannot, dir, why);
    fortio::flush(fortio::kStdout);
    return fortio::kExitError;
  };
  std::error_code ec;
  fs::path folder = fs::absolute(util::path_of(dir), ec).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  if (ec || !fs::is_directory(folder, ec)) return refuse("NO SUCH FOLDER");
  const auto lines = lines_of(util::name_of(folder / "KESTRAVIEW.search"));
  if (!lines) return refuse("NO SEARCH IS PREPARED THERE (NO FILE KESTRAVIEW.search; kestraview --limits-list PREPARES IT)");
  const std::string damaged = "ITS FILE KESTRAVIEW.search IS DAMAGED";
  if (lines->size() < 5 || (*lines)[0] != "KESTRAVIEW LIMIT SEARCH 1" || lines->back() != "END" ||
      (*lines)[2].rfind("FOLDER ", 0) != 0)
    return refuse(damaged);
  const std::vector<std::string> asked(lines->begin() + 3, lines->end() - 1);
  const auto head = figures_after((*lines)[1], "SEARCH");
  if (!head || head->size() != 4) return refuse(damaged);
  Search s;
  s.prediction = static_cast<std::size_t>(std::max(0.0, (*head)[0]));
  s.kind = static_cast<int>((*head)[1]);
  s.direction = static_cast<int>((*head)[2]);
  const int entry = static_cast<int>((*head)[3]);
  s.folder = (*lines)[2].substr(7);
  if ((*head)[0] < 0 || s.kind < 0 || s.kind > 3 || (s.direction != 1 && s.direction != -1) ||
      s.folder.find('/') == std::string::npos)
    return refuse(damaged);
  // The search runs as the run's own did: from the run's folder, two levels up.
  fs::current_path(folder.parent_path().parent_path(), ec);
  if (ec) return refuse("ITS RUN'S FOLDER " + util::name_of(folder.parent_path().parent_path()) + " CANNOT BE ENTERED");
  if (!fs::equivalent(util::path_of(s.folder), folder, ec))
    return refuse("IT IS NOT THE FOLDER " + s.folder + " THAT ITS FILE KESTRAVIEW.search NAMES");
  const std::string state = root_of(s.folder) + std::string(kStateFile);
  const std::string unread = read_run_state(ctx, state);
  if (!unread.empty()) return refuse("THE RUN'S STATE " + state + " CANNOT BE READ: " + unread);
  if (entry < 1 || entry > ctx.NTOT || static_cast<std::size_t>(entry) > ctx.OBSNAM.size()) return refuse(damaged);

  // The request as the run asked it, checked against what the run's state gives.
  const std::vector<NonlinearParameter> parameters = search_parameters(ctx);
  const int npe = static_cast<int>(parameters.size());
  Linearization calibrated;
  analysis::LimitRequest request;
  analysis::NonlinearSettings settings;
  bool complete = true;
  auto tagged = [&](std::string_view tag) -> std::optional<std::vector<double>> {
    for (const std::string& line : asked)
      if (line.rfind(std::string(tag) + " ", 0) == 0 || line == tag) return figures_after(line, tag);
    return std::nullopt;
  };
  const auto cal = tagged("CALIBRATED"), a = tagged("A"), g = tagged("G"), xz = tagged("XZ");
  const auto settings_figures = tagged("SETTINGS");
  if (!cal || cal->size() != 2 || !a || a->size() != static_cast<std::size_t>(npe * npe) || !g ||
      g->size() != static_cast<std::size_t>(npe) || !xz || xz->size() != static_cast<std::size_t>(npe) ||
      !settings_figures || settings_figures->size() != 4) {
    complete = false;
  } else {
    calibrated.ssr = (*cal)[0];
    calibrated.z = (*cal)[1];
    calibrated.a = Eigen::Map<const Eigen::MatrixXd>(a->data(), npe, npe).transpose();
    calibrated.g = Eigen::Map<const Eigen::VectorXd>(g->data(), npe);
    calibrated.xz = Eigen::Map<const Eigen::VectorXd>(xz->data(), npe);
    settings.z_tolerance = (*settings_figures)[0];
    settings.constraint_tolerance = (*settings_figures)[1];
    settings.max_iterations = static_cast<int>((*settings_figures)[2]);
    settings.max_change = (*settings_figures)[3];
  }
  const auto request_line = std::find_if(asked.begin(), asked.end(),
                                         [](const std::string& l) { return l.rfind("REQUEST ", 0) == 0; });
  const std::vector<std::string> words = request_line == asked.end() ? std::vector<std::string>{}
                                                                      : words_of(*request_line);
  if (words.size() != 5) {
    complete = false;
  } else {
    request.direction = std::atoi(words[1].c_str());
    request.critical = std::strtod(words[2].c_str(), nullptr);
    request.error_variance = std::strtod(words[3].c_str(), nullptr);
    if (words[4] != "NONE") request.prediction_weight = std::strtod(words[4].c_str(), nullptr);
  }
  SearchRuns runs(ctx);
  runs.entries_.assign(s.prediction + 1, 0);
  runs.entries_[s.prediction] = entry;
  runs.cases_ready = true;
  if (!complete || request_lines(ctx, s, runs.entries_, parameters, calibrated, request, settings) != asked)
    return refuse("ITS REQUEST IS NOT WHAT THE RUN'S STATE " + state + " GIVES (PREPARE THE SEARCHES AGAIN)");

  // Every write is checked: one that fails ends the search with the error exit.
  fortio::on_write_failure([](const fortio::WriteFailure& failure) {
    std::string reason = std::strerror(failure.error);
    for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (fortio::unit_file(failure.unit) == failure.file) {
      fortio::close_delete(failure.unit);
    } else {
      platform::delete_file(failure.file);
    }
    fortio::fwrite(fortio::kStdout, kWriteFailed, failure.file, reason);
    fortio::stop(fortio::kExitError);
  });
  platform::install_interrupt_handlers();
  int status = fortio::kExitNormal;
  const std::string name(ctx.OBSNAM(entry).view());
  try {
    if (!runs.begin(s)) {
      status = refuse("THE FOLDER CANNOT BE WRITTEN");
    } else {
      s.searched = true;
      s.result = analysis::search_limit(
          parameters, calibrated, request, settings,
          [&](const std::vector<double>& b, int iteration) { return runs.run(s, b, iteration); },
          [&](int iteration, const analysis::LimitIteration& it) { iteration_line(fortio::kStdout, s, name, iteration, it); });
      runs.end(s);
      if (!write_lines(s.folder + std::string(kLimitFile), result_lines(asked, s.result))) {
        status = refuse("ITS FILE KESTRAVIEW.limit CANNOT BE WRITTEN");
      } else {
        report_limit(fortio::kStdout, s, name);
        if (s.result.status == LimitStatus::failed) status = kExitLimitFailed;
      }
    }
  } catch (const fortio::ProgramStop& stop) {
    status = stop.status();
  }
  fortio::on_write_failure(nullptr);
  if (s.unit >= 0 && fortio::is_connected(s.unit)) fortio::close(s.unit);
  if (platform::interrupt_signal() != 0) status = fortio::kExitSignalBase + platform::interrupt_signal();
  fortio::flush(fortio::kStdout);
  return status;
}

}  // namespace kestraview::driver
