// Model execution: one MODFLOW-2000 run per run case, the check that it ran,
// and the deletion of stale result files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/context.h"

namespace kestraview::driver {

/// Text MODFLOW-2000 writes on its standard output when it ends normally.
constexpr std::string_view kModelNormalEnd = "Normal termination of MODFLOW-2000";
/// Number of lines of a failed case's console output quoted in the listing.
constexpr int kQuotedLines = 10;

/// URUNMF2K: runs MODFLOW-2000 on the case's name file NAMFILE, with the
/// console output kept in the case's output file, and checks the result
/// (CHECKRUN). IERR is 0 when the case ran, else 1.
void URUNMF2K(RunContext& ctx, std::string_view NAMFILE, int RUNTYPE, std::string_view TITLE,
              int& IERR, std::string_view BASE);

/// A case's model run, started and waited for by start_case without a word to
/// the listing or the run's record, so that runs can go side by side; check_case
/// then reports and checks it as URUNMF2K does after its wait.
struct StartedCase {
  std::string name_file;
  std::string console_file;
  platform::ProgramResult result;
  double seconds = 0.0;
};
/// Runs MODFLOW-2000 on NAMFILE under the run's time limit, in `folder` when
/// one is given (the name file is then handed to it by its name in that
/// folder, and its console output kept beside it). Safe to call from several
/// threads at once.
StartedCase start_case(const RunContext& ctx, std::string_view NAMFILE, const std::string& folder = {});
/// How the run of `started` ended on the listing (ctx.IOUTP), then as URUNMF2K
/// checks a case: IERR 0 when it ran, else 1 (also when it was interrupted:
/// the caller acts on the interrupt).
void check_case(RunContext& ctx, const StartedCase& started, int RUNTYPE, std::string_view TITLE, int& IERR,
                std::string_view BASE);

/// CHECKRUN: the case ran when its check file (BASE + "._os" for run type 1,
/// "._sc" otherwise) exists and its console output `console_file` says
/// "Normal termination of MODFLOW-2000". Otherwise IERR = 1 and the listing
/// quotes the first error line and the last lines of that output, then the
/// first error line of each GLOBAL and LIST file that the case's name file
/// `name_file` gives, and names those files (there MODFLOW-2000 says why it stopped).
void CHECKRUN(RunContext& ctx, int& IERR, int RUNTYPE, std::string_view BASE,
              std::string_view console_file, std::string_view name_file = {});

/// When a case that has run `elapsed` seconds reports its time next on a
/// terminal: every 5 seconds in its first minute, every minute after.
double next_progress_report(double elapsed);

/// The run time of each model run and of the program's own work (the rest of
/// the time since the start), on the console and the listing.
void write_run_times(RunContext& ctx);

/// Whether a line of MODFLOW-2000's output reports an error or an error
/// stop: a line with STOP, or with ERROR that is not one of the statistics
/// every listing holds (the error variance, the standard error of the
/// regression), or the run-time library's "At line ..." line.
bool is_model_error_line(std::string_view line);

/// UDELOLD: deletes the stale file FNAME (trimmed) when it exists, listing its
/// name. A file that cannot be deleted (a read-only one on Windows too) is
/// named with the system's reason on the listing and the console: false.
bool UDELOLD(RunContext& ctx, std::string_view FNAME);

/// The environment variable that names the program to run in place of the
/// prediction input file's command (the example script and the tests set it;
/// the listing says so whenever it is in force).
constexpr const char* kModflowVariable = "KESTRAVIEW_MODFLOW";

/// The program named by KESTRAVIEW_MODFLOW when it is set and not blank, else empty.
std::string program_from_environment();

/// The program that runs a case: the environment's when it names one,
/// otherwise the command of the prediction input file.
std::string model_program(const RunContext& ctx);

/// Where the program that could not be started is named and what to change:
/// KESTRAVIEW_MODFLOW when it is set, else MODFLOW_COMMAND with its line of
/// the prediction input file. Lines without their leading blank.
std::vector<std::string> where_the_program_is_named(const RunContext& ctx);

/// The file that receives a case's console output: the name file's name with
/// its extension replaced by ".console", beside it.
std::string console_file_name(std::string_view name_file);

/// The scaled prediction sensitivities SPP, SPR and SPS of every prediction
/// (OBSFLG 'P') and parameter with sensitivities; column p holds the p-th
/// prediction in entry order (the arrays are created here, one column per
/// prediction). `position` gives each entry's position in the result arrays
/// (SIMV, OBSV, SENS), matched by name and plot symbol. The parameter value is
/// taken by its magnitude, raised to BSCAL when smaller (not log-transformed);
/// a quotient without a divisor (zero observed or simulated value or
/// statistic, an unknown STAT-FLAG, a prediction without results) is UNDEF.
void scaled_prediction_sensitivities(RunContext& ctx, const std::vector<int>& position);

}  // namespace kestraview::driver
