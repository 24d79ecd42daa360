// Throughput of URWORD with conversion on a generated free-format file of 10^7
// numbers, ten to a record, each record read into a 300-character line buffer
// and taken apart word by word as the readers of the system do. Prints the
// figures; it is not a test.
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fortio/fortio.h"
#include "util/text.h"

namespace {

namespace fio = kestraview::fortio;
namespace util = kestraview::util;
namespace fs = std::filesystem;

constexpr int kUnit = 40;
constexpr std::int64_t kNumbers = 10'000'000;
constexpr int kPerRecord = 10;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, std::uintmax_t bytes, double seconds) {
  std::array<char, 32> mbs{};
  const double rate = static_cast<double>(bytes) / 1.0e6 / seconds;
  const auto end =
      std::to_chars(mbs.data(), mbs.data() + mbs.size(), rate, std::chars_format::fixed, 1).ptr;
  fio::write_line(fio::kStdout, std::string(what) + ": " + std::string(mbs.data(), end) + " MB/s");
}

/// A record of ten numbers in the mixed forms of real input files.
void append_record(std::string& line, std::int64_t first) {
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

void write_file(const std::string& file) {
  fio::open(kUnit, file, fio::Status::Replace);
  std::string line;
  for (std::int64_t n = 0; n < kNumbers; n += kPerRecord) {
    append_record(line, n);
    fio::write_line(kUnit, line);
  }
  fio::close(kUnit);
}

/// NCODE 3 for every word of every record; NCODE 0 for comparison.
void read_words(const std::string& file, int NCODE, const char* what) {
  const auto start = Clock::now();
  fio::open(kUnit, file, fio::Status::Old);
  fio::Chars<300> line;
  double sum = 0.0;
  while (fio::read_line(kUnit, line) == fio::kIoOk) {
    int ICOL = 1, ISTART = 0, ISTOP = 0, N = 0;
    float R = 0.0f;
    for (int k = 0; k < kPerRecord; ++k) {
      util::URWORD(line.span(), ICOL, ISTART, ISTOP, NCODE, N, R, 0, kUnit);
      sum += R;
    }
  }
  fio::close(kUnit);
  report(what, fs::file_size(file), seconds_since(start));
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kv-urword-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "numbers.txt").string();
  write_file(file);
  read_words(file, 0, "read_line + URWORD, words only");
  read_words(file, 3, "read_line + URWORD, NCODE 3 (REAL)");
  fs::remove_all(dir);
  return 0;
}
