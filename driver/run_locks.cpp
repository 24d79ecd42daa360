#include "driver/run_locks.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "driver/kestraview.h"
#include "fortio/fortio.h"
#include "platform/platform.h"
#include "util/paths.h"
#include "util/text.h"

namespace kestraview::driver {

namespace {

using platform::LockStatus;

/// The listing's note on a lock that the file system does not give.
std::string no_lock_note(const std::string& lock_file, const platform::FileLock& lock) {
  return " NOTE: NO LOCK ON " + lock_file + " (" + lock.error +
         ") - RUNS OF KESTRAVIEW AT THE SAME TIME ARE NOT KEPT OFF THESE FILES";
}

/// One file that a case writes, under the prefix of its case.
struct WrittenFile {
  std::string name;
  std::string prefix;
};

/// Files that the cases that run write, one for each folder they write into:
/// the name file and console output (run folder), the result files (beside
/// the output base), the copies of the split packages and the model's own
/// listings (beside the files they come from).
std::vector<WrittenFile> case_files(const RunContext& ctx) {
  std::vector<std::string> prefixes = {std::string(ctx.OBS_PREF.sub(1, 3)), std::string(ctx.PRE_PREF.sub(1, 3))};
  if (ctx.RUNTYPE == 3) prefixes.emplace_back(ctx.PAR_PREF.sub(1, 3));
  const std::string outnam(util::trim_blanks(ctx.OUTNAM.view()));
  const std::string outpath(util::trim_blanks(ctx.OUTPATH.view()));
  std::vector<std::string> sources;
  for (int s : {slot::OBS, slot::SEN, slot::PES}) sources.emplace_back(util::trim_blanks(ctx.FNAMES[s].view()));
  for (int s : IOBSPK) sources.emplace_back(util::trim_blanks(ctx.FNAMES[s].view()));
  sources.emplace_back(util::trim_blanks(ctx.FNGLO.view()));
  sources.emplace_back(util::trim_blanks(ctx.FNLST.view()));
  std::vector<WrittenFile> files;
  for (const std::string& p : prefixes) {
    files.push_back({p + outnam + ".NAM", p});
    files.push_back({outpath + p + outnam + "._os", p});
    for (const std::string& source : sources) {
      if (!source.empty()) files.push_back({util::prefixed_name(p, source), p});
    }
  }
  return files;
}

}  // namespace

std::string lock_file_of(const std::string& file, std::string_view prefix) {
  return file.substr(0, platform::file_part_start(file)) + std::string(prefix) + "KESTRAVIEW.lock";
}

std::string lock_listing(RunContext& ctx) {
  constexpr std::string_view kBusy =
      "(/,1X,'KESTRAVIEW.OUT IS BEING WRITTEN BY ANOTHER RUN OF KESTRAVIEW IN THIS FOLDER',/,1X,"
      "'(IT HOLDS THE LOCK ON ',A,') - STOPPING (KESTRAVIEW)')";
  platform::FileLock lock = platform::try_lock_file(kListingLock);
  if (lock.status == LockStatus::Busy) {
    fortio::fwrite(fortio::kStdout, kBusy, kListingLock);
    immediate_stop();
  }
  if (lock.status != LockStatus::Locked) return no_lock_note(kListingLock, lock);
  ctx.run_locks.push_back(std::move(lock));
  return {};
}

bool lock_case_files(RunContext& ctx) {
  constexpr std::string_view kBusy =
      "(/,1X,'FILE ',A,' IS BEING WRITTEN BY ANOTHER RUN OF KESTRAVIEW',/,1X,"
      "'(IT HOLDS THE LOCK ON ',A,') - STOPPING (KESTRAVIEW)')";
  std::unordered_set<std::string> taken;  // one folder may have several names
  for (const WrittenFile& file : case_files(ctx)) {
    const std::string lock_file = lock_file_of(file.name, file.prefix);
    if (!taken.insert(platform::comparable_path(lock_file)).second) continue;
    platform::FileLock lock = platform::try_lock_file(lock_file);
    if (lock.status == LockStatus::Busy) {
      for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kBusy, file.name, lock_file);
      ctx.refused_by_lock = true;
      return false;
    }
    if (lock.status == LockStatus::Locked) {
      ctx.run_locks.push_back(std::move(lock));
    } else {
      fortio::lwrite(ctx.IOUTP, no_lock_note(lock_file, lock));
    }
  }
  return true;
}

}  // namespace kestraview::driver
