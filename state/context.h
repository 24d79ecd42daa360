// The shared state of a run: the DRIVER module, the suffix tables, the package
// slots, the run-state scalars and the four array groups. One RunContext is
// created by the main program and handed to the blocks, which pass its members
// on to the routines that need them.
//
// Subsystems add the state they own in their own section below, and only there.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fortio/chars.h"
#include "platform/platform.h"
#include "util/arrays.h"
#include "util/thread_pool.h"

namespace kestraview {

namespace sets {
struct RunFigures;  // the statistics of block 600 kept for the report (sets/figures.h)
}
namespace analysis {
struct AnalysisFigures;  // the linear analysis of the predictions, kept for the report (analysis/figures.h)
}

using fortio::Chars;
using util::Array1;
using util::Array2;
/// The sensitivities, parameters x entries: made zero without being written;
/// the result files fill what they hold, and the rest stays 0.
using SensitivityTable = util::Array2<double, util::ZeroedStorage<double>>;

constexpr int NIUNIT = 100;     // number of package slots
constexpr int kUnitListing = 98;
constexpr int kUnitMfName = 99;
constexpr int kNotSupplied = -99999999;  // "not supplied" in the SETS file

// Package slots (1-based index into CUNIT, IUNIT, FNAMES, ...).
namespace slot {
constexpr int BCF6 = 1, DIS = 24, SEN = 25, PES = 26, OBS = 27, HOB = 28, ADV2 = 29, COB = 30,
              ZONE = 31, MULT = 32, DROB = 33, RVOB = 34, GBOB = 35, STOB = 36, CHOB = 38,
              DTOB = 41, SFOB = 45, SETS = 51, PRD = 52;
}

/// Type word (4 characters, blank-padded) of each package slot; blank: no package.
extern const std::array<Chars<4>, NIUNIT + 1> CUNIT;  // index 1..100
/// The observation-package slots in the order the readers walk them.
constexpr std::array<int, 10> IOBSPK = {28, 29, 30, 33, 34, 35, 36, 38, 41, 45};

/// Suffixes of the underscore files.
extern const std::array<Chars<4>, 6> OBSSUF;   // "._os","._ww","._ws","._r ","._w ","._nm"
extern const std::array<Chars<4>, 4> SENSUF;   // "._sc","._sd","._s1","._su"
extern const std::array<Chars<4>, 3> PESSUF;   // "._ss","._pa","._b "
extern const std::array<Chars<5>, 3> PRESUF;   // "._spp","._spr","._sps"
extern const std::array<Chars<5>, 6> SUMSUF;   // "._obw",...,"._prr"

/// Weight matrix of the flow and advective-transport entries. Only that used
/// part is stored: order NQTDIM, identity at creation.
struct WeightMatrix {
  int n = 0;
  Array2<float> a;
  void create(int order) {
    n = order;
    a.assign(static_cast<std::size_t>(order), static_cast<std::size_t>(order), 0.0f);
    for (int i = 1; i <= order; ++i) a(i, i) = 1.0f;
  }
  void release() {
    n = 0;
    a.release();
  }
  float& operator()(int i, int j) { return a(i, j); }
  float operator()(int i, int j) const { return a(i, j); }
};

struct RunContext {
  RunContext();

  // ---- module DRIVER --------------------------------------------------
  Chars<200> OUTPATH;
  Chars<200> BASENAM;
  Chars<500> ERRMSG;
  Chars<300> CLINE;
  Chars<300> MF2KCOM;
  Chars<4> PAR_PREF{"PE_"};
  Chars<4> OBS_PREF{"OB_"};
  Chars<4> PRE_PREF{"PR_"};
  Array1<int> IPPTR;
  Array1<float> WT;
  Array1<float> HWT;
  WeightMatrix XWTQ;  // XWTQS is read by no routine and is not stored
  std::array<int, 200> LBOTM{};
  std::array<int, 200> LAYCBD{};  // all 1 at program start
  int NOMIT = 0, NPRED = 0, NOBS = 0;
  int IAROW = 0, IWTMAT = 0;
  int WMCOLOLD = 0, WMROWOLD = 0, WMCOL = 0, WMROW = 0;
  int LENUNI = 0, ITMUNI = 0, NPER = 0, NCOL = 0, NROW = 0, NLAY = 0;
  int NUMERR = 0;
  int IOUTP = kUnitListing;
  int IUMFNAM = kUnitMfName;

  // ---- package slots (index 1..100; element 0 unused) --------------------
  std::array<int, NIUNIT + 1> IUNIT{};
  std::array<Chars<100>, NIUNIT + 1> FNAMES;
  std::array<int, NIUNIT + 1> IUNITPR{};
  std::array<Chars<100>, NIUNIT + 1> FNAMESPR;
  /// FNEW(case, slot): case 1 observations-only, 2 predictions-only, 3 calibration.
  std::array<std::array<Chars<100>, NIUNIT + 1>, 4> FNEW;
  std::array<Chars<200>, NIUNIT + 1> NAMLIN;  // 1..NNAMLIN
  int NNAMLIN = 0;
  const Chars<7> NOFILE{"NO_FILE"};

