// Test fixture of the SEN, PES and prior-information tests: each test works in
// a fresh folder of its own with the listing file open on unit 98.
#pragma once

#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state/context.h"
#include "fortio/fortio.h"

namespace kestraview::sensitivity::testing {

namespace fs = std::filesystem;

class SenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = ::kestraview::testing::test_temp_directory() / ("kv_sen_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    ASSERT_EQ(fortio::open(ctx.IOUTP, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
  }
  void TearDown() override {
    fortio::close_all_units();
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  /// Writes `text` as the file `name` in the test's folder.
  static void write_file(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
  }
  /// Copies a fixture of tests/data/sensitivity into the test's folder.
  static void copy_fixture(const std::string& name) {
    fs::copy_file(fs::path(KV_TEST_DATA) / "sensitivity" / name, name,
                  fs::copy_options::overwrite_existing);
  }
  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> read_lines(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  /// The listing file so far.
  std::string listing() {
    fortio::flush(ctx.IOUTP);
    return read_file("KESTRAVIEW.OUT");
  }
  /// The listing's lines so far, trailing blanks removed.
  std::vector<std::string> listing_lines() {
    fortio::flush(ctx.IOUTP);
    auto lines = read_lines("KESTRAVIEW.OUT");
    for (auto& line : lines) line = rtrim(line);
    return lines;
  }
  static std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
  }

  /// Cites a SEN file on unit 25 (not yet connected).
  static void cite_sen(RunContext& c, const std::string& name) {
    c.IUNIT[slot::SEN] = 25;
    c.FNAMES[slot::SEN] = name;
  }
  void cite_sen(const std::string& name) { cite_sen(ctx, name); }
  /// Cites a PES file on unit 26.
  static void cite_pes(RunContext& c, const std::string& name) {
    c.IUNIT[slot::PES] = 26;
    c.FNAMES[slot::PES] = name;
  }
  void cite_pes(const std::string& name) { cite_pes(ctx, name); }
  /// Starts a fresh listing file (for the rows of a table).
  static void restart_listing() {
    fortio::close_all_units();
    fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);
  }

  RunContext ctx;
  fs::path dir_, previous_;
};

}  // namespace kestraview::sensitivity::testing
