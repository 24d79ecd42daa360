// Block 700 — run-files summary and the normal end.
//   1. Banner RUN FILES SUMMARY.
//   2. The output groups of the run type in force at the end of the run, each
//      named by its base followed by ".*" in column 70.
//   3. Banner PREDICTIVE ANALYSIS COMPLETE and a closing line.
//   4. PREDICTION RUN COMPLETED SUCCESSFULLY on the console.
//   5. Normal end.
#include <string>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "util/text.h"

namespace kestraview::driver {

namespace {

/// Name of an output group: the left-adjusted, trimmed base followed by ".*".
std::string group(const Chars<200>& base) {
  Chars<200> shifted = base;
  util::ULSHIFT(shifted.span());
  return shifted.str() + ".*";
}

void write_groups(RunContext& ctx) {
  constexpr std::string_view kObservation = "(1X,'\"OBSERVATION\" RUNTYPE OUTPUT FILES',T70,A)";
  constexpr std::string_view kSensitivity = "(1X,'\"SENSITIVITY\" RUNTYPE OUTPUT FILES',T70,A)";
  constexpr std::string_view kMaxIter0 = "(1X,'\"MAXITER = 0\" RUNTYPE OUTPUT FILES')";
  constexpr std::string_view kCalibration = "(1X,'RUNTYPE = \"CALIBRATION\"')";
  constexpr std::string_view kCalibrationRun =
      "(3X,'\"CALIBRATION\" RUN OUTPUT (OBSERVATIONS ONLY)',T70,A)";
  constexpr std::string_view kObservationsRun =
      "(3X,'\"MAXITER = 0\" RUN OUTPUTS FOR OBSERVATIONS',T70,A)";
  constexpr std::string_view kPredictionsRun =
      "(3X,'\"MAXITER = 0\" RUN OUTPUTS FOR PREDICTIONS',T70,A)";
  const int out = ctx.IOUTP;
  switch (ctx.RUNTYPE) {
    case 1:
      fortio::fwrite(out, kObservation, group(ctx.OBSBASE));
      fortio::fwrite(out, kObservation, group(ctx.PREBASE));
      break;
    case 2:
      fortio::fwrite(out, kSensitivity, group(ctx.OBSBASE));
      fortio::fwrite(out, kSensitivity, group(ctx.PREBASE));
      break;
    case 3:
      if (ctx.MAXITER < 0) break;
      if (ctx.MAXITER == 0) {
        fortio::fwrite(out, kMaxIter0);
      } else {
        fortio::fwrite(out, kCalibration);
        fortio::fwrite(out, kCalibrationRun, group(ctx.PESBASE));
      }
      fortio::fwrite(out, kObservationsRun, group(ctx.OBSBASE));
      fortio::fwrite(out, kPredictionsRun, group(ctx.PREBASE));
      break;
    default:
      break;
  }
}

}  // namespace

void block700(RunContext& ctx) {
  constexpr std::string_view kSummary =
      "('======================',A,'=========================',/)";
  constexpr std::string_view kComplete = "('=======================',A,'=======================')";
  constexpr std::string_view kCompleted =
      "(/,/,1X,'== PREDICTION RUN COMPLETED SUCCESSFULLY ==',/,1X,"
      "'===========================================')";

  // 1. Banner.
  fortio::fwrite(ctx.IOUTP, kSummary, "      RUN FILES SUMMARY      ");
  // 2. Output groups.
  write_groups(ctx);
  // The warnings written during the run, so that none is missed.
  constexpr std::string_view kWarnings = "(/,1X,'WARNINGS OF THIS RUN: ',I0)";
  constexpr std::string_view kWarningLine = "(3X,A)";
  if (!ctx.warnings.empty()) {
    fortio::fwrite(ctx.IOUTP, kWarnings, static_cast<int>(ctx.warnings.size()));
    for (const std::string& text : ctx.warnings) fortio::fwrite(ctx.IOUTP, kWarningLine, text);
  }
  // The report's results and tables, and the arrays freed, before the run
  // times: the program's own work is all of it but the page itself.
  release_arrays(ctx);
  // The run times, once the models have run.
  if (!ctx.case_seconds.empty()) write_run_times(ctx);
  // 3. Closing banners.
  fortio::write_line(ctx.IOUTP, "");
  fortio::fwrite(ctx.IOUTP, kComplete, " PREDICTIVE ANALYSIS COMPLETE ");
  fortio::fwrite(ctx.IOUTP, kComplete, "==============================");
  // 4. Console.
  fortio::fwrite(fortio::kStdout, kCompleted);
  // 5. Normal end.
  normal_end(ctx);
}

}  // namespace kestraview::driver
