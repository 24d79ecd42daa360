// Block 600 — results and statistics.
//   1. READING OUTPUT FOR line (console and listing).
//   2. OBSNAMU blanked, IPLOTU = -1 (SENS is all 0.0 from its creation in
//      block 300 on: nothing writes it before the result files); SPRD1OBS1US
//      in mode RUNTYPE (600-block message on failure).
//   3. Run types 2 and 3: scaled prediction sensitivities; SPRD1PRED1WR;
//      correlation heading; SPRD1SEN1WT, SPRD1SEN1SORT, SPRD1SEN1COR; run
//      type 2 (and run type 3 without a calibration): BFINAL = B; SPRD1SEN1CSS1. These failures return 1 at once
//      without a block message.
//   4. CALCULATE SET SUMMARY STATISTICS banner; SPRD1SETS1SM mode 1, then 2
//      (failure: return 1 at once).
//   5. Run types 2 and 3: the linear uncertainty of the predictions.
//
// The values of the result files arrive in result-file order (predictions
// first); they are paired with the entries by name and plot symbol before
// anything uses them: the scaled prediction sensitivities through that
// pairing, the statistics through SPRD1SEN1SORT, and in run type 1 (which has
// no sorting step) by putting the values into entry order at once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "sensitivity/prediction_files.h"
#include "sensitivity/underscore.h"
#include "analysis/figures.h"
#include "sets/sets.h"
#include "analysis/uncertainty_run.h"

