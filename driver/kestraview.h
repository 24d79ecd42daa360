// The main program KESTRAVIEW: start-up, the blocks of work 100 to 700 run
// once each in order, and the ways a run ends.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state/context.h"
#include "fortio/fortio.h"

namespace kestraview::driver {

/// Runs the whole program with the command-line arguments (without the program
/// name) and returns the exit status: 0 only after the normal termination.
int run(RunContext& ctx, const std::vector<std::string>& args);

/// The command-line tail: the arguments joined by single blanks, cut to 200 characters.
std::string command_tail(const std::vector<std::string>& args);

// ---- the blocks, in the order they run ---------------------------------------
// Each returns 0 when the block completed and non-zero after a failure whose
// block message it has written; run() then takes the error exit. Stops that end
// the program at once (immediate stops, the normal end) throw fortio::ProgramStop.

/// Start-up, program name file, prediction input file, MODFLOW-2000 name file,
/// unit-conflict check and run type.
int block100(RunContext& ctx, std::string_view command_tail);
/// OBS, SETS, SEN and PES files and the discretization header.
int block200(RunContext& ctx);
/// Observation packages read and split; the input files of every run case.
int block300(RunContext& ctx);
/// Stale result files of earlier runs deleted.
int block400(RunContext& ctx);
/// MODFLOW-2000 run once per run case.
int block500(RunContext& ctx);
/// Result files read; sensitivities, weights, statistics and set summaries.
int block600(RunContext& ctx);
/// With --nonlinear: the nonlinear limits of the predictions searched, each
/// iteration one run of the observations-only and predictions-only cases in
/// the limit's own folder.
int block650(RunContext& ctx);
/// Exit status of a normal end after a nonlinear limit's search failed.
constexpr int kExitLimitFailed = 4;
/// --search-limit DIR: runs the one nonlinear search that --limits-list
/// prepared in DIR, with the model running there, and leaves its request and
/// result in DIR/KESTRAVIEW.limit as a search of the run would (so that
/// --gather takes it). Touches no file of the run's folder. Returns the exit
/// status: 0 when the search ended (converged or not), kExitLimitFailed when a
/// model run failed, 1 when the folder is no prepared search or a file cannot
/// be written, 128 + n when interrupted by signal n.
int search_limit_command(RunContext& ctx, const std::string& dir);
/// Run-files summary, closing banners and the normal end (never returns).
[[noreturn]] void block700(RunContext& ctx);

/// Listing text of a run type (" - OBS ONLY ACTIVATED" ...); blank for any other value.
std::string_view run_type_text(int RUNTYPE);

/// After a call: when IERR is set, writes `block_message` (a format) to the
/// listing and returns true, so that the block can return its failure.
bool block_failed(RunContext& ctx, std::string_view block_message);

// Block messages written by the driver when a routine of the block reports failure.
constexpr std::string_view kBlock100Message =
    "(/,1X,'ERROR PROCESSING KESTRA-VIEW INPUT FILES',' - 100 BLOCK - STOPPING (KESTRAVIEW)')";
constexpr std::string_view kBlock200Message =
    "(/,1X,'ERROR PROCESSING MODFLOW FILES - 200 BLOCK',' - STOPPING (KESTRAVIEW)')";
constexpr std::string_view kBlock200SetsMessage =
    "(/,1X,'ERROR PROCESSING SETS FILE',' - 200 BLOCK - STOPPING (KESTRAVIEW)')";
constexpr std::string_view kBlock300Message =
    "(/,1X,'ERROR PROCESSING MODFLOW FILES - 300 BLOCK - ','STOPPING (KESTRAVIEW)')";
constexpr std::string_view kBlock500Message =
    "(/,1X,'ERROR RUNNING MODFLOW CASE',' - 500 BLOCK - STOPPING (KESTRAVIEW)')";
constexpr std::string_view kBlock600Message =
    "(/,1X,'ERROR READING MODFLOW OUTPUT',' - 600 BLOCK - STOPPING (KESTRAVIEW)')";

// ---- the ends of a run (terminate.cpp) ------------------------------------------

/// Console lines of the two terminations.
constexpr std::string_view kNormalTermination = "NORMAL TERMINATION OF KESTRA-VIEW";
constexpr std::string_view kErrorTermination =
    "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT";

/// Gathers the report's results and the CSV tables while the array groups
/// exist, then releases the groups; later calls do nothing more.
void release_arrays(RunContext& ctx);
/// Normal end: package files closed, array groups released, NORMAL TERMINATION.
[[noreturn]] void normal_end(RunContext& ctx);
/// Error exit after a block message or a failing routine: array groups
/// released, package files closed, the error termination line.
[[noreturn]] void error_exit(RunContext& ctx);
/// An array group could not be created.
[[noreturn]] void allocation_failure(RunContext& ctx);
/// An array group could not be released.
[[noreturn]] void release_failure(RunContext& ctx);
/// An interrupting signal (SIGINT, SIGTERM, SIGHUP) arrived: "RUN INTERRUPTED"
/// with the signal on the listing (while it is open) and the console, every
/// unit closed, exit status 128 + signal. The model's processes have been
/// ended already (run_program does that before it returns).
[[noreturn]] void interrupted_exit(RunContext& ctx, int signal);
/// Between two steps of the run: takes interrupted_exit when a signal has arrived.
void stop_if_interrupted(RunContext& ctx);
/// Ends the program at once: every unit closed, no termination line. The
/// caller has written its message.
[[noreturn]] void immediate_stop();

/// The handler of failed writes during a run: the file and the system's reason
/// on the listing and the console, the file removed (the listing keeps what it
/// holds), then the error exit. While the run is ending: the message and the
/// removal only.
void write_failed(RunContext& ctx, const fortio::WriteFailure& failure);
/// Writes the first error line that the listing received since the current
/// block began to the console (once), so that the console names the cause.
void show_cause(RunContext& ctx);
/// True for a listing line that says what went wrong.
bool is_error_line(std::string_view line);
/// The end of every run, after its stop: after a failure the files left
/// incomplete and the name files citing a file never written are removed;
/// every unit is closed (a file that cannot be completed now turns a normal
/// end into the error exit); then the console line of the stop. Returns the
/// exit status.
int end_run(RunContext& ctx, int status, const std::string& console);

/// Creates an array group: `create` is called (for example
/// [&] { ctx.create_set_group(); }); a group that cannot be created takes the
/// allocation failure.
template <class F>
void create_group(RunContext& ctx, F&& create) {
  try {
    create();
  } catch (const std::bad_alloc&) {
    allocation_failure(ctx);
  } catch (const std::length_error&) {
    allocation_failure(ctx);
  }
}

/// Writes to the listing file only while it is open (some paths close it
/// before the error exit, and a closed listing receives no further lines).
template <class... A>
void listing(RunContext& ctx, std::string_view format, const A&... args) {
  if (fortio::is_connected(ctx.IOUTP)) fortio::fwrite(ctx.IOUTP, format, args...);
}
}  // namespace kestraview::driver
