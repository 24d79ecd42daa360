// The set summary files for graphing programs and the per-set statistics of
// the calibration and prediction sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "fortio/record.h"
#include "sets/sets.h"
#include "util/text.h"
#include "util/thread_pool.h"
#include "util/units.h"
#include "util/uwrtsig.h"

namespace kestraview::sets {

namespace {

// Writes the members of the calibration or prediction sets to three files for plotting and
// tabulates statistics per set; pass is 1 or 2 and is compared directly with the set type.
// SPRD1SETS1SM matches entries to sets by plot symbol, writes their records and marks the owner in
// ISETNUM. set_statistics then reads those marks and fills the set's row of SETSTATS, which
// SPRD1SETS1RSS turns into text and prints in pieces. Both arrays are cleared at the start of a
// pass, so the results of pass 1 have to be used before pass 2 runs.
constexpr float kBig = 1.0e35f;
// Put into column 20 to mark a set without members. It must stay below the -2.9e35 tested in
// row_text, while -kBig, the mark for an undefined statistic, must stay above it.
constexpr float kNoMembers = -3.0e35f;

/// Opens the three files of a pass; false (message written) when one cannot be opened.
bool open_files(RunContext& ctx, int pass, std::array<int, 3>& units) {
  constexpr std::string_view kOpenError = "(/,1X,'ERROR OPENING SUMMARY UNDERSCORE FILE ',A)";
  const Chars<200>& base = pass == 1 ? ctx.OBSBASE : ctx.PREBASE;
  std::string stem(base.trimmed());
  stem.erase(0, std::min(stem.find_first_not_of(' '), stem.size()));
  auto name_of = [&](int f) {
    // The suffixes stand in two groups of three: pass 1 uses elements 0 to 2 and pass 2 elements 3
    // to 5, so pass 2 with f = 1 takes element 4.
    return stem + std::string(SUMSUF[static_cast<std::size_t>((pass - 1) * 3 + f)].trimmed());
  };
  // All three are checked before the first is opened (and emptied).
  for (int f = 0; f < 3; ++f)
    if (replaces_input_file(ctx, name_of(f))) return false;
  for (int f = 0; f < 3; ++f) {
    const Chars<200> name(name_of(f));
    const int unit = util::IGETUNIT(1, 95);
    if (unit < 0 || fortio::open(unit, name.trimmed(), fortio::Status::Replace) != fortio::kIoOk) {
      fortio::fwrite(ctx.IOUTP, kOpenError, name);
      return false;
    }
    units[static_cast<std::size_t>(f)] = unit;
  }
  return true;
}

void write_headers(int pass, const std::array<int, 3>& units) {
  const std::string word = pass == 1 ? "  WEIGHTED  " : "   SCALED   ";
  const std::string unword = pass == 1 ? " UNWEIGHTED " : "  UNSCALED  ";
  // The words passed as w are padded to 12 characters, the width of the F12.4 fields, and the tabs
  // 50 and 64 are those of SummaryRecords::write, so headings and numbers line up.
  auto values_header = [](const std::string& w) {
    return "(1X,' SETNAM     ',T12,' SETNUM     ',T24,' PLOTSYMBOL ',T36,'  OBSNAME   ',T50,'" + w +
           "',T64,'" + w + "',/,T50,' SIMULATED  ',T64,' OBSERVATION',/,T50,' EQUIVALENT ')";
  };
  const std::string diff_header =
      std::string("(1X,' SETNAM     ',T12,' SETNUM     ',T24,' PLOTSYMBOL ',T36,'  OBSNAME   ',T50,'") +
      (pass == 1 ? " WEIGHTED   " : "  SCALED    ") + "',T64,'" + (pass == 1 ? " UNWEIGHTED " : "  UNSCALED  ") +
      "',T50,' DIFFERENCE ',T64,' DIFFERENCE ')";
  fortio::fwrite(units[0], values_header(word));
  fortio::fwrite(units[1], values_header(unword));
  fortio::fwrite(units[2], diff_header);
}

/// The records of a member in the three summary files, under
/// (1X,A12,T12,I8,T24,I8,T36,A12,T50,F12.4,T64,F12.4), built field by field:
/// the set number's field, tabbed back to column 12, covers the last two
/// characters of the set name. The fields up to the name are the same in the
/// three records and are built once.
class SummaryRecords {
 public:
  void start(const Chars<12>& set, int s, int plot, const Chars<12>& name) {
    record_.skip(1).text(set.view().substr(0, 10), 10).integer(s, 8);
    record_.tab(24).integer(plot, 8).tab(36).text(name.view(), 12);
    head_.assign(record_.view());
    started_ = true;
  }
  /// Appends the record and its line end to `text`.
  void append(std::string& text, float a, float b) {
    if (!started_) record_.text(head_, -1);
    started_ = false;
    record_.tab(50).fixed(a, 12, 4).tab(64).fixed(b, 12, 4);
    text += record_.view();
    text += '\n';
    record_.clear();
  }

