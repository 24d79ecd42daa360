/*
 * Holds the behaviour behind the shared run state: the fixed tables of package words and file
 * suffixes, the sizing and freeing of the array groups, the worker threads, the warnings, and two
 * questions about file names. The size scalars must be final before a group is created, and NSETS
 * before the parameter group too, since CSSSET has a column per set. Each create function raises a
 * flag as its last step, and release_groups frees by those flags. Names of new files are checked
 * against the model's inputs by replaces_input_file, which relies on input_file_named, while
 * result_file_names joins the run's two bases to one table of suffixes.
 */
#include "state/context.h"

#include <functional>
#include <utility>
#include <vector>

#include "fortio/fortio.h"
#include "platform/platform.h"
#include "util/text.h"

namespace kestraview {

namespace {
// The position in the list is the slot number, so the empty strings are placeholders that must
// stay: dropping the one at 6 would move DIS from 24 to 23 and break the constants in namespace
// slot.
std::array<Chars<4>, NIUNIT + 1> make_cunit() {
  std::array<Chars<4>, NIUNIT + 1> t;
  const char* words[] = {
      "",     "BCF6", "WEL",  "DRN",  "RIV",  "EVT",  "",     "GHB",  "RCH",  "SIP",  "DE4",
      "SOR",  "OC",   "PCG",  "LMG",  "",     "FHB",  "RES",  "STR",  "IBS",  "CHD",  "HFB6",
      "LAK",  "LPF",  "DIS",  "SEN",  "PES",  "OBS",  "HOB",  "ADV2", "COB",  "ZONE", "MULT",
      "DROB", "RVOB", "GBOB", "STOB", "HUF",  "CHOB", "ETS",  "DRT",  "DTOB", "",     "HYD",
      "",     "SFOB", "GAGE", "",     "",     "LMT6", "",     "SETS", "PRD"};
  for (std::size_t i = 0; i < std::size(words); ++i) t[i] = words[i];
  // Packages that later MODFLOW-2000 versions accept, in slots the table leaves free.
  const std::pair<int, const char*> later[] = {
      {42, "HUF2"}, {44, "GMG"},  {47, "SFR"},  {50, "LVDA"}, {53, "MNW1"}, {54, "DAF"},
      {55, "DAFG"}, {56, "KDEP"}, {57, "SUB"},  {58, "SWT"},  {59, "MNW2"}, {60, "MNWI"}};
  // Fills gaps such as 42 and 44 and extends the table from 53 to 60. Indexing is unchecked, so an
  // added index must not exceed NIUNIT.
  for (const auto& [index, word] : later) t[static_cast<std::size_t>(index)] = word;
  return t;
}
}  // namespace

const std::array<Chars<4>, NIUNIT + 1> CUNIT = make_cunit();
const std::array<Chars<4>, 6> OBSSUF = {"._os", "._ww", "._ws", "._r ", "._w ", "._nm"};
const std::array<Chars<4>, 4> SENSUF = {"._sc", "._sd", "._s1", "._su"};
const std::array<Chars<4>, 3> PESSUF = {"._ss", "._pa", "._b "};
// The suffixes here and in SUMSUF are spelled out again in kResultFiles, so a change to one must
// be made in both places.
const std::array<Chars<5>, 3> PRESUF = {"._spp", "._spr", "._sps"};
const std::array<Chars<5>, 6> SUMSUF = {"._obw", "._obo", "._obr", "._prw", "._pro", "._prr"};

// Brace initialisation in the header leaves the array zero; the constructor is what makes it all
// ones.
RunContext::RunContext() { LAYCBD.fill(1); }

void warn(RunContext& ctx, std::string_view text) {
  constexpr std::string_view kWarning = "(1X,'WARNING: ',A)";
  fortio::fwrite(fortio::kStdout, kWarning, text);
  fortio::fwrite(ctx.IOUTP, kWarning, text);
  // The list keeps its own copy, without the WARNING prefix, so the caller's text may be a
  // temporary.
  ctx.warnings.emplace_back(text);
}

util::ThreadPool& RunContext::workers() const {
  const int wanted = util::worker_threads(threads);
  // The pool is made on first use and replaced when `threads` has since come to mean another
  // count. Copies of the context share the old pool until they ask for themselves, so fetch the
  // reference anew after changing `threads`.
  if (!workers_ || workers_->threads() != wanted)
    workers_ = std::make_shared<util::ThreadPool>(wanted);
  return *workers_;
}

void RunContext::create_set_group() {
  const std::size_t n = static_cast<std::size_t>(NSETS);
  ISETTYPE.assign(n, 0);
  ISETPRNT.assign(n, 0);
  ISENSCAL.assign(n, 0);
  ISYMBOL.assign(n, 0);
  IPLOTSYM.assign(n, 20, 0);
  // Multipliers start at 1, not 0, so a set that is given none is left unscaled.
  VARMULT.assign(n, 1.0f);
  SETNAM.assign(n);
  SETSTATS.assign(n, 20, 0.0f);
  sets_created = true;
}

void RunContext::create_parameter_group() {
  const std::size_t n = static_cast<std::size_t>(NPDIM);
  PARNAM.assign(n);
  PARNAMU.assign(n);
  ISENS.assign(n, 0);
  LN.assign(n, 0);
  B.assign(n, 0.0f);
  BL.assign(n, 0.0f);
  BU.assign(n, 0.0f);
  BSCAL.assign(n, 0.0f);
  BFINAL.assign(n, 0.0f);
  // At least one column is kept: with NPDIM 12 and NSETS 0 the table is 12 x 1, not empty.
  CSSSET.assign(n, static_cast<std::size_t>(NSETS > 0 ? NSETS : 1), 0.0);
  // Sized by NPLIST, unlike the arrays above, which follow NPDIM.
  IPPTR.assign(static_cast<std::size_t>(NPLIST), 0);
  parameters_created = true;
}

void RunContext::create_prior_group() {
  PESLIN.assign(static_cast<std::size_t>(NPESLN));
  PESWK1.assign(static_cast<std::size_t>(NPESLN));
  PESWK2.assign(static_cast<std::size_t>(NPESLN));
  PRM.assign(static_cast<std::size_t>(NPLIST + 1), static_cast<std::size_t>(MPRDIM), 0.0f);
  WTPRM.assign(static_cast<std::size_t>(MPRDIM), 0.0f);
  prior_created = true;
}

// Two lengths are in play: NTOT for the arrays covering every entry and ND for PKGNAM2, WT, HWT
// and the columns of SENS. Mixing them up puts an index out of range wherever ND is the smaller.
void RunContext::create_entry_group(int weight_order) {
  const std::size_t n = static_cast<std::size_t>(NTOT);
  const std::size_t nd = static_cast<std::size_t>(ND);
  // The arrays of the entries are made side by side, one on each worker
  // thread (their pages are new to the process, and taking them is most of
  // the work), then the sensitivities, which share out their own pages.
  using Fill = std::function<void()>;
  std::vector<Fill> fills;
  // The pointer is captured by value because the job runs after the loop has ended; a reference to
  // `a` would dangle.
  for (auto* a : {&OBSNAM, &OBSTYP, &PKGNAM, &OBSNAMU, &OBSNAMS}) fills.emplace_back([a, n] { a->assign(n); });
  fills.emplace_back([this, nd] { PKGNAM2.assign(nd); });
  fills.emplace_back([this, n] { OBSFLG.assign(n, ' '); });
  for (auto* a : {&IPLOT, &ISTATFLG, &IPLOTS, &ISETNUM}) fills.emplace_back([a, n] { a->assign(n, 0); });
  // Starts at -1, so it cannot join the loop above, which fills with 0.
  fills.emplace_back([this, n] { IPLOTU.assign(n, -1); });
  for (auto* a : {&STAT, &WSIM, &WOBS, &SIMV, &OBSV, &WRES, &RESV}) fills.emplace_back([a, n] { a->assign(n, 0.0f); });
  fills.emplace_back([this, nd] { WT.assign(nd, 1.0f); });
  fills.emplace_back([this, nd] { HWT.assign(nd, 0.0f); });
  fills.emplace_back([this, n] { IWTROW.assign(n, 0); });
  util::ThreadPool& pool = workers();
  // Each job touches one array that no other job touches, so no locking is needed. A job added
  // here must keep to that.
  pool.run(static_cast<int>(fills.size()), [&](int k) { fills[static_cast<std::size_t>(k)](); });
  const std::size_t np = static_cast<std::size_t>(NPDIM);
  // Kept out of the job list because it is handed the pool itself to divide its own work.
  SENS.assign(np, nd, 0.0, &pool);
  // Storage grows with the square of the order: 300 rows take 90,000 floats.
  XWTQ.create(weight_order);
  IWTDIAG.assign(static_cast<std::size_t>(weight_order), 0);
  entries_created = true;
}

// Clearing each flag makes a second call harmless, and a group never created is skipped. An array
// added to a create function must be added here as well. The size scalars keep their values.
void RunContext::release_groups() {
  if (sets_created) {
    for (auto* a : {&ISETTYPE, &ISETPRNT, &ISENSCAL, &ISYMBOL}) a->release();
    IPLOTSYM.release();
    VARMULT.release();
    SETNAM.release();
    SETSTATS.release();
    sets_created = false;
  }
  if (parameters_created) {
    PARNAM.release();
    PARNAMU.release();
    ISENS.release();
    LN.release();
    for (auto* a : {&B, &BL, &BU, &BSCAL, &BFINAL}) a->release();
    CSSSET.release();
    IPPTR.release();
    parameters_created = false;
  }
  if (prior_created) {
    PESLIN.release();
    PESWK1.release();
    PESWK2.release();
    PRM.release();
    WTPRM.release();
    prior_created = false;
  }
  if (entries_created) {
    for (auto* a : {&OBSNAM, &OBSTYP, &PKGNAM, &PKGNAM2, &OBSNAMU, &OBSNAMS}) a->release();
    OBSFLG.release();
    for (auto* a : {&IPLOT, &ISTATFLG, &IPLOTU, &IPLOTS, &ISETNUM}) a->release();
    for (auto* a : {&STAT, &WSIM, &WOBS, &SIMV, &OBSV, &WRES, &RESV}) a->release();
    SENS.release();
    // SPP, SPR, SPS and XWTCOV are not made by create_entry_group but are freed under its flag.
    for (auto* a : {&SPP, &SPR, &SPS}) a->release();
    WT.release();
    HWT.release();
    XWTQ.release();
    IWTROW.release();
    IWTDIAG.release();
    XWTCOV.release();
    entries_created = false;
  }
}

namespace {

/// Third word of a copied name-file line (its file name), empty when none.
std::string namlin_file(std::string_view line) {
  std::size_t pos = 0;
  std::string word;
  for (int k = 0; k < 3; ++k) {
    // Each pass finds the start of the next word. For "DATA 40 heads.dat" the starts are 0, 5 and
    // 8, and the third word is returned. With only two words `pos` ends up as npos, this search
    // fails and the result is empty.
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return {};
    const std::size_t end = line.find_first_of(" \t", pos);
    word = std::string(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    pos = end;
  }
  return word;
}

}  // namespace

// Both sides go through comparable_path before they are compared, but the name returned is the
// model's own spelling, not the caller's. The first match wins, in the order slots, copied
// name-file lines, then the four single files.
std::string input_file_named(const RunContext& ctx, std::string_view name) {
  const std::string target = platform::comparable_path(name);
  auto same = [&](std::string_view other) {
    // Blank names are ruled out first, so an unused slot never counts as a match.
    return !other.empty() && platform::comparable_path(other) == target;
  };
  for (int p = 1; p <= NIUNIT; ++p) {
    // The fields have fixed width, so their padding is trimmed before comparison.
    const std::string a(util::trim_blanks(ctx.FNAMES[p].view()));
    if (same(a)) return a;
    const std::string b(util::trim_blanks(ctx.FNAMESPR[p].view()));
    if (same(b)) return b;
  }
  for (int k = 1; k <= ctx.NNAMLIN; ++k) {
    const std::string f = namlin_file(ctx.NAMLIN[k].view());
    if (same(f)) return f;
  }
  for (std::string_view f : {ctx.NAMFIL.view(), ctx.MFNAM.view(), ctx.PRDFIL.view(),
                             ctx.SETSFIL.view()}) {
    const std::string a(util::trim_blanks(f));
    if (same(a)) return a;
  }
  return {};
}

namespace {

enum class ResultBase { Observations, Predictions };

// One suffix may appear under both bases, as "_set_statistics.csv" does, so base and suffix
// together identify a file.
struct ResultFile {
  ResultBase base;
  std::string_view suffix;
};

// The files written after the model runs, by the base they follow.
constexpr ResultFile kResultFiles[] = {
    {ResultBase::Predictions, "._spp"},  {ResultBase::Predictions, "._spr"},
    {ResultBase::Predictions, "._sps"},  // scaled prediction sensitivities
    {ResultBase::Observations, "._obw"}, {ResultBase::Observations, "._obo"},
    {ResultBase::Observations, "._obr"},  // calibration-set summaries
    {ResultBase::Predictions, "._prw"},  {ResultBase::Predictions, "._pro"},
    {ResultBase::Predictions, "._prr"},  // prediction-set summaries
    {ResultBase::Predictions, "._pun"},  {ResultBase::Predictions, "._pws"},
    {ResultBase::Predictions, "._ppc"},  {ResultBase::Predictions, "._ppr"},
    {ResultBase::Predictions, "._pwo"},
    {ResultBase::Predictions, "._pwc"},  // prediction uncertainty, worth of data
    {ResultBase::Predictions, "._pnl"},  {ResultBase::Predictions, "._pnb"},  // nonlinear intervals
    {ResultBase::Predictions, "_nonlinear.csv"},    {ResultBase::Predictions, "._pwo.npy"}, {ResultBase::Predictions, "_pwo_rows.csv"},
    {ResultBase::Predictions, "_pwo_columns.csv"},  // the worth of data in float32
    {ResultBase::Observations, "_observations.csv"}, {ResultBase::Predictions, "_predictions.csv"},
    {ResultBase::Predictions, "_uncertainty.csv"},   {ResultBase::Predictions, "_set_worth.csv"},
    {ResultBase::Predictions, "_contributions.csv"}, {ResultBase::Predictions, "_scaled_sensitivities.csv"},
    {ResultBase::Predictions, "_ppr.csv"},           {ResultBase::Predictions, "_data_worth.csv"},
    {ResultBase::Observations, "_influence.csv"},    {ResultBase::Observations, "_dfbetas.csv"},
    {ResultBase::Observations, "_css.csv"},          {ResultBase::Observations, "_correlation.csv"},
    {ResultBase::Observations, "_calibration_correlation.csv"},
    {ResultBase::Observations, "_set_statistics.csv"},
    {ResultBase::Predictions, "_set_statistics.csv"},
    {ResultBase::Predictions, "_largest_worth.csv"},
    {ResultBase::Predictions, "_candidate_worth.csv"},
    {ResultBase::Predictions, "_candidates_chosen.csv"},  // the tables of the report
};

}  // namespace

// Names come out in table order: base "tc1" with "._obw" gives "tc1._obw". If both bases are
// equal, "_set_statistics.csv" yields the same name twice, so callers must accept duplicates.
std::vector<std::string> result_file_names(const RunContext& ctx) {
  const std::string obs(util::trim_blanks(ctx.OBSBASE.view()));
  const std::string pre(util::trim_blanks(ctx.PREBASE.view()));
  std::vector<std::string> names;
  for (const ResultFile& f : kResultFiles) {
    names.push_back((f.base == ResultBase::Observations ? obs : pre) + std::string(f.suffix));
  }
  // The SEN file of the other two cases gets its values from the calibration case.
  if (ctx.RUNTYPE == 3 && ctx.MAXITER > 0 && !ctx.FNSENPAR.blank()) {
    // This name is used whole, with no base or suffix added.
    names.emplace_back(util::trim_blanks(ctx.FNSENPAR.view()));
  }
  return names;
}

// Only reports the clash: despite the wording of the message nothing stops here, so the caller
// must act on true.
bool replaces_input_file(const RunContext& ctx, std::string_view name) {
  constexpr std::string_view kWouldReplace =
      "(/,1X,'NEW FILE ',A,' WOULD REPLACE THE INPUT FILE ',A,' - STOPPING')";
  const std::string input = input_file_named(ctx, name);
  if (input.empty()) return false;
  fortio::fwrite(ctx.IOUTP, kWouldReplace, name, input);
  return true;
}

}  // namespace kestraview
