// The underscore-file reader (SPRD1OBS1US) and the pairing of result values
// with entries by name and plot symbol.
#include "sensitivity/underscore.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <type_traits>
#include <charconv>
#include <system_error>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fortio/fortio.h"
#include "util/text.h"
#include "util/units.h"
#include "util/uwrtsig.h"

namespace kestraview::sensitivity {

namespace {

constexpr int kMaxParameterFileLines = 100000;

/// A result file's name: the whole case base and the suffix without its blank
/// (a base is not cut, so a long folder name still finds its files).
template <std::size_t N>
std::string result_file(const Chars<200>& base, const Chars<N>& suffix) {
  return std::string(util::trim_blanks(base.view())) + std::string(suffix.trimmed());
}

/// Matching key of a name and plot symbol; names compare without regard to letter case.
std::string match_key(std::string_view name, int plot) {
  std::string key(util::trim_blanks(name));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  key += '\x1f';
  key += std::to_string(plot);
  return key;
}

/// Positions with each key, in the order they are handed out.
class PositionQueue {
 public:
  explicit PositionQueue(std::size_t expected) { slots_.reserve(expected); }
  void add(std::string key, int position) { slots_[std::move(key)].positions.push_back(position); }
  /// The next unused position of `key`; 0 when none is left.
  int take(const std::string& key) {
    auto it = slots_.find(key);
    if (it == slots_.end() || it->second.next >= it->second.positions.size()) return 0;
    return it->second.positions[it->second.next++];
  }

 private:
  struct Slot {
    std::vector<int> positions;
    std::size_t next = 0;
  };
  std::unordered_map<std::string, Slot> slots_;
};

/// The common failure report of the reader.
void fail(RunContext& ctx, int& IERR) {
  constexpr std::string_view kError = "(/,1X,'ERROR READING UNDERSCORE FILES - STOPPING')";
  constexpr std::string_view kCheck = "(/,1X,'CHECK .GLO AND/OR .LST FILES FOR ERRORS IN THE ','MF2K RUN')";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1OBS1US)')";
  for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kError);
  for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kCheck);
  fortio::fwrite(ctx.IOUTP, kStop);
  IERR = 1;
}

/// One observation file of one case, record by record: the leading values of
/// each record go to position `first`, `first`+1, ... up to `last`.
bool read_observation_file(RunContext& ctx, const std::string& file, int suffix, int first, int last) {
  constexpr std::string_view kReadOk = "(3X,'FILE ',A,' READ - OK')";
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) return false;
  std::string record;
  const bool takes_values = suffix != 3 && suffix != 6;  // "._ws" and "._nm" must only exist
  int i = first;
  while (takes_values && i <= last) {
    const int ios = fortio::read_line(unit, record);
    if (ios == fortio::kIoEnd) break;
    if (ios != fortio::kIoOk) {
      fortio::close(unit);
      return false;
    }
    if (record.find_first_not_of(" \t") == std::string::npos) continue;
    int rc = fortio::kIoOk;
    switch (suffix) {
      case 1: rc = fortio::lread_internal(record, ctx.SIMV(i), ctx.OBSV(i), ctx.IPLOTU(i), ctx.OBSNAMU(i)); break;
      case 2: rc = fortio::lread_internal(record, ctx.WSIM(i), ctx.WOBS(i), ctx.IPLOTU(i), ctx.OBSNAMU(i)); break;
      case 4: rc = fortio::lread_internal(record, ctx.RESV(i), ctx.IPLOTU(i), ctx.OBSNAMU(i)); break;
      case 5: rc = fortio::lread_internal(record, ctx.WRES(i), ctx.IPLOTU(i), ctx.OBSNAMU(i)); break;
      default: break;
    }
    if (rc != fortio::kIoOk) {
      fortio::close(unit);
      return false;
    }
    ++i;
  }
  // A case whose first position got no name delivered no values at all.
  if (ctx.NTOT < 1 || (first <= last && ctx.OBSNAMU(first).blank())) {
    fortio::close(unit);
    return false;
  }
  fortio::fwrite(ctx.IOUTP, kReadOk, file);
  fortio::close(unit);
  return true;
}

bool read_observation_files(RunContext& ctx) {
  constexpr std::string_view kAllRead = "(3X,A,'FILES READ - OK')";
  const int last = ctx.NTOT - ctx.NOMIT;
  const Chars<200>* bases[] = {&ctx.PREBASE, &ctx.OBSBASE};
  const int firsts[] = {1, ctx.NPRED + 1};
  const int lasts[] = {ctx.NPRED, last};
  for (int c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < OBSSUF.size(); ++k) {
      const std::string file = result_file(*bases[c], OBSSUF[k]);
      if (!read_observation_file(ctx, file, static_cast<int>(k) + 1, firsts[c], lasts[c])) return false;
    }
  }
  fortio::fwrite(ctx.IOUTP, kAllRead, "ALL OBSERVATION UNDERSCORE ");
  return true;
}

