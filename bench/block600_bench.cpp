// The whole job on a large model, as a user waits for it: N head observations
// (the last Z of them predictions and the C before those candidates; the worth
// of data holds a figure for each calibration datum and prediction) and P
// parameters with sensitivities. The model runs are replayed from result files
// recorded once with the MODFLOW-2000 stand-in (kept in a folder per size
// under the temporary folder), so that only the program's own work is timed.
//
// The program runs as a process of its own in a fresh folder (everything it
// writes, the report included, process start and exit too), paired in the
// same run with a pass that reads every byte of the same result files in
// 4 MiB blocks and converts every number with std::from_chars; it prints each
// pair, the medians, their ratio, the peak memory of the process beside the
// size of SENS (8·N·P bytes) and the listing's own-work line. First, unless
// --no-steps, the blocks and steps of one run timed inside this process.
//
// Usage: block600_bench [entries] [parameters] [--threads N] [--predictions Z]
//                       [--candidates C] [--pairs K] [--no-steps] [--rerecord]
//                       [--step-rounds R]
//                       [--keep DIR]   (defaults 100000 100, the program's
//                       default threads, Z 10, C 0, K 5; --keep moves the last
//                       job's folder to DIR afterwards, to compare its files)
//        block600_bench --all   10^4, 10^5, 10^6 x 100 and 10^5 x 500 with 10
//                       predictions, 10^5 x 100 with 100 and with 1,000
//                       predictions and 1,000 candidates, each in a process of
//                       its own, then the speed-up of --threads 1, 2, 4, 8 at
//                       10^5 x 100 and 10^5 x 500
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "analysis/diagnostics_run.h"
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

fs::path kestraview_path(const fs::path& self) { return self.parent_path().parent_path() / "kestraview"; }

fs::path standin_path(const fs::path& self) {
  return self.parent_path().parent_path() / "tests" / "standin" / "mf2k_standin";
}


