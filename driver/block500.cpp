// Block 500 — MODFLOW-2000 runs.
//   1. Banner RUN MODFLOW SIMULATIONS; MF2KCOM and the case name files left-adjusted.
//   2. Run type 3 with MAXITER > 0: the calibration case (URUNMF2K), READING
//      OUTPUT FOR line, SPRD1OBS1US mode 4, SPRD1SEN1WR.
//   3. The observations-only case (URUNMF2K).
//   4. The predictions-only case (URUNMF2K).
// Every failure writes the 500-block message with block_failed() and returns 1.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "platform/platform.h"
#include "sensitivity/sen_file.h"
#include "sensitivity/underscore.h"
#include "util/text.h"

namespace kestraview::driver {

namespace {

bool run_case(RunContext& ctx, const Chars<200>& name_file, std::string_view title, const Chars<200>& base) {
  URUNMF2K(ctx, name_file.trimmed(), ctx.RUNTYPE, title, ctx.IERR, base.view());
  return !block_failed(ctx, kBlock500Message);
}

}  // namespace

int block500(RunContext& ctx) {
  constexpr std::string_view kBanner = "(/,1X,'======================',A,'======================',/)";
  constexpr std::string_view kReading = "(/,1X,A,' CALIBRATION CASE',T50,A)";
  // 1. Banner.
  listing(ctx, kBanner, "    RUN MODFLOW SIMULATIONS    ");
  util::ULSHIFT(ctx.MF2KCOM.span());
  util::ULSHIFT(ctx.NAMOBS.span());
  util::ULSHIFT(ctx.NAMPRE.span());
  util::ULSHIFT(ctx.NAMPAR.span());

  // 2. Calibration case (run type 3, MAXITER > 0): its estimates go into the
  // SEN files of the other two cases.
  if (ctx.RUNTYPE == 3 && ctx.MAXITER > 0) {
    if (!run_case(ctx, ctx.NAMPAR, " CALIBRATION CASE", ctx.PESBASE)) return 1;
    fortio::fwrite(fortio::kStdout, kReading, "READING OUTPUT FOR", ctx.NAMPAR.trimmed());
    listing(ctx, kReading, "READING OUTPUT FOR", ctx.NAMPAR.trimmed());
    for (auto& name : ctx.OBSNAMU) name.clear();
    std::fill(ctx.IPLOTU.begin(), ctx.IPLOTU.end(), -1);
    float sswr = 0.0f;
    sensitivity::SPRD1OBS1US(ctx.IERR, 4, ctx, sswr);
    if (block_failed(ctx, kBlock500Message)) return 1;
    sensitivity::SPRD1SEN1WR(ctx.IERR, ctx);
    if (block_failed(ctx, kBlock500Message)) return 1;
    // The name files of the other cases cite what exists now: they take their names.
    constexpr std::string_view kNotRenamed = "(/,1X,'ERROR RENAMING FILE ',A,' TO ',A,' - ',A)";
    for (const auto& pending : ctx.pending_citations) {
      const std::string waiting = fortio::temporary_name(pending.name_file);
      if (const int error = platform::replace_file(waiting, pending.name_file); error != 0) {
        listing(ctx, kNotRenamed, waiting, pending.name_file, std::string(std::strerror(error)));
        ctx.IERR = 1;
        if (block_failed(ctx, kBlock500Message)) return 1;
      }
    }
    ctx.pending_citations.clear();
  }

  // 3. Observations-only case.
  if (!run_case(ctx, ctx.NAMOBS, " OBSERVATIONS-ONLY CASE", ctx.OBSBASE)) return 1;

  // 4. Predictions-only case.
  if (!run_case(ctx, ctx.NAMPRE, " PREDICTIONS-ONLY CASE", ctx.PREBASE)) return 1;
  return 0;
}

}  // namespace kestraview::driver
