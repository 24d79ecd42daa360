// End-to-end test support: a scratch folder, a small groundwater model written
// file by file, and a run of the built kestraview on it with the MODFLOW-2000
// stand-in.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "platform/platform.h"
#include "state/context.h"
#include "tests/e2e/e2e_model.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace kestraview::e2e {

namespace fs = std::filesystem;

using test_files::lines_of;
using test_files::read_text;
using test_files::write_text;

/// Numbers of a line (words that read as numbers), for comparisons with a tolerance.
inline std::vector<double> numbers_of(const std::string& line) {
  std::vector<double> out;
  std::stringstream ss(line);
  std::string word;
  while (ss >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

/// The scratch folder of an end-to-end test: kv_e2e_<tag>_<process id>.
class Scratch : public test_files::ScratchFolder {
 public:
  explicit Scratch(const std::string& tag) : ScratchFolder("e2e_" + tag) {}
};

struct Outcome {
  int status = -1;
  std::string console;
  std::string listing;
};

/// Runs kestraview on `name_file` in the current folder with the stand-in as
/// MODFLOW-2000; `env` adds environment variables for this run only.
inline Outcome run_kestraview(const std::string& name_file, const std::map<std::string, std::string>& env = {}) {
  testing::set_environment("KESTRAVIEW_MODFLOW", KV_STANDIN);
  for (const auto& [k, v] : env) testing::set_environment(k, v);
  const platform::ProgramResult r = platform::run_program(KV_KESTRAVIEW, name_file, "kestraview.console");
  for (const auto& [k, v] : env) testing::set_environment(k, "");
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  Outcome out;
  out.status = r.started ? r.exit_status : -1;
  out.console = read_text("kestraview.console");
  out.listing = read_text("KESTRAVIEW.OUT");
  return out;
}

/// Runs the program in this process with the command line `args`, in the
/// current folder, with the stand-in as MODFLOW-2000 and `env` for this run
/// only; its console goes to console.txt. For the tests that make a write of
/// the run itself fail (fortio's test hooks act in this process only).
inline Outcome run_in_this_process(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env = {}) {
  testing::set_environment("KESTRAVIEW_MODFLOW", KV_STANDIN);
  for (const auto& [k, v] : env) testing::set_environment(k, v);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(console, STDOUT_FILENO);
  ::close(console);
  auto ctx = std::make_unique<RunContext>();
  Outcome out;
  out.status = driver::run(*ctx, args);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  for (const auto& [k, v] : env) testing::set_environment(k, "");
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  out.console = read_text("console.txt");
  out.listing = read_text("KESTRAVIEW.OUT");
  return out;
}

}  // namespace kestraview::e2e
