// Block 400: which stale result files each run type deletes, and in what order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "fortio/fortio.h"

namespace kestraview::driver {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<std::string>& bases, const std::vector<std::string>& suffixes) {
  std::vector<std::string> out;
  for (const auto& s : suffixes) {
    for (const auto& b : bases) out.push_back(b + s);
  }
  return out;
}

std::vector<std::string> deleted_by(int runtype) {
  const fs::path dir = fs::temp_directory_path() / ("kv_block400_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  for (const char* base : {"OB_r", "PR_r", "PE_r", "r", "other"}) {
    for (const char* s : {"._os", "._ww", "._ws", "._r", "._w", "._nm", "._sc", "._sd", "._s1", "._su", "._ss",
                          "._pa", "._b"}) {
      std::ofstream(std::string(base) + s) << "stale\n";
    }
  }
  RunContext ctx;
  ctx.RUNTYPE = runtype;
  ctx.OBSBASE = "OB_r";
  ctx.PREBASE = "PR_r";
  ctx.PESBASE = "PE_r";
  ctx.OUTNAM = "r";
  fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Replace);
  EXPECT_EQ(block400(ctx), 0);
  fortio::close(kUnitListing);
  std::ifstream in("KESTRAVIEW.OUT");
  std::vector<std::string> deleted;
  std::string line;
  while (std::getline(in, line)) {
    const std::string tag = "   DELETING - ";
    if (line.rfind(tag, 0) != 0) continue;
    deleted.push_back(line.substr(tag.size()));
    EXPECT_FALSE(fs::exists(deleted.back())) << deleted.back();
  }
  EXPECT_TRUE(fs::exists("other._os"));
  EXPECT_TRUE(fs::exists("r._os"));
  EXPECT_TRUE(fs::exists("r._sc"));
  fs::current_path(home);
  fs::remove_all(dir);
  return deleted;
}

const std::vector<std::string> kObs = {"._os", "._ww", "._ws", "._r", "._w", "._nm"};
const std::vector<std::string> kSen = {"._sc", "._sd", "._s1", "._su"};
const std::vector<std::string> kPes = {"._ss", "._pa", "._b"};

TEST(Block400, RunType1DeletesTheObservationFilesAndTheSensitivityTablesOfBothCases) {
  std::vector<std::string> want = names({"OB_r", "PR_r"}, kObs);
  for (const auto& n : names({"OB_r", "PR_r"}, {"._su"})) want.push_back(n);
  EXPECT_EQ(deleted_by(1), want);
}

TEST(Block400, RunType2AddsEverySensitivityFile) {
  std::vector<std::string> want = names({"OB_r", "PR_r"}, kObs);
  for (const auto& n : names({"OB_r", "PR_r"}, kSen)) want.push_back(n);
  EXPECT_EQ(deleted_by(2), want);
}

// The bare OUTNAM's files are the user's own model results: they stay.
TEST(Block400, RunType3AlsoDeletesTheCalibrationCaseButNotTheBareOutnam) {
  const std::vector<std::string> bases = {"OB_r", "PR_r", "PE_r"};
  std::vector<std::string> want = names(bases, kObs);
  for (const auto& n : names(bases, kSen)) want.push_back(n);
  for (const auto& n : names(bases, kPes)) want.push_back(n);
  EXPECT_EQ(deleted_by(3), want);
}

}  // namespace
}  // namespace kestraview::driver
