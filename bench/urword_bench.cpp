// Throughput of URWORD with conversion on generated free-format files of 10^7
// numbers, ten to a record, each record read into a 300-character line buffer
// and taken apart word by word as the readers of the system do: reals with
// NCODE 3, whole numbers with NCODE 2. Prints the figures (per second of CPU
// time and of elapsed time); it is not a test.
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/bench_timer.h"
#include "fortio/fortio.h"
#include "util/text.h"

namespace {

namespace fio = kestraview::fortio;
namespace util = kestraview::util;
namespace fs = std::filesystem;
using kestraview::bench::Stopwatch;

constexpr int kUnit = 40;
constexpr std::int64_t kNumbers = 10'000'000;
constexpr int kPerRecord = 10;

void report(const std::string& what, std::uintmax_t bytes, const Stopwatch& watch) {
  fio::write_line(fio::kStdout, what + ": " + kestraview::bench::throughput(bytes, watch));
}

/// A record of ten numbers in the mixed forms of real input files.
void append_reals(std::string& line, std::int64_t first) {
  line.clear();
  std::array<char, 32> buf{};
  for (int k = 0; k < kPerRecord; ++k) {
    const std::int64_t n = first + k;
    const double x = (static_cast<double>(n % 100003) - 50000.0) * 1.2345678e-3 *
                     static_cast<double>(1 + n % 7);
    std::to_chars_result r{};
    switch (n % 4) {
      case 0:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific, 7);
        break;
      case 1:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 4);
        break;
      case 2:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<float>(x));
        break;
      default:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), n % 1000);
        break;
    }
    line += (k % 2 == 0) ? "  " : ", ";
    line.append(buf.data(), r.ptr);
  }
}

/// A record of ten whole numbers (counts, layer-row-column indices, plot symbols).
void append_integers(std::string& line, std::int64_t first) {
  line.clear();
  std::array<char, 32> buf{};
  for (int k = 0; k < kPerRecord; ++k) {
    const std::int64_t n = first + k;
    const std::int64_t v = (n % 3 == 0) ? n % 100 : (n * 7919) % 2000003 - 1000000;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    line += (k % 2 == 0) ? "  " : ", ";
    line.append(buf.data(), r.ptr);
  }
}

template <class Append>
void write_file(const std::string& file, Append&& append) {
  fio::open(kUnit, file, fio::Status::Replace);
  std::string line;
  for (std::int64_t n = 0; n < kNumbers; n += kPerRecord) {
    append(line, n);
    fio::write_line(kUnit, line);
  }
  fio::close(kUnit);
}

/// URWORD with NCODE on every word of every record.
void read_words(const std::string& file, int NCODE, const std::string& what) {
  const Stopwatch watch;
  fio::open(kUnit, file, fio::Status::Old);
  fio::Chars<300> line;
  double sum = 0.0;
  while (fio::read_line(kUnit, line) == fio::kIoOk) {
    int ICOL = 1, ISTART = 0, ISTOP = 0, N = 0;
    float R = 0.0f;
    for (int k = 0; k < kPerRecord; ++k) {
      util::URWORD(line.span(), ICOL, ISTART, ISTOP, NCODE, N, R, 0, kUnit);
      sum += R + static_cast<double>(N);
    }
  }
  fio::close(kUnit);
  report(what, fs::file_size(file), watch);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kv-urword-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string reals = (dir / "reals.txt").string();
  const std::string integers = (dir / "integers.txt").string();
  write_file(reals, append_reals);
  write_file(integers, append_integers);
  read_words(reals, 0, "read_line + URWORD, words only (reals)");
  read_words(reals, 3, "read_line + URWORD, NCODE 3 (REAL)");
  read_words(integers, 0, "read_line + URWORD, words only (integers)");
  read_words(integers, 2, "read_line + URWORD, NCODE 2 (INTEGER)");
  fs::remove_all(dir);
  return 0;
}
