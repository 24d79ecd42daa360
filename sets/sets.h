// Sets and statistics: the SETS file, the set variance multipliers, the
// weights and their finishing, the parameter correlation matrix, the
// composite scaled sensitivities, the matching of result values to entries,
// and the set summary files and statistics.
#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "state/context.h"
#include "fortio/chars.h"
#include "sets/svd.h"
#include "util/arrays.h"

namespace kestraview::sets {

using fortio::Chars;
using util::Array1;
using util::Array2;

/// Most plot symbols of one set.
constexpr int ISETCNT = 20;

/// Set type of a CANDIDATE set (beside 0 OMIT, 1 CALIBRATION, 2 PREDICTION):
/// data not yet collected, simulated in the predictions-only case.
constexpr int kCandidateSetType = 3;
/// Entry class (OBSFLG) of a member of a CANDIDATE set.
constexpr char kCandidateClass = 'N';

// ---- SETS file ---------------------------------------------------------------

/// Reads the number of sets from the first data line of the open SETS file.
void SPRD1SETS1AL(int& IERR, int IUSETS, int& NSETS, int IOUTP);

/// Reads the NSETS set lines into the set table, lists the table of sets and
/// closes the SETS file. IERR = 1 on any error (the file is then left open).
/// `long_names`, when given, receives the names as written that are longer
/// than kSafeSetName (one per set, in file order).
void SPRD1SETS1RP(int& IERR, int NSETS, Array1<int>& ISETTYPE, Array1<int>& ISETPRNT,
                  Array1<int>& ISENSCAL, Array2<int>& IPLOTSYM, Array1<float>& VARMULT, int IUSETS,
                  Array1<Chars<12>>& SETNAM, Array1<int>& ISYMBOL, int IOUTP,
                  std::vector<std::string>* long_names = nullptr);

/// Longest set name that every table and file shows whole and apart from its
/// neighbour: the listing's table of sets has room for 8 characters before its
/// type column (a ninth touches the type, the rest is overwritten), the
/// set-summary files show 10, every other place 12.
constexpr std::size_t kSafeSetName = 8;

/// Warns once for each set name in `long_names`, saying where it is cut.
void warn_long_set_names(RunContext& ctx, const std::vector<std::string>& long_names);

/// Warns (count and plot symbols, console and listing) when entries have a plot
/// symbol that no set lists: they calibrate the model with multiplier 1 and
/// appear in no set summary.
void warn_entries_without_set(RunContext& ctx);
/// Warns about every set that lists no entry (no entry has one of its plot
/// symbols, or it has none), naming its line of the SETS file and what to change.
void warn_sets_without_entries(RunContext& ctx);

// ---- variance multipliers and weights ------------------------------------------

/// Scales the statistic STAT (flag ISTAT) of an item with plot symbol IPLOT by
/// the variance multiplier of the first set that lists the symbol.
void SPRD1SETS1VM(int& IERR, float& STAT, int& ISTAT, const Array1<float>& VARMULT, int NSETS,
                  std::string_view FNAME, int IPLOT, const Array2<int>& IPLOTSYM,
                  const Array1<int>& ISYMBOL, int IOUTP);

/// Weight of one observation from its statistic; stops the program when the
/// statistic gives no positive weight.
void UWTCALC(int& IERR, float OBSVAL, int ISTAT, float STAT, float EVFAC, float& WEIGHT, int NUM,
             int IOUTP);

/// Finishes the weight matrix XWTQ of the head-dependent flow and
/// advective-transport entries: a variance-covariance matrix is inverted (and
/// kept in XWTCOV). IERR = 1 when it has no inverse.
void SPRD1SEN1WT(int& IERR, RunContext& ctx, int NHWT);

}  // namespace kestraview::sets

