/*
 * Reads the sensitivity input of MODFLOW-2000 in two passes, adapts the run to what it asks for,
 * and later writes a second such file with calibrated values. SPRD1SEN1AL comes first: it takes
 * the counts from the header and leaves the unit connected and rewound, so that the parameter
 * arrays can exist before SPRD1SEN1RP reads the header again, fills them and closes the unit.
 * SPRD1SEN1WR then reuses the same unit number for the new file. The routines hand everything to
 * each other through the run context; the two readers and the writer report failure through IERR,
 * grid_sensitivity_lines through its result.
 */
#include "sensitivity/sen_file.h"

#include <algorithm>
#include <string>

#include "fortio/fortio.h"
#include "observations/split.h"
#include "util/counts.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/uwrtsig.h"

namespace kestraview::sensitivity {

namespace {

constexpr std::string_view kProducedBy = "KESTRA-VIEW PRODUCED THIS ";

/// The read-error report of both passes, ending with the routine's stop line.
void report_read_error(int iout, std::string_view stop_line, int& IERR) {
  constexpr std::string_view kReadError = "(1X,'ERROR READING SEN FILE',/)";
  fortio::fwrite(iout, kReadError);
  IERR = 1;
  fortio::write_line(iout, stop_line);
}

/// Header steps 1 to 3: skips blank and comment lines (a '#' may stand behind
/// blanks here), then reads the two header lines in free form. False when a
/// read error has been reported.
bool read_header(RunContext& ctx, std::string_view stop_line, int& IERR) {
  const int unit = ctx.IUNIT[slot::SEN];
  std::string line;
  for (;;) {
    // An end of file met while still looking for the first header line counts as a read error
    // here, unlike an end met in the header reads below.
    const int ios = fortio::read_line(unit, line);
    if (ios != fortio::kIoOk) {
      report_read_error(ctx.IOUTP, stop_line, IERR);
      return false;
    }
    // The shift works on a copy, only to bring a '#' behind blanks into the first position for the
    // test; the header itself is read from the file again.
    Chars<300> buffer(line);
    util::ULSHIFT(buffer.span());
    if (!buffer.blank() && buffer[0] != '#') break;
  }
  // The loop has already consumed the first header line, so the unit steps back one record to let
  // the free-form read take it. Without this, NPLIST would be read from the second line.
  if (fortio::backspace(unit) != fortio::kIoOk) {
    report_read_error(ctx.IOUTP, stop_line, IERR);
    return false;
  }
  // Pass 1 takes the NPLIST line and pass 2 the ISENSU line. Comment lines are skipped only before
  // the first of them, so nothing but data may stand between the two.
  for (int pass = 1; pass <= 2; ++pass) {
    const int ios =
        (pass == 1)
            ? fortio::lread(unit, ctx.NPLIST, ctx.ISENALL, ctx.sen_line1_item3, ctx.sen_line1_item4)
            : fortio::lread(unit, ctx.sen_line2_item1, ctx.ISENSU, ctx.ISENPU, ctx.sen_line2_item4);
    if (ios < 0) util::stop_end_of_file(unit, ctx.IOUTP);
    if (ios > 0) {
      report_read_error(ctx.IOUTP, stop_line, IERR);
      return false;
    }
  }
  return true;
}

/// Next parameter line: blank lines and lines with '#' in column 1 are skipped.
/// Returns the IOSTAT of the last read.
int next_parameter_line(int unit, Chars<200>& buffer) {
  std::string line;
  for (;;) {
    const int ios = fortio::read_line(unit, line);
    if (ios != fortio::kIoOk) return ios;
    buffer = line;
    if (!buffer.blank() && buffer[0] != '#') return fortio::kIoOk;
  }
}

/// Takes name, ISENS, LN, B, BL, BU and BSCAL of parameter i from its line.
void parse_parameter_line(Chars<200>& buffer, int unit, int i, RunContext& ctx) {
  int icol = 1, istart = 0, istop = 0, n = 0;
  float r = 0.0f;
  const auto line = buffer.span();
  // Each URWORD call moves icol past the word it found, so the order of the calls is the order of
  // the columns. Code 0 takes the word as it stands, 2 converts it to the integer n, and 3 to the
  // real r.
  util::URWORD(line, icol, istart, istop, 0, n, r, ctx.IOUTP, unit);
  ctx.PARNAM(i) = util::word_at(line, istart, istop);
  util::URWORD(line, icol, istart, istop, 2, n, r, ctx.IOUTP, unit);
  ctx.ISENS(i) = n;
  util::URWORD(line, icol, istart, istop, 2, n, r, ctx.IOUTP, unit);
  ctx.LN(i) = n;
  // The order of this list is the column order in the file: swapping two entries would put values
  // in the wrong arrays without any message.
  for (auto* value : {&ctx.B, &ctx.BL, &ctx.BU, &ctx.BSCAL}) {
    util::URWORD(line, icol, istart, istop, 3, n, r, ctx.IOUTP, unit);
    (*value)(i) = r;
  }
}

/// Reads the NPLIST parameter lines. False when the file ended or failed first.
bool read_parameter_lines(RunContext& ctx, int nplist, int& IERR) {
  constexpr std::string_view kUnexpectedEnd = "(/,1X,A)";
  constexpr std::string_view kStop = "STOP EXECUTION (SPRD1SEN1RP)";
  const int unit = ctx.IUNIT[slot::SEN];
  for (int i = 1; i <= nplist; ++i) {
    Chars<200> buffer;
    const int ios = next_parameter_line(unit, buffer);
    // An early end of the file gets its own notice on the listing and the console, then falls into
    // the common failure below, which sets IERR and writes the stop line.
    if (ios < 0) {
      fortio::fwrite(ctx.IOUTP, kUnexpectedEnd, "UNEXPECTED END TO SEN FILE - STOPPING");
      fortio::fwrite(fortio::kStdout, kUnexpectedEnd, "UNEXPECTED END TO SEN FILE - STOPPING");
    }
    if (ios != fortio::kIoOk) {
      report_read_error(ctx.IOUTP, kStop, IERR);
      return false;
    }
    parse_parameter_line(buffer, unit, i, ctx);
  }
  return true;
}

/// One value of a parameter line, as the number writer puts it in 12 columns.
/// False (with the message written) when the value cannot be written.
bool append_value(std::string& out, float value, std::string_view what, const Chars<10>& name,
                  RunContext& ctx, int& IERR) {
  constexpr std::string_view kCannotWrite =
      "(/,1X,'ERROR: THE ',A,' OF PARAMETER \"',A,'\", ',1P,G14.7,', CANNOT BE WRITTEN TO ',A)";
  Chars<12> word;
  int ifail = 0;
  float tval = 0.0f;
  util::UWRTSIG(ifail, value, word.span(), 12, 0, tval, 0);
  if (ifail != 0) {
    fortio::fwrite(ctx.IOUTP, kCannotWrite, what, name.trimmed(), value, ctx.FNSENPAR.trimmed());
    IERR = 1;
    return false;
  }
  // The values are trimmed and so have no fixed columns; this blank is what keeps neighbouring
  // words apart when the line is split again.
  out += ' ';
  out += word.trimmed();
  return true;
}

/// Parameter line i of the new SEN file (200 characters). False on a value that
/// cannot be written.
bool parameter_record(int i, RunContext& ctx, Chars<200>& record, int& IERR) {
  constexpr std::string_view kNameAndFlags = "(A10,1X,I4,1X,I4)";
  const auto name = ctx.PARNAM(i).trimmed();
  // The name is padded on the left to ten characters, so a name of four gets six blanks in front.
  // The min keeps the unsigned subtraction from wrapping round should a name be longer than ten.
  std::string line = fortio::fformat(
      kNameAndFlags,
      std::string(10 - std::min<std::size_t>(name.size(), 10), ' ') + std::string(name),
      ctx.ISENS(i), ctx.LN(i));
  // The values follow the column order that parse_parameter_line reads, with the calibrated value
  // in the place of B. The chain stops at the first value that fails, so one message is written
  // and the record is left unset.
  if (!append_value(line, ctx.BFINAL(i), "VALUE", ctx.PARNAM(i), ctx, IERR) ||
      !append_value(line, ctx.BL(i), "LOWER VALUE", ctx.PARNAM(i), ctx, IERR) ||
      !append_value(line, ctx.BU(i), "UPPER VALUE", ctx.PARNAM(i), ctx, IERR) ||
      !append_value(line, ctx.BSCAL(i), "SCALING VALUE", ctx.PARNAM(i), ctx, IERR))
    return false;
  record = line;
  return true;
}

}  // namespace

void SPRD1SEN1AL(int& IERR, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  constexpr std::string_view kNegative =
      "(1X,'NPLIST = ',I6,' IN SEN FILE ',A,' MUST NOT BE NEGATIVE')";
  constexpr std::string_view kStop = "STOP EXECUTION (SPRD1SEN1AL)";
  const int unit = ctx.IUNIT[slot::SEN];
  // A unit that is already connected is read from where it stands; the file name is needed only
  // for the opening.
  if (!fortio::is_connected(unit)) {
    Chars<100> name = ctx.FNAMES[slot::SEN];
    util::ULSHIFT(name.span());
    if (fortio::open(unit, name.trimmed(), fortio::Status::Old) != fortio::kIoOk) {
      fortio::fwrite(ctx.IOUTP, kOpenError, name);
      IERR = 1;
      return;
    }
  }
  if (!read_header(ctx, kStop, IERR)) return;
  // A negative count is refused before the comparison with the lines of the file, where it would
  // pass as a small number.
  if (ctx.NPLIST < 0) {
    fortio::fwrite(ctx.IOUTP, kNegative, ctx.NPLIST, ctx.FNAMES[slot::SEN].trimmed());
    IERR = 1;
    fortio::write_line(ctx.IOUTP, kStop);
    return;
  }
  // Each parameter takes a line of its own; the second header line follows the
  // NPLIST line too.
  Chars<100> name = ctx.FNAMES[slot::SEN];
  util::ULSHIFT(name.span());
  // The count is checked against the file's length before anything is sized by it. If lines_to_end
  // gives 5, the limit passed on is 6.
  if (!util::count_within_lines(ctx.IOUTP, name.trimmed(), "NPLIST", ctx.NPLIST,
                                1 + util::lines_to_end(unit))) {
    IERR = 1;
    fortio::write_line(ctx.IOUTP, kStop);
    return;
  }
  // Back to the top, because SPRD1SEN1RP goes through the header again from the first line. The
  // unit stays connected between the two passes.
  fortio::rewind(unit);
}

void SPRD1SEN1RP(int& IERR, RunContext& ctx) {
  constexpr std::string_view kStop = "STOP EXECUTION (SPRD1SEN1RP)";
  const int unit = ctx.IUNIT[slot::SEN];
  // Besides setting the header values again, this leaves the file at the first parameter line,
  // where read_parameter_lines has to start.
  if (!read_header(ctx, kStop, IERR)) return;
  // Cleared before ISENALL is tested, so that a negative ISENALL, which skips the parameter lines,
  // leaves no flags or pointers from earlier.
  std::fill(ctx.ISENS.begin(), ctx.ISENS.end(), 0);
  std::fill(ctx.IPPTR.begin(), ctx.IPPTR.end(), 0);
  ctx.NPE = 0;
  // Keeps the index within PARNAM. The other arrays of the parameter group are filled with the
  // same index and must be at least as long.
  const int nplist = std::min<int>(ctx.NPLIST, static_cast<int>(ctx.PARNAM.size()));
  // Parameter lines are read in every mode that computes sensitivities, so that
  // names, values and scaling are known for the statistics and the new SEN file.
  if (ctx.ISENALL >= 0) {
    if (!read_parameter_lines(ctx, nplist, IERR)) return;
    for (int i = 1; i <= nplist; ++i) {
      // The flag is overwritten before it is tested, so ISENALL decides over the file's own flags.
      // Flags 1, 0, 2 give NPE = 2 and IPPTR = 1, 3 when ISENALL is 0, but NPE = 3 and IPPTR = 1,
      // 2, 3 when it is positive.
      if (ctx.ISENALL > 0) ctx.ISENS(i) = 1;
      if (ctx.ISENS(i) > 0) ctx.IPPTR(++ctx.NPE) = i;
    }
  }
  // Frees the unit number, which SPRD1SEN1WR opens again for the new file.
  fortio::close(unit);
}

void SPRD1SEN1WR(int& IERR, RunContext& ctx) {
  constexpr std::string_view kWriting = "(3X,'WRITING OPTIMAL PARAMETERS TO SENFILE: ',A)";
  constexpr std::string_view kOpenError = "(/,1X,'ERROR OPENING NEW SEN FILE ',A,' - STOPPING')";
  constexpr std::string_view kFirstRecord = "('#',1X,A,' OPTIMIZED SENSITIVITY FILE ',A)";
  constexpr std::string_view kHeader = "(4I6)";
  constexpr std::string_view kMismatch = "(/,1X,A)";
  constexpr std::string_view kStop = "STOP EXECUTION (SPRD1SEN1WR)";
  constexpr std::string_view kWouldReplace =
      "(/,1X,'NEW FILE ',A,' WOULD REPLACE THE INPUT FILE ',A,' - STOPPING')";
  constexpr std::string_view kWriteError = "(/,1X,'ERROR WRITING NEW SEN FILE ',A,' - STOPPING')";
  Chars<100> sen_name = ctx.FNAMES[slot::SEN];
  util::ULSHIFT(sen_name.span());
  ctx.FNSENPAR = util::prefixed_name(ctx.PAR_PREF.sub(1, 3), sen_name.trimmed());
  fortio::fwrite(ctx.IOUTP, kWriting, ctx.FNSENPAR);
  const int unit = ctx.IUNIT[slot::SEN];
  // This test has to come before the opening: Status::Replace discards an existing file of that
  // name, which would destroy an input file of the run.
  const std::string input = observations::input_file_named(ctx, ctx.FNSENPAR.trimmed());
  if (!input.empty()) {
    fortio::fwrite(ctx.IOUTP, kWouldReplace, ctx.FNSENPAR.trimmed(), input);
    IERR = 1;
    fortio::write_line(ctx.IOUTP, kStop);
    return;
  }
  if (fortio::open(unit, ctx.FNSENPAR.trimmed(), fortio::Status::Replace) != fortio::kIoOk) {
    fortio::fwrite(ctx.IOUTP, kOpenError, ctx.FNSENPAR.trimmed());
    IERR = 1;
    fortio::write_line(ctx.IOUTP, kStop);
    return;
  }
  // The statuses are collected with OR, so one failed write stays visible to the end. Success is
  // zero, and the combined value is good only for the comparison with kIoOk, not as an error code.
  int ios = fortio::fwrite(unit, kFirstRecord, kProducedBy, ctx.FNSENPAR.trimmed());
  ios |= fortio::fwrite(unit, kHeader, ctx.NPLIST, ctx.ISENALL, ctx.sen_line1_item3,
                        ctx.sen_line1_item4);
  ios |= fortio::fwrite(unit, kHeader, ctx.sen_line2_item1, ctx.ISENSU, ctx.ISENPU,
                        ctx.sen_line2_item4);
  for (int i = 1; i <= ctx.NPLIST; ++i) {
    // BFINAL(i) was read together with PARNAMU(i), so the names must agree before the value is
    // written under PARNAM(i); otherwise a parameter could receive the estimate of another.
    if (!util::MATCH(ctx.PARNAM(i).view(), ctx.PARNAMU(i).view())) {
      fortio::fwrite(fortio::kStdout, kMismatch, "ERROR MATCHING PARAMETERS - STOPPING");
      fortio::fwrite(ctx.IOUTP, kMismatch, "ERROR MATCHING PARAMETERS - STOPPING");
      IERR = 1;
      fortio::write_line(ctx.IOUTP, kStop);
      fortio::close_delete(unit);  // an incomplete file would be cited by the name files
      return;
    }
    Chars<200> record;
    if (!parameter_record(i, ctx, record, IERR)) {
      fortio::write_line(ctx.IOUTP, kStop);
      fortio::close_delete(unit);
      return;
    }
    ios |= fortio::write_line(unit, record.view());
  }
  // The closing is tried only if every write succeeded, and its own status counts too, since
  // output may fail as late as that. In either failure the incomplete file is deleted below.
  if (ios == fortio::kIoOk && fortio::close(unit) == fortio::kIoOk) return;
  fortio::close_delete(unit);
  fortio::fwrite(ctx.IOUTP, kWriteError, ctx.FNSENPAR.trimmed());
  IERR = 1;
  fortio::write_line(ctx.IOUTP, kStop);
}

}  // namespace kestraview::sensitivity

