// Splits a generated head-observation file of 10^5 observations (single-time
// and multi-time locations, a tenth of them predictions) and prints the time
// of the sizing and the reading pass, new files included.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "state/context.h"
#include "fortio/fortio.h"
#include "observations/observations.h"

namespace {

constexpr int kSingle = 50000;     // single-time observations
constexpr int kLocations = 10000;  // multi-time locations of five times each
constexpr int kTimes = 5;

// The stream is closed when the function returns, so the whole file is on disk before the sizing
// pass opens it.
void write_head_file(const std::string& name) {
  std::ofstream out(name);
  out << "# generated head observations\n";
  // The count covers every time of a multi-time location: 50000 + 10000 * 5 = 100000.
  out << kSingle + kLocations * kTimes << " 0 0\n1.0 1.0\n";
  // Every tenth record ends in 2 instead of 1, which gives 5000 predictions.
  for (int i = 1; i <= kSingle; ++i)
    out << "s" << i << " 1 " << (i % 100 + 1) << " " << (i % 97 + 1) << " 1 0.0 0.1 0.2 "
        << 100.0 + i * 1e-3 << " 0.5 1 " << (i % 10 == 0 ? 2 : 1) << "\n";
  for (int l = 1; l <= kLocations; ++l) {
    // The number of times is written negated (-5) in the location's record, and kTimes records,
    // one for each time, follow.
    out << "m" << l << " 1 5 5 -" << kTimes << " 0.0 0.0 0.0 0.0 0.0 0 1\n2\n";
    // Only the last time of even-numbered locations ends in 2: 5000 more predictions, 10000 of
    // 100000 in all.
    for (int t = 1; t <= kTimes; ++t)
      out << "m" << l << "." << t << " " << t << " 0.0 " << 50.0 + t << " 1.0 0.1 0 "
          << (t == kTimes && l % 2 == 0 ? 2 : 1) << "\n";
  }
}

}  // namespace

int main() {
  using namespace kestraview;
  const auto dir = std::filesystem::temp_directory_path() / "kv_hob_split_bench";
  std::filesystem::create_directories(dir);
  // The file names below are relative, so this must come before the first of them is opened.
  std::filesystem::current_path(dir);
  write_head_file("bench.hob");
  fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);

  RunContext ctx;
  ctx.NSETS = 1;
  ctx.create_set_group();
  ctx.ISETTYPE(1) = 2;
  ctx.VARMULT(1) = 4.0f;
  ctx.ISYMBOL(1) = 1;
  ctx.IPLOTSYM(1, 1) = 2;
  ctx.FNAMES[slot::HOB] = "bench.hob";
  ctx.IUNIT[slot::HOB] = 22;

  const auto t0 = std::chrono::steady_clock::now();
  int IERR = 0;
  observations::SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], 22, ctx.NH, ctx.MOBS, ctx.MAXM,
                            ctx.NHTOT, ctx.MOBSDIM, ctx.NHDIM, ctx.ND, ctx.NLINES, ctx);
  const auto t1 = std::chrono::steady_clock::now();
  // ND comes from the sizing pass, so the entry arrays can't be created earlier; their creation
  // counts towards the reading time.
  ctx.NTOT = ctx.ND;
  ctx.create_entry_group(0);
  int nobs = 0, npred = 0, nomit = 0, nhwt = 0;
  observations::SPRD1HOB1RP(IERR, nobs, npred, nomit, ctx.FNAMES[slot::HOB], 22, nhwt, ctx);
  const auto t2 = std::chrono::steady_clock::now();
  // Closing falls after t2, outside both timings, but before the directory is removed.
  fortio::close_all_units();

  const double sizing = std::chrono::duration<double>(t1 - t0).count();
  const double reading = std::chrono::duration<double>(t2 - t1).count();
  std::printf("head observations: %d (observations %d, predictions %d), IERR %d\n", ctx.NH, nobs,
              npred, IERR);
  std::printf("sizing pass:  %.3f s\n", sizing);
  std::printf("reading pass: %.3f s (classification, weights and both new files)\n", reading);
  // Leave the directory before deleting it, since it is still the working directory.
  std::filesystem::current_path(dir.parent_path());
  std::filesystem::remove_all(dir);
  return IERR;
}
