// Block 100 — the system's own input files.
//   1. Start-up: console banner, listing file KESTRAVIEW.OUT, listing header.
//   2. Program name file: from the command-line tail or the prompt; opened
//      and read by SPRD1NAM2OPEN.
//   3. Prediction input file: SPRD1PRD1RD.
//   4. MODFLOW-2000 name file: opened on unit 99 and checked by SPRD1NAM1OPEN.
//   5. Unit-number conflict check between the two name files.
//   6. Run type.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>

#include "driver/kestraview.h"
#include "driver/run_locks.h"
#include "fortio/fortio.h"
#include "inputs/inputs.h"
#include "report/report.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::driver {

namespace {

using fortio::kStdout;

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

/// Closes the listing file and ends the program at once; the console shows
/// the cause when the listing alone has it.
[[noreturn]] void close_listing_and_stop(RunContext& ctx) {
  show_cause(ctx);
  fortio::close(ctx.IOUTP);
  immediate_stop();
}

/// Console banner, listing file on unit 98 and the listing header.
void start_up(RunContext& ctx) {
  constexpr std::string_view kBanner =
      "(/,/,1X,'== MF2K KESTRA-VIEW PROGRAM, V1 ==',/,1X,"
      "'========================================',/)";
  constexpr std::string_view kListingError = "(/,1X,'ERROR OPENING KESTRA-VIEW OUTPUT FILE ',A,' - ',A)";
  constexpr std::string_view kReportNotDeleted =
      "(/,1X,'ERROR DELETING FILE ',A,' - STOPPING (KESTRAVIEW)')";
  constexpr std::string_view kHeader = "(34X,'MODFLOW-2000',/,A,A)";
  fortio::fwrite(kStdout, kBanner);
  // Another run writing in this folder keeps this one off KESTRAVIEW.OUT.
  const std::string lock_note = lock_listing(ctx);
  // No report of an earlier run may stand beside this run's listing, however this run ends.
  const std::string report_left = report::delete_report_files();
  if (!report_left.empty()) {
    fortio::fwrite(kStdout, kReportNotDeleted, report_left);
    immediate_stop();
  }
  const Chars<100> listing_file("KESTRAVIEW.OUT");
  errno = 0;
  if (fortio::open(ctx.IOUTP, listing_file.trimmed(), fortio::Status::Growing) != 0) {
    const std::string reason = std::strerror(errno != 0 ? errno : EIO);
    fortio::fwrite(kStdout, kListingError, listing_file.trimmed(), upper_case(reason));
    immediate_stop();
  }
  ctx.listing_opened = true;
  // The version text is centred on column 40.
  const Chars<40> version("KESTRAVIEW VERSION 1");
  const int indent = 40 - static_cast<int>(version.trimmed_length()) / 2;
  fortio::fwrite(ctx.IOUTP, kHeader, std::string(static_cast<std::size_t>(indent), ' '),
                 version.trimmed());
  if (!lock_note.empty()) fortio::lwrite(ctx.IOUTP, lock_note);
}

/// A name longer than the 100-character field of the program name file's name
/// is refused rather than cut, so that no other file is taken for it.
void refuse_long_name(RunContext& ctx, std::string_view name) {
  constexpr std::string_view kTooLong =
      "(/,1X,'KESTRAVIEW NAME FILE NAME LONGER THAN 100 CHARACTERS: ',A,' - STOPPING')";
  if (name.size() <= Chars<100>::size()) return;
  fortio::fwrite(kStdout, kTooLong, name);
  close_listing_and_stop(ctx);
}

/// The name of the program name file: the command-line tail, or the first word
/// typed at the prompt. The answer is read whole (one position more than it
/// holds, the last position of a line being reserved), so that a word of 100
/// characters keeps them all and a longer one is seen and refused.
Chars<100> program_name_file(RunContext& ctx, std::string_view tail) {
  const std::size_t first = tail.find_first_not_of(' ');
  if (first != std::string_view::npos) {
    std::string_view name = tail.substr(first);
    while (name.back() == ' ') name.remove_suffix(1);
    refuse_long_name(ctx, name);
    return Chars<100>(name);
  }
  fortio::write_line(kStdout, " ENTER THE NAME OF THE KESTRA-VIEW NAME FILE: ");
  std::string answer;
  if (fortio::read_line(fortio::kStdin, answer) != fortio::kIoOk) return Chars<100>();
  answer.resize(std::max(answer.size(), Chars<100>::size()) + 1, ' ');
  int icol = 1, istart = 0, istop = 0, n = 0;
  float r = 0.0f;
  util::URWORD(std::span<char>(answer), icol, istart, istop, 0, n, r, 0, 0);
  const std::string_view word = util::word_at(std::span<char>(answer), istart, istop);
  refuse_long_name(ctx, word);
  return Chars<100>(word);
}

/// Steps 4 to 8 of the start-up: finds, opens and reads the program name file.
int read_program_name_file(RunContext& ctx, std::string_view tail) {
  constexpr std::string_view kNoFile = "('NO KESTRA-VIEW FILE - STOPPING')";
  constexpr std::string_view kOpenError = "(/,1X,'ERROR OPENING KESTRAVIEW NAME FILE ',A,' STOPPING')";
  constexpr std::string_view kOpening = "(/,1X,'OPENING ',A)";
  constexpr std::string_view kReadOk = "(3X,'READ ',A,' - OK')";
  ctx.NAMFIL = program_name_file(ctx, tail);
  if (ctx.NAMFIL.blank()) {
    fortio::fwrite(kStdout, kNoFile);
    close_listing_and_stop(ctx);
  }
  util::ULSHIFT(ctx.NAMFIL.span());
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, ctx.NAMFIL.trimmed(), fortio::Status::Old) != 0) {
    fortio::fwrite(kStdout, kOpenError, ctx.NAMFIL.trimmed());
    close_listing_and_stop(ctx);
  }
  fortio::fwrite(ctx.IOUTP, kOpening, ctx.NAMFIL.trimmed());
  inputs::SPRD1NAM2OPEN(ctx.IERR, unit, ctx);
  if (block_failed(ctx, kBlock100Message)) return 1;
  fortio::fwrite(ctx.IOUTP, kReadOk, ctx.NAMFIL.trimmed());
  return 0;
}