/// The "._su" header names must be the SEN file's parameters with sensitivities, in order.
bool check_parameter_names(RunContext& ctx, const std::string& file) {
  constexpr std::string_view kMismatch =
      "(/,1X,'PARAMETER ',A,' IN ',A,' IS NOT PARAMETER ',A,' OF THE SEN FILE')";
  for (int k = 1; k <= ctx.NPE; ++k) {
    if (ctx.IPPTR.size() < static_cast<std::size_t>(k)) break;
    const int j = ctx.IPPTR(static_cast<std::size_t>(k));
    if (j < 1 || static_cast<std::size_t>(j) > ctx.PARNAM.size()) continue;
    if (match_key(ctx.PARNAMU(k).view(), 0) != match_key(ctx.PARNAM(j).view(), 0)) {
      fortio::fwrite(ctx.IOUTP, kMismatch, ctx.PARNAMU(k).trimmed(), file, ctx.PARNAM(j).trimmed());
      return false;
    }
  }
  return true;
}

/// A plain decimal number (sign, digits with one point, optional exponent)
/// of at most 15 significant digits and a small power of ten, converted
/// exactly: both the digits and the power of ten are exact doubles, so one
/// multiplication or division rounds correctly. False for anything else.
bool plain_decimal(std::string_view text, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t p = 0;
  const bool negative = p < text.size() && text[p] == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  int count = 0, scale = 0;
  bool point = false, any = false;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c >= '0' && c <= '9') {
      any = true;
      if (digits == 0 && c == '0') {
        if (point) --scale;
        continue;
      }
      if (++count > 15) return false;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) --scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (p < text.size()) {
    if (text[p] != 'E' && text[p] != 'e') return false;
    ++p;
    int sign = 1;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) sign = text[p++] == '-' ? -1 : 1;
    int exponent = 0, exponent_digits = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, ++exponent_digits) {
      exponent = exponent * 10 + (text[p] - '0');
      if (exponent > 400) return false;
    }
    if (exponent_digits == 0 || p != text.size()) return false;
    scale += sign * exponent;
  }
  if (scale < -22 || scale > 22) return false;
  double v = static_cast<double>(digits);
  v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
  value = negative ? -v : v;
  return true;
}

/// Reads one number of a fixed field the quick way; false when the field is
/// not a plain number (the record is then read by the general formatted READ).
template <class T>
bool quick_field(std::string_view line, std::size_t first, std::size_t width, T& value) {
  if (first >= line.size()) return false;
  const std::string_view field = util::trim_blanks(line.substr(first, width));
  if (field.empty()) return false;
  if constexpr (std::is_same_v<T, double>) {
    if (plain_decimal(field, value)) return true;
  }
  const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
  return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

/// One sensitivity record (1X,A12,1X,I6,n(1X,G14.7)) of a single line. The
/// plain numbers MODFLOW-2000 writes are converted directly; anything else
/// goes through the formatted READ, which gives Fortran's reading of it.
bool read_sensitivity_record(RunContext& ctx, const std::string& line, int i, std::span<double> column) {
  constexpr std::string_view kRecord = "(1X,A12,1X,I6,500(1X,G14.7))";
  bool quick = line.size() >= 20 + 15 * column.size() && quick_field(line, 14, 6, ctx.IPLOTS(i));
  for (std::size_t k = 0; quick && k < column.size(); ++k) quick = quick_field(line, 21 + 15 * k, 14, column[k]);
  if (quick) {
    ctx.OBSNAMS(i) = std::string_view(line).substr(1, 12);
    return true;
  }
  return fortio::fread_internal(line, kRecord, ctx.OBSNAMS(i), ctx.IPLOTS(i), column) == fortio::kIoOk;
}

/// The entry records of a "._su" file. Up to 500 values a record is one line;
/// more continue on the next records and are read by the formatted READ.
bool read_sensitivity_records(RunContext& ctx, int unit, int first, int last) {
  constexpr std::string_view kRecord = "(1X,A12,1X,I6,500(1X,G14.7))";
  std::string line;
  for (int i = first; i <= last; ++i) {
    std::span<double> column(ctx.SENS.column(static_cast<std::size_t>(i)), static_cast<std::size_t>(ctx.NPE));
    if (ctx.NPE > 500) {
      if (fortio::fread(unit, kRecord, ctx.OBSNAMS(i), ctx.IPLOTS(i), column) != fortio::kIoOk) return false;
      continue;
    }
    if (fortio::read_line(unit, line) != fortio::kIoOk) return false;
    if (!read_sensitivity_record(ctx, line, i, column)) return false;
  }
  return true;
}

/// One "._su" file: the header with the parameter names, then one record per entry.
bool read_sensitivity_file(RunContext& ctx, const std::string& file, int first, int last) {
  constexpr std::string_view kReadOk = "(3X,'FILE ',A,' READ - OK')";
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) {
    fortio::lwrite(fortio::kStdout, "PROBLEM ENCOUNTERED OPENING ", file);
    return false;
  }
  const std::string header = "(A20," + std::to_string(ctx.NPE) + "(2X,A10,3X))";
  Chars<20> ignored;
  std::span<Chars<10>> names(ctx.PARNAMU.vec().data(), static_cast<std::size_t>(ctx.NPE));
  bool ok = ctx.NPE <= 999 && fortio::fread(unit, header, ignored, names) == fortio::kIoOk;
  ok = ok && check_parameter_names(ctx, file) && read_sensitivity_records(ctx, unit, first, last);
  if (ok) fortio::fwrite(ctx.IOUTP, kReadOk, file);
  fortio::close(unit);
  return ok;
}

