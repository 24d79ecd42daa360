#include "sensitivity/pes_file.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "fortio/fortio.h"
#include "observations/split.h"
#include "sensitivity/prior.h"
#include "util/counts.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::sensitivity {

namespace {

constexpr std::string_view kOpenError = "('ERROR OPENING EXISTING MODFLOW .PES FILE ',A,'.')";
constexpr std::string_view kCommonReport =
    "(/,1X,'ERROR ENCOUNTERED WITH PES FILE ',A,' - STOPPING')";
constexpr int kMaxFurtherReads = 100000;

/// The PES file's name, left-adjusted and trimmed.
std::string pes_name(const RunContext& ctx) {
  Chars<100> name = ctx.FNAMES[slot::PES];
  util::ULSHIFT(name.span());
  return name.str();
}

/// The report that ends every failure with the PES file.
void common_report(const RunContext& ctx, int& IERR) {
  fortio::fwrite(ctx.IOUTP, kCommonReport, pes_name(ctx));
  IERR = 1;
}

/// The integers of `count` words of a line, as URWORD reads them.
void read_integers(Chars<300>& line, int unit, int iout, std::span<int* const> values) {
  int icol = 1, istart = 0, istop = 0;
  float r = 0.0f;
  for (int* v : values) util::URWORD(line.span(), icol, istart, istop, 2, *v, r, iout, unit);
}

/// Three integers in three columns each, as the copy's third and fifth lines
/// hold them; a value that does not fit gets a field wide enough for it.
std::string three_integers(int a, int b, int c) {
  constexpr std::string_view kThreeColumns = "(3(1X,I3))";
  const int values[] = {a, b, c};
  const bool fit =
      std::all_of(std::begin(values), std::end(values), [](int v) { return v >= -99 && v <= 999; });
  if (fit) return fortio::fformat(kThreeColumns, a, b, c);
  std::string format = "(";
  for (int v : values) {
    const std::size_t width = std::max<std::size_t>(3, std::to_string(v).size());
    if (format.size() > 1) format += ',';
    format += "1X,I" + std::to_string(width);
  }
  format += ')';
  return fortio::fformat(format, a, b, c);
}

/// First-pass reading after the file is open. False when a read error occurred.
/// `lines` counts the records read.
bool size_pes_file(RunContext& ctx, int unit, int& lines) {
  constexpr std::string_view kFullWeightMatrix =
      "(/,1X,'IPR > 0 INDICATES A FULL WEIGHT MATRIX IS USED ','FOR PRIOR INFORMATION.      "
      "                   ',/,1X,'THIS OPTION IS NOT ACTIVATED IN THIS VERSION OF',' KESTRAVIEW.',"
      "/,1X,'STOPPING (SPRD1PES1AL)')";
  constexpr std::string_view kNegativeCount =
      "(/,1X,'NPNG, IPR AND MPR OF PES FILE ',A,' MUST NOT BE NEGATIVE:',3(1X,I6))";
  Chars<300> line;
  int ios = fortio::kIoOk;
  do {
    ios = fortio::read_line(unit, line);
    if (ios != fortio::kIoOk) return ios < 0;
    ++lines;
  } while (line[0] == '#');
  int icol = 1, istart = 0, istop = 0;
  float r = 0.0f;
  util::URWORD(line.span(), icol, istart, istop, 2, ctx.MAXITER, r, ctx.IOUTP, unit);
  for (int k = 1; k <= 4; ++k) {
    ios = fortio::read_line(unit, line);
    if (ios != fortio::kIoOk) return ios < 0;
    ++lines;
  }
  int npng = 0;
  int* counts[] = {&npng, &ctx.IPR, &ctx.MPR};
  read_integers(line, unit, ctx.IOUTP, counts);
  if (ctx.IPR >= 1) {
    fortio::fwrite(ctx.IOUTP, kFullWeightMatrix);
    fortio::fwrite(fortio::kStdout, kFullWeightMatrix);
    return false;
  }
  if (npng < 0 || ctx.IPR < 0 || ctx.MPR < 0) {
    fortio::fwrite(ctx.IOUTP, kNegativeCount, pes_name(ctx), npng, ctx.IPR, ctx.MPR);
    return false;
  }
  const int counts_line = lines;
  for (int k = 1; k <= kMaxFurtherReads; ++k) {
    ios = fortio::read_line(unit, line);
    if (ios > 0) return false;
    if (ios < 0) break;
    ++lines;
  }
  // Each prior-information equation takes at least a line of its own: a garbled
  // MPR would size the prior group beyond the memory.
  if (!util::count_within_lines(ctx.IOUTP, pes_name(ctx), "MPR", ctx.MPR, lines - counts_line))
    return false;
  ctx.MPRDIM = std::max(ctx.MPR, 1);
  return true;
}

/// Next control line of the second pass into `line`; ends the program at the
/// end of the file. False after a read error.
bool control_line(int unit, int iout, Chars<300>& line) {
  const int ios = fortio::read_line(unit, line);
  if (ios < 0) util::stop_end_of_file(unit, iout);
  return ios == fortio::kIoOk;
}

/// Control lines 1 to 5 of the second pass, copied to IUCOPY in mode 2 (MAX-ITER
/// written as 0). NPNG comes back. False after a read error.
bool read_control_lines(RunContext& ctx, int unit, int iucopy, int mode, int& npng) {
  Chars<300> line;
  do {
    if (!control_line(unit, ctx.IOUTP, line)) return false;
  } while (line[0] == '#');
  const bool copy = (mode == kPesWriteCopy);
  int icol = 1, istart = 0, istop = 0, n = 0;
  float reals[3] = {0.0f, 0.0f, 0.0f};
  util::URWORD(line.span(), icol, istart, istop, 2, ctx.MAXITER, reals[0], ctx.IOUTP, unit);
  for (float& value : reals)
    util::URWORD(line.span(), icol, istart, istop, 3, n, value, ctx.IOUTP, unit);
  if (copy) fortio::lwrite(iucopy, 0, reals[0], reals[1], reals[2]);
  for (int k = 2; k <= 5; ++k) {
    if (!control_line(unit, ctx.IOUTP, line)) return false;
    if (k == 2 || k == 4) {
      if (copy) fortio::write_line(iucopy, line.view());
      continue;
    }
    int values[3] = {0, 0, 0};
    int* targets[] = {&values[0], &values[1], &values[2]};
    read_integers(line, unit, ctx.IOUTP, targets);
    if (copy) fortio::write_line(iucopy, three_integers(values[0], values[1], values[2]));
    if (k == 5) {
      npng = values[0];
      ctx.IPR = values[1];
      ctx.MPR = values[2];
    }
  }
  return true;
}

/// The parameter-name list: NPNG names read in free form, each a parameter of
/// the SEN file (compared in upper case), copied as read in mode 2.
bool read_name_list(RunContext& ctx, int unit, int iucopy, int mode, int npng, int& IERR) {
  constexpr std::string_view kNotDefined =
      "(/,' ERROR: PARAMETER NAME \"',A,'\" NOT DEFINED',/,' -- STOP EXECUTION (SPRD1PES1RP)')";
  constexpr std::string_view kTooMany =
      "(/,' ERROR: THE PARAMETER-NAME LIST HOLDS ',I6,' NAMES; THE SEN FILE LISTS ',I6,"
      "' PARAMETERS',/,' -- STOP EXECUTION (SPRD1PES1RP)')";
  if (npng <= 0) return true;
  if (npng > ctx.NPDIM) {
    fortio::fwrite(ctx.IOUTP, kTooMany, npng, ctx.NPLIST);
    IERR = 1;
    return false;
  }
  std::vector<Chars<10>> names(static_cast<std::size_t>(npng));
  const int ios = fortio::lread(unit, names);
  if (ios < 0) util::stop_end_of_file(unit, ctx.IOUTP);
  if (ios > 0) {
    common_report(ctx, IERR);
    return false;
  }
  if (mode == kPesWriteCopy)
    for (const auto& name : names) fortio::lwrite(iucopy, name);
  std::unordered_set<std::string> parameters;
  for (int j = 1; j <= ctx.NPLIST; ++j) {
    Chars<10> upper;
    util::UCASE(ctx.PARNAM(j).view(), upper.span(), 1);
    parameters.insert(upper.str());
  }
  for (const auto& name : names) {
    Chars<10> upper;
    util::UCASE(name.view(), upper.span(), 1);
    if (parameters.count(upper.str()) == 0) {
      fortio::fwrite(ctx.IOUTP, kNotDefined, upper);
      IERR = 1;
      return false;
    }
  }
  return true;
}

/// Opens the copy with MAX-ITER 0 on a free unit and writes its first record.
/// Returns the unit, or -1 after the failure has been reported.
int open_copy(const RunContext& ctx, const std::string& newpes, int& IERR) {
  constexpr std::string_view kCopyOpenError =
      "('ERROR OPENING \"MAX-ITER=0\" MODFLOW .PES FILE ',A,'.')";
  constexpr std::string_view kFirstRecord = "('#',1X,A,' \"MAX-ITER=0\" .PES FILE ',A)";
  constexpr std::string_view kWouldReplace =
      "(/,1X,'NEW FILE ',A,' WOULD REPLACE THE INPUT FILE ',A,' - STOPPING')";
  const std::string input = observations::input_file_named(ctx, newpes);
  if (!input.empty()) {
    fortio::fwrite(ctx.IOUTP, kWouldReplace, newpes, input);
    common_report(ctx, IERR);
    return -1;
  }
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 1 || fortio::open(unit, newpes, fortio::Status::Replace) != fortio::kIoOk) {
    fortio::fwrite(ctx.IOUTP, kCopyOpenError, newpes);
    common_report(ctx, IERR);
    return -1;
  }
  fortio::fwrite(unit, kFirstRecord, "KESTRA-VIEW PRODUCED THIS ", newpes);
  return unit;
}

}  // namespace

