// The observation packages of block 300 in turn: the sizing pass over all of
// them, then the reading passes with the count lines of each package.
#include <algorithm>
#include <string>

#include "fortio/fortio.h"
#include "observations/observations.h"
#include "observations/split.h"
#include "sets/sets.h"

namespace kestraview::observations {

namespace {

// Carries each observation package from its sizes to its count lines, taking part only when its
// unit number in IUNIT is not zero. Both passes use this same test, so a package that is sized is
// also read. The sizing pass leaves its sizes in ctx and the reading pass hands them to the
// readers, so sizing must come first. In both, the first nonzero IERR ends the pass, with the
// results of earlier packages still in ctx.
bool present(const RunContext& ctx, int p) { return ctx.IUNIT[p] != 0; }

/// Heads first, then the flow packages, then advective transport (the order of
/// the entries in MODFLOW-2000's result files).
std::vector<int> reading_order() {
  // Positions are 1-based, so index k gives k + 1: a list of seven would yield 3, 4, 5, 6, 7, 2.
  // Position 1 is left out because the heads are read before this order is used.
  std::vector<int> order;
  for (std::size_t k = 2; k < IOBSPK.size(); ++k) order.push_back(static_cast<int>(k) + 1);
  order.push_back(2);  // ADV2, second in IOBSPK
  return order;
}

}  // namespace

int weight_matrix_order(const RunContext& ctx) {
  // With NQTSUM = 12, KTDIM = 3 and NTT2 = 5 the order is 12 + 15 = 27. Head entries do not count
  // here; their weights go to HWT.
  return ctx.NQTSUM + (ctx.IUNIT[slot::ADV2] != 0 ? ctx.KTDIM * ctx.NTT2 : 0);
}

void write_count_lines(int IOUTP, std::string_view label, int nobs, int npred, int nomit, int ncand) {
  constexpr std::string_view kObs = "(3X,A,1X,'NUMBER OF OBSERVATIONS: ',I4)";
  constexpr std::string_view kPred = "(3X,A,1X,'NUMBER OF PREDICTIONS:  ',I4)";
  constexpr std::string_view kCand = "(3X,A,1X,'NUMBER OF CANDIDATES:   ',I4)";
  constexpr std::string_view kOmit = "(3X,A,1X,'OMITTED QUANTITIES:     ',I4)";
  fortio::fwrite(IOUTP, kObs, label, fortio::Count{nobs});
  // The predictions-only case simulates the candidates too, but they are no predictions.
  fortio::fwrite(IOUTP, kPred, label, fortio::Count{npred - std::max(ncand, 0)});
  // Zero still prints a line, since the job has CANDIDATE sets; only a negative count drops it.
  // With npred = 7 and ncand = 2 the listing shows 5 predictions and 2 candidates.
  if (ncand >= 0) fortio::fwrite(IOUTP, kCand, label, fortio::Count{ncand});
  fortio::fwrite(IOUTP, kOmit, label, fortio::Count{nomit});
}

// An empty range (first > last) gives 0 or -1, which tells whether the job has CANDIDATE sets at
// all.
int candidates_in_entries(const RunContext& ctx, int first, int last) {
  bool candidate_sets = false;
  for (int s = 1; s <= ctx.NSETS; ++s) candidate_sets = candidate_sets || ctx.ISETTYPE(s) == sets::kCandidateSetType;
  if (!candidate_sets) return -1;
  int n = 0;
  for (int i = first; i <= last; ++i) n += ctx.OBSFLG(i) == sets::kCandidateClass ? 1 : 0;
  return n;
}

void write_package_counts(const RunContext& ctx, int slot_number, std::string_view fname,
                          int NOBSPK, int NPREDPK, int NOMITPK, int NCANDPK) {
  constexpr std::string_view kRead = "(3X,'READ ',A,' - OK')";
  constexpr std::string_view kFileFor = "(3X,'FILE FOR ',A,' = ',A)";
  fortio::fwrite(ctx.IOUTP, kRead, fname);
  write_count_lines(ctx.IOUTP, fname, NOBSPK, NPREDPK, NOMITPK, NCANDPK);
  // Files are cited only for a real split: 10 observations alone make one kind and return here,
  // while 10 observations and 2 omitted make two and cite the observations file. Candidates count
  // within NPREDPK.
  const int kinds = (NOBSPK != 0) + (NPREDPK != 0) + (NOMITPK != 0);
  if (kinds < 2) return;
  if (NOBSPK != 0) fortio::fwrite(ctx.IOUTP, kFileFor, "OBSERVATIONS", ctx.FNEW[1][slot_number]);
  if (NPREDPK != 0) fortio::fwrite(ctx.IOUTP, kFileFor, "PREDICTIONS ", ctx.FNEW[2][slot_number]);
}

int size_observation_packages(RunContext& ctx) {
  constexpr std::string_view kCob =
      "(A,' PACKAGE NOT PRESENTLY SUPPORTED - STOPPING',' (KESTRAVIEW)')";
  int IERR = 0;
  if (present(ctx, slot::HOB)) {
    SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], ctx.IUNIT[slot::HOB], ctx.NH, ctx.MOBS, ctx.MAXM,
                ctx.NHTOT, ctx.MOBSDIM, ctx.NHDIM, ctx.ND, ctx.NLINES, ctx);
    if (IERR != 0) return IERR;
  }
  // Starts at 1 because the heads, first in the list, were sized above.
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
      // The dimensions keep the largest single package, while NQTSUM adds them up: NQT of 4 and 6
      // give NQTDIM = 6 and NQTSUM = 10.
      ctx.NQDIM = std::max(ctx.NQDIM, ctx.NQPK[p]);
      ctx.NQCDIM = std::max(ctx.NQCDIM, ctx.NQCPK[p]);
      ctx.NQTDIM = std::max(ctx.NQTDIM, ctx.NQTPK[p]);
      ctx.NQTSUM += ctx.NQTPK[p];
    }
    if (IERR != 0) return IERR;
  }
  return 0;
}