  // ---- run-state scalars -------------------------------------------------
  int IERR = 0, ISTAT = 0;
  int RUNTYPE = 0;
  int NSETS = 0;
  int ND = 0;
  int IPR = 0, MPR = 0;
  int NTOT = 0;
  int MPRDIM = 1;
  int NPESLN = 1;
  int NPRIOR = 0;
  int NPLIST = 0, NPE = 0, NPDIM = 1;
  int ISENALL = 0, ISENSU = 0;
  int MAXITER = 0;
  int IWMFULL = 0;
  int ISENACT = 0;

  // ---- file names and bases ----------------------------------------------
  Chars<100> NAMFIL, MFNAM;
  Chars<200> PRDFIL, SETSFIL;
  int IUPRD = 0;
  Chars<200> OUTNAM;
  Chars<200> OBSBASE, PREBASE, PESBASE;
  Chars<200> NAMOBS, NAMPRE, NAMPAR;
  Chars<200> FNSENPAR;

  // ---- counters shared by the driver and the observation readers ----------
  int NOBSPK = 0, NPREDPK = 0, NOMITPK = 0;
  int NENTRY = 0;
  int NPRHOB = 0, NPRFLW = 0, NPRADV = 0;

  // ---- set group (created after the SETS file is sized) -------------------
  bool sets_created = false;
  Array1<int> ISETTYPE, ISETPRNT, ISENSCAL, ISYMBOL;
  Array2<int> IPLOTSYM;  // NSETS x 20
  Array1<float> VARMULT;
  Array1<Chars<12>> SETNAM;
  Array2<float> SETSTATS;  // NSETS x 20
  void create_set_group();

  // ---- parameter group (created after the SEN file is sized) --------------
  bool parameters_created = false;
  Array1<Chars<10>> PARNAM, PARNAMU;
  Array1<int> ISENS, LN;
  Array1<float> B, BL, BU, BSCAL, BFINAL;
  Array2<double> CSSSET;  // NPDIM x NSETS
  void create_parameter_group();

  // ---- prior-information group (run type 3, after the PES file is sized) --
  bool prior_created = false;
  Array1<Chars<200>> PESLIN;
  Array1<Chars<10>> PESWK1, PESWK2;
  Array2<float> PRM;  // (NPLIST+1) x MPRDIM
  Array1<float> WTPRM;
  void create_prior_group();

  // ---- entry group (created after every observation package is sized) -----
  bool entries_created = false;
  Array1<Chars<12>> OBSNAM, OBSTYP, PKGNAM, PKGNAM2, OBSNAMU, OBSNAMS;
  Array1<char> OBSFLG;
  Array1<int> IPLOT, ISTATFLG, IPLOTU, IPLOTS, ISETNUM;
  Array1<float> STAT, WSIM, WOBS, SIMV, OBSV, WRES, RESV;
  SensitivityTable SENS;         // NPDIM x ND
  /// Scaled prediction sensitivities, NPDIM x (number of predictions): column p
  /// belongs to the p-th entry of class 'P' in entry order. Created in block 600.
  Array2<float> SPP, SPR, SPS;
  /// Creates the entry group and the module arrays sized by ND (WT, HWT) and
  /// the weight matrix of order `weight_order` (flow and advective-transport entries).
  void create_entry_group(int weight_order);

  /// Releases every group that exists (each once).
  void release_groups();

