// The ends of a run: normal end, error exit, allocation failure, release
// failure and the immediate stop. Each ends in a fortio::ProgramStop that
// run() turns into the console line, the closing of every unit and the exit
// status.
#include <cctype>
#include <cstring>
#include <exception>
#include <string>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "platform/platform.h"
#include "report/report.h"
#include "util/units.h"

namespace kestraview::driver {

namespace {

[[noreturn]] void stop_with_errors(int status = fortio::kExitError) {
  fortio::stop(status, std::string(kErrorTermination));
}

}  // namespace

/// Releases the array groups that were created, in the order set group,
/// parameter and prior-information groups, entry group with WT, HWT and XWTQ.
void release_arrays(RunContext& ctx) {
  // The report takes its results from the arrays: gathered while they exist,
  // all but the sensitivities of every entry, the largest of them, which it
  // never reads: freed first, so that the report's data take their place.
  ctx.SENS.release();
  try {
    report::gather_results(ctx);
  } catch (const std::exception&) {
    ctx.report_results.clear();  // the report says the results could not be gathered
  }
  try {
    ctx.release_groups();
  } catch (const std::exception&) {
    release_failure(ctx);
  }
}

void normal_end(RunContext& ctx) {
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  release_arrays(ctx);
  fortio::stop(ctx.nonlinear_failed ? kExitLimitFailed : fortio::kExitNormal, std::string(kNormalTermination));
}

void error_exit(RunContext& ctx) {
  if (!ctx.case_seconds.empty()) write_run_times(ctx);
  release_arrays(ctx);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  show_cause(ctx);
  stop_with_errors(ctx.error_status);
}

void allocation_failure(RunContext& ctx) {
  constexpr std::string_view kAllocating = "(/,/,1X,'ERROR ALLOCATING ARRAYS - STOPPING (KESTRAVIEW)')";
  listing(ctx, kAllocating);
  fortio::fwrite(fortio::kStdout, kAllocating);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void release_failure(RunContext& ctx) {
  constexpr std::string_view kDeallocating =
      "(/,1X,'ERROR DEALLOCATING ARRAYS - STOPPING (KESTRAVIEW)')";
  listing(ctx, kDeallocating);
  fortio::fwrite(fortio::kStdout, kDeallocating);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  stop_with_errors();
}

void interrupted_exit(RunContext& ctx, int signal) {
  constexpr std::string_view kInterrupted =
      "(/,1X,'RUN INTERRUPTED BY SIGNAL ',A,' (',A,') - STOPPING (KESTRAVIEW)')";
  const std::string number = std::to_string(signal);
  const std::string name = platform::signal_name(signal);
  listing(ctx, kInterrupted, number, name);
  fortio::fwrite(fortio::kStdout, kInterrupted, number, name);
  util::UCLOSEALL(ctx.IUNIT, NIUNIT);
  fortio::stop(fortio::kExitSignalBase + signal);
}

void stop_if_interrupted(RunContext& ctx) {
  const int signal = platform::interrupt_signal();
  if (signal != 0) interrupted_exit(ctx, signal);
}

void immediate_stop() { fortio::stop(fortio::kExitError); }

bool is_error_line(std::string_view line) {
  // Headings of the statistics that hold these words are not errors.
  for (std::string_view heading : {"ERROR VARIANCE", "STANDARD ERROR"}) {
    if (line.find(heading) != std::string_view::npos) return false;
  }
  for (std::string_view word : {"ERROR", "STOP", "ILLEGAL", "CANNOT", "CAN NOT",
                                "INVALID", "WOULD REPLACE", "CONFLICT", "NOT SUPPORTED", "NOT OPEN",
                                "NOT BEEN OPENED", "EXPECTED", "MUST ", "LONGER THAN", "UNRECOGNIZED"}) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

/// A listing line as the console shows it: the blanks that pad a field of
/// the listing are one blank, and none trails.
std::string console_text(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t run = line.find_first_not_of(' ', i) == std::string::npos
                                ? line.size() - i
                                : line.find_first_not_of(' ', i) - i;
    if (line[i] != ' ' || i == 0 || run < 3) {
      text += line[i];
      continue;
    }
    if (i + run < line.size()) text += ' ';
    i += run - 1;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

void show_cause(RunContext& ctx) {
  if (ctx.cause_shown || !fortio::is_connected(ctx.IOUTP)) return;
  ctx.cause_shown = true;
  const auto line = fortio::find_record(ctx.IOUTP, ctx.listing_mark, is_error_line);
  if (!line) return;
  const std::string text = console_text(*line);
  // A cause that the step wrote on the console itself is not repeated.
  for (const std::string& seen : fortio::recent_console_records()) {
    if (console_text(seen) == text) return;
  }
  fortio::write_line(fortio::kStdout, text);
}

void write_failed(RunContext& ctx, const fortio::WriteFailure& failure) {
  constexpr std::string_view kWriteFailed = "(/,1X,'ERROR WRITING FILE ',A,' - ',A)";
  constexpr std::string_view kRemoved = "(1X,'THE INCOMPLETE FILE IS DELETED - STOPPING (KESTRAVIEW)')";
  constexpr std::string_view kListingKept =
      "(1X,'THE LISTING FILE KEEPS WHAT IT HOLDS - STOPPING (KESTRAVIEW)')";
  std::string reason = std::strerror(failure.error);
  for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool listing_failed = failure.unit == ctx.IOUTP;
  if (!listing_failed) {
    if (fortio::unit_file(failure.unit) == failure.file) {
      fortio::close_delete(failure.unit);
    } else {
      platform::delete_file(failure.file);
    }
    listing(ctx, kWriteFailed, failure.file, reason);
    listing(ctx, kRemoved);
  }
  fortio::fwrite(fortio::kStdout, kWriteFailed, failure.file, reason);
  fortio::fwrite(fortio::kStdout, listing_failed ? kListingKept : kRemoved);
  ctx.cause_shown = true;
  if (ctx.run_ending) {
    ctx.failed_at_end = true;
    return;
  }
  error_exit(ctx);
}

int end_run(RunContext& ctx, int status, const std::string& console) {
  constexpr std::string_view kUncited =
      "(/,1X,'DELETING ',A,': IT CITES ',A,', WHICH THIS RUN HAS NOT WRITTEN')";
  ctx.run_ending = true;
  std::string last_line = console;
  if (status != fortio::kExitNormal) {
    for (const auto& pending : ctx.pending_citations) {
      // It waits under its temporary name for the file it cites.
      for (const std::string& name : {pending.name_file, fortio::temporary_name(pending.name_file)}) {
        if (!fortio::file_exists(name)) continue;
        listing(ctx, kUncited, pending.name_file, pending.cited);
        platform::delete_file(name);
      }
    }
    fortio::discard_open_output(ctx.IOUTP);
  }
  ctx.pending_citations.clear();
  fortio::close_all_units();
  auto settle = [&] {
    if (ctx.failed_at_end && status == fortio::kExitNormal) {
      status = fortio::kExitError;
      last_line = std::string(kErrorTermination);
    }
  };
  settle();
  // The report of the run, from its complete listing; a report that cannot be
  // written fails the run as any other file would. A run refused by another's
  // locks writes none: it did no work to report.
  const int reported = status;
  bool report_complete = false;
  try {
    report_complete = !ctx.refused_by_lock && report::write_report(ctx, status, last_line);
    if (ctx.report_written && !ctx.report_problems.empty()) ctx.failed_at_end = true;
    if (ctx.report_written && !(fortio::file_exists(report::kReportFile) && fortio::file_exists(report::kSummaryFile)))
      ctx.failed_at_end = true;
  } catch (const std::exception& fault) {
    fortio::write_line(fortio::kStdout, std::string(" THE REPORT COULD NOT BE WRITTEN: ") + fault.what());
    ctx.failed_at_end = true;
  }
  fortio::close_all_units();
  settle();
  // A signal that arrived while the run was ending ends it as any interrupt does.
  if (const int signal = platform::interrupt_signal(); signal != 0 && status == fortio::kExitNormal) {
    constexpr std::string_view kInterrupted =
        "(/,1X,'RUN INTERRUPTED BY SIGNAL ',A,' (',A,') - STOPPING (KESTRAVIEW)')";
    fortio::fwrite(fortio::kStdout, kInterrupted, std::to_string(signal), platform::signal_name(signal));
    status = fortio::kExitSignalBase + signal;
    last_line.clear();
  }
  // A report that gives another end than the run's would say something untrue.
  if (ctx.report_written && status != reported) {
    const std::string not_deleted = report::delete_report_files();
    if (!not_deleted.empty()) {
      fortio::write_line(fortio::kStdout, " ERROR DELETING FILE " + not_deleted);
      if (status == fortio::kExitNormal) status = fortio::kExitError;
    }
    report_complete = false;
  }
  // The modeller's next step: where to look (only at a report that stands).
  if (report_complete) fortio::write_line(fortio::kStdout, std::string(report::kReportLine));
  if (!last_line.empty()) fortio::write_line(fortio::kStdout, last_line);
  fortio::flush(fortio::kStdout);
  return status;
}

}  // namespace kestraview::driver