namespace kestraview::sets {

// ---- matching, correlation matrix, composite scaled sensitivities -------------

/// Puts the values read from the result files (SENS and the six value arrays,
/// in result-file order) into entry order by name and plot symbol; the
/// NADVDIM coordinates of an advective-transport point follow each other.
/// IERR = 1 (arrays unchanged) when the matches do not come out even.
void SPRD1SEN1SORT(int& IERR, RunContext& ctx, int NADVDIM);

/// Checks that every entry has results, builds the coefficient matrix of the
/// weighted sensitivities and the prior information, inverts it and lists
/// the parameter correlation matrix. IERR = 1 when results are missing.
void SPRD1SEN1COR(int& IERR, RunContext& ctx, int NHWT, float SSWR);

/// Adds the weighted products of the sensitivities of the head entries (all
/// but the omitted ones and the candidates) to C (NPE x NPE, both triangles):
/// element (q, p) takes c = c + (SENS(q, i) x SENS(p, i)) x HWT(i), entry after
/// entry in their order.
void add_head_sums(const RunContext& ctx, int npe, Array2<double>& C);

/// Adds the weighted sensitivities of the flow and advective-transport
/// entries to the lower triangle of C (NPE x NPE, column by column).
void SOBS1BAS6WF(int NPE, int NHWT, const RunContext& ctx, Array2<double>& C);

/// Turns the matrix left by the elimination of SPRD1SEN1COR into the inverse
/// of the matrix that entered it (order N >= 2).
void SPES1GAU1IN(int N, Array2<double>& C);

/// Prints the N x N matrix M with the 10-character NAMES as row names and
/// column labels (format 1, the only one used).
void UPARPM(const Array2<double>& M, int N, int IFMT, int IOUT, const Array1<Chars<10>>& NAMES);

/// Column labels of UPARPM: names FIRST..LAST, NCPL columns per line of width NCW.
void UCOLLBL(int FIRST, int LAST, int INDENT, int NCPL, int NCW, int IOUT,
             const Array1<Chars<10>>& NAMES);

/// Lists the composite scaled sensitivity of every parameter over the
/// calibration entries and the prior information.
void SPRD1SEN1CSS1(RunContext& ctx, int NHWT);

/// The numbers behind SPRD1SEN1COR and SPRD1SEN1CSS1, for the listing and for tests.
struct CorrelationResult {
  Array2<double> prior;        // prior-information terms (C - P), NPE x NPE
  Array2<double> correlation;  // NPE x NPE; empty when it cannot be formed
  bool error_variance_defined = false;
  double error_variance = 0.0;
  std::vector<std::string> notes;  // what could not be computed, for the listing
};
CorrelationResult correlation_matrix(const RunContext& ctx, int NHWT, float SSWR);

struct CssResult {
  std::vector<double> css;  // per estimated parameter; empty when not defined
  /// The same over the calibration observations alone, divided by their
  /// number (no prior information): what the model writes in "._sc" for the
  /// observations-only case. Empty when not defined.
  std::vector<double> css_observations;
  std::vector<std::string> notes;
};
CssResult composite_scaled_sensitivities(const RunContext& ctx, int NHWT);

/// Entry of every row of the flow and advective-transport weight matrix (element 0 unused).
/// Rows that no reader mapped fall back to entry NHWT + k (readers that keep
/// their rows in entry order right after the heads).
std::vector<int> weight_row_entries(const RunContext& ctx, int NHWT);

/// Positions 1..n of a list of names and plot symbols, found by name and plot
/// symbol: the lookups that pair result values with entries build no text and
/// allocate nothing for each of them. The positions stand in chains of
/// buckets (two arrays); a chain lists its positions in ascending order and
/// may hold positions of other names that share its bucket, which the caller
/// passes over by comparing.
class EntryIndex {
 public:
  EntryIndex(const Array1<Chars<12>>& names, const Array1<int>& plots, int n) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(std::max(n, 0))) size *= 2;
    mask_ = size - 1;
    head_.assign(size, 0);
    link_.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    for (int i = n; i >= 1; --i) {
      int& head = head_[bucket(names(static_cast<std::size_t>(i)), plots(static_cast<std::size_t>(i)))];
      link_[static_cast<std::size_t>(i)] = head;
      head = i;
    }
  }
  /// First position of the chain where `name` and `plot` would stand; 0 when empty.
  int first(const Chars<12>& name, int plot) const { return head_[bucket(name, plot)]; }
  /// The position after i in its chain; 0 at its end.
  int next(int i) const { return link_[static_cast<std::size_t>(i)]; }

 private:
  std::size_t bucket(const Chars<12>& name, int plot) const {
    const std::size_t h =
        std::hash<std::string_view>{}(name.view()) ^ (static_cast<std::size_t>(plot) * 0x9e3779b97f4a7c15ULL);
    return (h ^ (h >> 29)) & mask_;
  }
  std::size_t mask_ = 0;
  std::vector<int> head_, link_;
};

}  // namespace kestraview::sets

namespace kestraview::sets {

// ---- set summaries -------------------------------------------------------------

/// Writes the three summary files of the calibration sets (pass 1) or the
/// prediction sets (pass 2), fills ISETNUM and SETSTATS, and tabulates the
/// statistics with SPRD1SETS1RSS. IERR = 1 when a file cannot be opened.
void SPRD1SETS1SM(int& IERR, RunContext& ctx, int pass);

/// Tabulates the per-set statistics of one pass on the listing.
void SPRD1SETS1RSS(int NSETS, const Array2<float>& SETSTATS, const Array1<int>& ISETTYPE,
                   const Array1<Chars<12>>& SETNAM, int pass, int print, int IOUTP);

}  // namespace kestraview::sets
