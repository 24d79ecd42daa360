// Whole jobs on MODFLOW-2000's own test models, run by the built kestraview
// with the real MODFLOW-2000 (built from third_party/mf2k) or with a replay of
// a recorded run (tests/data/mf2k-jobs), and the result tables they leave.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace kestraview::realmodel {

namespace fs = std::filesystem;

using test_files::lines_of;
using test_files::read_text;
using test_files::write_text;

/// The real MODFLOW-2000 of this build, "" when it could not be built here.
inline std::string real_model() {
  const std::string path = KV_MF2K;
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec) ? path : std::string();
}

/// Skips the test (or fails it where KV_REQUIRE_REAL_MODEL=1, as in CI) when
/// the real MODFLOW-2000 is not at hand; otherwise sets `var` to its path.
#define KV_REAL_MODEL_OR_SKIP(var)                                                               \
  const std::string var = ::kestraview::realmodel::real_model();                                 \
  if (var.empty()) {                                                                             \
    const char* req = std::getenv("KV_REQUIRE_REAL_MODEL");                                      \
    if (req != nullptr && std::string(req) == "1") FAIL() << "the real MODFLOW-2000 was not built"; \
    GTEST_SKIP() << "SKIPPED: no real MODFLOW-2000 (it is built from third_party/mf2k with gfortran)"; \
  }

/// Source folders of the test data.
inline fs::path recorded_jobs() { return fs::path(KV_SOURCE_DIR) / "tests/data/mf2k-jobs"; }
inline fs::path model_data() { return fs::path(KV_SOURCE_DIR) / "third_party/mf2k/data"; }

struct Outcome {
  int status = -1;
  std::string console;
  std::string listing;
};

/// A job folder in the temporary folder: `run/` (where kestraview runs) and,
/// beside it, `data/` (the model's input files, cited as ../data/...).
class Job : public test_files::ScratchFolder {
 public:
  explicit Job(const std::string& tag) : ScratchFolder("real_" + tag) {
    fs::create_directories(path() / "run");
    fs::create_directories(path() / "data");
  }
  fs::path run() const { return path() / "run"; }
  fs::path data() const { return path() / "data"; }

  /// Copies a recorded job's run/ and data/ folders (tc3 keeps every file in run/).
  void copy_recorded(const std::string& job) {
    for (const char* part : {"run", "data"}) {
      const fs::path from = recorded_jobs() / job / part;
      if (fs::is_directory(from)) fs::copy(from, path() / part, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    recorded_ = recorded_jobs() / job / "recorded";
  }
  /// Copies the input files of one of MODFLOW-2000's test models into data/.
  void copy_model_data(const std::string& model) {
    for (const auto& e : fs::directory_iterator(model_data()))
      if (e.path().stem() == model) fs::copy_file(e.path(), data() / e.path().filename());
  }

  /// Runs kestraview on `name_file` in run/ with `program` as MODFLOW-2000.
  Outcome run_with(const std::string& program, const std::string& name_file) const {
    testing::set_environment("KESTRAVIEW_MODFLOW", program);
    const std::string here = fs::current_path().string();
    fs::current_path(run());
    const platform::ProgramResult r = platform::run_program(KV_KESTRAVIEW, name_file, "kestraview.console");
    fs::current_path(here);
    testing::set_environment("KESTRAVIEW_MODFLOW", "");
    Outcome out;
    out.status = r.started ? r.exit_status : -1;
    out.console = read_text(run() / "kestraview.console");
    out.listing = read_text(run() / "KESTRAVIEW.OUT");
    return out;
  }
  /// Runs the recorded job with the replay of its model runs.
  Outcome replay(const std::string& name_file) const {
    testing::set_environment("KV_REPLAY_DIR", recorded_.string());
    Outcome out = run_with(KV_REPLAY, name_file);
    testing::set_environment("KV_REPLAY_DIR", "");
    return out;
  }

 private:
  fs::path recorded_;
};

/// A result table of rows keyed by their first word (a name), each with the
/// numbers that follow it; the first line (the column heads) is kept apart.
struct Table {
  std::vector<std::string> heads;
  std::map<std::string, std::vector<double>> rows;
  std::map<std::string, std::vector<std::string>> words;  // the same as printed
  std::vector<std::string> order;  // names in the order of the file
};

inline std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::stringstream ss(line);
  std::string w;
  while (ss >> w) words.push_back(w);
  return words;
}

/// Reads a table of MODFLOW-2000 ("._s1", "._sd", "._su") or KESTRAVIEW
/// ("._spp" and the like): a heading line, then name, plot symbol, figures.
/// The plot symbol is kept as the first number of each row. A file without a
/// heading line ("._sc": name and figure) is read with `heading` false.
inline Table read_table(const fs::path& file, bool heading = true) {
  Table t;
  const std::vector<std::string> lines = lines_of(read_text(file));
  if (lines.empty()) return t;
  if (heading) t.heads = words_of(lines[0]);
  for (std::size_t i = heading ? 1 : 0; i < lines.size(); ++i) {
    const std::vector<std::string> w = words_of(lines[i]);
    if (w.empty()) continue;
    std::vector<double> v;
    for (std::size_t k = 1; k < w.size(); ++k) v.push_back(std::strtod(w[k].c_str(), nullptr));
    t.rows[w[0]] = v;
    t.words[w[0]] = std::vector<std::string>(w.begin() + 1, w.end());
    t.order.push_back(w[0]);
  }
  return t;
}

/// Half a unit of the last digit of a printed number ("-1.07639E-5": 5e-11).
inline double printed_resolution(const std::string& word) {
  const auto e = word.find_first_of("eEdD", word.find_first_of("0123456789"));
  const std::string mantissa = word.substr(0, e);
  const auto point = mantissa.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(word.c_str() + e + 1);
  return 0.5 * std::pow(10.0, exponent - decimals);
}

/// Agreement to the printed precision of the model's files (seven significant
/// digits): |a - b| within `rel` of the larger, or both below `floor`.
inline bool agrees(double a, double b, double rel = 2.0e-6, double floor = 1.0e-30) {
  const double scale = std::max(std::fabs(a), std::fabs(b));
  return scale <= floor || std::fabs(a - b) <= rel * scale;
}

}  // namespace kestraview::realmodel