/// Moves the sensitivity columns under the observation-file position of the
/// same name and plot symbol: MODFLOW-2000 leaves dry heads out of "._os" but
/// keeps them in "._su", so the two files need not list the same entries.
void align_sensitivities(RunContext& ctx) {
  const int n = ctx.ND - ctx.NOMIT;
  if (n < 1) return;
  PositionQueue rows(static_cast<std::size_t>(n));
  for (int r = 1; r <= n; ++r) rows.add(match_key(ctx.OBSNAMS(r).view(), ctx.IPLOTS(r)), r);
  std::vector<int> source(static_cast<std::size_t>(n) + 1, 0);  // source row of each position
  std::vector<char> used(static_cast<std::size_t>(n) + 1, 0);
  for (int u = 1; u <= n; ++u) {
    if (ctx.OBSNAMU(u).blank()) continue;
    const int r = rows.take(match_key(ctx.OBSNAMU(u).view(), ctx.IPLOTU(u)));
    if (r > 0) {
      source[static_cast<std::size_t>(u)] = r;
      used[static_cast<std::size_t>(r)] = 1;
    }
  }
  // Rows no position asked for (dry heads) fill the positions left over.
  int spare = 1;
  for (int u = 1; u <= n; ++u) {
    if (source[static_cast<std::size_t>(u)] != 0) continue;
    while (used[static_cast<std::size_t>(spare)] != 0) ++spare;
    source[static_cast<std::size_t>(u)] = spare;
    used[static_cast<std::size_t>(spare)] = 1;
  }
  // Apply the permutation in place, cycle by cycle, with one column of work space.
  const std::size_t rowsz = ctx.SENS.rows();
  std::vector<double> hold(rowsz);
  std::vector<char> done(static_cast<std::size_t>(n) + 1, 0);
  for (int start = 1; start <= n; ++start) {
    if (done[static_cast<std::size_t>(start)] != 0 || source[static_cast<std::size_t>(start)] == start) continue;
    std::copy_n(ctx.SENS.column(static_cast<std::size_t>(start)), rowsz, hold.begin());
    const Chars<12> hold_name = ctx.OBSNAMS(start);
    const int hold_plot = ctx.IPLOTS(start);
    int u = start;
    while (true) {
      done[static_cast<std::size_t>(u)] = 1;
      const int s = source[static_cast<std::size_t>(u)];
      if (s == start) {
        std::copy(hold.begin(), hold.end(), ctx.SENS.column(static_cast<std::size_t>(u)));
        ctx.OBSNAMS(u) = hold_name;
        ctx.IPLOTS(u) = hold_plot;
        break;
      }
      std::copy_n(ctx.SENS.column(static_cast<std::size_t>(s)), rowsz, ctx.SENS.column(static_cast<std::size_t>(u)));
      ctx.OBSNAMS(u) = ctx.OBSNAMS(s);
      ctx.IPLOTS(u) = ctx.IPLOTS(s);
      u = s;
    }
  }
}