 private:
  fortio::RecordText record_;
  std::string head_;
  bool started_ = false;  // record_ holds the head just built
};

/// The statistics of set s over the entries i with ISETNUM(i) = s. The sums
/// are single-precision reals like the table that holds them, so the figures
/// are those that other programs reading the same values compute.
void set_statistics(RunContext& ctx, int s) {
  float simmax = -kBig, simmin = kBig, wsimmax = -kBig, wsimmin = kBig;
  float resmax = 0.0f, resmin = 0.0f, wresmax = 0.0f, wresmin = 0.0f;
  float simsum = 0.0f, wsimsum = 0.0f, ressum = 0.0f, wressum = 0.0f, sos = 0.0f;
  int n = 0, below = 0, above = 0;
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (ctx.ISETNUM(i) != s) continue;
    ++n;
    const float sim = ctx.SIMV(i), wsim = ctx.WSIM(i), res = ctx.RESV(i), wres = ctx.WRES(i);
    simmax = std::max(simmax, sim), simmin = std::min(simmin, sim), simsum += sim;
    wsimmax = std::max(wsimmax, wsim), wsimmin = std::min(wsimmin, wsim), wsimsum += wsim;
    resmax = std::max(resmax, res), resmin = std::min(resmin, res), ressum += res;
    wresmax = std::max(wresmax, wres), wresmin = std::min(wresmin, wres), wressum += wres;
    if (wres < 0.0f) ++below;
    if (wres > 0.0f) ++above;
    sos += wres * wres;
  }
  auto col = [&](int c) -> float& { return ctx.SETSTATS(s, c); };
  if (n == 0) {
    // Returning here also avoids the division by n below; row_text looks at column 20 first and
    // ignores the rest of the row.
    col(20) = kNoMembers;
    return;
  }
  const float rn = 1.0f / static_cast<float>(n);
  col(1) = simmax, col(2) = simmin, col(3) = simsum * rn;
  col(4) = wsimmax, col(5) = wsimmin, col(6) = wsimsum * rn;
  col(7) = resmax, col(8) = resmin, col(9) = ressum * rn;
  col(10) = static_cast<float>(below), col(11) = static_cast<float>(above);
  col(12) = wresmax, col(13) = wresmin, col(14) = wressum * rn;
  col(15) = sos;
  col(16) = col(17) = -kBig;
  // Column 16 needs more members than NPE, or the divisor would be zero or negative. With n = 12,
  // NPE = 4 and sos = 16, column 16 is 16 / 8 = 2 and column 17 about 1.414; with n = 4 both stay
  // at -1.0e35.
  if (n > ctx.NPE) {
    col(16) = sos / static_cast<float>(n - ctx.NPE);
    col(17) = std::sqrt(col(16));
  }
}

/// The row text of one set: the shown columns as 10-character cells, shifted left.
Chars<200> row_text(const Array2<float>& SETSTATS, int s, int pass, int& status) {
  Chars<200> text;
  if (SETSTATS(s, 20) < -2.9e35f) {
    text = "--- NO OBS/PRIOR/PRED BELONG TO THIS SET ---";
    return text;
  }
  const int first = pass == 1 ? 7 : 1, last = pass == 1 ? 17 : 14;
  for (int k = first; k <= last; ++k) {
    Chars<10> cell;
    const float v = SETSTATS(s, k);
    if (k == 10 || k == 11) {
      cell = fortio::fformat("(2X,I5)", fortio::Count{static_cast<int>(std::lround(v))});
    } else if (pass == 2 && v <= -1.0e20f) {
      cell = " ~ NAN ~  ";
    } else {
      float back = 0.0f;
      util::UWRTSIG(status, v, cell.span(), 10, 0, back, 0);
    }
    // Statistic k goes to the zero-based positions 11 * k - 1 to 11 * k + 8, so k = 17 ends at
    // 195, within the 200 characters. ULSHIFT then drops the unused space in front, which is what
    // lets write_table cut a row by character positions.
    for (int c = 0; c < 10; ++c) text[static_cast<std::size_t>(11 * k - 1 + c)] = cell[static_cast<std::size_t>(c)];
  }
  util::ULSHIFT(text.span());
  return text;
}

// The labels are indexed by the column number of SETSTATS, so a column moved in set_statistics has
// to move here and in the prediction labels too. The empty places are columns that the pass does
// not show, and element 0 is unused.
const std::array<Chars<10>, 18> kCalibrationLabels = {
    "", "", "", "", "", "", "", " UWRES-MAX", " UWRES-MIN", " UWRES-AVG", " NRESGT0  ", " NRESLT0  ",
    "  RES-MAX ", "  RES-MIN ", "  RES-AVG ", "  SOSWR   ", "   EVP    ", "    SE    "};
const std::array<Chars<10>, 18> kPredictionLabels = {
    "", "USLARGEST ", "USSMALLEST", "USAVERAGE ", " LARGEST  ", " SMALLEST ", " AVERAGE  ", "USDIFF-MAX",
    "USDIFF-MIN", "USDIFF-AVG", "  NGTREF  ", "  NLTREF  ", " DIFF-MAX ", " DIFF-MIN ", " DIFF-AVG ", "", "", ""};

/// One table: labels of columns first..last, row texts cut to chars from..to.
void write_table(int IOUTP, int pass, int first, int last, int from, int to, int NSETS,
                 const Array1<int>& ISETTYPE, const Array1<Chars<12>>& SETNAM,
                 const std::vector<Chars<200>>& rows) {
  // A column takes 11 characters in the heading, a blank and 10 for the label, as a cell does in
  // the row text. from and to must therefore span 11 characters per column: columns 7 to 12 make n
  // = 6 and characters 1 to 66.
  const int n = last - first + 1;
  const std::string count = std::to_string(n);
  const std::string dashes = "(1X,'------------'," + count + "(1X,'----------'))";
  const std::string heading = "(1X,A12," + count + "(1X,A10))";
  const auto& labels = pass == 1 ? kCalibrationLabels : kPredictionLabels;
  fortio::fwrite(IOUTP, dashes);
  std::vector<fortio::Item> heads{fortio::Item(std::string_view("SET NAME    "))};
  for (int k = first; k <= last; ++k) heads.emplace_back(labels[static_cast<std::size_t>(k)].view());
  fortio::write_formatted(IOUTP, heading, heads);
  fortio::fwrite(IOUTP, dashes);
  for (int s = 1; s <= NSETS; ++s)
    if (ISETTYPE(s) == pass)
      fortio::fwrite(IOUTP, "(1X,A12,1X,A)", SETNAM(s), rows[static_cast<std::size_t>(s)].sub(from, to));
  fortio::fwrite(IOUTP, dashes);
}

void write_interpretation(int IOUTP) {
  constexpr std::string_view kHeading = "(/,/,1X,'*INTERPRETING RUN STATISTICS FOR PREDICTION SETS*')";
  static const char* const kText[] = {
      "The KESTRA-VIEW tabulation of summary statistics pertains to",
      "predictions, observations and prior information identified in",
      "the OBS-SEN-PES process input files, and listed as members of",
      "SETS in the \"SETS\" input file. Statistics are presented for",
      "each SET.  For PREDICTIONS, statistics are of three types:",
      "",
      "   ABSOLUTE    - USLARGEST, USSMALLEST, USAVERAGE",
      "                 LARGEST, SMALLEST, AVERAGE",
      "   DEVIATIONAL - USDIFF-MAX, USDIFF-MIN, USDIFF-AVG",
      "                 DIFF-MAX, DIFF-MIN, DIFF-AVG",
      "   RELATIVE    - NGTREF, NLTREF",
      "",
      "This summary table can be used to indicate the deviation of",
      "simulated predictions from reference values. HOWEVER - if",
      "there is no supportable basis for specifying a reference",
      "value, DEVIATIONAL and RELATIVE statistics are meaningless.",
      "THUS use only ABSOLUTE statistics for PREDICTIONS.",
      "(Refer to KESTRA-VIEW documentation).",
  };
  fortio::fwrite(IOUTP, kHeading);
  fortio::write_line(IOUTP, "");
  for (const char* line : kText) fortio::write_line(IOUTP, line);
  fortio::write_line(IOUTP, "");
}

}  // namespace

