// A scratch folder with the listing open on unit 98, a run context with a set
// table, and small helpers to read written files back, for the observation tests.
#pragma once

#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/context.h"
#include "fortio/fortio.h"

namespace kestraview::observations::testing {

inline std::string data_file(const std::string& name) {
  return std::string(KV_TEST_DATA) + "/observations/" + name;
}

/// Lines of a file, without line ends.
inline std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct SetRow {
  const char* name;
  int type;  // 0 OMIT, 1 CALIBRATION, 2 PREDICTION
  float varmult;
  std::vector<int> symbols;
};

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = ::kestraview::testing::test_temp_directory() /
           ("kv_obs_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
  }
  void TearDown() override {
    fortio::close_all_units();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  /// Copies a fixture into the scratch folder (optionally under another name).
  std::string copy_fixture(const std::string& name, const std::string& as = "") {
    const std::string target = as.empty() ? name : as;
    std::filesystem::create_directories(
        std::filesystem::path(target).parent_path().empty()
            ? std::filesystem::path(".")
            : std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(data_file(name), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name) << text;
  }
  /// The listing written so far.
  std::vector<std::string> listing() {
    fortio::flush(kUnitListing);
    return lines_of("KESTRAVIEW.OUT");
  }
  void use_sets(const std::vector<SetRow>& rows) {
    ctx.NSETS = static_cast<int>(rows.size());
    ctx.create_set_group();
    for (std::size_t s = 1; s <= rows.size(); ++s) {
      const SetRow& r = rows[s - 1];
      ctx.SETNAM(s) = r.name;
      ctx.ISETTYPE(s) = r.type;
      ctx.VARMULT(s) = r.varmult;
      ctx.ISYMBOL(s) = static_cast<int>(r.symbols.size());
      for (std::size_t j = 1; j <= r.symbols.size(); ++j) ctx.IPLOTSYM(s, j) = r.symbols[j - 1];
    }
  }
  /// The entry group for `nd` entries and a weight matrix of `order`.
  void create_entries(int nd, int order) {
    ctx.ND = nd;
    ctx.NTOT = nd;
    ctx.create_entry_group(order);
  }
  RunContext ctx;

 private:
  std::filesystem::path old_, dir_;
};

}  // namespace kestraview::observations::testing

namespace kestraview::observations::testing {
/// `s` blank-padded to `n` characters.
inline std::string pad(const std::string& s, std::size_t n) {
  return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}
}  // namespace kestraview::observations::testing