bool read_sensitivity_files(RunContext& ctx) {
  constexpr std::string_view kAllRead = "(3X,A,'FILES READ - OK')";
  const int last = ctx.ND - ctx.NOMIT;
  if (!read_sensitivity_file(ctx, result_file(ctx.PREBASE, SENSUF[3]), 1, ctx.NPRED)) return false;
  if (!read_sensitivity_file(ctx, result_file(ctx.OBSBASE, SENSUF[3]), ctx.NPRED + 1, last)) return false;
  align_sensitivities(ctx);
  fortio::fwrite(ctx.IOUTP, kAllRead, "ALL SENSITIVITY UNDERSCORE ");
  return true;
}

/// The parameter lines of "._b": after the last PARAMETER-VALUE SET heading,
/// or after FINAL PARAMETER ESTIMATES when the estimation did not converge.
/// Returns the index of the first parameter line in `lines`, or -1 when none.
long find_parameter_lines(RunContext& ctx, const std::vector<Chars<300>>& lines) {
  constexpr std::string_view kNoConvergence =
      "(3X,'PARAMETER ESTIMATION DID NOT CONVERGE',' - USING \"FINAL PARAMETER ESTIMATES\"')";
  constexpr std::string_view kIteration = "(3X,'- USING VALUES FROM ITERATION NO: ',I4)";
  long start = -1;
  int iteration = 0;
  bool found = false;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const Chars<300>& line = lines[l];
    if (line.sub(1, 27) == std::string_view(" FINAL PARAMETER ESTIMATES:")) {
      fortio::fwrite(ctx.IOUTP, kNoConvergence);
      warn(ctx, "THE CALIBRATION DID NOT CONVERGE - THE OTHER CASES USE ITS FINAL PARAMETER ESTIMATES");
      return static_cast<long>(l) + 1;
    }
    if (line.sub(1, 21) == std::string_view(" PARAMETER-VALUE SET ")) {
      Chars<4> number(util::trim_blanks(line.sub(22, 25)));  // the last position is reserved: three digits count
      int icol = 1, istart = 0, istop = 0, n = 0;
      float r = 0.0f;
      util::URWORD(number.span(), icol, istart, istop, 2, n, r, ctx.IOUTP, 0);
      iteration = n;
      found = true;
      start = static_cast<long>(l) + 1;
    }
  }
  if (found) fortio::fwrite(ctx.IOUTP, kIteration, iteration);
  return start;
}

/// Mode 4: the calibrated parameter values from the calibration case's "._b".
bool read_parameter_file(RunContext& ctx, int& IERR) {
  constexpr std::string_view kUnexpectedEnd = "(/,1X,'UNEXPECTED END TO PARAMETER FILE ',A)";
  constexpr std::string_view kParameter = "(3X,'- PARAMETER: ',A,'  VALUE: ',A)";
  constexpr std::string_view kNotParameter = "(/,1X,'PARAMETER ',A,' IN ',A,' IS NOT PARAMETER ',A,' OF THE SEN FILE')";
  constexpr std::string_view kAllRead = "(3X,A,'FILES READ - OK')";
  const std::string file = result_file(ctx.PESBASE, PESSUF[2]);
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) return false;
  std::vector<Chars<300>> lines;
  Chars<300> line;
  while (static_cast<int>(lines.size()) < kMaxParameterFileLines && fortio::read_line(unit, line) == fortio::kIoOk) {
    lines.push_back(line);
  }
  fortio::close(unit);
  const long start = find_parameter_lines(ctx, lines);
  if (start < 0 || start + ctx.NPLIST > static_cast<long>(lines.size())) {
    fortio::fwrite(ctx.IOUTP, kUnexpectedEnd, file);
    IERR = 1;
    return true;
  }
  for (int j = 1; j <= ctx.NPLIST; ++j) {
    Chars<300> text = lines[static_cast<std::size_t>(start + j - 1)];
    int icol = 1, istart = 0, istop = 0, n = 0;
    float r = 0.0f;
    util::URWORD(text.span(), icol, istart, istop, 0, n, r, ctx.IOUTP, 0);
    ctx.PARNAMU(j) = util::word_at(text.span(), istart, istop);
    util::URWORD(text.span(), icol, istart, istop, 2, n, r, ctx.IOUTP, 0);
    util::URWORD(text.span(), icol, istart, istop, 2, n, r, ctx.IOUTP, 0);
    util::URWORD(text.span(), icol, istart, istop, 3, n, r, ctx.IOUTP, 0);
    ctx.BFINAL(j) = r;
    if (match_key(ctx.PARNAMU(j).view(), 0) != match_key(ctx.PARNAM(j).view(), 0)) {
      fortio::fwrite(ctx.IOUTP, kNotParameter, ctx.PARNAMU(j).trimmed(), file, ctx.PARNAM(j).trimmed());
      return false;
    }
    Chars<15> word;
    int ifail = 0;
    float tval = 0.0f;
    util::UWRTSIG(ifail, ctx.BFINAL(j), word.span(), 8, 0, tval, 1);
    fortio::fwrite(ctx.IOUTP, kParameter, ctx.PARNAMU(j), word.trimmed());
  }
  fortio::fwrite(ctx.IOUTP, kAllRead, "ALL PARAMETER-ESTIMATION UNDERSCORE ");
  return true;
}

}  // namespace

