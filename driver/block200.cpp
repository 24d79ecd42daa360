// Block 200 — sizes and process files.
//   1. Banner READ MODFLOW SIMULATION FILES; SELECTED RUN TYPE line.
//   2. OBS file: READING OBS FILE line, SPRD1OBS1AL (200-block message on
//      failure); OUTNAM copied to BASENAM.
//   3. SETS file: READING SETS FILE line, IUSETS = IUNIT(51), SPRD1SETS1AL
//      (200-block message); create_group(ctx, [&] { ctx.create_set_group(); });
//      SPRD1SETS1RP (SETS-file 200-block message).
//   4. Run types 2 and 3: READING SEN FILE line, SPRD1SEN1AL (200-block message).
//   5. NPDIM; create_group(ctx, [&] { ctx.create_parameter_group(); }).
//   6. Run types 2 and 3: SPRD1SEN1RP (200-block message), SEN FILE READ - OK,
//      the ISENALL lines (ISENALL < 0 turns the run into run type 1).
//   7. Run types 2 and 3 as they were before step 6: grid-sensitivity lines.
//   8. Run type 3: READING PES FILE line, SPRD1PES1AL (200-block message);
//      create_group(ctx, [&] { ctx.create_prior_group(); }).
//   9. SPRD1DIS1AL (300-block message on failure).
// A failure writes its block message with block_failed() and returns 1.
#include <algorithm>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "fortio/fortio.h"
#include "observations/observations.h"
#include "sets/sets.h"
#include "sensitivity/pes_file.h"
#include "sensitivity/sen_file.h"

namespace kestraview::driver {

int block200(RunContext& ctx) {
  constexpr std::string_view kBanner =
      "(/,/,'=====================',A,'======================')";
  constexpr std::string_view kRunType = "(/,1X,'SELECTED RUN TYPE ',I1,A)";

  // 1. Banner and run type.
  fortio::fwrite(ctx.IOUTP, kBanner, "  READ MODFLOW SIMULATION FILES  ");
  fortio::fwrite(ctx.IOUTP, kRunType, ctx.RUNTYPE, run_type_text(ctx.RUNTYPE));

  // 2. OBS file.
  constexpr std::string_view kReadingObs = "(/,1X,'READING OBS FILE ',A,' FOR OUTNAM AND ISCALS')";
  fortio::fwrite(ctx.IOUTP, kReadingObs, ctx.FNAMES[slot::OBS].trimmed());
  observations::SPRD1OBS1AL(ctx.IERR, ctx.ISCALS, ctx.ISENACT, ctx.IUOBS, ctx.OUTNAM,
                            ctx.FNAMES[slot::OBS], ctx);
  if (block_failed(ctx, kBlock200Message)) return 1;
  ctx.BASENAM = ctx.OUTNAM;

  // 3. SETS file and the set group.
  constexpr std::string_view kReadingSets = "(/,1X,'READING SETS FILE ',A,' FOR NSETS')";
  fortio::fwrite(ctx.IOUTP, kReadingSets, ctx.SETSFIL.trimmed());
  const int IUSETS = ctx.IUNIT[slot::SETS];
  sets::SPRD1SETS1AL(ctx.IERR, IUSETS, ctx.NSETS, ctx.IOUTP);
  if (block_failed(ctx, kBlock200Message)) return 1;
  create_group(ctx, [&] { ctx.create_set_group(); });
  std::vector<std::string> long_names;
  sets::SPRD1SETS1RP(ctx.IERR, ctx.NSETS, ctx.ISETTYPE, ctx.ISETPRNT, ctx.ISENSCAL, ctx.IPLOTSYM, ctx.VARMULT,
                     IUSETS, ctx.SETNAM, ctx.ISYMBOL, ctx.IOUTP, &long_names);
  if (block_failed(ctx, kBlock200SetsMessage)) return 1;
  sets::warn_long_set_names(ctx, long_names);

  // 4. SEN file sizes (run types 2 and 3).
  constexpr std::string_view kReadingSen = "(/,1X,'READING SEN FILE ',A,' FOR ISENSU, ISENPU')";
  const int sen_runtype = ctx.RUNTYPE;
  const bool with_sen = (sen_runtype == 2 || sen_runtype == 3);
  if (with_sen) {
    fortio::fwrite(ctx.IOUTP, kReadingSen, ctx.FNAMES[slot::SEN].trimmed());
    sensitivity::SPRD1SEN1AL(ctx.IERR, ctx);
    if (block_failed(ctx, kBlock200Message)) return 1;
  }

  // 5. Parameter group.
  ctx.NPDIM = std::max(1, ctx.NPLIST);
  create_group(ctx, [&] { ctx.create_parameter_group(); });

  // 6. SEN file (run types 2 and 3) and ISENALL.
  if (with_sen) {
    sensitivity::SPRD1SEN1RP(ctx.IERR, ctx);
    if (block_failed(ctx, kBlock200Message)) return 1;
    sensitivity::report_isenall(ctx);
  }

  // 7. Grid-sensitivity lines (run types 2 and 3).
  if (with_sen && !sensitivity::grid_sensitivity_lines(ctx)) immediate_stop();

  // 8. PES file sizes and the prior-information group (run type 3).
  constexpr std::string_view kReadingPes = "(/,1X,'READING PES FILE ',A,' FOR MAX-ITER')";
  if (ctx.RUNTYPE == 3) {
    fortio::fwrite(ctx.IOUTP, kReadingPes, ctx.FNAMES[slot::PES].trimmed());
    sensitivity::SPRD1PES1AL(ctx.IERR, ctx);
    if (block_failed(ctx, kBlock200Message)) return 1;
    create_group(ctx, [&] { ctx.create_prior_group(); });
  }

  // 9. Discretization header.
  observations::SPRD1DIS1AL(ctx.IERR, ctx.IUNIT[slot::DIS], ctx);
  if (block_failed(ctx, kBlock300Message)) return 1;

  return 0;
}

}  // namespace kestraview::driver
