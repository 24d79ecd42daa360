// Test support shared by the test programs: a scratch folder of one test
// process, and whole files read, written and split into lines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kestraview::test_files {

namespace fs = std::filesystem;

/// The whole file as it stands, byte for byte ("" when it cannot be read).
inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

/// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

/// An empty folder kv_<tag>_<process id> in the temporary folder, removed with
/// everything in it at the end of the test unless KV_KEEP_SCRATCH is set.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) {
    dir_ = fs::temp_directory_path() / ("kv_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (std::getenv("KV_KEEP_SCRATCH") == nullptr) fs::remove_all(dir_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return dir_; }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

}  // namespace kestraview::test_files
