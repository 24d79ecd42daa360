// Model execution (URUNMF2K, CHECKRUN, UDELOLD). MODFLOW-2000 is started
// without a shell and ends with exit status 0 even on its own error stops, so
// a case counts as run only when its check file exists and its console output
// says "Normal termination of MODFLOW-2000".
#include "driver/model_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "fortio/fortio.h"
#include "platform/platform.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::driver {

using platform::ProgramEnd;
using platform::ProgramResult;
using platform::run_program;

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool error_line(std::string_view line) { return is_model_error_line(line); }

/// What a case's output file says: whether it reports normal termination, its
/// first error line and its last lines.
struct OutputScan {
  bool opened = false;
  bool normal = false;
  std::string first_error;
  std::deque<std::string> tail;
};

OutputScan scan_output(std::string_view file) {
  OutputScan scan;
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) return scan;
  scan.opened = true;
  std::string line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) {
    if (line.find(kModelNormalEnd) != std::string::npos) scan.normal = true;
    if (scan.first_error.empty() && error_line(line)) scan.first_error = util::trim_blanks(line.substr(0, 200));
    scan.tail.push_back(line.substr(0, 200));
    if (static_cast<int>(scan.tail.size()) > kQuotedLines) scan.tail.pop_front();
  }
  fortio::close(unit);
  return scan;
}

/// The GLOBAL and LIST files that the case's name file gives MODFLOW-2000.
std::vector<std::string> case_listings(std::string_view name_file) {
  std::vector<std::string> files;
  if (name_file.empty()) return files;
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, name_file, fortio::Status::Old) != fortio::kIoOk) return files;
  std::string line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) {
    Chars<300> text(line);
    int col = 1, istart = 0, istop = 0, n = 0;
    float r = 0.0f;
    util::URWORD(text.span(), col, istart, istop, 1, n, r, -1, 0);
    const std::string type(text.sub(static_cast<std::size_t>(istart), static_cast<std::size_t>(istop)));
    if (type != "GLOBAL" && type != "LIST") continue;
    util::URWORD(text.span(), col, istart, istop, 0, n, r, -1, 0);  // the unit
    util::URWORD(text.span(), col, istart, istop, 0, n, r, -1, 0);
    files.emplace_back(text.sub(static_cast<std::size_t>(istart), static_cast<std::size_t>(istop)));
  }
  fortio::close(unit);
  return files;
}

/// A note when the disk that holds the case's files is full: the likely
/// reason a model stopped without one of its own. Empty otherwise.
std::string full_disk_note(std::string_view name_file) {
  constexpr std::int64_t kFull = 64 * 1024;  // less than the model needs to write one more record of any file
  const std::string name(util::trim_blanks(name_file));
  const std::string folder = name.substr(0, platform::file_part_start(name));
  const std::int64_t free = platform::free_bytes(folder.empty() ? "." : folder);
  if (free < 0 || free >= kFull) return {};
  return " THE DISK THAT HOLDS THE CASE'S FILES IS FULL (" + std::to_string(free) +
         " BYTES FREE): THE MODEL COULD NOT WRITE ITS FILES";
}

