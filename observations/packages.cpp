// The observation packages of block 300 in turn: the sizing pass over all of
// them, then the reading passes with the count lines of each package.
#include <algorithm>
#include <string>

#include "fortio/fortio.h"
#include "observations/observations.h"
#include "observations/split.h"

namespace kestraview::observations {

namespace {

// A unit number of zero marks a package that the run does not have; both passes skip it.
bool present(const RunContext& ctx, int p) { return ctx.IUNIT[p] != 0; }

/// Heads first, then the flow packages, then advective transport (the order of
/// the entries in MODFLOW-2000's result files).
std::vector<int> reading_order() {
  // The values are 1-based positions in IOBSPK, the form SPRD1OB1RP takes as list_position, hence
  // the + 1. Index 0 is left out because the heads are read before this list is used, and index 1
  // is put at the end.
  std::vector<int> order;
  for (std::size_t k = 2; k < IOBSPK.size(); ++k) order.push_back(static_cast<int>(k) + 1);
  order.push_back(2);  // ADV2, second in IOBSPK
  return order;
}

}  // namespace

// Each flow entry takes one row, and each advective-transport time takes KTDIM rows. With NQTSUM
// 10, KTDIM 3 and NTT2 4 the order is 10 + 12 = 22.
int weight_matrix_order(const RunContext& ctx) {
  return ctx.NQTSUM + (ctx.IUNIT[slot::ADV2] != 0 ? ctx.KTDIM * ctx.NTT2 : 0);
}

void write_count_lines(int IOUTP, std::string_view label, int nobs, int npred, int nomit) {
  constexpr std::string_view kObs = "(3X,A,1X,'NUMBER OF OBSERVATIONS: ',I4)";
  constexpr std::string_view kPred = "(3X,A,1X,'NUMBER OF PREDICTIONS:  ',I4)";
  constexpr std::string_view kOmit = "(3X,A,1X,'OMITTED QUANTITIES:     ',I4)";
  fortio::fwrite(IOUTP, kObs, label, fortio::Count{nobs});
  fortio::fwrite(IOUTP, kPred, label, fortio::Count{npred});
  fortio::fwrite(IOUTP, kOmit, label, fortio::Count{nomit});
}

void write_package_counts(const RunContext& ctx, int slot_number, std::string_view fname,
                          int NOBSPK, int NPREDPK, int NOMITPK) {
  constexpr std::string_view kRead = "(3X,'READ ',A,' - OK')";
  constexpr std::string_view kFileFor = "(3X,'FILE FOR ',A,' = ',A)";
  fortio::fwrite(ctx.IOUTP, kRead, fname);
  write_count_lines(ctx.IOUTP, fname, NOBSPK, NPREDPK, NOMITPK);
  // With a single kind of entry no new file is made, so there is no name to report. With 5
  // observations, 0 predictions and 2 omitted entries kinds is 2, and only the OBSERVATIONS line
  // follows.
  const int kinds = (NOBSPK != 0) + (NPREDPK != 0) + (NOMITPK != 0);
  if (kinds < 2) return;
  if (NOBSPK != 0) fortio::fwrite(ctx.IOUTP, kFileFor, "OBSERVATIONS", ctx.FNEW[1][slot_number]);
  if (NPREDPK != 0) fortio::fwrite(ctx.IOUTP, kFileFor, "PREDICTIONS ", ctx.FNEW[2][slot_number]);
}

// Stops at the first package that fails. ND and NQTSUM are added to and not reset here, so they
// must hold their starting values on entry, and a second call would count the packages twice.
int size_observation_packages(RunContext& ctx) {
  constexpr std::string_view kCob =
      "(A,' PACKAGE NOT PRESENTLY SUPPORTED - STOPPING',' (KESTRAVIEW)')";
  int IERR = 0;
  if (present(ctx, slot::HOB)) {
    SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], ctx.IUNIT[slot::HOB], ctx.NH, ctx.MOBS, ctx.MAXM,
                ctx.NHTOT, ctx.MOBSDIM, ctx.NHDIM, ctx.ND, ctx.NLINES, ctx);
    if (IERR != 0) return IERR;
  }
  for (std::size_t k = 1; k < IOBSPK.size(); ++k) {
    const int p = IOBSPK[k];
    if (!present(ctx, p)) continue;
    if (p == slot::COB) {
      fortio::fwrite(ctx.IOUTP, kCob, CUNIT[p]);
      return 1;
    }
    if (p == slot::ADV2) {
      SPRD1ADV2AL(IERR, ctx.ND, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
    } else {
      SPRD1OB1AL(IERR, ctx.IUNIT[p], ctx.FNAMES[p], ctx.NQPK[p], ctx.NQCPK[p], ctx.NQTPK[p],
                 ctx.ND, ctx);
      // The DIM values keep the largest single package, while NQTSUM adds all of them up for the
      // weight matrix. Two packages with NQT 5 and 8 give NQTDIM 8 and NQTSUM 13.
      ctx.NQDIM = std::max(ctx.NQDIM, ctx.NQPK[p]);
      ctx.NQCDIM = std::max(ctx.NQCDIM, ctx.NQCPK[p]);
      ctx.NQTDIM = std::max(ctx.NQTDIM, ctx.NQTPK[p]);
      ctx.NQTSUM += ctx.NQTPK[p];
    }
    if (IERR != 0) return IERR;
  }
  return 0;
}

