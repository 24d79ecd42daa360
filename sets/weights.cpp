// Variance multipliers of the sets, weights from statistics, and the
// finishing of the weight matrix of the head-dependent flow and
// advective-transport entries.
#include <cmath>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"

namespace kestraview::sets {

namespace {

/// Variance multiplier of the first set (in file order) that lists the symbol.
float first_multiplier(const Array1<float>& VARMULT, int NSETS, int IPLOT,
                       const Array2<int>& IPLOTSYM, const Array1<int>& ISYMBOL) {
  // Sets are searched in file order and the search stops at the first match, so a symbol listed in
  // sets 2 and 5 takes the multiplier of set 2. A symbol in no set gets 1, which leaves its
  // statistic unscaled.
  for (int s = 1; s <= NSETS; ++s)
    for (int j = 1; j <= ISYMBOL(s); ++j)
      if (IPLOTSYM(s, j) == IPLOT) return VARMULT(s);
  return 1.0f;
}

/// The variance-covariance matrix of the used part of XWTQ: rows that hold a
/// diagonal weight (a package without a covariance matrix) become variances.
Array2<float> covariance_of(const RunContext& ctx, int n) {
  // Works on a copy, so XWTQ still holds the values as read while the caller lists and inverts
  // them.
  Array2<float> c(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0.0f);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) c(i, j) = ctx.XWTQ(i, j);
  // IWTDIAG may be shorter than n or empty; rows beyond its end are taken to hold covariances
  // already.
  const int marked = static_cast<int>(ctx.IWTDIAG.size());
  // A marked row with weight 4 becomes variance 0.25. A diagonal that is not positive is kept as
  // it stands, which also avoids dividing by zero.
  for (int k = 1; k <= n && k <= marked; ++k)
    if (ctx.IWTDIAG(k) == 1 && c(k, k) > 0.0f) c(k, k) = 1.0f / c(k, k);
  return c;
}

/// Lists the covariances as read, one free-format record per row.
void list_covariances(const RunContext& ctx, int n) {
  constexpr std::string_view kHeading = "(/,3X,'COVARIANCES FOR HEAD-DEPENDENT FLOW OBS')";
  fortio::fwrite(ctx.IOUTP, kHeading);
  std::vector<float> row(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = ctx.XWTQ(i, j);
    fortio::lwrite(ctx.IOUTP, "  ", row);
  }
}

/// Refuses a covariance matrix without an inverse, naming the package (the
/// quantity of the entry that carries most of the offending eigenvector).
void refuse_covariance(const RunContext& ctx, int status, int n, const std::vector<double>& V,
                       const std::vector<double>& D) {
  constexpr std::string_view kNotConverged =
      "(/,1X,'THE EIGENVALUES OF THE VARIANCE-COVARIANCE MATRIX OF THE HEAD-DEPENDENT',"
      "/,1X,'FLOW AND ADVECTIVE-TRANSPORT OBSERVATIONS DID NOT CONVERGE',"
      "/,1X,'-- STOP EXECUTION (SPRD1SEN1WT)')";
  constexpr std::string_view kNotPositive =
      "(/,1X,'THE VARIANCE-COVARIANCE MATRIX OF THE ',A,' OBSERVATIONS IS NOT POSITIVE',"
      "/,1X,'DEFINITE (SMALLEST EIGENVALUE ',1P,E11.4,'): IT HAS NO WEIGHT MATRIX.',"
      "/,1X,'CHECK THE VARIANCES AND COVARIANCES OF OBSERVATION ',A,"
      "/,1X,'-- STOP EXECUTION (SPRD1SEN1WT)')";
  if (status == kSvdNoConvergence) {
    fortio::fwrite(ctx.IOUTP, kNotConverged);
    return;
  }
  // Finds the smallest eigenvalue; on a tie the earlier one is kept.
  int worst = 1;
  for (int k = 2; k <= n; ++k)
    if (!(D[static_cast<std::size_t>(k - 1)] >= D[static_cast<std::size_t>(worst - 1)])) worst = k;
  int row = 1;
  double largest = -1.0;
  for (int i = 1; i <= n; ++i) {
    // Eigenvectors lie one after another in V, n values each: with n = 3 and worst = 2, the
    // components are elements 3 to 5. The absolute value is compared because the sign of an
    // eigenvector is arbitrary.
    const double c = std::fabs(V[static_cast<std::size_t>((worst - 1) * n + i - 1)]);
    if (c > largest) largest = c, row = i;
  }
  // Entry 0 means that no entry is tied to the row; the message then falls back to a general label
  // and the row number.
  const int entry = weight_row_entries(ctx, 0)[static_cast<std::size_t>(row)];
  const std::string label =
      entry > 0 && !ctx.OBSTYP(entry).blank() ? ctx.OBSTYP(entry).str() : "HEAD-DEPENDENT FLOW OR ADV";
  const std::string name = entry > 0 ? ctx.OBSNAM(entry).str() : "IN ROW " + std::to_string(row);
  fortio::fwrite(ctx.IOUTP, kNotPositive, label, static_cast<float>(D[static_cast<std::size_t>(worst - 1)]),
                 name);
}

}  // namespace

