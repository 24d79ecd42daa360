// Block 400 — stale result files of earlier runs.
//   1. DELETING HANGING UNDERSCORE FILES FOR RUNTYPE line.
//   2. UDELOLD for every stale file, in order, after checking that none of
//      them is an input file of the model; a file that cannot be deleted
//      stops the run.
//   3. DELETED HANGING UNDERSCORE FILES FOR RUNTYPE line; WSIM, WOBS, SIMV,
//      OBSV, WRES and RESV set to 0.0.
//
// Every file that the model writes for a case that runs is deleted (its
// observation, sensitivity and estimation files, its other tables, its
// global and list files and its console output): no check, reader or quoted
// reason of this run can come from an earlier one. In run type 3 the
// calibration case's files go too, so that a calibration that stops half-way
// cannot pass its check with the files of an earlier run and hand on their
// values as calibrated ones. Whatever a killed run left under the temporary
// name of one of these files goes with it.
// Files under the bare OUTNAM are never deleted: no case of ours writes them,
// so they can only be the results of the user's own runs of the model. The
// files that KESTRAVIEW itself writes after the model runs (result_file_names)
// go too, whatever the run type: a modeller plotting after a failed run must
// not find an earlier run's predictions, summaries or uncertainty.
// The folders of an earlier run's nonlinear searches (PREBASE + "_nonlinear/"
// + <n>_<name>_<limit>) go as well, whole, with the run state KESTRAVIEW.state
// that --limits-list leaves beside them; anything else in PREBASE +
// "_nonlinear" stays.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <span>
#include <system_error>
#include <vector>

#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "platform/platform.h"
#include "util/paths.h"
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

/// The model's other files of a case, which no reader of ours takes but
/// which an earlier run's model wrote all the same.
constexpr std::string_view kOtherModelFiles[] = {"._rs", "._wt", "._y0", "._mc", "._mv", "._pc"};

/// The global and list files and the console output of each case.
void add_case_listings(RunContext& ctx, std::vector<std::string>& stale) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(ctx.OBS_PREF.sub(1, 3)), std::string(ctx.NAMOBS.trimmed())},
      {std::string(ctx.PRE_PREF.sub(1, 3)), std::string(ctx.NAMPRE.trimmed())}};
  if (ctx.RUNTYPE == 3) cases.emplace_back(std::string(ctx.PAR_PREF.sub(1, 3)), std::string(ctx.NAMPAR.trimmed()));
  for (const auto& [prefix, name_file] : cases) {
    for (const auto* listing_name : {&ctx.FNGLO, &ctx.FNLST}) {
      const std::string_view file = util::trim_blanks(listing_name->view());
      if (!file.empty() && !util::trim_blanks(prefix).empty()) stale.push_back(util::prefixed_name(prefix, file));
    }
    if (!util::trim_blanks(name_file).empty()) stale.push_back(console_file_name(name_file));
  }
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

/// Whether `name` is the name of a limit's folder: <n>_<name>_<interval>-<side>.
bool limit_folder_name(const std::string& name) {
  static const std::regex kLimitFolder("[0-9]+_.*_(CI|PI|SCI|SPI)-(LOWER|UPPER)");
  return std::regex_match(name, kLimitFolder);
}

/// Deletes the limit folders of an earlier run's nonlinear searches under
/// `root`, each whole (a link of a limit's name is deleted itself, never what
/// it points to), then `root` when it is left empty and is no link. A folder
/// that holds an input file of the model, or that cannot be deleted, stops
/// the run.
bool delete_limit_folders(RunContext& ctx, const std::string& root) {
  namespace fs = std::filesystem;
  constexpr std::string_view kNotDeleted = "(/,1X,'ERROR DELETING FOLDER ',A,' - ',A,' - STOPPING (KESTRAVIEW)')";
  std::error_code ec;
  const fs::path top(std::u8string(root.begin(), root.end()));  // names are UTF-8
  if (!fs::is_directory(top, ec)) return true;
  std::vector<fs::path> folders;
  std::string reason;
  try {
    for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
      const std::u8string name = it->path().filename().u8string();
      if (limit_folder_name(std::string(name.begin(), name.end()))) folders.push_back(it->path());
    }
    if (ec) reason = ec.message();
  } catch (const std::exception& fault) {
    reason = fault.what();
  }
  if (!reason.empty()) {
    for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kNotDeleted, root, upper(reason));
    ctx.cause_shown = true;
    return false;
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    const std::u8string generic = folder.generic_u8string();
    const std::string name(generic.begin(), generic.end());
    if (!fs::is_symlink(folder, ec) && fs::is_directory(folder, ec)) {
      for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string file = it->path().generic_u8string();
        if (replaces_input_file(ctx, std::string(file.begin(), file.end()))) return false;
      }
    }
    fortio::lwrite(ctx.IOUTP, "  DELETING - " + name);
    if (!ec) fs::remove_all(folder, ec);
    if (ec) {
      for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kNotDeleted, name, upper(ec.message()));
      ctx.cause_shown = true;
      return false;
    }
  }
  // The run's state that --limits-list left for the searches it prepared.
  if (!UDELOLD(ctx, root + "/KESTRAVIEW.state")) return false;
  if (!platform::is_link(root) && fs::is_empty(top, ec) && !ec) fs::remove(top, ec);
  return true;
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
  add_each<4>(stale, bases, SENSUF);
  add_each<4>(stale, bases, PESSUF);
  for (std::string_view suffix : kOtherModelFiles) {
    for (const std::string& base : bases) stale.push_back(base + std::string(suffix));
  }
  // So are the files written after the model runs: a run that fails leaves none of an earlier run's.
  for (std::string& name : result_file_names(ctx)) stale.push_back(std::move(name));
  add_case_listings(ctx, stale);
  // The cases write these files again: one that is an input file of the model
  // would be deleted here and replaced by a result file.
  for (const std::string& name : stale) {
    if (replaces_input_file(ctx, name)) {
      ctx.IERR = 1;
      return 1;
    }
  }
  for (const std::string& name : stale) {
    if (!UDELOLD(ctx, name) || !UDELOLD(ctx, fortio::temporary_name(name))) {
      ctx.IERR = 1;
      return 1;
    }
  }
  // --gather takes the finished searches from their folders.
  if (!ctx.gather && !delete_limit_folders(ctx, std::string(util::trim_blanks(ctx.PREBASE.view())) + "_nonlinear")) {
    ctx.IERR = 1;
    return 1;
  }

  // 3. Closing line; value arrays cleared.
  listing(ctx, kDeleted, ctx.RUNTYPE);
  for (auto* values : {&ctx.WSIM, &ctx.WOBS, &ctx.SIMV, &ctx.OBSV, &ctx.WRES, &ctx.RESV}) {
    std::fill(values->begin(), values->end(), 0.0f);
  }
  return 0;
}

}  // namespace kestraview::driver