/// Opens the MODFLOW-2000 name file on unit 99 and checks every file it cites.
int read_modflow_name_file(RunContext& ctx) {
  constexpr std::string_view kOpenError = "(/,1X,'ERROR OPENING MODFLOW NAME FILE ',A,' - STOPPING')";
  constexpr std::string_view kOpening = "(/,1X,'OPENING ',A)";
  constexpr std::string_view kReadOk = "(3X,'READ ',A,' - OK')";
  util::ULSHIFT(ctx.MFNAM.span());
  if (ctx.MFNAM.blank() ||
      fortio::open(ctx.IUMFNAM, ctx.MFNAM.trimmed(), fortio::Status::Old) != 0) {
    fortio::fwrite(kStdout, kOpenError, ctx.MFNAM.trimmed());
    close_listing_and_stop(ctx);
  }
  fortio::fwrite(ctx.IOUTP, kOpening, ctx.MFNAM.trimmed());
  inputs::SPRD1NAM1OPEN(ctx.IUMFNAM, ctx);
  if (block_failed(ctx, kBlock100Message)) return 1;
  fortio::fwrite(ctx.IOUTP, kReadOk, ctx.MFNAM.trimmed());
  return 0;
}

/// Two slots of IUNIT on the same unit stop the run; the lowest such slot is reported.
void check_unit_conflicts(RunContext& ctx) {
  constexpr std::string_view kConflict =
      "(/,/,1X,'A UNIT-NUMBER CONFLICT HAS OCCURRED BETWEEN ',"
      "'FILES SPECIFIED IN THE KESTRAVIEW NAME FILE ',/,1X,"
      "'AND FILES SPECIFIED IN THE MODFLOW2000 NAME ','FILE : UNIT# ',I5,' - STOPPING')";
  std::unordered_map<int, int> slots_on_unit;
  for (int i = 1; i <= NIUNIT; ++i) {
    if (ctx.IUNIT[i] != 0) ++slots_on_unit[ctx.IUNIT[i]];
  }
  for (int i = 1; i <= NIUNIT; ++i) {
    if (ctx.IUNIT[i] != 0 && slots_on_unit[ctx.IUNIT[i]] > 1) {
      fortio::fwrite(ctx.IOUTP, kConflict, ctx.IUNIT[i]);
      close_listing_and_stop(ctx);
    }
  }
}

/// A required file is missing from the name files: its message on the console
/// and the listing, the 100-block message, and the listing is closed.
int missing_file(RunContext& ctx, std::string_view format, std::string_view name) {
  fortio::fwrite(kStdout, format, name);
  fortio::fwrite(ctx.IOUTP, format, name);
  fortio::fwrite(ctx.IOUTP, kBlock100Message);
  fortio::close(ctx.IOUTP);
  return 1;
}

/// RUNTYPE and ISENACT from the slots the two name files filled.
int choose_run_type(RunContext& ctx) {
  constexpr std::string_view kNoSets =
      "(1X,'SETS FILE NOT CITED IN KESTRA-VIEW NAME FILE ',A,1X,' - STOPPING (KESTRAVIEW)')";
  constexpr std::string_view kNoObs =
      "(1X,'OBS FILE NOT CITED IN KESTRA-VIEW NAME FILE ',A,1X,' - STOPPING (KESTRAVIEW)')";
  constexpr std::string_view kPesWithoutSen =
      "(1X,'PES FILE CITED IN KESTRA-VIEW NAME FILE ',A,1X,"
      "'BUT SEN FILE NOT CITED - STOPPING (KESTRAVIEW)')";
  if (ctx.IUNIT[slot::SETS] == 0) return missing_file(ctx, kNoSets, ctx.NAMFIL.trimmed());
  if (ctx.IUNIT[slot::OBS] == 0) return missing_file(ctx, kNoObs, ctx.NAMFIL.trimmed());
  ctx.IUOBS = ctx.IUNIT[slot::OBS];
  ctx.RUNTYPE = 1;
  const bool sen = ctx.IUNIT[slot::SEN] != 0;
  const bool pes = ctx.IUNIT[slot::PES] != 0;
  if (pes && !sen) return missing_file(ctx, kPesWithoutSen, ctx.NAMFIL.view());
  if (sen) {
    ctx.RUNTYPE = pes ? 3 : 2;
    ctx.ISENACT = 1;
  }
  return 0;
}

}  // namespace

std::string_view run_type_text(int RUNTYPE) {
  switch (RUNTYPE) {
    case 1: return " - OBS ONLY ACTIVATED";
    case 2: return " - OBS AND SEN ACTIVATED";
    case 3: return " - OBS, SEN, AND PES ACTIVATED";
    default: return "";
  }
}

int block100(RunContext& ctx, std::string_view tail) {
  start_up(ctx);
  if (read_program_name_file(ctx, tail) != 0) return 1;

  inputs::SPRD1PRD1RD(ctx.IERR, ctx.PRDFIL, ctx.IUPRD, ctx);
  if (ctx.IERR != 0) close_listing_and_stop(ctx);  // the reader wrote its message

  if (read_modflow_name_file(ctx) != 0) return 1;
  check_unit_conflicts(ctx);
  return choose_run_type(ctx);
}

}  // namespace kestraview::driver
