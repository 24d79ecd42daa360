// Runs the kestraview program in a fresh folder of small input files, as a
// user would, and collects its exit status, console text and listing file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/shell.h"

namespace kestraview::testing {

namespace fs = std::filesystem;

/// A folder of its own for one case, removed again at the end.
class CaseFolder {
 public:
  explicit CaseFolder(const std::string& name)
      : path_(fs::temp_directory_path() / ("kv_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~CaseFolder() { fs::remove_all(path_); }
  CaseFolder(const CaseFolder&) = delete;
  CaseFolder& operator=(const CaseFolder&) = delete;

  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return fs::exists(path_ / name); }

 private:
  fs::path path_;
};

struct ProgramOutput {
  int status = -1;
  std::string console;
  std::string listing;
};

/// Runs the program in `folder` with the shell-quoted `args` and `keyboard` as
/// its standard input.
inline ProgramOutput run_program(const CaseFolder& folder, const std::string& args,
                                 const std::string& keyboard = "") {
  folder.write("keyboard.txt", keyboard);
  ProgramOutput out;
  out.status = run_in_shell({folder.path().string(), KV_KESTRAVIEW_EXE, args, "keyboard.txt", "console.txt",
                             "errors.txt"});
  out.console = folder.read("console.txt");
  out.listing = folder.read("KESTRAVIEW.OUT");
  return out;
}

/// `text` blank-padded to `width` characters, as an A item writes a fixed field.
inline std::string field(const std::string& text, std::size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

}  // namespace kestraview::testing
