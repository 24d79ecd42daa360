// Throughput of the I/O runtime on a generated free-format file of 10^7
// numbers (ten to a record, as large result files hold them): writing the
// records, reading them back with read_line, list-directed reading, and
// the word reader URWORD converting every word to a real (NCODE 3).
// Prints the figures (per second of CPU time and of elapsed time); it is not a test.
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timer.h"
#include "fortio/fortio.h"
#include "util/text.h"

namespace {

namespace fio = kestraview::fortio;
namespace fs = std::filesystem;

constexpr int kUnit = 40;
constexpr std::int64_t kNumbers = 10'000'000;
constexpr int kPerRecord = 10;

using kestraview::bench::Stopwatch;

void report(const char* what, std::uintmax_t bytes, const Stopwatch& watch) {
  fio::write_line(fio::kStdout, std::string(what) + ": " + kestraview::bench::throughput(bytes, watch));
}

/// A record of ten numbers in the mixed forms of real result files.
void append_record(std::string& line, std::int64_t first) {
  line.clear();
  std::array<char, 32> buf{};
  for (int k = 0; k < kPerRecord; ++k) {
    const std::int64_t n = first + k;
    const double x = (static_cast<double>(n % 100003) - 50000.0) * 1.2345678e-3 * static_cast<double>(1 + n % 7);
    std::to_chars_result r{};
    switch (n % 4) {
      case 0: r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific, 7); break;
      case 1: r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 4); break;
      case 2: r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<float>(x)); break;
      default: r = std::to_chars(buf.data(), buf.data() + buf.size(), n % 1000); break;
    }
    line += "  ";
    line.append(buf.data(), r.ptr);
  }
}

void write_file(const std::string& file) {
  const Stopwatch watch;
  fio::open(kUnit, file, fio::Status::Replace);
  std::string line;
  for (std::int64_t n = 0; n < kNumbers; n += kPerRecord) {
    append_record(line, n);
    fio::write_line(kUnit, line);
  }
  fio::close(kUnit);
  report("write_line", fs::file_size(file), watch);
}

void read_lines(const std::string& file) {
  const Stopwatch watch;
  fio::open(kUnit, file, fio::Status::Old);
  std::string line;
  std::uintmax_t records = 0;
  while (fio::read_line(kUnit, line) == fio::kIoOk) ++records;
  fio::close(kUnit);
  report("read_line", fs::file_size(file), watch);
}

/// One list-directed READ per record into ten REAL(4) items, the list built once.
void read_list_prebuilt(const std::string& file) {
  const Stopwatch watch;
  fio::open(kUnit, file, fio::Status::Old);
  std::vector<float> values(kPerRecord);
  fio::TargetList list(values);
  double sum = 0.0;
  while (fio::read_list(kUnit, list.targets()) == fio::kIoOk) sum += values[0];
  fio::close(kUnit);
  report("list-directed READ, 10 REAL per record", fs::file_size(file), watch);
}

/// The same with the item list written out at each READ, as readers do.
void read_list_items(const std::string& file) {
  const Stopwatch watch;
  fio::open(kUnit, file, fio::Status::Old);
  double a, b, c, d, e, f, g, h, i, j;
  double sum = 0.0;
  while (fio::lread(kUnit, a, b, c, d, e, f, g, h, i, j) == fio::kIoOk) sum += a;
  fio::close(kUnit);
  report("list-directed READ, lread of 10 REAL(8)", fs::file_size(file),
         watch);
}

/// Each record read into a 200-character buffer and taken apart by URWORD.
void read_urword(const std::string& file) {
  const Stopwatch watch;
  fio::open(kUnit, file, fio::Status::Old);
  fio::Chars<200> line;
  double sum = 0.0;
  while (fio::read_line(kUnit, line) == fio::kIoOk) {
    int icol = 1;
    int istart = 0;
    int istop = 0;
    int n = 0;
    float r = 0.0f;
    for (int k = 0; k < kPerRecord; ++k) {
      kestraview::util::URWORD(line.span(), icol, istart, istop, 3, n, r, -1, kUnit);
      sum += r;
    }
  }
  fio::close(kUnit);
  report("URWORD with conversion (NCODE 3), 10 words per record", fs::file_size(file),
         watch);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kv-io-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "numbers.txt").string();
  write_file(file);
  read_lines(file);
  read_list_prebuilt(file);
  read_list_items(file);
  read_urword(file);
  fs::remove_all(dir);
  return 0;
}