int pes_mode(int MAXITER) {
  if (MAXITER > 0) return kPesWriteCopy;
  return MAXITER == 0 ? kPesNoCopy : kPesNegativeMaxIter;
}

std::string copy_name(const RunContext& ctx) {
  return util::prefixed_name(ctx.PAR_PREF.sub(1, 3), pes_name(ctx));
}

void SPRD1PES1AL(int& IERR, RunContext& ctx) {
  constexpr std::string_view kStop = "STOP EXECUTION (SPRD1PES1AL)";
  const int unit = ctx.IUNIT[slot::PES];
  if (fortio::open(unit, pes_name(ctx), fortio::Status::Old) != fortio::kIoOk) {
    fortio::fwrite(ctx.IOUTP, kOpenError, pes_name(ctx));
    common_report(ctx, IERR);
    fortio::write_line(ctx.IOUTP, kStop);
    return;
  }
  ctx.IPR = 0;
  ctx.MPR = 0;
  ctx.MPRDIM = 1;
  int lines = 0;
  const bool ok = size_pes_file(ctx, unit, lines);
  fortio::close(unit);
  ctx.NPESLN = lines + 1;
  if (!ok) {
    common_report(ctx, IERR);
    fortio::write_line(ctx.IOUTP, kStop);
  }
}

