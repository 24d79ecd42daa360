// Captures what a routine writes on a unit: the unit is connected to a
// scratch file for the duration of the capture, and the lines are read back.
#pragma once

#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fortio/fortio.h"

namespace kestraview::testing {

class Capture {
 public:
  explicit Capture(int unit, std::string stem = "listing") : unit_(unit) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (::kestraview::testing::test_temp_directory() /
             ("kv_sets_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + stem + ".txt"))
                .string();
    EXPECT_EQ(fortio::open(unit_, path_, fortio::Status::Replace), fortio::kIoOk);
  }
  ~Capture() {
    fortio::close(unit_);
    std::filesystem::remove(path_);
  }
  /// Closes the unit and returns every line written (without trailing blanks).
  std::vector<std::string> lines() {
    fortio::close(unit_);
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  const std::string& path() const { return path_; }

 private:
  int unit_;
  std::string path_;
};

/// Reads a whole text file into lines (without trailing blanks).
inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace kestraview::testing
