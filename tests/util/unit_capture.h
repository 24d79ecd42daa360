// Test helpers: a unit connected to a temporary file whose text can be read
// back, and a file with given lines to read from.
#pragma once

#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fortio/fortio.h"

namespace kestraview::util::testing {

/// A fresh path in the temporary directory, named after the running test.
inline std::string temp_path(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + tag;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return (::kestraview::testing::test_temp_directory() / ("kv_util_" + name + ".txt")).string();
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Connects `unit` to a new temporary file; text() closes it and returns what was written.
class CapturedUnit {
 public:
  explicit CapturedUnit(int unit) : unit_(unit), path_(temp_path("out" + std::to_string(unit))) {
    EXPECT_EQ(fortio::open(unit_, path_, fortio::Status::Replace), 0) << path_;
  }
  ~CapturedUnit() {
    fortio::close(unit_);
    std::filesystem::remove(path_);
  }
  CapturedUnit(const CapturedUnit&) = delete;
  CapturedUnit& operator=(const CapturedUnit&) = delete;

  std::string text() {
    fortio::close(unit_);
    return file_text(path_);
  }
  const std::string& path() const { return path_; }

 private:
  int unit_;
  std::string path_;
};

/// Writes `content` to a temporary file and connects `unit` to it for reading.
class InputUnit {
 public:
  InputUnit(int unit, const std::string& content)
      : unit_(unit), path_(temp_path("in" + std::to_string(unit))) {
    std::ofstream(path_, std::ios::binary) << content;
    EXPECT_EQ(fortio::open(unit_, path_, fortio::Status::Old), 0) << path_;
  }
  ~InputUnit() {
    fortio::close(unit_);
    std::filesystem::remove(path_);
  }
  InputUnit(const InputUnit&) = delete;
  InputUnit& operator=(const InputUnit&) = delete;
  const std::string& path() const { return path_; }

 private:
  int unit_;
  std::string path_;
};

}  // namespace kestraview::util::testing
