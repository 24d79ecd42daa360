// Throughput of formatted output and input under run-time formats: the lines
// of a sensitivity table written with (1X,A12,1X,I6,100(1X,G14.7)), a listing
// line with F and E fields, list-directed records, and the rows of a
// covariance matrix read back with (10F10.3). Prints figures only (per second
// of CPU time; elapsed time in parentheses).
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timer.h"
#include "fortio/fortio.h"

namespace fio = kestraview::fortio;

namespace {

using kestraview::bench::Stopwatch;

// CPU time gives the two main rates and elapsed time only the one in parentheses. Both clocks are
// read on entry, so a caller must do no other work between its loop and this call. MB here means
// 10^6 bytes.
void report(const char* what, std::size_t bytes, std::size_t records, const Stopwatch& watch) {
  const double cpu = watch.cpu_seconds();
  const double wall = watch.wall_seconds();
  std::printf("%-44s %8.1f MB/s %10.0f records/s  (elapsed %.1f MB/s)\n", what,
              static_cast<double>(bytes) / cpu / 1e6, static_cast<double>(records) / cpu,
              static_cast<double>(bytes) / wall / 1e6);
}

}  // namespace

int main() {
  constexpr std::string_view kSensRow = "(1X,A12,1X,I6,100(1X,G14.7))";
  // A scale factor stays in force for the fields after it, so 0P has to cancel 1P before F12.4,
  // which would otherwise show ten times the value.
  constexpr std::string_view kListing = "(1X,A12,2X,1P,E12.4,2X,0P,F12.4,2X,I6,2X,G12.5)";
  constexpr std::string_view kRows = "(10F10.3)";

  std::vector<float> sens(100);
  // The values run from -11.0 to 25.63, so a row mixes signs and magnitudes.
  for (std::size_t i = 0; i < sens.size(); ++i) sens[i] = 0.37f * static_cast<float>(i) - 11.0f;
  {
    const Stopwatch watch;
    std::size_t bytes = 0;
    const std::size_t n = 20000;
    for (std::size_t i = 0; i < n; ++i) {
      // One value changes per row, so consecutive rows are not the same text. Each value is raised
      // 200 times over the loop, and the last block formats the row as it stands then.
      sens[i % 100] += 1.0e-3f;
      bytes += fio::fformat(kSensRow, "HEAD_OBS_001", static_cast<std::int32_t>(i), sens).size();
    }
    report("fformat (1X,A12,1X,I6,100(1X,G14.7))", bytes, n, watch);
  }
  {
    const Stopwatch watch;
    std::size_t bytes = 0;
    const std::size_t n = 500000;
    for (std::size_t i = 0; i < n; ++i) {
      // At the last i, 499999, v is 500.999 and the count still fills I6 exactly; a tenfold n
      // would overflow that field.
      const double v = 1.0 + static_cast<double>(i) * 0.001;
      bytes += fio::fformat(kListing, "OBS", v, v, static_cast<std::int32_t>(i), v).size();
    }
    report("fformat listing line (E, F, I, G)", bytes, n, watch);
  }
  {
    const Stopwatch watch;
    std::size_t bytes = 0;
    const std::size_t n = 500000;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = 1.0f + static_cast<float>(i) * 0.001f;
      // The list is built anew for each record, so its construction is part of the measured time.
      const fio::ItemList items("NAME", v, static_cast<std::int32_t>(i));
      bytes += fio::list_record(items.items()).size();
    }
    report("list_record (A, REAL(4), INTEGER)", bytes, n, watch);
  }
  {
    std::string text;
    const std::size_t n = 200000;
    for (std::size_t i = 0; i < n; ++i) {
      // Ten fields of exactly ten characters, as the format cuts by position. The last two have no
      // decimal point, so F10.3 implies three decimals and 1 stands for 0.001.
      text += "     1.500     2.500    -3.500        0.     1.5E3       .50        5.  -0.00010         1         2";
      text += '\n';
    }
    std::vector<double> row(10);
    // Started once the text is complete, so that only the search for line ends and the reading are
    // timed.
    const Stopwatch watch;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Every row, the last one included, must end in a newline: without it find returns npos and
      // end + 1 wraps to 0.
      const std::size_t end = text.find('\n', pos);
      fio::fread_internal(std::string_view(text).substr(pos, end - pos), kRows, row);
      pos = end + 1;
    }
    report("fread_internal (10F10.3)", text.size(), n, watch);
  }
  {
    // Sensitivity rows written and read back under the same format.
    std::string text;
    const std::size_t n = 20000;
    for (std::size_t i = 0; i < n; ++i) {
      text += fio::fformat(kSensRow, "HEAD_OBS_001", static_cast<std::int32_t>(i), sens);
      text += '\n';
    }
    // Twelve characters, to match A12 in the row format.
    fio::Chars<12> name;
    std::int32_t plot = 0;
    std::vector<double> values(100);
    const Stopwatch watch;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t end = text.find('\n', pos);
      fio::fread_internal(std::string_view(text).substr(pos, end - pos), kSensRow, name, plot, values);
      pos = end + 1;
    }
    report("fread_internal (1X,A12,1X,I6,100(1X,G14.7))", text.size(), n, watch);
  }
  return 0;
}