int read_observation_packages(RunContext& ctx) {
  constexpr std::string_view kProcessed = "(/,1X,'PROCESSED ALL OBSERVATION PACKAGES OKAY')";
  int IERR = 0;
  int ncand = candidates_in_entries(ctx, 1, 0);  // -1: the job has no CANDIDATE set
  if (present(ctx, slot::HOB)) {
    // Taken before the reader appends its entries: if NENTRY goes from 12 to 17, this package owns
    // 13..17.
    const int first = ctx.NENTRY + 1;
    fortio::write_line(ctx.IOUTP, " HOB");
    ctx.NOBSPK = ctx.NPREDPK = ctx.NOMITPK = 0;
    SPRD1HOB1RP(IERR, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, ctx.FNAMES[slot::HOB],
                ctx.IUNIT[slot::HOB], ctx.NHWT, ctx);
    if (IERR != 0) return IERR;
    const int candidates = candidates_in_entries(ctx, first, ctx.NENTRY);
    // The -1 of a job without CANDIDATE sets is a marker, not a count, and must stay out of the
    // sum.
    if (candidates > 0) ncand += candidates;
    write_package_counts(ctx, slot::HOB, ctx.FNAMES[slot::HOB].trimmed(), ctx.NOBSPK,
                         ctx.NPREDPK, ctx.NOMITPK, candidates);
    ctx.NOBS += ctx.NOBSPK;
    ctx.NPRED += ctx.NPREDPK;
    ctx.NOMIT += ctx.NOMITPK;
    ctx.NPRHOB = ctx.NPREDPK;
  }
  for (int pos : reading_order()) {
    const int p = IOBSPK[static_cast<std::size_t>(pos - 1)];
    if (!present(ctx, p)) continue;
    // The totals below add these counts package by package, so each package must start from zero.
    ctx.NOBSPK = ctx.NPREDPK = ctx.NOMITPK = 0;
    const int first = ctx.NENTRY + 1;
    fortio::lwrite(ctx.IOUTP, CUNIT[p]);
    if (p == slot::ADV2) {
      SPRD1ADV2RP(IERR, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
      if (IERR != 0) return IERR;
      ctx.NPRADV = ctx.NPREDPK;
    } else {
      SPRD1OB1RP(IERR, ctx.IUNIT[p], ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, ctx.FNAMES[p], pos,
                 ctx.NQPK[p], ctx.NQCPK[p], ctx.NQTPK[p], ctx.IPRN, ctx);
      // Nothing in this loop lowers IWMFULL again, so one flow package that ends with IWTMAT
      // positive marks the whole run.
      if (ctx.IWTMAT > 0) ctx.IWMFULL = 1;
      if (IERR != 0) return IERR;
    }
    const int candidates = candidates_in_entries(ctx, first, ctx.NENTRY);
    if (candidates > 0) ncand += candidates;
    write_package_counts(ctx, p, ctx.FNAMES[p].trimmed(), ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK, candidates);
    ctx.NOBS += ctx.NOBSPK;
    ctx.NPRED += ctx.NPREDPK;
    ctx.NOMIT += ctx.NOMITPK;
    ctx.NPRFLW += ctx.NPREDPK;
  }
  fortio::fwrite(ctx.IOUTP, kProcessed);
  write_count_lines(ctx.IOUTP, "TOTAL", ctx.NOBS, ctx.NPRED, ctx.NOMIT, ncand);
  return 0;
}

}  // namespace kestraview::observations