void SPRD1SETS1SM(int& IERR, RunContext& ctx, int pass) {
  constexpr std::string_view kWriting = "(/,/,1X,'WRITING SUMMARY UNDERSCORES FOR MEMBERS OF ',A,' SETS ==')";
  std::fill(ctx.SETSTATS.vec().begin(), ctx.SETSTATS.vec().end(), 0.0f);
  std::fill(ctx.ISETNUM.vec().begin(), ctx.ISETNUM.vec().end(), 0);
  fortio::fwrite(ctx.IOUTP, kWriting, pass == 1 ? "CALIBRATION" : "PREDICTION");
  std::array<int, 3> units{};
  if (!open_files(ctx, pass, units)) {
    IERR = 1;
    return;
  }
  write_headers(pass, units);
  // The records of a set's members are formed in runs of entries on the
  // worker threads, and written in order; the texts of a run take their room
  // here, once (grown on a worker thread, they would stay with its heap).
  constexpr int kRun = 1024;
  constexpr std::size_t kRecord = 76;  // characters of a record and its line end
  util::ThreadPool& pool = ctx.workers();
  const int at_once = pool.threads();
  std::vector<std::array<std::string, 3>> texts(static_cast<std::size_t>(at_once));
  for (auto& run : texts)
    for (std::string& text : run) text.reserve(kRun * kRecord);
  for (int s = 1; s <= ctx.NSETS; ++s) {
    if (ctx.ISETTYPE(s) != pass) continue;
    for (int first = 1; first <= ctx.NTOT; first += kRun * at_once) {
      const int runs = std::min(at_once, (ctx.NTOT - first + kRun) / kRun);
      pool.run(runs, [&](int t) {
        std::array<std::string, 3>& text = texts[static_cast<std::size_t>(t)];
        for (std::string& part : text) part.clear();
        SummaryRecords records;
        const int from = first + t * kRun;
        for (int i = from; i < std::min(ctx.NTOT + 1, from + kRun); ++i) {
          // An omitted entry is simulated in no case and has no values: listed or
          // counted, it would add zeros to the set's records and statistics.
          if (ctx.OBSFLG(i) == 'X') continue;
          for (int j = 1; j <= ctx.ISYMBOL(s); ++j) {
            if (ctx.IPLOTSYM(s, j) != ctx.IPLOT(i)) continue;
            ctx.ISETNUM(i) = s;
            records.start(ctx.SETNAM(s), s, ctx.IPLOT(i), ctx.OBSNAM(i));
            records.append(text[0], ctx.WSIM(i), ctx.WOBS(i));
            records.append(text[1], ctx.SIMV(i), ctx.OBSV(i));
            records.append(text[2], ctx.WRES(i), ctx.RESV(i));
          }
        }
      });
      for (int t = 0; t < runs; ++t) {
        for (std::size_t f = 0; f < 3; ++f) {
          std::string& text = texts[static_cast<std::size_t>(t)][f];
          if (text.empty()) continue;
          text.pop_back();  // the last record's line end: write_line ends it
          fortio::write_line(units[f], text);
        }
      }
    }
  }
  for (int s = 1; s <= ctx.NSETS; ++s)
    if (ctx.ISETTYPE(s) == pass) set_statistics(ctx, s);
  for (const int unit : units) fortio::close(unit);
  SPRD1SETS1RSS(ctx.NSETS, ctx.SETSTATS, ctx.ISETTYPE, ctx.SETNAM, pass, 0, ctx.IOUTP);
}

