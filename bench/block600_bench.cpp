// Block 400 to 700 on a large model: 10^5 head observations (1,000 of them
// predictions) and 100 parameters with sensitivities, run with the
// MODFLOW-2000 stand-in. The "._su" of the observations-only case is about
// 150 MB. Prints the program's own time per block, the time of a plain scan
// of the result files' bytes, and the peak memory beside the size of SENS.
//
// Usage: block600_bench [entries] [parameters]   (defaults 100000 100)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/context.h"
#include "driver/kestraview.h"
#include "fortio/fortio.h"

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
  ::setenv("MODFLOW_COMMAND", standin.c_str(), 1);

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
    if (timed("600", [&] { return driver::block600(ctx); }) != 0) driver::error_exit(ctx);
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
  for (const auto& [name, s] : times) std::printf("  block %s: %8.3f s (own work)\n", name, s);
  std::printf("  MODFLOW-2000 stand-in (children CPU): %8.3f s\n", model_cpu);
  std::printf("  plain scan of the result files (%.1f MB, %lu lines): %8.3f s\n",
              static_cast<double>(bytes) / 1048576.0, lines, scan);
  std::printf("  peak memory: %.1f MB; SENS: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0, sens_mb);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