void quote_output(RunContext& ctx, std::string_view console_file, const OutputScan& scan,
                  std::string_view name_file) {
  constexpr std::string_view kFirstError = "(1X,'FIRST ERROR LINE OF ',A,':',/,3X,A)";
  constexpr std::string_view kLastLines = "(1X,'LAST LINES OF THE MODFLOW OUTPUT IN ',A,':')";
  constexpr std::string_view kNoOutput = "(1X,'NO MODFLOW OUTPUT IN ',A)";
  constexpr std::string_view kQuote = "(3X,A)";
  constexpr std::string_view kListings =
      "(1X,'MODFLOW-2000 GIVES THE REASON IN ITS OWN LISTINGS OF THE CASE: ',A)";
  const int IOUTP = ctx.IOUTP;
  if (!scan.first_error.empty()) fortio::fwrite(IOUTP, kFirstError, console_file, scan.first_error);
  if (scan.tail.empty()) {
    fortio::fwrite(IOUTP, kNoOutput, console_file);
  } else {
    fortio::fwrite(IOUTP, kLastLines, console_file);
    for (const auto& line : scan.tail) fortio::fwrite(IOUTP, kQuote, line);
  }
  // Only the listings this run's model wrote: block 400 deleted those of earlier runs.
  std::string names;
  std::string reason;  // the first error line of the listings
  for (const std::string& file : case_listings(name_file)) {
    const OutputScan listing = scan_output(file);
    if (!listing.opened) continue;
    names += (names.empty() ? "" : " AND ") + file;
    if (listing.first_error.empty()) continue;
    fortio::fwrite(IOUTP, kFirstError, file, listing.first_error);
    if (reason.empty()) reason = listing.first_error;
  }
  if (!names.empty()) fortio::fwrite(IOUTP, kListings, names);
  // The console names the reason too: the listing is long by then.
  constexpr std::string_view kConsoleReason = "(1X,'MODFLOW: ',A)";
  constexpr std::string_view kConsoleListings = "(1X,'SEE ',A)";
  constexpr std::string_view kNoReason = "(1X,'MODFLOW GAVE NO REASON; THE LAST LINES OF ITS OUTPUT IN ',A,':')";
  constexpr std::string_view kQuoteConsole = "(3X,A)";
  if (reason.empty()) reason = scan.first_error;
  if (!reason.empty()) {
    fortio::fwrite(fortio::kStdout, kConsoleReason, reason);
  } else if (!scan.tail.empty()) {
    fortio::fwrite(fortio::kStdout, kNoReason, console_file);
    for (const auto& line : scan.tail) fortio::fwrite(fortio::kStdout, kQuoteConsole, line);
  }
  if (!names.empty()) fortio::fwrite(fortio::kStdout, kConsoleListings, names);
  const std::string full = full_disk_note(name_file);
  if (!full.empty()) {
    for (int unit : {IOUTP, fortio::kStdout}) fortio::write_line(unit, full);
  }
}

/// After the model of a case has ended: false, with the reason on the listing
/// and the console, when it did not end by itself with exit status 0 (it
/// passed the time limit, a signal ended it, it gave a non-zero status, or it
/// could not be waited for). Its normal-termination line, when it printed
/// one, is then named too: it does not make the case good.
bool model_ended_by_itself(RunContext& ctx, const ProgramResult& result, std::string_view title,
                           std::string_view name, std::string_view console) {
  constexpr std::string_view kFailedRun = "(/,1X,'MODFLOW FAILED IN THE ',A,' (',A,'): ',A)";
  constexpr std::string_view kGroupEnded =
      "(1X,'MODFLOW AND EVERY PROCESS IT STARTED WERE ENDED')";
  constexpr std::string_view kNormalLineButFailed =
      "(1X,'MODFLOW REPORTED \"Normal termination of MODFLOW-2000\" IN ',A,' BEFORE IT FAILED:',"
      "' ITS RESULTS ARE NOT USED')";
  if (result.end == ProgramEnd::Exited && result.exit_status == 0) return true;
  const std::string end = platform::describe_end(result, ctx.time_limit_seconds);
  for (int unit : {ctx.IOUTP, fortio::kStdout}) {
    fortio::fwrite(unit, kFailedRun, title, name, end);
    if (result.end == ProgramEnd::TimeLimit) fortio::fwrite(unit, kGroupEnded);
  }
  const OutputScan scan = scan_output(console);
  if (scan.normal) {
    for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kNormalLineButFailed, console);
  }
  quote_output(ctx, console, scan, name);
  return false;
}

}  // namespace

bool is_model_error_line(std::string_view line) {
  const std::string text = upper(std::string(line));
  auto holds = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  // Headings and statistics of every listing that hold the word (the error
  // variance, the standard error of the regression), unless they also stop.
  const bool statistic = holds("ERROR VARIANCE") || holds("STANDARD ERROR") || holds("ERROR OF THE REGRESSION");
  if (holds("STOP")) return true;
  if (statistic) return false;
  // MODFLOW-2000's own error lines ("ERROR OPENING FILE", "***ERROR***"),
  // the run-time library's ("At line 12 of file ...", "Fortran runtime error: ...").
  return holds("ERROR") || text.rfind("AT LINE ", 0) == 0;
}

