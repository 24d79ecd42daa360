// The whole job on a large model: N head observations (10 of them predictions
// unless --predictions says otherwise: the worth file "._pwo" holds a figure
// for each calibration datum and prediction) and P parameters with sensitivities. The model runs are
// replayed from result files recorded once with the MODFLOW-2000 stand-in
// (kept in a folder per size under the temporary folder), so that only the
// program's own work is timed. In the same run it times a pass that reads the
// same result files in 4 MiB blocks and converts every number with
// std::from_chars, and prints the ratio of the two, the time of each block and
// step, and the peak memory beside the size of SENS (8·N·P bytes).
//
// Usage: block600_bench [entries] [parameters] [--threads N] [--predictions Z]
//                       [--rerecord] [--keep DIR]   (defaults 100000 100,
//                       --threads 1, --predictions 10; --keep moves the job's
//                       folder to DIR afterwards, to compare its files)
//        block600_bench --all   the sizes 10^4, 10^5, 10^6 x 100 and 10^5 x 500,
//                       and 10^5 x 100 with 1,000 predictions (a worth file of
//                       10^8 figures), each in a process of its own, then the
//                       speed-up of --threads 1, 2, 4, 8 at 10^5 x 100 and 500
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timer.h"
#include "driver/kestraview.h"
#include "driver/model_run.h"
#include "fortio/fortio.h"
#include "sensitivity/prediction_files.h"
#include "sensitivity/underscore.h"
#include "sets/sets.h"
#include "analysis/uncertainty_run.h"
#include "state/context.h"

namespace {

namespace fs = std::filesystem;
using kestraview::RunContext;
using kestraview::bench::Stopwatch;

fs::path self_path(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0);
  return self;
}

fs::path standin_path(const fs::path& self) {
  return self.parent_path().parent_path() / "tests" / "standin" / "mf2k_standin";
}


void write_model(const fs::path& dir, int entries, int parameters, int predictions) {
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

/// The result files the program reads, of both cases.
std::vector<fs::path> result_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const char* base : {"OB_big", "PR_big"}) {
    for (const char* suffix : {"._os", "._ww", "._ws", "._r", "._w", "._nm", "._su"}) {
      const fs::path file = dir / (std::string(base) + suffix);
      if (fs::exists(file)) files.push_back(file);
    }
  }
  return files;
}

struct Pass {
  double cpu = 0.0;
  double wall = 0.0;
  std::uintmax_t bytes = 0;
  std::uintmax_t numbers = 0;
  double sum = 0.0;
};

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; }

/// The fastest parse of the result bytes: 4 MiB blocks, every word given to
/// std::from_chars (names fail and are skipped), a word cut by the end of a
/// block carried over to the next.
Pass from_chars_pass(const std::vector<fs::path>& files) {
  Pass pass;
  const Stopwatch watch;
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  std::vector<char> buf(kBlock + 256);
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    if (in == nullptr) continue;
    std::size_t carry = 0;
    for (;;) {
      const std::size_t n = std::fread(buf.data() + carry, 1, kBlock, in);
      pass.bytes += n;
      const bool last = n == 0;
      const char* p = buf.data();
      const char* end = buf.data() + carry + n;
      for (;;) {
        while (p < end && blank(*p)) ++p;
        const char* word = p;
        while (p < end && !blank(*p)) ++p;
        if (p == end && !last) break;  // cut by the end of the block
        if (word == p) break;
        double value = 0.0;
        const char* first = *word == '+' ? word + 1 : word;
        if (std::from_chars(first, p, value).ec == std::errc()) {
          ++pass.numbers;
          pass.sum += value;
        }
      }
      if (last) break;
      carry = static_cast<std::size_t>(end - p);
      if (carry > 256) carry = 0;  // a word longer than the margin is no number
      std::memmove(buf.data(), p, carry);
    }
    std::fclose(in);
  }
  pass.cpu = watch.cpu_seconds();
  pass.wall = watch.wall_seconds();
  return pass;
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
    analysis::write_prediction_uncertainty(ctx.IERR, ctx);
    return ok();
  });
}

/// A shell script that plays the part of MODFLOW-2000 from the recorded
/// result files: it links those of the case named by its argument into the
/// working folder and reports a normal end.
void write_replay(const fs::path& script, const fs::path& recorded) {
  std::ofstream(script) << "#!/bin/sh\nb=\"${1%.*}\"\nfor s in os ww ws r w nm sc sd s1 su b; do\n"
                           "  f='" << recorded.string() << "'/\"$b._$s\"\n"
                           "  if [ -f \"$f\" ]; then ln -f \"$f\" . || exit 1; fi\ndone\n"
                           "echo ' Normal termination of MODFLOW-2000'\n";
  fs::permissions(script, fs::perms::owner_all);
}

struct Job {
  int status = 0;
  struct Step {
    const char* name;
    double cpu;   // own CPU seconds, every thread counted
    double wall;  // elapsed seconds
  };
  std::vector<Step> steps;
  double own_cpu = 0.0;
  double own_wall = 0.0;
};

/// The whole job, blocks 100 to 700, in the current folder.
Job run_job(int threads) {
  using namespace kestraview;
  RunContext ctx;
  ctx.threads = threads;
  Job job;
  const Stopwatch whole;
  auto timed = [&](const char* name, auto&& block) {
    const Stopwatch watch;
    const int rc = block();
    job.steps.push_back(Job::Step{name, watch.cpu_seconds(), watch.wall_seconds()});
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
    job.status = stop.status();
    fortio::close_all_units();
  }
  job.own_cpu = whole.cpu_seconds();
  job.own_wall = whole.wall_seconds();
  return job;
}

double peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