void write_model(const fs::path& dir, int entries, int parameters, int predictions, int candidates) {
  std::ofstream(dir / "big.kvn") << "PRD 81 big.prd\nSETS 82 big.sets\n";
  std::ofstream(dir / "big.prd") << "START MF2K_DATA\nMODFLOW_NAME_FILE big.nam\nMODFLOW_COMMAND mf2k\n"
                                    "END MF2K_DATA\n";
  std::ofstream(dir / "big.sets") << (candidates > 0 ? "3" : "2")
                                   << "\nCAL CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PLOT-SYMBOL = 2\n"
                                   << (candidates > 0 ? "CAND CANDIDATE PLOT-SYMBOL = 3\n" : "");
  std::ofstream(dir / "big.nam") << "GLOBAL 11 big.glo\nLIST 12 big.lst\nBAS6 13 big.bas\nDIS 14 big.dis\n"
                                    "OBS 21 big.obs\nHOB 22 big.hob\nSEN 25 big.sen\n";
  std::ofstream(dir / "big.bas") << "# basic package\n";
  std::ofstream(dir / "big.dis") << "  1 100 100  1  1  2\n  0\n";
  std::ofstream(dir / "big.obs") << "big 1\n";
  std::ofstream hob(dir / "big.hob");
  hob << entries << " 0 0\n1.0 1.0\n";
  for (int i = 1; i <= entries; ++i) {
    // The last entries are the predictions, the candidates just before them.
    const int plot = i > entries - predictions ? 2 : i > entries - predictions - candidates ? 3 : 1;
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

/// The fastest parse of the result bytes, the yardstick of the program's own
/// reading: 4 MiB blocks, std::from_chars at the start of every word (a name
/// fails and is skipped to its end), a word that the end of a block cuts
/// carried over whole to the next block, so that every number is counted.
Pass from_chars_pass(const std::vector<fs::path>& files) {
  Pass pass;
  const Stopwatch watch;
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  constexpr std::size_t kMargin = 4096;  // room for the carried word
  std::vector<char> buf(kBlock + kMargin);
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    if (in == nullptr) continue;
    std::size_t carry = 0;
    for (;;) {
      const std::size_t n = std::fread(buf.data() + carry, 1, kBlock, in);
      pass.bytes += n;
      const bool last = n < kBlock;
      const char* p = buf.data();
      const char* const end = buf.data() + carry + n;
      const char* cut = end;  // where the carried word starts
      while (p < end) {
        if (static_cast<unsigned char>(*p) <= ' ' || *p == ',') {
          ++p;
          continue;
        }
        const char* word = p;
        if (*p == '+') ++p;
        double value = 0.0;
        const auto [stop, ec] = std::from_chars(p, end, value);
        p = ec == std::errc() ? stop : p;
        while (p < end && static_cast<unsigned char>(*p) > ' ' && *p != ',') ++p;  // the rest of a name
        if (p == end && !last) {
          cut = word;
          break;
        }
        if (ec == std::errc() && p == stop) {
          ++pass.numbers;
          pass.sum += value;
        }
      }
      if (last) break;
      carry = static_cast<std::size_t>(end - cut);
      if (carry > kMargin) carry = 0;  // a word longer than the margin is no number
      std::memmove(buf.data(), cut, carry);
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
                                  ctx.PARNAMU, ctx.IPLOT, ctx.OBSNAM, ctx.IOUTP, PRESUF, &ctx.workers());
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
  if (timed("600 prediction uncertainty and calibration diagnostics", [&] {
        analysis::write_prediction_uncertainty(ctx.IERR, ctx);
        return ok();
      }) != 0)
    return 1;
  // The diagnostics' share of the step above, once more on their own: they
  // take the calibration information the uncertainty step formed.
  const analysis::UncertaintyInput in = analysis::gather_uncertainty_input(ctx);
  analysis::CalibrationInformation info;
  timed("  (again, apart) calibration information A", [&] {
    info = analysis::calibration_information(in);
    return 0;
  });
  return timed("  (again, apart) calibration diagnostics and their tables", [&] {
    analysis::write_calibration_diagnostics(ctx.IERR, ctx, in, info, nullptr);
    return ok();
  });
}

/// A shell script that plays the part of MODFLOW-2000 from the recorded
/// result files: it links those of the case named by its argument into the
/// working folder and reports a normal end.
void write_replay(const fs::path& script, const fs::path& recorded) {
  // One ln for all of them: the model's part of the job stays small beside the program's own.
  std::ofstream(script) << "#!/bin/sh\nb=\"${1%.*}\"\nset --\nfor s in os ww ws r w nm sc sd s1 su b; do\n"
                           "  f='" << recorded.string() << "'/\"$b._$s\"\n"
                           "  if [ -f \"$f\" ]; then set -- \"$@\" \"$f\"; fi\ndone\n"
                           "if [ $# -gt 0 ]; then ln -f \"$@\" . || exit 1; fi\n"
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

struct Size {
  int entries = 100000;
  int parameters = 100;
  int predictions = 10;
  int candidates = 0;
  int threads = 0;  // 0: the program's default, every core the process may use
  int pairs = 5;
  bool steps = true;
  int step_rounds = 1;  // in-process runs of the steps (the first pays for cold caches and fresh pages)
  bool rerecord = false;
  fs::path keep;
};

/// The program as a user runs it, as a process of its own.
struct ProcessRun {
  int status = -1;
  double wall = 0.0;  // from the start of the process to its end, as a user waits
  double cpu = 0.0;   // user and system time of the process and every thread
  double peak_mb = 0.0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }

/// Runs `program` [--threads N] big.kvn in `dir`, with its console output in
/// dir/console.txt, and waits for it.
ProcessRun run_process(const fs::path& program, const fs::path& dir, int threads) {
  ProcessRun run;
  const std::string console = (dir / "console.txt").string();
  const std::string threads_text = std::to_string(threads);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<const char*> argv = {program.c_str()};
    if (threads > 0) {
      argv.push_back("--threads");
      argv.push_back(threads_text.c_str());
    }
    argv.push_back("big.kvn");
    argv.push_back(nullptr);
    ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  if (pid < 0) return run;
  int wstatus = 0;
  rusage ru{};
  if (::wait4(pid, &wstatus, 0, &ru) != pid) return run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  run.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

/// The listing's own-work line, in seconds; -1 when there is none.
double listed_own_work(const fs::path& dir) {
  std::ifstream in(dir / "KESTRAVIEW.OUT");
  std::string line;
  double own = -1.0;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("KESTRAVIEW'S OWN WORK");
    if (at != std::string::npos) own = std::atof(line.c_str() + at + 22);
  }
  return own;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::uintmax_t bytes_written(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // The model's result files are links to the recorded ones: read, not written.
    if (fs::hard_link_count(e.path()) > 1) continue;
    total += e.file_size();
  }
  return total;
}

int one_size(const fs::path& self, const Size& size) {
  const int entries = size.entries, parameters = size.parameters, predictions = size.predictions;
  const int candidates = size.candidates;
  const fs::path top = fs::temp_directory_path() /
                       ("kv_block600_bench_" + std::to_string(entries) + "x" + std::to_string(parameters) +
                        "p" + std::to_string(predictions) +
                        (candidates > 0 ? "c" + std::to_string(candidates) : std::string()));
  const fs::path recorded = top / "recorded";
  const fs::path stamp = recorded / "complete";
  if (size.rerecord || !fs::exists(stamp)) {
    // One run with the stand-in; its result files are what every later run replays.
    fs::remove_all(recorded);
    fs::create_directories(recorded);
    write_model(recorded, entries, parameters, predictions, candidates);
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
  const std::string run_name = "run_" + std::to_string(::getpid());
  auto fresh_folder = [&](const std::string& name) {
    const fs::path work = top / name;
    fs::remove_all(work);
    fs::create_directories(work);
    write_model(work, entries, parameters, predictions, candidates);
    write_replay(work / "replay.sh", recorded);
    ::setenv("KESTRAVIEW_MODFLOW", (work / "replay.sh").c_str(), 1);
    return work;
  };
  const double sens_mb = 8.0 * parameters * entries / 1048576.0;
  std::printf("block600_bench: %d entries (%d predictions, %d candidates), %d parameters, %s\n", entries,
              predictions, candidates, parameters,
              size.threads > 0 ? ("--threads " + std::to_string(size.threads)).c_str() : "default threads");
  int status = 0;
  for (int round = 0; size.steps && round < size.step_rounds; ++round) {
    // Blocks and steps timed one by one inside this process.
    const fs::path work = fresh_folder(run_name + "_steps");
    fs::current_path(work);
    const Job job = run_job(size.threads);
    status = job.status;
    std::printf("  in-process steps (exit status %d; without process start, the report and exit):\n", job.status);
    for (const Job::Step& s : job.steps)
      std::printf("  block %-36s %8.3f s CPU %8.3f s elapsed\n", s.name, s.cpu, s.wall);
    std::printf("  blocks 100-700: %8.3f s CPU, %8.3f s elapsed; peak memory %.1f MB\n", job.own_cpu,
                job.own_wall, peak_mb());
    fs::current_path(top);
    fs::remove_all(work);
  }
  // The whole program as a process, paired with a from_chars pass over the
  // same result bytes: run, pass, run, pass, ... so that both see the same load.
  const fs::path program = kestraview_path(self);
  std::vector<double> walls, cpus, peaks, pass_walls, pass_cpus, ratios, cpu_ratios, listed;
  Pass pass;
  std::uintmax_t written = 0;
  fs::path last;
  for (int k = 0; k < std::max(size.pairs, 1); ++k) {
    const fs::path work = fresh_folder(run_name + "_" + std::to_string(k));
    const ProcessRun run = run_process(program, work, size.threads);
    if (run.status != 0) status = run.status;
    pass = from_chars_pass(result_files(work));
    walls.push_back(run.wall);
    cpus.push_back(run.cpu);
    peaks.push_back(run.peak_mb);
    pass_walls.push_back(pass.wall);
    pass_cpus.push_back(pass.cpu);
    ratios.push_back(run.wall / pass.wall);
    cpu_ratios.push_back(run.cpu / pass.cpu);
    listed.push_back(listed_own_work(work));
    written = bytes_written(work);
    std::printf("  pair %d: process %7.3f s elapsed %7.3f s CPU %8.1f MB peak (exit %d); from_chars %6.3f s; "
                "ratio %.2f\n",
                k + 1, run.wall, run.cpu, run.peak_mb, run.status, pass.wall, run.wall / pass.wall);
    std::fflush(stdout);
    if (!last.empty()) fs::remove_all(last);
    last = work;
  }
  std::printf("  whole process, own work: %8.3f s elapsed, %8.3f s CPU (median of %zu; listing's own-work line "
              "%.2f s); %.1f MB written\n",
              median(walls), median(cpus), walls.size(), median(listed), static_cast<double>(written) / 1e6);
  std::printf("  from_chars pass (%.1f MB, %ju numbers): %8.3f s elapsed, %8.3f s CPU\n",
              static_cast<double>(pass.bytes) / 1e6, pass.numbers, median(pass_walls), median(pass_cpus));
  std::printf("  RATIO own / from_chars: %.2f (elapsed), %.2f (CPU)\n", median(ratios), median(cpu_ratios));
  std::printf("  PEAK memory %.1f MB; SENS %.1f MB; ratio %.2f\n", median(peaks), sens_mb,
              median(peaks) / sens_mb);
  fs::current_path(top);
  if (size.keep.empty()) {
    fs::remove_all(last);
  } else {
    fs::remove_all(size.keep);
    fs::rename(last, size.keep);
  }
  return status;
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
  // entries, parameters, predictions, candidates
  const int sizes[][4] = {{10000, 100, 10, 0},   {100000, 100, 10, 0},     {1000000, 100, 10, 0},
                          {100000, 500, 10, 0},  {100000, 100, 100, 1000}, {100000, 100, 1000, 1000}};
  std::printf("%-36s %10s %10s %12s %12s\n", "entries x parameters, predictions, cand.", "own s", "from_chars",
              "ratio", "peak / SENS");
  for (const auto& s : sizes) {
    const std::string text = output_of(self.string() + " " + std::to_string(s[0]) + " " + std::to_string(s[1]) +
                                       " --predictions " + std::to_string(s[2]) + " --candidates " +
                                       std::to_string(s[3]) + " 2>/dev/null");
    const double own = figure_after(text, "own work: ");
    const double ratio = figure_after(text, "RATIO own / from_chars: ");
    const double peak = figure_after(text, "; ratio ");
    std::printf("%10d x %-5d %10d %7d %10.3f %10.3f %12.2f %12.2f\n", s[0], s[1], s[2], s[3], own,
                ratio > 0 ? own / ratio : 0.0, ratio, peak);
    std::fflush(stdout);
  }
  for (const char* size : {"100000 100", "100000 500"}) {
    std::printf("\n%-12s %-10s %12s %12s %10s\n", "size", "--threads", "elapsed s", "CPU s", "speed-up");
    double serial = 0.0;
    for (int threads : {1, 2, 4, 8}) {
      const std::string text =
          output_of(self.string() + " " + size + " --threads " + std::to_string(threads) + " 2>/dev/null");
      const double wall = figure_after(text, "own work: ");
      const double cpu = figure_after(text, " s elapsed, ");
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
  Size size;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--all") return all_sizes(self);
    if (arg == "--rerecord") size.rerecord = true;
    else if (arg == "--no-steps") size.steps = false;
    else if (arg == "--threads" && i + 1 < argc) size.threads = std::atoi(argv[++i]);
    else if (arg == "--predictions" && i + 1 < argc) size.predictions = std::atoi(argv[++i]);
    else if (arg == "--candidates" && i + 1 < argc) size.candidates = std::atoi(argv[++i]);
    else if (arg == "--step-rounds" && i + 1 < argc) size.step_rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--pairs" && i + 1 < argc) size.pairs = std::atoi(argv[++i]);
    else if (arg == "--keep" && i + 1 < argc) size.keep = fs::absolute(argv[++i]);
    else numbers.push_back(std::atoi(argv[i]));
  }
  if (numbers.size() > 0) size.entries = numbers[0];
  if (numbers.size() > 1) size.parameters = numbers[1];
  size.predictions = std::min(size.predictions, size.entries / 2);
  size.candidates = std::max(0, std::min(size.candidates, size.entries - size.predictions - 1));
  // The program's console lines go to the job's folder; the figures to standard output.
  return one_size(self, size);
}