double next_progress_report(double elapsed) {
  const double step = elapsed < 55.0 ? 5.0 : 60.0;
  return std::floor(elapsed / step) * step + step;
}

namespace {

/// While a case runs on a terminal, its elapsed time every 5 seconds for the
/// first minute and every minute after; nothing when the console is a file or
/// a pipe, where the case's end line says it all.
std::function<void(double)> progress_display(std::string_view title) {
  if (!fortio::is_terminal(fortio::kStdout)) return {};
  return [title = std::string(title), next = 5.0](double elapsed) mutable {
    constexpr std::string_view kRunningFor = "(3X,A,' RUNNING FOR ',I0,' S')";
    if (elapsed < next) return;
    fortio::fwrite(fortio::kStdout, kRunningFor, title, static_cast<int>(elapsed));
    fortio::flush(fortio::kStdout);
    next = next_progress_report(elapsed);
  };
}

}  // namespace

std::string program_from_environment() {
  const std::string value = platform::environment_variable(kModflowVariable);
  std::string_view program = util::trim_blanks(value);
  // cmd's "set NAME="C:\Program Files\..."" keeps the quotes in the value.
  if (program.size() >= 2 && (program.front() == '"' || program.front() == '\'') &&
      program.back() == program.front()) {
    program = program.substr(1, program.size() - 2);
  }
  return std::string(program);
}

std::string model_program(const RunContext& ctx) {
  std::string program = program_from_environment();
  return program.empty() ? std::string(util::trim_blanks(ctx.MF2KCOM.view())) : program;
}

std::vector<std::string> where_the_program_is_named(const RunContext& ctx) {
  const std::string prd(ctx.PRDFIL.trimmed());
  if (!program_from_environment().empty())
    return {"THE PROGRAM IS NAMED BY THE ENVIRONMENT VARIABLE " + std::string(kModflowVariable) +
                " (IN PLACE OF MODFLOW_COMMAND OF " + prd + "):",
            "CORRECT ITS VALUE, OR UNSET IT TO RUN THE MODFLOW_COMMAND OF " + prd};
  const std::string line =
      ctx.modflow_command_line > 0 ? "ON LINE " + std::to_string(ctx.modflow_command_line) + " " : "";
  return {"THE PROGRAM IS MODFLOW_COMMAND " + line + "OF THE PREDICTION INPUT FILE " + prd + ":",
          "CORRECT THE PROGRAM'S PATH THERE (A NAME WITHOUT A FOLDER IS LOOKED FOR ON THE PATH)"};
}

std::string console_file_name(std::string_view name_file) {
  std::string name(util::trim_blanks(name_file));
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot >= platform::file_part_start(name)) name.erase(dot);
  return name + ".console";
}