int one_size(const fs::path& self, int entries, int parameters, int predictions, int threads, bool rerecord,
             const fs::path& keep) {
  const fs::path top = fs::temp_directory_path() /
                       ("kv_block600_bench_" + std::to_string(entries) + "x" + std::to_string(parameters) +
                        "p" + std::to_string(predictions));
  const fs::path recorded = top / "recorded";
  const fs::path stamp = recorded / "complete";
  if (rerecord || !fs::exists(stamp)) {
    // One run with the stand-in; its result files are what every later run replays.
    fs::remove_all(recorded);
    fs::create_directories(recorded);
    write_model(recorded, entries, parameters, predictions);
    fs::current_path(recorded);
    ::setenv("KESTRAVIEW_MODFLOW", standin_path(self).c_str(), 1);
    std::fprintf(stderr, "block600_bench: recording the model runs in %s\n", recorded.c_str());
    const Job job = run_job(1);
    if (job.status != 0) {
      std::fprintf(stderr, "block600_bench: the recording run ended with status %d\n", job.status);
      return 1;
    }
    std::ofstream(stamp) << "recorded\n";
  }
  const fs::path work = top / ("run_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  write_model(work, entries, parameters, predictions);
  write_replay(work / "replay.sh", recorded);
  fs::current_path(work);
  ::setenv("KESTRAVIEW_MODFLOW", (work / "replay.sh").c_str(), 1);

  const Job job = run_job(threads);
  const double peak = peak_mb();
  const Pass pass = from_chars_pass(result_files(work));
  const double sens_mb = 8.0 * parameters * entries / 1048576.0;
  std::printf("block600_bench: %d entries (%d predictions), %d parameters, --threads %d, exit status %d\n",
              entries, predictions, parameters, threads, job.status);
  for (const Job::Step& s : job.steps)
    std::printf("  block %-36s %8.3f s CPU %8.3f s elapsed\n", s.name, s.cpu, s.wall);
  std::printf("  whole job, own work: %8.3f s CPU, %8.3f s elapsed\n", job.own_cpu, job.own_wall);
  std::printf("  from_chars pass (%.1f MB, %ju numbers): %8.3f s CPU, %8.3f s elapsed\n",
              static_cast<double>(pass.bytes) / 1048576.0, pass.numbers, pass.cpu, pass.wall);
  std::printf("  RATIO own / from_chars: %.2f (CPU), %.2f (elapsed)\n", job.own_cpu / pass.cpu,
              job.own_wall / pass.wall);
  std::printf("  PEAK memory %.1f MB; SENS %.1f MB; ratio %.2f\n", peak, sens_mb, peak / sens_mb);
  fs::current_path(top);
  if (keep.empty()) {
    fs::remove_all(work);
  } else {
    fs::remove_all(keep);
    fs::rename(work, keep);
  }
  return job.status;
}

/// Runs `command` and returns what it printed on standard output.
std::string output_of(const std::string& command) {
  std::string text;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ::pclose(p);
  return text;
}

double figure_after(const std::string& text, const char* label) {
  const std::size_t at = text.find(label);
  return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + std::strlen(label));
}

int all_sizes(const fs::path& self) {
  const int sizes[][3] = {{10000, 100, 10}, {100000, 100, 10}, {1000000, 100, 10}, {100000, 500, 10},
                          {100000, 100, 1000}};
  std::printf("%-30s %10s %10s %12s %12s\n", "entries x parameters, predictions", "own CPU s", "from_chars",
              "ratio (CPU)", "peak / SENS");
  for (const auto& s : sizes) {
    const std::string text = output_of(self.string() + " " + std::to_string(s[0]) + " " + std::to_string(s[1]) +
                                       " --predictions " + std::to_string(s[2]) + " 2>/dev/null");
    const double own = figure_after(text, "own work: ");
    const double ratio = figure_after(text, "RATIO own / from_chars: ");
    const double peak = figure_after(text, "; ratio ");
    std::printf("%10d x %-5d %12d %10.3f %10.3f %12.2f %12.2f\n", s[0], s[1], s[2], own,
                ratio > 0 ? own / ratio : 0.0, ratio, peak);
    std::fflush(stdout);
  }
  for (const char* size : {"100000 100", "100000 500"}) {
    std::printf("\n%-12s %-10s %12s %12s %10s\n", "size", "--threads", "elapsed s", "CPU s", "speed-up");
    double serial = 0.0;
    for (int threads : {1, 2, 4, 8}) {
      const std::string text =
          output_of(self.string() + " " + size + " --threads " + std::to_string(threads) + " 2>/dev/null");
      const double wall = figure_after(text, " s CPU, ");
      const double cpu = figure_after(text, "own work: ");
      if (threads == 1) serial = wall;
      std::printf("%-12s %-10d %12.3f %12.3f %10.2f\n", size, threads, wall, cpu, wall > 0 ? serial / wall : 0.0);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = self_path(argv[0]);
  std::vector<int> numbers;
  int threads = 1;
  int predictions = 10;
  bool rerecord = false;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--all") return all_sizes(self);
    if (arg == "--rerecord") rerecord = true;
    else if (arg == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (arg == "--predictions" && i + 1 < argc) predictions = std::atoi(argv[++i]);
    else if (arg == "--keep" && i + 1 < argc) keep = fs::absolute(argv[++i]);
    else numbers.push_back(std::atoi(argv[i]));
  }
  const int entries = numbers.size() > 0 ? numbers[0] : 100000;
  const int parameters = numbers.size() > 1 ? numbers[1] : 100;
  // The program's console lines go to standard output; the figures follow them.
  return one_size(self, entries, parameters, std::min(predictions, entries / 2), threads, rerecord, keep);
}
