// Block 400 to 700 on a large model: 10^5 head observations (1,000 of them
// predictions) and 100 parameters with sensitivities, run with the
// MODFLOW-2000 stand-in. The "._su" of the observations-only case is about
// 150 MB. Prints the program's own time per block, the time of a plain scan
// of the result files' bytes, and the peak memory beside the size of SENS.
//
// Usage: block600_bench [entries] [parameters]   (defaults 100000 100)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/context.h"
#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "sensitivity/prediction_files.h"
#include "sensitivity/underscore.h"
#include "sets/sets.h"
#include "sets/uncertainty_run.h"

namespace {

namespace fs = std::filesystem;
using kestraview::RunContext;
using Clock = std::chrono::steady_clock;

fs::path standin_path(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0);
  return self.parent_path().parent_path() / "tests" / "standin" / "mf2k_standin";
}

void write_model(const fs::path& dir, int entries, int parameters) {
  const int predictions = entries / 100;
  std::ofstream(dir / "big.kvn") << "PRD 81 big.prd\nSETS 82 big.sets\n";
  std::ofstream(dir / "big.prd") << "START MF2K_DATA\nMODFLOW_NAME_FILE big.nam\nMODFLOW_COMMAND mf2k\n"
                                    "END MF2K_DATA\n";
  std::ofstream(dir / "big.sets") << "2\nCAL CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PLOT-SYMBOL = 2\n";
  std::ofstream(dir / "big.nam") << "GLOBAL 11 big.glo\nLIST 12 big.lst\nBAS6 13 big.bas\nDIS 14 big.dis\n"
                                    "OBS 21 big.obs\nHOB 22 big.hob\nSEN 25 big.sen\n";
  std::ofstream(dir / "big.bas") << "# basic package\n";
  std::ofstream(dir / "big.dis") << "  1 100 100  1  1  2\n  0\n";
  std::ofstream(dir / "big.obs") << "big 1\n";
  std::ofstream hob(dir / "big.hob");
  hob << entries << " 0 0\n1.0 1.0\n";
  for (int i = 1; i <= entries; ++i) {
    const int plot = i <= entries - predictions ? 1 : 2;
    hob << "h" << i << " 1 " << (i % 100) + 1 << " " << (i / 100) % 100 + 1 << " 1 0.0 0.0 0.0 "
        << 100.0 + (i % 977) * 0.01 << " 0.5 1 " << plot << "\n";
  }
  std::ofstream sen(dir / "big.sen");
  sen << parameters << " 0 0 " << parameters << "\n0 0 0 0\n";
  for (int k = 1; k <= parameters; ++k) {
    sen << "P" << k << " 1 " << (k % 3 == 0 ? 1 : 0) << " " << (k % 2 == 0 ? -1.5 : 2.5) * k
        << " -1000.0 1000.0 0.01\n";
  }
}