namespace kestraview::sensitivity {

void report_isenall(RunContext& ctx) {
  constexpr std::string_view kReadOk = "(3X,'SEN FILE ',A,' READ - OK')";
  constexpr std::string_view kByFlags =
      "(3X,'SEN FILE ',A,' ISENALL = 0: ',/,3X,'ISENS INDICATES ',I3,' PARAMETERS')";
  constexpr std::string_view kAll =
      "(/,3X,'SEN FILE ',A,' ISENALL > 0: ',/,3X,' - SENSITIVITY FOR ALL LISTED PARAMETERS')";
  constexpr std::string_view kNone =
      "(/,3X,'SEN FILE ',A,' ISENALL < 0: ',/,3X,"
      "'RUNTYPE = 1 - OBSERVATIONS FOR CURRENT PARAMETER SET')";
  constexpr std::string_view kNoEstimation =
      "(3X,'RUNTYPE = 2 - PARAMETERS ARE NOT ESTIMATED WHEN ISENALL > 0;',/,3X,"
      "'PES FILE ',A,' IS NOT USED')";
  const auto sen_name = ctx.FNAMES[slot::SEN].trimmed();
  fortio::fwrite(ctx.IOUTP, kReadOk, sen_name);
  // The count shown is the NPE that SPRD1SEN1RP built from the positive flags, so that pass has to
  // come before this report.
  if (ctx.ISENALL == 0) {
    fortio::fwrite(ctx.IOUTP, kByFlags, sen_name, ctx.NPE);
    return;
  }
  if (ctx.ISENALL > 0) {
    fortio::fwrite(ctx.IOUTP, kAll, sen_name);
    // MODFLOW-2000 estimates no parameters when ISENALL is above 0: a
    // calibration case would give no estimates, so the run computes
    // sensitivities only.
    if (ctx.RUNTYPE == 3) {
      fortio::fwrite(ctx.IOUTP, kNoEstimation, ctx.FNAMES[slot::PES].trimmed());
      ctx.FNEW[1][slot::PES] = ctx.NOFILE.view();
      ctx.FNEW[2][slot::PES] = ctx.NOFILE.view();
      ctx.RUNTYPE = 2;
    }
    return;
  }
  fortio::fwrite(ctx.IOUTP, kNone, sen_name);
  // Unlike the branch above, this one applies whatever the run type was, and it sets NPE to zero
  // itself rather than relying on the parameter pass.
  ctx.FNEW[1][slot::PES] = ctx.NOFILE.view();
  ctx.FNEW[2][slot::PES] = ctx.NOFILE.view();
  ctx.NPE = 0;
  ctx.RUNTYPE = 1;
}

bool grid_sensitivity_lines(RunContext& ctx) {
  constexpr std::string_view kNotPrinted = "(3X,'GRID SENSITIVITIES WILL NOT BE PRINTED')";
  constexpr std::string_view kObsOutput = "(3X,'OBSERVATION-ONLY GRID SENSITIVITIES OUTPUT TO ',A)";
  constexpr std::string_view kPreOutput = "(3X,'PREDICTION-ONLY GRID SENSITIVITIES OUTPUT TO ',A)";
  constexpr std::string_view kNoOutputFile =
      "(/,1X,'GRID SENSITIVITIES SPECIFIED TO BE SAVED ',/,"
      "'BUT NO OUTPUT FILE SPECIFIED - UNIT ',I4)";
  // The blank between type and unit keeps a three-digit unit apart from the type.
  constexpr std::string_view kCaseLine = "(A,1X,I3,1X,A)";
  // No grid output was asked for, which is no failure, so the caller gets true and goes on.
  if (ctx.ISENSU <= 0) {
    fortio::fwrite(ctx.IOUTP, kNotPrinted);
    return true;
  }
  bool found = false;
  for (int i = 1; i <= ctx.NNAMLIN; ++i) {
    // URWORD may alter the text it scans, so it works on a copy and the name-file lines of other
    // units stay as they were.
    Chars<200> line = ctx.NAMLIN[i];
    const auto words = line.span();
    int icol = 1, istart = 0, istop = 0, unit = 0;
    float r = 0.0f;
    util::URWORD(words, icol, istart, istop, 1, unit, r, -1, 0);
    const std::string type(util::word_at(words, istart, istop));
    util::URWORD(words, icol, istart, istop, 2, unit, r, -1, 0);
    // Called with a negative output unit, URWORD reports a failed conversion by putting 'E' in the
    // last character of the line. Lines whose second word is no number, comments for instance, are
    // passed over this way. The test must precede the next call, which resets that character.
    if (line[line.size() - 1] == 'E' || unit != ctx.ISENSU) continue;
    // Code 0 keeps the letter case of the file name, while the type above was read with code 1 and
    // is in capitals.
    util::URWORD(words, icol, istart, istop, 0, unit, r, -1, 0);
    const std::string file(util::word_at(words, istart, istop));
    found = true;
    const Chars<100> obs(util::prefixed_name(ctx.OBS_PREF.sub(1, 3), file));
    const Chars<100> pre(util::prefixed_name(ctx.PRE_PREF.sub(1, 3), file));
    const Chars<100> par(util::prefixed_name(ctx.PAR_PREF.sub(1, 3), file));
    fortio::fwrite(ctx.IOUTP, kObsOutput, obs);
    fortio::fwrite(ctx.IOUTP, kPreOutput, pre);
    // A name with a blank goes between apostrophes, as the name files cite it.
    ctx.GSOBSLN = fortio::fformat(kCaseLine, type, ctx.ISENSU, util::cited_name(obs.view()));
    ctx.GSPRELN = fortio::fformat(kCaseLine, type, ctx.ISENSU, util::cited_name(pre.view()));
    ctx.GSPARLN = fortio::fformat(kCaseLine, type, ctx.ISENSU, util::cited_name(par.view()));
    ctx.NAMLIN[i].clear();
  }
  if (!found) fortio::fwrite(ctx.IOUTP, kNoOutputFile, ctx.ISENSU);
  return found;
}

}  // namespace kestraview::sensitivity