// Inverts IWTROW, which gives the matrix row of each entry, into the entry of each row. The result
// is indexed from 1; element 0 is unused, and a value of 0 marks a row without an entry. If two
// entries name the same row, the later one wins.
std::vector<int> weight_row_entries(const RunContext& ctx, int NHWT) {
  const int rows = ctx.WMROW;
  std::vector<int> entry(static_cast<std::size_t>(rows) + 1, 0);
  bool mapped = false;
  for (int i = 1; i <= static_cast<int>(ctx.IWTROW.size()); ++i) {
    const int k = ctx.IWTROW(i);
    if (k >= 1 && k <= rows) {
      entry[static_cast<std::size_t>(k)] = i;
      mapped = true;
    }
  }
  // Only when IWTROW ties no entry at all to a valid row are the rows assumed to follow the first
  // NHWT entries in order: with NHWT = 5, row 1 is entry 6. Rows that would pass ND stay 0.
  if (!mapped) {
    for (int k = 1; k <= rows && NHWT + k <= ctx.ND; ++k) entry[static_cast<std::size_t>(k)] = NHWT + k;
  }
  return entry;
}

void SPRD1SETS1VM(int& IERR, float& STAT, int& ISTAT, const Array1<float>& VARMULT, int NSETS,
                  std::string_view FNAME, int IPLOT, const Array2<int>& IPLOTSYM,
                  const Array1<int>& ISYMBOL, int IOUTP) {
  constexpr std::string_view kIllegalStat = "(A,': ILLEGAL STATISTIC VALUE: ',G12.6)";
  constexpr std::string_view kIllegalFlag = "(A,': ILLEGAL STAT-FLAG ',I6,2X,'- ADJUSTED TO 0')";
  IERR = 0;
  int flag = ISTAT;
  // Flags 10 to 12 select the same statistics as 0 to 2. Only the local copy is reduced, so the
  // caller's ISTAT of 11 remains 11.
  if (flag >= 10 && flag <= 12) flag -= 10;
  const float mult = first_multiplier(VARMULT, NSETS, IPLOT, IPLOTSYM, ISYMBOL);
  // The file name as its 200-character field shows it, made only for a message.
  auto fname = [&] { return std::string(Chars<200>(FNAME).trimmed()); };
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  // STAT and ISTAT are left unchanged on this path.
  if (!(STAT > 0.0f)) {
    fortio::fwrite(IOUTP, kIllegalStat, fname(), STAT);
    IERR = 1;
    return;
  }
  if (flag < 0 || flag > 2) {
    fortio::fwrite(IOUTP, kIllegalFlag, fname(), flag);
    ISTAT = 0;
    flag = 0;
  }
  // The multiplier applies to a variance, so a standard deviation (flag 1) is scaled by its root:
  // with multiplier 4, 0.5 becomes 1.0, and its variance goes from 0.25 to 1.
  STAT = flag == 1 ? std::sqrt(mult) * STAT : mult * STAT;
}