/// Seconds of a plain scan of `files`: their bytes read in large blocks.
double plain_scan(const std::vector<fs::path>& files, std::uintmax_t& bytes, unsigned long& lines) {
  const auto t0 = Clock::now();
  std::vector<char> buf(1 << 20);
  bytes = 0;
  lines = 0;
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    if (in == nullptr) continue;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
      bytes += n;
      for (std::size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    }
    std::fclose(in);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double children_cpu() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

/// Block 600 step by step, each step timed: the same calls in the same order as block600().
template <class Timed>
int block600_in_steps(RunContext& ctx, Timed& timed) {
  using namespace kestraview;
  float sswr = 0.0f;
  auto ok = [&] { return ctx.IERR == 0 ? 0 : 1; };
  if (timed("600 result files", [&] {
        for (auto& name : ctx.OBSNAMU) name.clear();
        std::fill(ctx.IPLOTU.begin(), ctx.IPLOTU.end(), -1);
        std::fill(ctx.SENS.vec().begin(), ctx.SENS.vec().end(), 0.0);
        sensitivity::SPRD1OBS1US(ctx.IERR, ctx.RUNTYPE, ctx, sswr);
        return ok();
      }) != 0)
    return 1;
  std::vector<int> position;
  timed("600 pairing with the entries", [&] {
    position = sensitivity::pair_results_with_entries(ctx);
    return 0;
  });
  timed("600 scaled prediction sensitivities", [&] {
    driver::scaled_prediction_sensitivities(ctx, position);
    return 0;
  });
  if (timed("600 prediction files", [&] {
        sensitivity::SPRD1PRED1WR(ctx.IERR, ctx.ND, ctx.NPE, ctx.SPP, ctx.SPR, ctx.SPS, ctx.OBSFLG, ctx.PREBASE,
                                  ctx.PARNAMU, ctx.IPLOT, ctx.OBSNAM, ctx.IOUTP, PRESUF);
        return ok();
      }) != 0)
    return 1;
  if (timed("600 weights and matching", [&] {
        sets::SPRD1SEN1WT(ctx.IERR, ctx, ctx.NHWT);
        if (ctx.IERR == 0) sets::SPRD1SEN1SORT(ctx.IERR, ctx, ctx.NLAY == 1 ? 2 : 3);
        return ok();
      }) != 0)
    return 1;
  if (timed("600 correlation matrix", [&] {
        sets::SPRD1SEN1COR(ctx.IERR, ctx, ctx.NHWT, sswr);
        return ok();
      }) != 0)
    return 1;
  for (int j = 1; j <= ctx.NPLIST; ++j) ctx.BFINAL(j) = ctx.B(j);
  timed("600 composite scaled sensitivities", [&] {
    sets::SPRD1SEN1CSS1(ctx, ctx.NHWT);
    return 0;
  });
  if (timed("600 set summaries", [&] {
        for (int pass : {1, 2}) {
          if (ctx.IERR == 0) sets::SPRD1SETS1SM(ctx.IERR, ctx, pass);
        }
        return ok();
      }) != 0)
    return 1;
  return timed("600 prediction uncertainty", [&] {
    sets::write_prediction_uncertainty(ctx.IERR, ctx);
    return ok();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int parameters = argc > 2 ? std::atoi(argv[2]) : 100;
  const fs::path standin = standin_path(argv[0]);
  const fs::path dir = fs::temp_directory_path() / ("kv_block600_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_model(dir, entries, parameters);
  fs::current_path(dir);
  ::setenv("KESTRAVIEW_MODFLOW", standin.c_str(), 1);

  using namespace kestraview;
  RunContext ctx;
  std::vector<std::pair<const char*, double>> times;
  double model_cpu = 0.0;
  int status = 0;
  auto timed = [&](const char* name, auto&& block) {
    const double c0 = children_cpu();
    const auto t0 = Clock::now();
    const int rc = block();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double child = children_cpu() - c0;
    model_cpu += child;
    times.emplace_back(name, s - child);
    return rc;
  };
  try {
    if (timed("100", [&] { return driver::block100(ctx, "big.kvn"); }) != 0) driver::error_exit(ctx);
    if (timed("200", [&] { return driver::block200(ctx); }) != 0) driver::error_exit(ctx);
    if (timed("300", [&] { return driver::block300(ctx); }) != 0) driver::error_exit(ctx);
    if (timed("400", [&] { return driver::block400(ctx); }) != 0) driver::error_exit(ctx);
    if (timed("500", [&] { return driver::block500(ctx); }) != 0) driver::error_exit(ctx);
    if (block600_in_steps(ctx, timed) != 0) driver::error_exit(ctx);
    timed("700", [&]() -> int { driver::block700(ctx); });
  } catch (const fortio::ProgramStop& stop) {
    status = stop.status();
    fortio::close_all_units();
  }
  std::uintmax_t bytes = 0;
  unsigned long lines = 0;
  std::vector<fs::path> results;
  for (const char* base : {"OB_big", "PR_big"}) {
    for (const char* s : {"._os", "._ww", "._ws", "._r", "._w", "._nm", "._su"}) results.push_back(dir / (std::string(base) + s));
  }
  const double scan = plain_scan(results, bytes, lines);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double sens_mb = 8.0 * parameters * entries / 1048576.0;
  std::printf("block600_bench: %d entries, %d parameters, exit status %d\n", entries, parameters, status);
  double own_400_700 = 0.0;
  for (const auto& [name, s] : times) {
    std::printf("  block %-36s %8.3f s (own work)\n", name, s);
    if (name[0] >= '4') own_400_700 += s;
  }
  std::printf("  blocks 400 to 700 together: %8.3f s\n", own_400_700);
  std::printf("  MODFLOW-2000 stand-in (children CPU): %8.3f s\n", model_cpu);
  std::printf("  plain scan of the result files (%.1f MB, %lu lines): %8.3f s\n",
              static_cast<double>(bytes) / 1048576.0, lines, scan);
  std::printf("  peak memory: %.1f MB; SENS: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0, sens_mb);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