void SPRD1OBS1US(int& IERR, int mode, RunContext& ctx, float& SSWR) {
  constexpr std::string_view kNoPredictions = "(/,1X,'NO PREDICTIONS FOR UNDERSCORE ROUTINE - STOPPING')";
  constexpr std::string_view kNoParameters = "(/,1X,'NO PARAMETERS FOR UNDERSCORE ROUTINE - STOPPING')";
  constexpr std::string_view kReadingEntries = "(3X,'READING UNDERSCORES FOR ',I4,' OBS-PRED-PRIOR')";
  constexpr std::string_view kReadingParameters = "(/,3X,'READING UNDERSCORES FOR ',I4,' PARAMETERS')";
  IERR = 0;
  if (ctx.NPRED < 1) {
    for (int unit : {fortio::kStdout, ctx.IOUTP}) fortio::fwrite(unit, kNoPredictions);
    return fail(ctx, IERR);
  }
  if (mode == 2 || mode == 3) {
    // NOBS and NPRED leave the omitted entries out already: they are not subtracted again.
    fortio::fwrite(ctx.IOUTP, kReadingEntries, ctx.NPRED + ctx.NOBS + ctx.MPR + ctx.IPR);
  }
  if (mode >= 1 && mode <= 3 && !read_observation_files(ctx)) return fail(ctx, IERR);
  for (int i = 1; i <= ctx.NTOT - ctx.NOMIT; ++i) SSWR += ctx.WRES(i) * ctx.WRES(i);
  if (mode < 2) return;
  if (ctx.NPE < 1) {
    for (int unit : {fortio::kStdout, ctx.IOUTP}) fortio::fwrite(unit, kNoParameters);
    return fail(ctx, IERR);
  }
  fortio::fwrite(ctx.IOUTP, kReadingParameters, ctx.NPE);
  if (mode == 2 || mode == 3) {
    if (!read_sensitivity_files(ctx)) return fail(ctx, IERR);
    return;
  }
  if (!read_parameter_file(ctx, IERR)) return fail(ctx, IERR);
}

std::vector<int> pair_results_with_entries(const RunContext& ctx) {
  std::vector<int> position(static_cast<std::size_t>(ctx.NTOT) + 1, 0);
  PositionQueue results(static_cast<std::size_t>(ctx.NTOT));
  for (int u = 1; u <= ctx.NTOT; ++u) {
    if (!ctx.OBSNAMU(u).blank()) results.add(match_key(ctx.OBSNAMU(u).view(), ctx.IPLOTU(u)), u);
  }
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (ctx.OBSFLG(i) == 'X') continue;
    position[static_cast<std::size_t>(i)] = results.take(match_key(ctx.OBSNAM(i).view(), ctx.IPLOT(i)));
  }
  return position;
}

void order_results_by_entry(RunContext& ctx) {
  constexpr std::string_view kNoValues =
      "(1X,'NO VALUES FOR ',A,' (PLOT SYMBOL ',I6,') IN THE OBSERVATION UNDERSCORE FILES')";
  const std::vector<int> position = pair_results_with_entries(ctx);
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (ctx.OBSFLG(i) != 'X' && position[static_cast<std::size_t>(i)] == 0) {
      fortio::fwrite(ctx.IOUTP, kNoValues, ctx.OBSNAM(i).trimmed(), ctx.IPLOT(i));
    }
  }
  auto reorder = [&](auto& values, auto empty) {
    auto copy = values.vec();
    for (int i = 1; i <= ctx.NTOT; ++i) {
      const int u = position[static_cast<std::size_t>(i)];
      values(i) = u > 0 ? copy[static_cast<std::size_t>(u) - 1] : empty;
    }
  };
  for (auto* values : {&ctx.WSIM, &ctx.WOBS, &ctx.SIMV, &ctx.OBSV, &ctx.WRES, &ctx.RESV}) reorder(*values, 0.0f);
  reorder(ctx.IPLOTU, -1);
  reorder(ctx.OBSNAMU, Chars<12>());
}

}  // namespace kestraview::sensitivity
