// Flow observations at head-dependent boundaries (DROB, RVOB, GBOB, CHOB):
// sizing, reading with diagonal weights or a full covariance block, and the
// new observation files of the cases.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "fortio/record.h"
#include "observations/observations.h"
#include "observations/split.h"
#include "util/text.h"

namespace kestraview::observations {

namespace {

constexpr std::string_view kRoutine = "SPRD1OB1RP";

// One flow of item 4. `entry` is its number in the entry list shared by the packages, which
// read_covariances needs to open the matching weight row. `written_stat` is what a new file
// carries: the scaled statistic under diagonal weights, the statistic as read for an omitted flow
// or when a covariance block is used.
struct FlowObs {
  Chars<12> name;
  std::int32_t irefsp = 0;
  float toffset = 0, flwobs = 0, stat = 0;
  std::int32_t statflag = 0, iplot = 0;
  char cls = 'O';
  int entry = 0;
  float written_stat = 0;
};

// One cell of item 5. Layer, row and column are held as reals and go back out through real fields
// without decimals.
struct FlowCell {
  float layer = 0, row = 0, col = 0, factor = 0;
};

// A cell group with its flows. `nqcl` keeps its sign: a negative count means that the factors are
// taken as 1, and its magnitude is the number of cells. The two counts start at `nqob` and are
// reduced flow by flow, so a group of 5 with 1 omitted, 3 observed and 1 predicted flow ends with
// 3 and 1.
struct FlowGroup {
  std::int32_t nqob = 0, nqcl = 0;
  int obs_count = 0, pred_count = 0;
  std::vector<FlowObs> obs;
  std::vector<FlowCell> cells;
};

// The whole file in memory, filled by the readers and then used to write the new files. `all`
// points into the `obs` vectors of the groups, so those vectors must not be resized once it is
// filled, and a copy of this struct would still point into the original.
struct FlowFile {
  LeadingComments comments;
  std::string label;
  int NQ = 0, NQC = 0, NQT = 0;
  float TOMULT = 0, EVF = 0;
  std::int32_t IOWTQ = 0;
  std::vector<FlowGroup> groups;
  std::vector<FlowObs*> all;  // the observations in entry order
  Chars<20> FMTIN;
  std::int32_t IPRN = 0;
  Array2<float> cov;  // NQT x NQT as read
  bool illegal = false;
};

/// Quantity label of the package at list position `pos`; empty when refused.
std::string label_of(const RunContext& ctx, int pos, int& IERR) {
  constexpr std::string_view kNotSupported = "(/,1X,'OBSERVATION TYPE ',A,' NOT PRESENTLY SUPPORTED')";
  constexpr std::string_view kBadPackage = "(/,1X,'ERROR ENCOUNTERED WITH OBSERVATION PACKAGES')";
  const char* label = nullptr;
  bool supported = false;
  // Two kinds of refusal: a position with a label but no support is named in the message, while a
  // position outside 3 to 10 gets the general package error. IERR is set on refusal but not
  // cleared on success, so the caller zeroes it first.
  switch (pos) {
    case 3: label = "CONC"; break;
    case 4: label = "DRAIN"; supported = true; break;
    case 5: label = "RIVER"; supported = true; break;
    case 6: label = "GHB"; supported = true; break;
    case 7: label = "STREAM"; break;
    case 8: label = "CONST_HEAD"; supported = true; break;
    case 9: label = "DTOB"; break;
    case 10: label = "SFOB"; break;
    default: break;
  }
  if (label == nullptr) {
    fortio::fwrite(ctx.IOUTP, kBadPackage);
    IERR = 1;
    return {};
  }
  if (!supported) {
    fortio::fwrite(ctx.IOUTP, kNotSupported, Chars<12>(label));
    IERR = 1;
    return {};
  }
  return label;
}

// Reads the counts and item 2, leaving the unit at the first group. Returns false after a message,
// and the caller then goes through error_exit.
bool read_flow_header(RunContext& ctx, int unit, std::string_view fname, FlowFile& ff) {
  constexpr std::string_view kEnd =
      "('UNEXPECTED END ENCOUNTERED TO MODFLOW ','OBSERVATION FILE ',A,'.')";
  constexpr std::string_view kError = "('ERROR READING MODFLOW OBSERVATION FILE ',A,'.')";
  constexpr std::string_view kSizes =
      "('   NUMBER OF FLOW-OBSERVATION CELL GROUPS...: ',I6,/,"
      "'   NUMBER OF CELLS IN CELL GROUPS...........: ',I6,/,"
      "'   NUMBER OF CELL FLOWS.....................: ',I6)";
  constexpr std::string_view kIllegalIowtq = "(A,': ILLEGAL IOWTQ VALUE.')";
  constexpr std::string_view kIllegalEvf = "(A,': ILLEGAL EVF VALUE.')";
  std::string first;
  const LeadStatus lead = read_leading_comments(unit, 300, ff.comments, first);
  if (lead == LeadStatus::End) fortio::fwrite(ctx.IOUTP, kEnd, fname);
  if (lead == LeadStatus::Error) fortio::fwrite(ctx.IOUTP, kError, fname);
  if (lead == LeadStatus::TooMany) write_too_many_leading_lines(ctx.IOUTP, fname);
  if (lead != LeadStatus::Ok) return false;
  Chars<300> line(first);
  read_counts(line, ctx.IOUTP, unit, {&ff.NQ, &ff.NQC, &ff.NQT});
  fortio::fwrite(ctx.IOUTP, kSizes, fortio::Count{ff.NQ}, fortio::Count{ff.NQC},
                 fortio::Count{ff.NQT});
  const int ios = fortio::lread(unit, ff.TOMULT, ff.EVF, ff.IOWTQ);
  if (ios != 0) {
    write_unreadable_item(ctx.IOUTP, fname, "ITEM 2", ios);
    return false;
  }
  // Any positive flag is reduced to 1, which is also the value written to the new files. IWTMAT is
  // raised here and not lowered again, so one package with a covariance block marks the whole run.
  if (ff.IOWTQ > 0) {
    ff.IOWTQ = 1;
    ctx.IWTMAT = 1;
  }
  if (ff.IOWTQ < 0) {
    fortio::fwrite(ctx.IOUTP, kIllegalIowtq, fname);
    return false;
  }
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  if (!(ff.EVF > 0.0f)) {
    fortio::fwrite(ctx.IOUTP, kIllegalEvf, fname);
    return false;
  }
  return true;
}

/// Items 3 to 5 of every group; entries appended, diagonal weights placed.
bool read_groups(RunContext& ctx, int unit, std::string_view fname, FlowFile& ff, int& ierr) {
  constexpr std::string_view kTooMany =
      "(/,1X,'MORE FLOW OBSERVATIONS IN ',A,' THAN NQT = ',I8,' - STOPPING')";
  constexpr std::string_view kNoRoom = "(/,1X,'ERROR BUILDING WEIGHT MATRIX FOR ',A)";
  constexpr std::string_view kTooManyCells =
      "(/,1X,'MORE CELLS IN THE GROUPS OF ',A,' THAN NQC = ',I8,' - STOPPING')";
  int nread = 0;
  long long cells = 0;
  for (int k = 1; k <= ff.NQ; ++k) {
    FlowGroup& g = ff.groups.emplace_back();
    int ios = fortio::lread(unit, g.nqob, g.nqcl);
    if (ios != 0) {
      write_unreadable_item(ctx.IOUTP, fname, "ITEM 3", ios);
      return false;
    }
    // This must come before the resize below: a negative count would turn into a huge unsigned
    // size. `nread` runs over the groups, so with NQT = 5 a group of 3 followed by one of 4 is
    // refused at the second group.
    if (g.nqob < 0 || nread + g.nqob > ff.NQT) {
      fortio::fwrite(ctx.IOUTP, kTooMany, fname, ff.NQT);
      return false;
    }
    nread += g.nqob;
    g.obs_count = g.pred_count = g.nqob;
    g.obs.resize(static_cast<std::size_t>(g.nqob));
    for (FlowObs& o : g.obs) {
      ios = fortio::lread(unit, o.name, o.irefsp, o.toffset, o.flwobs, o.stat, o.statflag,
                          o.iplot);
      if (ios != 0) {
        write_unreadable_item(ctx.IOUTP, fname, "ITEM 4", ios);
        return false;
      }
      o.cls = classify(ctx, o.iplot, 'C', ierr);
      if (ierr != 0) return false;
      // An omitted flow leaves both counts, an observed one (O or C) leaves the predictions, and a
      // predicted one leaves the observations. write_flow_file relies on these counts to decide
      // whether a group appears in a file and how many flows it announces there.
      if (o.cls == 'X') --g.obs_count;
      if (o.cls == 'X' || o.cls == 'O' || o.cls == 'C') --g.pred_count;
      if (in_predictions_file(o.cls)) --g.obs_count;
      count_class(o.cls, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
      o.written_stat = o.stat;
      float entry_stat = o.stat;
      // Taken before append_entry adds the flow, so that the weight and the entry carry the same
      // number. Omitted flows are appended as entries too, but get no weight.
      const int entry = ctx.NENTRY + 1;
      if (ff.IOWTQ == 0 && o.cls != 'X') {
        entry_stat = scaled_statistic(ctx, fname, o.stat, o.statflag, o.iplot, ff.illegal);
        o.written_stat = entry_stat;
        // A statistic that is not above zero, NaN included, gets no weight. Reading goes on so
        // that later flows are checked as well, and SPRD1OB1RP returns IERR = 1 at the end because
        // of this flag.
        if (!(entry_stat > 0.0f)) {
          ff.illegal = true;
        } else {
          const float w = weight_of(o.flwobs, o.statflag, entry_stat, ff.EVF, entry);
          if (!place_diagonal_weight(ctx, entry, w)) {
            fortio::fwrite(ctx.IOUTP, kNoRoom, ff.label);
            return false;
          }
        }
      }
      append_entry(ctx, o.name.view(), ff.label, o.iplot, o.cls, entry_stat, o.statflag);
      o.entry = entry;
    }
    // NQC bounds the cells of all groups (MODFLOW-2000 sizes its cell list with
    // it); the groups may hold fewer, never more.
    const long long ncells = g.nqcl < 0 ? -static_cast<long long>(g.nqcl) : g.nqcl;
    cells += ncells;
    if (cells > ff.NQC) {
      fortio::fwrite(ctx.IOUTP, kTooManyCells, fname, ff.NQC);
      return false;
    }
    for (long long k2 = 1; k2 <= ncells; ++k2) {
      FlowCell& c = g.cells.emplace_back();
      ios = fortio::lread(unit, c.layer, c.row, c.col, c.factor);
      if (ios != 0) {
        write_unreadable_item(ctx.IOUTP, fname, "ITEM 5", ios);
        return false;
      }
      // The factor must still be present on the line, because it is read before being replaced.
      // The new files then show 1 next to the negative NQCL.
      if (g.nqcl < 0) c.factor = 1.0f;
    }
  }
  // Collected after the last group has been read, when the vectors no longer grow. Omitted flows
  // are included, so position `i` here matches row and column `i + 1` of the covariance matrix.
  for (FlowGroup& g : ff.groups)
    for (FlowObs& o : g.obs) ff.all.push_back(&o);
  return true;
}

/// Items 6 and 7: the covariance matrix, scaled and placed in XWTQ.
bool read_covariances(RunContext& ctx, int unit, std::string_view fname, FlowFile& ff) {
  constexpr std::string_view kReading = "(3X,'READING COVARIANCE MATRIX WITH FORMAT ',A)";
  constexpr std::string_view kBadFormat =
      "(/,1X,'FMTIN ',A,' OF ',A,' IS NOT A READABLE FORMAT - STOPPING')";
  constexpr std::string_view kBadRow =
      "(/,1X,'ERROR READING ROW ',I6,' OF THE COVARIANCE MATRIX OF ',A,' - STOPPING')";
  constexpr std::string_view kNoRoom = "(/,1X,'ERROR BUILDING WEIGHT MATRIX FOR ',A)";
  constexpr std::string_view kOkay = "(3X,'- COVARIANCES READ OKAY')";
  int ios = fortio::lread(unit, ff.FMTIN, ff.IPRN);
  if (ios != 0) {
    write_unreadable_item(ctx.IOUTP, fname, "ITEM 6", ios);
    return false;
  }
  fortio::fwrite(ctx.IOUTP, kReading, ff.FMTIN);
  if (!readable_format(ff.FMTIN)) {
    fortio::fwrite(ctx.IOUTP, kBadFormat, ff.FMTIN.trimmed(), fname);
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(ff.NQT);
  ff.cov.assign(n, n, 0.0f);
  std::vector<float> row(n, 0.0f);
  for (std::size_t i = 1; i <= n; ++i) {
    try {
      ios = fortio::fread(unit, ff.FMTIN.trimmed(), row);
    } catch (const std::invalid_argument&) {
      fortio::fwrite(ctx.IOUTP, kBadFormat, ff.FMTIN.trimmed(), fname);
      return false;
    }
    if (ios != 0) {
      fortio::fwrite(ctx.IOUTP, kBadRow, static_cast<int>(i), fname);
      return false;
    }
    for (std::size_t j = 1; j <= n; ++j) ff.cov(i, j) = row[j - 1];
  }
  // The block starts after the last column in use, and `col` returns to this point for each kept
  // flow. With WMCOL = 7 and 4 flows of which 1 is omitted, every row fills columns 8 to 10 and
  // WMCOL becomes 10. If all flows are omitted, WMCOL stays as it was.
  const int col0 = ctx.WMCOL;
  int col = col0;
  for (std::size_t ii = 0; ii < ff.all.size(); ++ii) {
    const FlowObs* oi = ff.all[ii];
    if (oi->cls == 'X') continue;
    if (!next_weight_row(ctx, oi->entry, true)) {
      fortio::fwrite(ctx.IOUTP, kNoRoom, ff.label);
      return false;
    }
    col = col0;
    const float si = std::sqrt(variance_multiplier(ctx, oi->iplot));
    for (std::size_t jj = 0; jj < ff.all.size(); ++jj) {
      const FlowObs* oj = ff.all[jj];
      if (oj->cls == 'X') continue;
      // Checked before the store, so a block too wide for XWTQ stops with a message instead of
      // writing past the matrix.
      if (++col > ctx.XWTQ.n) {
        fortio::fwrite(ctx.IOUTP, kNoRoom, ff.label);
        return false;
      }
      const float sj = std::sqrt(variance_multiplier(ctx, oj->iplot));
      // A covariance takes the square root of the multiplier from both of its flows. With
      // multipliers 4 and 9 the variances grow by 4 and 9 and the covariance between the two by 2
      // * 3 = 6, which keeps their correlation unchanged.
      ctx.XWTQ(ctx.WMROW, col) = ff.EVF * ff.cov(ii + 1, jj + 1) * si * sj;
    }
  }
  ctx.WMCOL = col;
  fortio::fwrite(ctx.IOUTP, kOkay);
  return true;
}

/// Write format of the covariance rows of a new file: full precision, m values a record.
std::string covariance_format(int m) {
  std::string fmt = "(";  // appended, not concatenated: GCC 12 at -O3 warns of the temporary
  fmt += std::to_string(m);
  fmt += "E16.8)";
  return fmt;
}

// Writes the observations (`obs` true) or the predictions of the package in the layout that the
// readers above accept. Results of the writes are gathered by `file.check` rather than returned.
void write_flow_file(const RunContext& ctx, NewFile& file, const FlowFile& ff, bool obs) {
  constexpr std::string_view kItem6 = "(1X,A,1X,I10)";
  const int u = file.unit();
  fortio::RecordText record;
  write_new_file_head(file, ff.comments,
                      ff.label + (obs ? " FILE FOR OBSERVATIONS" : " FILE FOR PREDICTIONS"));
  int kept = 0;
  // The header must announce the groups that are really written below, and groups without a flow
  // for this file are skipped. Observation counts of 2, 0 and 1 give 2 groups. NQC can stay as
  // read because it is just an upper bound.
  for (const FlowGroup& g : ff.groups) kept += ((obs ? g.obs_count : g.pred_count) >= 1);
  const int nobs = obs ? ff.NQT - ctx.NPREDPK - ctx.NOMITPK : ff.NQT - ctx.NOBSPK - ctx.NOMITPK;
  file.check(fortio::lwrite(u, kept, ff.NQC, nobs));
  file.check(fortio::lwrite(u, ff.TOMULT, ff.EVF, ff.IOWTQ));
  auto in_file = [obs](char cls) { return obs ? (cls == 'O' || cls == 'C') : in_predictions_file(cls); };
  for (const FlowGroup& g : ff.groups) {
    const int count = obs ? g.obs_count : g.pred_count;
    if (count < 1) continue;
    file.check(fortio::lwrite(u, count, g.nqcl));
    for (const FlowObs& o : g.obs)
      if (in_file(o.cls))
        file.check(fortio::lwrite(u, o.name.trimmed(), o.irefsp, o.toffset, o.flwobs,
                                  o.written_stat, o.statflag, o.iplot));
    // A cell under (4X,F8.0,F6.0,F7.0,1X,G14.7), built field by field.
    for (const FlowCell& c : g.cells) {
      record.skip(4).fixed(c.layer, 8, 0).fixed(c.row, 6, 0).fixed(c.col, 7, 0);
      file.check(record.skip(1).general(c.factor, 14, 7).write(u));
    }
  }
  if (ff.IOWTQ <= 0 || ff.NQT < 1) return;
  const int m = obs ? ctx.NOBSPK : ctx.NPREDPK;
  const std::string fmt = covariance_format(m);
  // The format is put in quotes so that a list-directed read takes it as one string.
  file.check(fortio::fwrite(u, kItem6, "'" + fmt + "'", ff.IPRN));
  std::vector<float> values;
  for (std::size_t i = 0; i < ff.all.size(); ++i) {
    if (!in_file(ff.all[i]->cls)) continue;
    const float si = std::sqrt(variance_multiplier(ctx, ff.all[i]->iplot));
    values.clear();
    for (std::size_t j = 0; j < ff.all.size(); ++j)
      if (in_file(ff.all[j]->cls))
        values.push_back(ff.cov(i + 1, j + 1) * si *
                         std::sqrt(variance_multiplier(ctx, ff.all[j]->iplot)));
    file.check(fortio::fwrite(u, fmt, values));
  }
}

bool write_flow_files(RunContext& ctx, int slot_number, std::string_view fname,
                      const FlowFile& ff) {
  constexpr std::string_view kNewFileError =
      "(1X,'ERROR PROCESSING NEW MODFLOW HEAD OBSERVATION FILE(S)')";
  const NewFiles wanted =
      set_new_file_names(ctx, slot_number, fname, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
  const bool ok = write_package_files(ctx, slot_number, wanted, [&](NewFile& file, bool obs) {
    write_flow_file(ctx, file, ff, obs);
    return true;  // a failed write is found when the file is completed
  });
  if (!ok) {
    fortio::fwrite(fortio::kStdout, kNewFileError);
    fortio::fwrite(ctx.IOUTP, kNewFileError);
  }
  return ok;
}

}  // namespace

// Sizing pass: reads the counts, checks them against the length of the file and adds NQT to the
// running total ND. The unit is left rewound for SPRD1OB1RP. When a count is refused, NQT is
// returned as 0 and ND is unchanged.
void SPRD1OB1AL(int& IERR, int IUFLW, const Chars<100>& FNAME, int& NQ, int& NQC, int& NQT,
                int& ND, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  constexpr std::string_view kError = "('ERROR READING MODFLOW OBSERVATION FILE ',A,'.')";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1OB1AL)')";
  const std::string fname = FNAME.str();
  std::string line;
  int lines_read = 0;
  if (read_first_data_line(ctx.IOUTP, IUFLW, fname, {kOpenError, kError, kStop}, line,
                           lines_read) != FirstLine::Ok) {
    IERR = 1;
    return;
  }
  Chars<300> data(line);
  read_counts(data, ctx.IOUTP, IUFLW, {&NQ, &NQC, &NQT});
  // NQ groups and NQT flows each take a line of their own; NQC only bounds the
  // cells of the groups (checked as they are read), so it is not held to the lines.
  const int lines = lines_to_end(IUFLW);
  // Counting the lines has run the unit to its end. Rewinding before the checks leaves it at the
  // start whether they pass or not.
  fortio::rewind(IUFLW);
  if (!count_not_negative(ctx.IOUTP, fname, "NQT", NQT) ||
      !count_within_lines(ctx.IOUTP, fname, "NQ", NQ, lines) ||
      !count_within_lines(ctx.IOUTP, fname, "NQT", NQT, lines)) {
    fortio::fwrite(ctx.IOUTP, kStop);
    NQT = 0;
    IERR = 1;
    return;
  }
  ND += NQT;
}

// Reads one package, places its weights and writes its new files. The sizes passed in are ignored,
// since the header is read again. The three class counts are copied into `ctx` for the helpers and
// handed back after a successful read; if reading fails, the caller's values stay untouched.
void SPRD1OB1RP(int& IERR, int IUFLW, int& NOBSPK, int& NPREDPK, int& NOMITPK,
                const Chars<100>& FNAME, int list_position, int NQ, int NQC, int NQT, int& IPRN,
                RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  constexpr std::string_view kUnequal = "(/,1X,'ERROR BUILDING WEIGHT MATRIX FOR ',A)";
  (void)NQ;
  (void)NQC;
  (void)NQT;
  IERR = 0;
  FlowFile ff;
  ff.label = label_of(ctx, list_position, IERR);
  if (IERR != 0) return;
  const std::string fname = FNAME.str();
  if (!open_or_rewind(IUFLW, fname)) {
    fortio::fwrite(ctx.IOUTP, kOpenError, fname);
    IERR = 1;
    return;
  }
  ctx.NOBSPK = NOBSPK;
  ctx.NPREDPK = NPREDPK;
  ctx.NOMITPK = NOMITPK;
  ctx.WMCOLOLD = ctx.WMCOL;
  ctx.WMROWOLD = ctx.WMROW;
  int ierr = 0;
  // The order matters: the header supplies the counts that read_groups checks against, and
  // read_groups fills the flow list that read_covariances walks. The covariance items are read
  // only with IOWTQ above 0 and at least one flow.
  const bool ok = within_memory(ctx.IOUTP, fname, [&] {
    return read_flow_header(ctx, IUFLW, fname, ff) && read_groups(ctx, IUFLW, fname, ff, ierr) &&
           (ff.IOWTQ <= 0 || ff.NQT < 1 || read_covariances(ctx, IUFLW, fname, ff));
  });
  if (!ok) {
    error_exit(ctx, IERR, IUFLW, kRoutine);
    return;
  }
  fortio::close(IUFLW);
  NOBSPK = ctx.NOBSPK;
  NPREDPK = ctx.NPREDPK;
  NOMITPK = ctx.NOMITPK;
  IPRN = ff.IPRN;
  // The weight matrix has to stay square: the rows and columns used so far must agree before the
  // next package adds its block.
  if (ctx.WMROW != ctx.WMCOL) {
    fortio::fwrite(ctx.IOUTP, kUnequal, ff.label);
    IERR = 1;
    return;
  }
  // List positions count from 1 and the table from 0. label_of has already limited the position to
  // 4, 5, 6 or 8, so the index is in range.
  if (!write_flow_files(ctx, IOBSPK[static_cast<std::size_t>(list_position - 1)], fname, ff)) {
    error_exit(ctx, IERR, IUFLW, kRoutine);
    return;
  }
  // Comes last, so the new files are still written when a statistic was refused, and the caller
  // learns of it through IERR.
  if (ff.illegal) IERR = 1;
}

}  // namespace kestraview::observations