void SPRD1PES1RP(int mode, int& IERR, RunContext& ctx) {
  constexpr std::string_view kNote =
      "(3X,'(NOTE: \"OMIT\" NOT ACTIVATED FOR PRIOR IN KESTRAVIEW',' VERSION-1)')";
  constexpr std::string_view kReadOk = "(/,3X,'PES FILE ',A,' READ - OK')";
  constexpr std::string_view kCopyWritten = "(3X,'\"MAX-ITER=0\" PES FILE ',A,' WRITTEN - OK')";
  constexpr std::string_view kStop = "STOP EXECUTION (SPRD1PES1RP)";
  const int unit = ctx.IUNIT[slot::PES];
  if (fortio::open(unit, pes_name(ctx), fortio::Status::Old) != fortio::kIoOk) {
    fortio::fwrite(ctx.IOUTP, kOpenError, pes_name(ctx));
    common_report(ctx, IERR);
    return;
  }
  int iucopy = -1;
  const std::string newpes = copy_name(ctx);
  if (mode == kPesWriteCopy) {
    iucopy = open_copy(ctx, newpes, IERR);
    if (iucopy < 0) {
      fortio::close(unit);
      return;
    }
  }
  // A failed pass leaves no incomplete copy behind for a name file to cite.
  auto close_both = [&] {
    if (iucopy > 0) fortio::close_delete(iucopy);
    fortio::close(unit);
  };
  fortio::fwrite(ctx.IOUTP, kNote);
  int npng = 0;
  if (!read_control_lines(ctx, unit, iucopy, mode, npng)) {
    common_report(ctx, IERR);
    close_both();
    return;
  }
  if (!read_name_list(ctx, unit, iucopy, mode, npng, IERR)) {
    close_both();
    return;
  }
  ctx.NPRIOR = ctx.IPR + ctx.MPR;
  if (ctx.NPRIOR > 0) {
    std::fill(ctx.WTPRM.begin(), ctx.WTPRM.end(), 0.0f);
    SPRD1PES1PI(1.0f, iucopy, unit, mode, pes_name(ctx), IERR, ctx);
    if (IERR != 0) {
      fortio::write_line(ctx.IOUTP, kStop);
      close_both();
      return;
    }
  }
  fortio::fwrite(ctx.IOUTP, kReadOk, pes_name(ctx));
  if (mode == kPesWriteCopy) {
    fortio::close(iucopy);
    iucopy = -1;
    fortio::fwrite(ctx.IOUTP, kCopyWritten, newpes);
  }
  fortio::close(unit);
}

}  // namespace kestraview::sensitivity
