// The discretization header: grid and time sizes and the confining-bed flags.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "observations/observations.h"
#include "util/text.h"

namespace kestraview::observations {

namespace {
constexpr int kMaxLayers = 200;  // room of LAYCBD
}

void SPRD1DIS1AL(int& IERR, int IUDIS, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  constexpr std::string_view kTooManyLayers =
      "(/,1X,'NLAY = ',I6,' IN ',A,' EXCEEDS THE LIMIT OF ',I3,' LAYERS - STOPPING')";
  constexpr std::string_view kNoLayers =
      "(/,1X,'NLAY = ',I11,' IN ',A,' MUST BE AT LEAST 1 - STOPPING')";
  constexpr std::string_view kTooManyCells =
      "(/,1X,'THE GRID OF ',A,' HAS ',A,' CELLS (NLAY x NROW x NCOL), MORE THAN MODFLOW-2000 CAN ',"
      "'HOLD - STOPPING')";
  constexpr std::string_view kBadLaycbd =
      "(/,1X,'ERROR READING LAYCBD FROM ',A,' - STOPPING')";
  Chars<100>& fname = ctx.FNAMES[slot::DIS];
  if (fortio::is_connected(IUDIS)) {
    fortio::rewind(IUDIS);
  } else {
    util::ULSHIFT(fname.span());
    if (fortio::open(IUDIS, fname.trimmed(), fortio::Status::Old) != 0) {
      fortio::fwrite(ctx.IOUTP, kOpenError, fname.trimmed());
      IERR = 1;
      return;
    }
  }
  util::URDCOM(IUDIS, 0, ctx.CLINE.span());
  int icol = 1, istart = 0, istop = 0;
  float r = 0.0f;
  for (int* value : {&ctx.NLAY, &ctx.NROW, &ctx.NCOL, &ctx.NPER, &ctx.ITMUNI, &ctx.LENUNI})
    util::URWORD(ctx.CLINE.span(), icol, istart, istop, 2, *value, r, ctx.IOUTP, IUDIS);
  // The layer count sizes what follows it (LAYCBD, the porosity arrays of
  // ADV2): one that is not positive would have those read as other items.
  if (ctx.NLAY < 1) {
    fortio::fwrite(ctx.IOUTP, kNoLayers, ctx.NLAY, fname.trimmed());
    fortio::close(IUDIS);
    IERR = 1;
    return;
  }
  // MODFLOW-2000 counts the cells of its arrays in default integers. Each
  // count is below 2^31, so the product is formed in 128 bits.
  const __int128 cells = static_cast<__int128>(ctx.NLAY) * std::max(ctx.NROW, 1) * std::max(ctx.NCOL, 1);
  if (cells > std::numeric_limits<std::int32_t>::max()) {
    std::string count;
    for (__int128 c = cells; c > 0; c /= 10) count.insert(count.begin(), static_cast<char>('0' + static_cast<int>(c % 10)));
    fortio::fwrite(ctx.IOUTP, kTooManyCells, fname.trimmed(), count);
    fortio::close(IUDIS);
    IERR = 1;
    return;
  }
  if (ctx.NLAY > kMaxLayers) {
    fortio::fwrite(ctx.IOUTP, kTooManyLayers, ctx.NLAY, fname.trimmed(), kMaxLayers);
    fortio::close(IUDIS);
    IERR = 1;
    return;
  }
  {
    std::vector<std::int32_t> laycbd(static_cast<std::size_t>(ctx.NLAY), 0);
    if (fortio::lread(IUDIS, laycbd) != 0) {
      fortio::fwrite(ctx.IOUTP, kBadLaycbd, fname.trimmed());
      fortio::close(IUDIS);
      IERR = 1;
      return;
    }
    for (int k = 0; k < ctx.NLAY; ++k) ctx.LAYCBD[static_cast<std::size_t>(k)] = laycbd[k];
  }
  fortio::close(IUDIS);
}

}  // namespace kestraview::observations