void SPRD1SETS1RSS(int NSETS, const Array2<float>& SETSTATS, const Array1<int>& ISETTYPE,
                   const Array1<Chars<12>>& SETNAM, int pass, int print, int IOUTP) {
  constexpr std::string_view kIllegal =
      "(/,' ILLEGAL CALL TO SUBROUTINE OBS1BAS6RSS:- ',/,' IOP MUST BE 1 OR 2.')";
  constexpr std::string_view kRecording = "(/,1X,'RECORDING ',A,' SUMMARY STATISTICS:')";
  constexpr std::string_view kNoSets = "(/,1X,'NO SETS')";
  constexpr std::string_view kSummary = "(/,1X,'== SUMMARY STATISTICS FOR ',A,' SETS ==',/)";
  if (pass != 1 && pass != 2) {
    fortio::fwrite(IOUTP, kIllegal);
    fortio::stop(fortio::kExitError);
  }
  const char* type = pass == 1 ? "CALIBRATION" : "PREDICTION";
  fortio::fwrite(fortio::kStdout, kRecording, type);
  fortio::fwrite(IOUTP, kRecording, type);
  if (NSETS == 0) {
    fortio::fwrite(IOUTP, kNoSets);
    return;
  }
  // Without a set of this type nothing is tabulated, and the interpretation text for predictions
  // is left out too.
  if (std::none_of(ISETTYPE.begin(), ISETTYPE.end(), [&](int t) { return t == pass; })) return;
  int status = 0;
  std::vector<Chars<200>> rows(static_cast<std::size_t>(NSETS) + 1);
  for (int s = 1; s <= NSETS; ++s)
    if (ISETTYPE(s) == pass) rows[static_cast<std::size_t>(s)] = row_text(SETSTATS, s, pass, status);
  if (print == 0) {
    fortio::fwrite(IOUTP, kSummary, type);
    if (pass == 1) {
      write_table(IOUTP, pass, 7, 12, 1, 66, NSETS, ISETTYPE, SETNAM, rows);
      fortio::write_line(IOUTP, "");
      write_table(IOUTP, pass, 13, 17, 67, 121, NSETS, ISETTYPE, SETNAM, rows);
    } else {
      // The three cuts follow the 11-character cells: 5 columns in 1 to 55, 5 in 56 to 110 and 4
      // in 111 to 154. The 44-character text for a set without members fits in the first cut, so
      // such a set has a blank row in the later tables.
      write_table(IOUTP, pass, 1, 5, 1, 55, NSETS, ISETTYPE, SETNAM, rows);
      fortio::write_line(IOUTP, "");
      write_table(IOUTP, pass, 6, 10, 56, 110, NSETS, ISETTYPE, SETNAM, rows);
      fortio::write_line(IOUTP, "");
      write_table(IOUTP, pass, 11, 14, 111, 154, NSETS, ISETTYPE, SETNAM, rows);
    }
  }
  // A nonzero print leaves out the tables but not this text.
  if (pass == 2) write_interpretation(IOUTP);
  if (status != 0) fortio::write_line(IOUTP, "STOP EXECUTION (SPRD1SETS1RSS)");
}

}  // namespace kestraview::sets