StartedCase start_case(const RunContext& ctx, std::string_view NAMFILE, const std::string& folder) {
  StartedCase out;
  out.name_file = std::string(util::trim_blanks(NAMFILE));
  out.console_file = console_file_name(out.name_file);
  platform::RunOptions options;
  options.time_limit_seconds = ctx.time_limit_seconds;
  options.working_folder = folder;
  const std::string argument = folder.empty() ? out.name_file : out.name_file.substr(platform::file_part_start(out.name_file));
  const auto started = std::chrono::steady_clock::now();
  out.result = run_program(model_program(ctx), argument, out.console_file, options);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

void check_case(RunContext& ctx, const StartedCase& started, int RUNTYPE, std::string_view TITLE, int& IERR,
                std::string_view BASE) {
  constexpr std::string_view kRan = "(1X,'RAN ',A,' (',A,'): ',A,', ',F0.2,' S')";
  const ProgramResult& result = started.result;
  const std::string_view title = util::trim_blanks(TITLE);
  fortio::fwrite(ctx.IOUTP, kRan, title, started.name_file,
                 result.started ? platform::describe_end(result, ctx.time_limit_seconds) : result.error,
                 started.seconds);
  IERR = 0;
  if (!result.started || result.end == ProgramEnd::Interrupted ||
      !model_ended_by_itself(ctx, result, title, started.name_file, started.console_file)) {
    IERR = 1;
    return;
  }
  CHECKRUN(ctx, IERR, RUNTYPE, BASE, started.console_file, started.name_file);
}

void URUNMF2K(RunContext& ctx, std::string_view NAMFILE, int RUNTYPE, std::string_view TITLE,
              int& IERR, std::string_view BASE) {
  constexpr std::string_view kRunning = "(/,1X,A,' ',A,T50,A)";
  constexpr std::string_view kNotStarted = "(/,1X,'MODFLOW COULD NOT BE STARTED: ',A,' - ',A)";
  constexpr std::string_view kFailed = "(/,1X,'ERROR RUNNING MODFLOW CASE - ','\"URUNMF2K\" ')";
  constexpr std::string_view kModelEnd = "(1X,'MODFLOW ENDED: ',A)";
  const std::string_view name = util::trim_blanks(NAMFILE);
  const std::string_view title = util::trim_blanks(TITLE);
  fortio::fwrite(fortio::kStdout, kRunning, "RUNNING", title, name);
  fortio::fwrite(ctx.IOUTP, kRunning, "RUNNING", title, name);

  constexpr std::string_view kFromEnvironment =
      "(1X,'MODFLOW PROGRAM NAMED BY THE ENVIRONMENT VARIABLE ',A,' IN PLACE OF ',A)";
  const std::string program = model_program(ctx);
  if (!program_from_environment().empty()) {
    fortio::fwrite(ctx.IOUTP, kFromEnvironment, kModflowVariable, ctx.MF2KCOM.trimmed());
  }
  const std::string console = console_file_name(name);
  if (replaces_input_file(ctx, console)) {
    IERR = 1;
    return;
  }
  fortio::flush(ctx.IOUTP);
  fortio::flush(fortio::kStdout);
  const auto started = std::chrono::steady_clock::now();
  platform::RunOptions options;
  options.time_limit_seconds = ctx.time_limit_seconds;
  options.progress = progress_display(title);
  const ProgramResult result = run_program(program, std::string(name), console, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ctx.case_seconds.emplace_back(title, seconds);
  RunContext::CaseRun& record = ctx.case_runs.emplace_back();
  record.title = std::string(title);
  record.name_file = std::string(name);
  record.console_file = console;
  record.seconds = seconds;
  record.started = result.started;
  record.exit_status = result.exit_status;
  std::string command = program + " " + std::string(name) + " > " + console;
  fortio::lwrite(ctx.IOUTP, "(COMMAND = " + std::string(util::trim_blanks(Chars<200>(command).view())) + ")");
  // A signal to the whole job (a batch system's, a terminal's) can end the
  // model before the wait sees the interrupt: the run is interrupted all the same.
  if (result.end == ProgramEnd::Interrupted) interrupted_exit(ctx, result.signal);
  if (platform::interrupt_signal() != 0) interrupted_exit(ctx, platform::interrupt_signal());
  if (result.output_failed) {
    // The folder's fault, not the model's: the case's console file cannot be made.
    constexpr std::string_view kNoConsole = "(/,1X,'ERROR CREATING THE CONSOLE FILE ',A,' OF THE CASE - ',A)";
    for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kNoConsole, console, upper(result.error));
    ctx.cause_shown = true;
    IERR = 1;
    return;
  }
  if (!result.started) {
    fortio::fwrite(ctx.IOUTP, kNotStarted, program, result.error);
    fortio::fwrite(fortio::kStdout, kNotStarted, program, result.error);
    const std::vector<std::string> fix = where_the_program_is_named(ctx);
    for (const std::string& line : fix)
      for (int out : {ctx.IOUTP, fortio::kStdout}) fortio::write_line(out, " " + line);
    ctx.error_cause = {"MODFLOW COULD NOT BE STARTED: " + program + " - " + result.error};
    ctx.error_cause.insert(ctx.error_cause.end(), fix.begin(), fix.end());
  } else {
    fortio::fwrite(ctx.IOUTP, kModelEnd, platform::describe_end(result, ctx.time_limit_seconds));
  }

  if (result.started && !model_ended_by_itself(ctx, result, title, name, console)) {
    IERR = 1;
  } else {
    CHECKRUN(ctx, IERR, RUNTYPE, BASE, console, name);
  }
  ctx.case_runs.back().completed = IERR == 0;
  constexpr std::string_view kEnded = "(3X,A,' ENDED AFTER ',F0.2,' S - ',A)";
  const std::string status = IERR == 0 ? std::string("COMPLETED")
                                       : "FAILED (" + platform::describe_end(result, ctx.time_limit_seconds) + ")";
  fortio::fwrite(fortio::kStdout, kEnded, title, seconds, status);
  fortio::fwrite(ctx.IOUTP, kEnded, title, seconds, status);
  if (IERR == 0) {
    fortio::fwrite(fortio::kStdout, kRunning, " - COMPLETED", title, name);
    fortio::fwrite(ctx.IOUTP, kRunning, " - COMPLETED", title, name);
  } else {
    // A model run that failed (or could not start) is the model's failure,
    // not an error of the input files.
    ctx.error_status = fortio::kExitModelFailure;
    fortio::fwrite(ctx.IOUTP, kFailed);
    IERR = 1;
  }
}

void CHECKRUN(RunContext& ctx, int& IERR, int RUNTYPE, std::string_view BASE,
              std::string_view console_file, std::string_view name_file) {
  constexpr std::string_view kOkay = "(1X,' - CHECK RUN OKAY')";
  constexpr std::string_view kNoCheck =
      "(/,/,1X,'ERROR READING MODFLOW UNDERSCORE FILES - CHECK TO ','CONFIRM MODFLOW EXECUTED "
      "CORRECLTY')";
  constexpr std::string_view kNoNormalEnd =
      "(/,1X,'MODFLOW DID NOT REPORT \"Normal termination of MODFLOW-2000\"',' - THE CASE DID NOT "
      "RUN TO ITS END')";
  IERR = 0;
  const std::string check = std::string(util::trim_blanks(BASE)) + std::string(RUNTYPE == 1 ? "._os" : "._sc");
  fortio::lwrite(ctx.IOUTP, " - CHECKING FOR ", Chars<200>(check));
  const OutputScan scan = scan_output(console_file);
  const bool exists = fortio::file_exists(check);
  if (exists && scan.normal) {
    fortio::fwrite(ctx.IOUTP, kOkay);
    return;
  }
  if (exists) fortio::fwrite(ctx.IOUTP, kNoNormalEnd);
  fortio::fwrite(ctx.IOUTP, kNoCheck);
  quote_output(ctx, console_file, scan, name_file);
  IERR = 1;
}

void write_run_times(RunContext& ctx) {
  constexpr std::string_view kTitle = "(/,1X,'RUN TIMES (WALL CLOCK):')";
  constexpr std::string_view kTime = "(3X,A,T36,F10.2,' S')";
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ctx.started).count();
  double models = 0.0;
  for (int unit : {fortio::kStdout, ctx.IOUTP}) fortio::fwrite(unit, kTitle);
  for (const auto& [title, seconds] : ctx.case_seconds) {
    models += seconds;
    for (int unit : {fortio::kStdout, ctx.IOUTP}) fortio::fwrite(unit, kTime, title, seconds);
  }
  for (int unit : {fortio::kStdout, ctx.IOUTP})
    fortio::fwrite(unit, kTime, "KESTRAVIEW'S OWN WORK", std::max(0.0, total - models));
}

bool UDELOLD(RunContext& ctx, std::string_view FNAME) {
  constexpr std::string_view kNotDeleted = "(/,1X,'ERROR DELETING FILE ',A,' - ',A,' - STOPPING (KESTRAVIEW)')";
  const std::string name(util::trim_blanks(FNAME));
  // A link whose file is gone is still a stale name: it is deleted too.
  if (name.empty() || (!fortio::file_exists(name) && !platform::is_link(name))) return true;
  fortio::lwrite(ctx.IOUTP, "  DELETING - " + name);
  const std::string reason = platform::remove_file(name);
  if (reason.empty()) return true;
  for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kNotDeleted, name, upper(reason));
  ctx.cause_shown = true;
  return false;
}

}  // namespace kestraview::driver