namespace kestraview::driver {

namespace {

/// 100 / divisor x s, or UNDEF when the divisor is zero.
float scaled(double s, double divisor) {
  if (divisor == 0.0) return sensitivity::kUndefinedValue;
  const double v = (100.0 / divisor) * s;
  return std::isfinite(v) ? static_cast<float>(v) : sensitivity::kUndefinedValue;
}

/// The value that scales the sensitivities of parameter J, as the model
/// scales them in its own files: a log-transformed parameter's sensitivity
/// is already with respect to ln b (it carries the factor b), so it is scaled
/// by 1; any other by |b|, or BSCAL when |b| is smaller.
double scaling_value(const RunContext& ctx, int J) {
  if (ctx.LN(J) > 0) return 1.0;
  const double b = (ctx.RUNTYPE == 3 && ctx.MAXITER > 0) ? ctx.BFINAL(J) : ctx.B(J);
  return std::max(std::fabs(b), static_cast<double>(ctx.BSCAL(J)));
}

/// The standard deviation of the prediction's error as its statistic gives
/// it (the same reading as the weights): STAT-FLAG 0 a variance, 1 a standard
/// deviation, 2 a coefficient of variation of the simulated value; 0 for an
/// unknown flag or a negative variance.
double statistic_divisor(const RunContext& ctx, int i, int u) {
  const double stat = ctx.STAT(i);
  switch (ctx.ISTATFLG(i)) {
    case 0: return stat >= 0.0 ? std::sqrt(stat) : 0.0;
    case 1: return stat;
    case 2: return stat * ctx.SIMV(u);
    default: return 0.0;
  }
}

}  // namespace

void scaled_prediction_sensitivities(RunContext& ctx, const std::vector<int>& position) {
  int predictions = 0;
  for (int i = 1; i <= ctx.ND; ++i) predictions += ctx.OBSFLG(i) == 'P' ? 1 : 0;
  for (auto* a : {&ctx.SPP, &ctx.SPR, &ctx.SPS}) {
    a->assign(static_cast<std::size_t>(ctx.NPDIM), static_cast<std::size_t>(std::max(predictions, 1)), 0.0f);
  }
  int p = 0;
  for (int i = 1; i <= ctx.ND; ++i) {
    if (ctx.OBSFLG(i) != 'P') continue;
    ++p;
    const int u = position[static_cast<std::size_t>(i)];
    for (int k = 1; k <= ctx.NPE; ++k) {
      if (u < 1 || u > ctx.ND) {
        ctx.SPP(k, p) = ctx.SPR(k, p) = ctx.SPS(k, p) = sensitivity::kUndefinedValue;
        continue;
      }
      const int J = ctx.IPPTR(k);
      const double s = 0.01 * scaling_value(ctx, J) * ctx.SENS(k, u);
      ctx.SPP(k, p) = scaled(s, ctx.OBSV(u));
      ctx.SPR(k, p) = scaled(s, ctx.SIMV(u));
      ctx.SPS(k, p) = scaled(s, statistic_divisor(ctx, i, u));
    }
  }
}

int block600(RunContext& ctx) {
  constexpr std::string_view kReadingObs = "(/,1X,A,' OBSERVATION RUN ',T50,A,/,1X,T50,A)";
  constexpr std::string_view kReadingSen = "(/,1X,A,' SENSITIVITY RUNTYPE ',T50,A,/,1X,T50,A)";
  constexpr std::string_view kCorrelation =
      "(/,1X,'PROCESSING DATA FOR CALCULATION OF THE PARAMETER ','CORRELATION MATRIX')";
  constexpr std::string_view kSummary = "(/,/,1X,'====================',A,'====================')";
  // 1. Reading the results.
  const std::string_view reading = ctx.RUNTYPE == 1 ? kReadingObs : kReadingSen;
  fortio::fwrite(fortio::kStdout, reading, "READING OUTPUT FOR", ctx.NAMOBS.trimmed(), ctx.NAMPRE.trimmed());
  listing(ctx, reading, "READING OUTPUT FOR", ctx.NAMOBS.trimmed(), ctx.NAMPRE.trimmed());

  // 2. Result files.
  for (auto& name : ctx.OBSNAMU) name.clear();
  std::fill(ctx.IPLOTU.begin(), ctx.IPLOTU.end(), -1);
  float sswr = 0.0f;
  sensitivity::SPRD1OBS1US(ctx.IERR, ctx.RUNTYPE, ctx, sswr);
  if (block_failed(ctx, kBlock600Message)) return 1;

  // 3. Sensitivities and statistics (run types 2 and 3).
  if (ctx.RUNTYPE == 2 || ctx.RUNTYPE == 3) {
    scaled_prediction_sensitivities(ctx, sensitivity::pair_results_with_entries(ctx));
    for (const auto& suffix : PRESUF) {
      if (replaces_input_file(ctx, std::string(ctx.PREBASE.trimmed()) + std::string(suffix.trimmed()))) {
        ctx.IERR = 1;
        return 1;
      }
    }
    sensitivity::SPRD1PRED1WR(ctx.IERR, ctx.ND, ctx.NPE, ctx.SPP, ctx.SPR, ctx.SPS, ctx.OBSFLG, ctx.PREBASE,
                              ctx.PARNAMU, ctx.IPLOT, ctx.OBSNAM, ctx.IOUTP, PRESUF, &ctx.workers());
    if (ctx.IERR != 0) return 1;
    listing(ctx, kCorrelation);
    sets::SPRD1SEN1WT(ctx.IERR, ctx, ctx.NHWT);
    if (ctx.IERR != 0) return 1;
    sets::SPRD1SEN1SORT(ctx.IERR, ctx, ctx.NLAY == 1 ? 2 : 3);
    if (ctx.IERR != 0) return 1;
    ctx.values_in_entry_order = true;
    sets::SPRD1SEN1COR(ctx.IERR, ctx, ctx.NHWT, sswr);
    if (ctx.IERR != 0) return 1;
    // Without a calibration the values in use are those of the SEN file; run
    // type 3 with MAX-ITER 0 has read none back either.
    if (ctx.RUNTYPE == 2 || ctx.MAXITER <= 0) {
      for (int j = 1; j <= ctx.NPLIST; ++j) ctx.BFINAL(j) = ctx.B(j);
    }
    sets::SPRD1SEN1CSS1(ctx, ctx.NHWT);
  } else {
    sensitivity::order_results_by_entry(ctx);
    ctx.values_in_entry_order = true;
  }

  // 4. Set summaries.
  listing(ctx, kSummary, " CALCULATE SET SUMMARY STATISTICS  ");
  for (int pass : {1, 2}) {
    sets::SPRD1SETS1SM(ctx.IERR, ctx, pass);
    if (ctx.IERR != 0) return 1;
    if (pass == 1) ctx.calibration_set_statistics = ctx.SETSTATS;
  }
  ctx.set_statistics_complete = true;

  // 5. Linear uncertainty of the predictions (run types 2 and 3).
  if (ctx.RUNTYPE == 2 || ctx.RUNTYPE == 3) {
    analysis::write_prediction_uncertainty(ctx.IERR, ctx, &analysis::kept_analysis(ctx));
    if (ctx.IERR != 0) return 1;
  }
  return 0;
}

}  // namespace kestraview::driver
