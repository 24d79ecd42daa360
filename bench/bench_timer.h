// Timing of the benchmark programs: the CPU time of the process (user and
// system, what one core spends on the work, even on a loaded machine) and the
// elapsed time, with the throughput text they print.
#pragma once

#include <time.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

namespace kestraview::bench {

class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_now()) {}
  double cpu_seconds() const { return cpu_now() - cpu_; }
  double wall_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  }

 private:
  static double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

/// "123.4" for a rate of `amount` per second over `seconds`, in millions.
inline std::string millions_per_second(double amount, double seconds) {
  std::array<char, 32> buf{};
  const double rate = amount / 1.0e6 / seconds;
  const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), rate, std::chars_format::fixed, 1).ptr;
  return std::string(buf.data(), end);
}

/// "123.4 MB/s (elapsed 98.7 MB/s)": bytes per second of CPU time, then of elapsed time.
inline std::string throughput(std::uintmax_t bytes, const Stopwatch& watch) {
  const double cpu = watch.cpu_seconds();
  const double wall = watch.wall_seconds();
  return millions_per_second(static_cast<double>(bytes), cpu) + " MB/s (elapsed " +
         millions_per_second(static_cast<double>(bytes), wall) + " MB/s)";
}

}  // namespace kestraview::bench
