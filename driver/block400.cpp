// Block 400 — stale result files of earlier runs.
//   1. DELETING HANGING UNDERSCORE FILES FOR RUNTYPE line.
//   2. UDELOLD for every stale file of the run type, in order, after checking
//      that none of them is an input file of the model.
//   3. DELETED HANGING UNDERSCORE FILES FOR RUNTYPE line; WSIM, WOBS, SIMV,
//      OBSV, WRES and RESV set to 0.0.
//
// Every result file that a case's check or reader could take from an earlier
// run is deleted: the observation and sensitivity files of every case that
// runs (the "._su" included) and, in run type 3, the calibration case's files
// too, so that a calibration that stops half-way cannot pass its check with
// the files of an earlier run and hand on their values as calibrated ones.
// Files under the bare OUTNAM are never deleted: no case of ours writes them,
// so they can only be the results of the user's own runs of the model. The
// files that KESTRAVIEW itself writes after the model runs (result_file_names)
// go too, whatever the run type: a modeller plotting after a failed run must
// not find an earlier run's predictions, summaries or uncertainty.
#include <algorithm>
#include <string>
#include <span>
#include <vector>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "util/text.h"

namespace kestraview::driver {

namespace {

template <std::size_t N>
void add_each(std::vector<std::string>& stale, const std::vector<std::string>& bases,
              std::span<const Chars<N>> suffixes) {
  for (const Chars<N>& suffix : suffixes) {
    for (const std::string& base : bases) stale.push_back(base + std::string(suffix.trimmed()));
  }
}

}  // namespace

int block400(RunContext& ctx) {
  constexpr std::string_view kDeleting = "(/,1X,'DELETING HANGING UNDERSCORE FILES FOR RUNTYPE ',I2)";
  constexpr std::string_view kDeleted = "(1X,'DELETED HANGING UNDERSCORE FILES FOR RUNTYPE ',I2)";
  // 1. Banner.
  listing(ctx, kDeleting, ctx.RUNTYPE);

  // 2. Stale files deleted: the two cases that always run, and in run type 3
  // also the calibration case.
  std::vector<std::string> bases = {std::string(util::trim_blanks(ctx.OBSBASE.view())),
                                     std::string(util::trim_blanks(ctx.PREBASE.view()))};
  if (ctx.RUNTYPE == 3) bases.emplace_back(util::trim_blanks(ctx.PESBASE.view()));
  std::vector<std::string> stale;
  add_each<4>(stale, bases, OBSSUF);
  if (ctx.RUNTYPE != 1) add_each<4>(stale, bases, SENSUF);
  if (ctx.RUNTYPE == 1) {
    for (const std::string& base : bases) stale.push_back(base + std::string(SENSUF[3].trimmed()));
  }
  if (ctx.RUNTYPE == 3) add_each<4>(stale, bases, PESSUF);
  // So are the files written after the model runs: a run that fails leaves none of an earlier run's.
  for (std::string& name : result_file_names(ctx)) stale.push_back(std::move(name));
  // The cases write these files again: one that is an input file of the model
  // would be deleted here and replaced by a result file.
  for (const std::string& name : stale) {
    if (replaces_input_file(ctx, name)) {
      ctx.IERR = 1;
      return 1;
    }
  }
  for (const std::string& name : stale) UDELOLD(ctx, name);

  // 3. Closing line; value arrays cleared.
  listing(ctx, kDeleted, ctx.RUNTYPE);
  for (auto* values : {&ctx.WSIM, &ctx.WOBS, &ctx.SIMV, &ctx.OBSV, &ctx.WRES, &ctx.RESV}) {
    std::fill(values->begin(), values->end(), 0.0f);
  }
  return 0;
}

}  // namespace kestraview::driver
