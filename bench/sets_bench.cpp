// The whole job with many sets: the example (tc3, 32 heads) with a SETS file
// of N sets, the stand-in as the model. It times kestraview as a process,
// everything it writes included (listing, report, summary, tables), beside
// copying every byte the job wrote (read and written again), measured in the
// same run: the time the job takes per set, against the time its output
// alone takes. Usage: sets_bench [N...] (default 32768 131072 1000000).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_timer.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

void write_sets(const fs::path& file, long sets) {
  std::ofstream out(file);
  out << sets + 3 << "\nHEADS CALIBRATION PLOT-SYMBOL = 1\nFORECAST PREDICTION PRINT PLOT-SYMBOL = 2\n"
      << "PRIOR CALIBRATION PLOT-SYMBOL = 9\n";
  for (long k = 0; k < sets; ++k) out << "S" << k << " OMIT PLOT-SYMBOL = " << k + 100 << "\n";
}

/// Reads and writes again every file of `files` (into one scratch file); the bytes copied.
std::uintmax_t copy_all(const fs::path& dir, const std::vector<fs::path>& files) {
  std::uintmax_t bytes = 0;
  std::vector<char> buffer(1 << 20);
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ofstream out(dir / "copy.bench", std::ios::binary | std::ios::trunc);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      out.write(buffer.data(), in.gcount());
      bytes += static_cast<std::uintmax_t>(in.gcount());
    }
  }
  fs::remove(dir / "copy.bench");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::absolute(argv[0]);
  const fs::path build = self.parent_path().parent_path();
  std::vector<long> counts;
  for (int k = 1; k < argc; ++k) counts.push_back(std::stol(argv[k]));
  if (counts.empty()) counts = {32768, 131072, 1000000};
  const fs::path dir = fs::temp_directory_path() / ("kv_sets_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "examples" / "tc3"))
    fs::copy_file(entry.path(), dir / entry.path().filename());
  ::setenv("KESTRAVIEW_MODFLOW", (build / "tests" / "standin" / "mf2k_standin").c_str(), 1);
  fs::current_path(dir);
  std::set<std::string> inputs;
  for (const auto& entry : fs::directory_iterator(dir)) inputs.insert(entry.path().filename().string());
  std::cout << "sets       job (s)   outputs (MB)   copying them (s)   job / copy   job per set (us)\n";
  for (long n : counts) {
    write_sets(dir / "ex.sets", n);
    const kestraview::bench::Stopwatch job;
    const auto result = kestraview::platform::run_program((build / "kestraview").string(), "ex.kvn", "console.bench");
    const double job_seconds = job.wall_seconds();
    if (!result.started || result.exit_status != 0) {
      std::cout << n << " sets: the job did not end normally (" << result.exit_status << "), see " << dir << "\n";
      return 1;
    }
    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && inputs.count(entry.path().filename().string()) == 0) outputs.push_back(entry.path());
    }
    const kestraview::bench::Stopwatch copy;
    const std::uintmax_t bytes = copy_all(dir, outputs);
    const double copy_seconds = copy.wall_seconds();
    std::cout << n << "   " << job_seconds << "   " << static_cast<double>(bytes) / 1e6 << "   " << copy_seconds
              << "   " << job_seconds / copy_seconds << "   " << job_seconds / static_cast<double>(n) * 1e6 << "\n";
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