// Forms the weight as the reciprocal of the variance times EVFAC. ISTAT must be 0, 1 or 2 here,
// since the 10 to 12 forms are not reduced as in SPRD1SETS1VM.
void UWTCALC(int& IERR, float OBSVAL, int ISTAT, float STAT, float EVFAC, float& WEIGHT, int NUM,
             int IOUTP) {
  constexpr std::string_view kCvOfZero =
      "(/,' OBSERVATION ',I6,' EQUALS ZERO, THE STATISTIC ','CAN NOT BE A',"
      "/,' COEFFICIENT OF VARIATION (ISTAT=2)',' -- STOP EXECUTION (UWTCALC)')";
  constexpr std::string_view kNotPositive =
      "(/,' FOR OBS ',I6,' STATISTIC RELATED TO WEIGHT < OR =0',/,' -- STOP EXECUTION (UWTCALC)',/)";
  constexpr std::string_view kIllegalFlag =
      "(/,' FOR OBS ',I6,' STAT-FLAG ',I6,' IS NOT 0, 1 OR 2: NO WEIGHT CAN BE',"
      "' FORMED',/,' -- STOP EXECUTION (UWTCALC)',/)";
  IERR = 0;
  // The products are formed in long double because squaring a small float could underflow to zero:
  // 1e-30 squared is below the single-precision range.
  const long double s = STAT, e = EVFAC, y = OBSVAL;
  long double divisor = 0.0L;
  if (ISTAT == 0) {
    divisor = e * s;
  } else if (ISTAT == 1) {
    // A standard deviation of 2 with EVFAC 1 gives a divisor of 4 and a weight of 0.25.
    divisor = s * s * e;
  } else if (ISTAT == 2) {
    if (OBSVAL == 0.0f) {
      fortio::fwrite(IOUTP, kCvOfZero, fortio::Count{NUM});
      IERR = 1;
      fortio::stop(fortio::kExitError);
    }
    // The coefficient of variation times the observation is the standard deviation: 10 with 0.1
    // gives 1. Squaring removes the sign of a negative observation.
    divisor = (y * s) * (y * s) * e;
  } else {
    fortio::fwrite(IOUTP, kIllegalFlag, fortio::Count{NUM}, ISTAT);
    IERR = 1;
    fortio::stop(fortio::kExitError);
  }
  // A divisor of zero has no weight; nor has one so small that the weight
  // overflows single precision.
  WEIGHT = divisor > 0.0L ? static_cast<float>(1.0L / divisor) : 0.0f;
  if (!(WEIGHT > 0.0f) || std::isinf(WEIGHT)) {
    fortio::fwrite(IOUTP, kNotPositive, fortio::Count{NUM});
    IERR = 1;
    fortio::stop(fortio::kExitError);
  }
}

// Turns the covariances in XWTQ into weights in place, keeping the covariances themselves in
// XWTCOV. IERR is set on failure but not cleared on success, so the caller must initialise it.
void SPRD1SEN1WT(int& IERR, RunContext& ctx, int NHWT) {
  constexpr std::string_view kHeads = "(/,3X,'PROCESSED WEIGHTS FOR HEAD OBS')";
  constexpr std::string_view kMatrix = "(/,3X,'PROCESSED WEIGHT MATRIX FOR HEAD-DEP. AND ADV OBS')";
  const int n = ctx.WMROW;
  ctx.XWTCOV.release();
  if (ctx.IWTMAT > 0 && n > 0) {
    // Must come before the inversion, because XWTQ is overwritten with the weights below.
    list_covariances(ctx, n);
    Array2<float> w = covariance_of(ctx, n);
    ctx.XWTCOV.create(n);
    // Saved before the inversion, which replaces the contents of w.
    ctx.XWTCOV.a = w;
    std::vector<double> V(static_cast<std::size_t>(n) * n), D(static_cast<std::size_t>(n));
    int status = kSvdOk;
    // A single row is inverted directly. D and V are still filled because refuse_covariance reads
    // them, and a variance so small that its reciprocal overflows is refused as well.
    if (n == 1) {
      D[0] = w(1, 1);
      V[0] = 1.0;
      if (w(1, 1) > 0.0f && std::isfinite(1.0f / w(1, 1))) {
        w(1, 1) = 1.0f / w(1, 1);
      } else {
        status = kSvdNotPositive;
      }
    } else {
      SVD(status, n, w.vec(), V, D, n);
    }
    if (status != kSvdOk) {
      // Returning here leaves XWTQ with the values as read, not a partly inverted matrix.
      refuse_covariance(ctx, status, n, V, D);
      IERR = 1;
      return;
    }
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) ctx.XWTQ(i, j) = w(i, j);
  }
  if (NHWT > 0) fortio::fwrite(ctx.IOUTP, kHeads);
  if (n > 0) {
    fortio::fwrite(ctx.IOUTP, kMatrix);
    // Nothing outside the used part may look like a weight.
    for (int j = 1; j <= ctx.XWTQ.n; ++j)
      for (int i = 1; i <= ctx.XWTQ.n; ++i)
        if (i > n || j > n) ctx.XWTQ(i, j) = 0.0f;
  }
}

}  // namespace kestraview::sets