// Run this after size_observation_packages, whose counts are passed on to the reading routines. An
// error returns at once, before the counts of the failing package reach the totals.
int read_observation_packages(RunContext& ctx) {
  constexpr std::string_view kProcessed = "(/,1X,'PROCESSED ALL OBSERVATION PACKAGES OKAY')";
  int IERR = 0;
  if (present(ctx, slot::HOB)) {
    fortio::write_line(ctx.IOUTP, " HOB");
    ctx.NOBSPK = ctx.NPREDPK = ctx.NOMITPK = 0;
    SPRD1HOB1RP(IERR, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, ctx.FNAMES[slot::HOB],
                ctx.IUNIT[slot::HOB], ctx.NHWT, ctx);
    if (IERR != 0) return IERR;
    write_package_counts(ctx, slot::HOB, ctx.FNAMES[slot::HOB].trimmed(), ctx.NOBSPK,
                         ctx.NPREDPK, ctx.NOMITPK);
    ctx.NOBS += ctx.NOBSPK;
    ctx.NPRED += ctx.NPREDPK;
    ctx.NOMIT += ctx.NOMITPK;
    ctx.NPRHOB = ctx.NPREDPK;
  }
  for (int pos : reading_order()) {
    const int p = IOBSPK[static_cast<std::size_t>(pos - 1)];
    if (!present(ctx, p)) continue;
    // The package counters start from zero for each package, because they are added to NOBS, NPRED
    // and NOMIT below; a leftover count would enter the totals twice.
    ctx.NOBSPK = ctx.NPREDPK = ctx.NOMITPK = 0;
    fortio::lwrite(ctx.IOUTP, CUNIT[p]);
    if (p == slot::ADV2) {
      SPRD1ADV2RP(IERR, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
      if (IERR != 0) return IERR;
      ctx.NPRADV = ctx.NPREDPK;
    } else {
      SPRD1OB1RP(IERR, ctx.IUNIT[p], ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, ctx.FNAMES[p], pos,
                 ctx.NQPK[p], ctx.NQCPK[p], ctx.NQTPK[p], ctx.IPRN, ctx);
      // Once set, IWMFULL is not cleared by later packages, so a single flow package that meets
      // the test marks the whole run.
      if (ctx.IWTMAT > 0) ctx.IWMFULL = 1;
      if (IERR != 0) return IERR;
    }
    write_package_counts(ctx, p, ctx.FNAMES[p].trimmed(), ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
    ctx.NOBS += ctx.NOBSPK;
    ctx.NPRED += ctx.NPREDPK;
    ctx.NOMIT += ctx.NOMITPK;
    // Takes the predictions of every package in this loop, advective transport included; those of
    // the heads are kept apart in NPRHOB.
    ctx.NPRFLW += ctx.NPREDPK;
  }
  fortio::fwrite(ctx.IOUTP, kProcessed);
  write_count_lines(ctx.IOUTP, "TOTAL", ctx.NOBS, ctx.NPRED, ctx.NOMIT);
  return 0;
}

}  // namespace kestraview::observations