  // ---- run driver ----------------------------------------------------------
  int IUOBS = 0;  // unit of the OBS file, set with the run type in block 100
  /// Options of the command line (--time-limit, --threads, --worth-table).
  double time_limit_seconds = 0.0;  // limit of each model run; 0: none
  int threads = 0;                  // worker threads; 0: the cores the process may use
  /// --worth-table: how the worth of each calibration datum to each
  /// prediction is written in full.
  enum class WorthTable { Automatic, Text, Binary, None };
  WorthTable worth_table = WorthTable::Automatic;
  /// --dfbetas-table: which data's DFBETAS the calibration diagnostics write,
  /// one record per datum and parameter: every figure while the table is
  /// small, else those above 2/sqrt(n) (Automatic).
  enum class DfbetasTable { Automatic, All, Large, None };
  DfbetasTable dfbetas_table = DfbetasTable::Automatic;
  /// Warnings of the run, in the order written; block 700 lists them again.
  std::vector<std::string> warnings;
  /// The locks that keep other runs off this run's files, held to its end.
  std::vector<platform::FileLock> run_locks;
  /// Another run holds the files of this run's cases: it ends without a report.
  bool refused_by_lock = false;
  /// Exit status of the error exit: 1, or 3 (fortio::kExitModelFailure) once
  /// a model is found to have left incomplete results.
  int error_status = 1;
  /// When the run started, and the wall-clock time of each model run (case title, seconds).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, double>> case_seconds;
  /// Listing position where the current block began: the cause of an error
  /// exit is looked for from there.
  std::int64_t listing_mark = 0;
  /// The cause of the stop is on the console already (a failed write says it itself).
  bool cause_shown = false;
  /// The run is ending: a failed write is still reported and its file
  /// removed, but it no longer stops the run (it has stopped).
  bool run_ending = false;
  /// A file could not be completed while the run was ending.
  bool failed_at_end = false;
  /// A run-case name file that cites a file a later step of the run writes
  /// (the SEN file with the calibrated values): it is removed when the run
  /// stops before that file is written, so that no name file cites a file
  /// that is missing or left by an earlier run.
  struct PendingCitation {
    std::string name_file;
    std::string cited;
  };
  std::vector<PendingCitation> pending_citations;
  /// The worker threads of the run, `threads` of them (0: the processors the
  /// process may run on), started on first use and kept for the rest of the
  /// run. Their work never changes a result, so a const context lends them.
  util::ThreadPool& workers() const;

  // ---- inputs: prediction input file and name-file check -----------------
  // (state owned by the program input files goes here)
  Chars<100> FNGLO, FNLST, FNBAS;
  int IUGLO = 0, IULST = 0, IUBAS = 0;

  // ---- observations ------------------------------------------------------
  // (state owned by the observation readers goes here)
  int ISCALS = 0;
  // head observations: sizes of the sizing pass and weights computed
  int NH = 0, MOBS = 0, MAXM = 0, NHTOT = 0, MOBSDIM = 1, NHDIM = 1, NLINES = 0, NHWT = 0;
  // flow observations: sizes of each package (by slot) and their maxima and sum
  std::array<int, NIUNIT + 1> NQPK{}, NQCPK{}, NQTPK{};
  int NQDIM = 1, NQCDIM = 1, NQTDIM = 1, NQTSUM = 0, IPRN = 0;
  // advective-transport observations
  int NPTH = 0, NTT2 = 0, KTDIM = 2;
  // grid-sensitivity lines of the three case name files (blank when none)
  Chars<100> GSOBSLN, GSPRELN, GSPARLN;

  // ---- sensitivity and parameter estimation ------------------------------
  // (state owned by the SEN/PES readers goes here)
  /// SEN header items kept only to be written back unchanged: the 3rd and 4th
  /// integers of the first line, ISENPU and the 1st and 4th of the second line.
  int ISENPU = 0;
  int sen_line1_item3 = 0, sen_line1_item4 = 0, sen_line2_item1 = 0, sen_line2_item4 = 0;

  // ---- sets and statistics -----------------------------------------------
  // (state owned by the sets subsystem goes here)
  /// Row of the flow and advective-transport weight matrix XWTQ that belongs to
  /// each entry (NTOT, entry order); 0 = the entry has no row (heads, omitted
  /// entries, prior information). The flow and advective-transport readers set
  /// it for an entry at the moment they add its row (WMROW = WMROW + 1), so the
  /// statistics never have to assume that row k belongs to entry NHWT + k.
  Array1<int> IWTROW;
  /// Per weight-matrix row (order of XWTQ): 1 when the row holds a weight on
  /// the diagonal (a package without a variance-covariance matrix), 0 when it
  /// belongs to a variance-covariance block. Lets the weight step finish a
  /// matrix that mixes both kinds of package: when IWTMAT > 0, the rows marked
  /// 1 are turned into variances before the matrix is inverted.
  Array1<int> IWTDIAG;
  /// Fraction by which the parameter-prediction statistic lowers each
  /// parameter's standard deviation (PPR_REDUCTION_PERCENT of the prediction
  /// input file / 100).
  double PPR_REDUCTION = 0.10;
  /// True when the intervals and the worth of data take the error variance
  /// as 1 instead of the calculated one (ERROR_VARIANCE 1 of the prediction
  /// input file), for models whose weights are the data's true precision.
  bool unit_error_variance = false;
  /// Variance-covariance matrix of the weight-matrix rows (WMROW x WMROW) kept
  /// by SPRD1SEN1WT when IWTMAT > 0, for the square root of the weights of the
  /// calibration entries in the composite scaled sensitivities. Empty otherwise.
  WeightMatrix XWTCOV;

  // ---- model runs and results --------------------------------------------
  // (state owned by blocks 400 to 600 goes here)

  // ---- nonlinear intervals -------------------------------------------------
  /// --nonlinear: the nonlinear limits of the predictions are searched, of
  /// every prediction when `nonlinear_names` is empty, else of those named.
  bool nonlinear = false;
  std::vector<std::string> nonlinear_names;
  /// The command line said --nonlinear: the prediction input file's NONLINEAR_INTERVALS gives way.
  bool nonlinear_from_command_line = false;
  /// --jobs N: model runs of the searches at once (0: the processors the process may use).
  int jobs = 0;
  /// --gather: a limit whose folder holds the finished result of the same
  /// search is taken from it; the others are searched (the run searches
  /// every prediction unless --nonlinear= or the prediction input file names some).
  bool gather = false;
  /// --limits-list FILE: the searches are prepared in their folders, not run;
  /// FILE receives the command that runs each (kestraview --search-limit DIR).
  std::string limits_list;
  /// A limit's search ended because a model run failed: the run ends with exit status 4.
  bool nonlinear_failed = false;
  /// When the run began, on the clock of file times: a model's DATA file
  /// written since is one of its outputs, which each search keeps apart.
  std::filesystem::file_time_type started_file_time = std::filesystem::file_time_type::clock::now();

  // ---- run record for the report -------------------------------------------
  /// What stopped the run and what to change, as the listing gives it, for the
  /// top of the report and KESTRAVIEW.json; set by the messages that know the
  /// cause (a file that cannot be opened, a model that cannot be started).
  std::vector<std::string> error_cause;
  /// The line of the prediction input file that gave MODFLOW_COMMAND (0: none).
  int modflow_command_line = 0;
  /// One MODFLOW-2000 run of a case, as block 500 saw it end.
  struct CaseRun {
    std::string title;      // "CALIBRATION CASE", ...
    std::string name_file;  // the case's name file
    std::string console_file;  // where its console output was kept
    bool started = false;   // the program could be started
    int exit_status = -1;   // the program's exit status (-1: none, or ended on a signal)
    bool completed = false; // the run passed its check (check file and normal end)
    double seconds = 0.0;   // wall-clock time of the run
  };
  std::vector<CaseRun> case_runs;  // in the order the cases ran
  int blocks_completed = 0;         // the last block that completed (100 ... 600)
  /// 1 when the calibration's "._b" holds converged estimates, 0 when the
  /// estimation did not converge, -1 when no calibration was read.
  int calibration_converged = -1;
  /// Block 600 has put the values of the result files under their entries
  /// (entry order): only then do they belong to the names beside them.
  bool values_in_entry_order = false;
  /// Block 600 has computed the set summary statistics (SETSTATS).
  bool set_statistics_complete = false;
  /// SETSTATS as the calibration pass left it (the prediction pass clears the table).
  Array2<float> calibration_set_statistics;
  /// The listing file was opened: a run that got that far leaves a report.
  bool listing_opened = false;
  /// The report has been written (each run writes it once, at its end), and
  /// its results gathered (once, even when a table cannot be written).
  bool report_written = false;
  bool report_gathered = false;
  /// Correlation matrix and composite scaled sensitivities as block 600
  /// computed them; null until it does.
  std::shared_ptr<sets::RunFigures> figures;
  /// The linear analysis of the predictions (uncertainty, worth of data); null
  /// until block 600 computes it.
  std::shared_ptr<analysis::AnalysisFigures> analysis;
  /// The results part of the report data (JSON members), gathered before the
  /// array groups are released, and the tables written with it.
  std::string report_results;
  std::string report_scalars;  // counts, sets and error variance, for the summary file
  std::vector<std::string> report_tables;
  std::vector<std::string> report_problems;  // files of the report that could not be written

 private:
  // Shared by copies of the context: a copy works with the same threads.
  mutable std::shared_ptr<util::ThreadPool> workers_;
};

/// Name of the model's input file that `name` resolves to (FNAMES, FNAMESPR, the
/// files of the copied name-file lines, the two name files, the PRD and SETS
/// files), or empty when none: no file the run writes may replace one of them.
std::string input_file_named(const RunContext& ctx, std::string_view name);

/// A warning: " WARNING: " + `text` on the console and the listing, kept in
/// `warnings` for the run summary. The run goes on.
void warn(RunContext& ctx, std::string_view text);
/// Every file that KESTRAVIEW itself writes after a model has run (the
/// prediction-sensitivity, set-summary and prediction-uncertainty files, and
/// in a calibration the SEN file with the calibrated values), named for this
/// run's bases. Block 400 removes them all before the models run, so that no
/// result of an earlier run survives a run that fails. The table behind it is
/// the one list of such files: a report or table added later goes there.
std::vector<std::string> result_file_names(const RunContext& ctx);

/// True (" NEW FILE <name> WOULD REPLACE THE INPUT FILE <input> - STOPPING" on
/// the listing) when the new file `name` would replace an input file of the model.
bool replaces_input_file(const RunContext& ctx, std::string_view name);

}  // namespace kestraview
