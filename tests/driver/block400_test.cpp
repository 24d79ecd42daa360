// Block 400: which stale result files each run type deletes, and in what
// order: the model's result files of the cases, then every file that the
// program writes after the model runs.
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

// What the program writes after the model runs, by the base it follows.
const std::vector<std::string> kResults = {"PR_r._spp", "PR_r._spr", "PR_r._sps", "OB_r._obw", "OB_r._obo",
                                           "OB_r._obr", "PR_r._prw", "PR_r._pro", "PR_r._prr", "PR_r._pun",
                                           "PR_r._pws", "PR_r._ppc", "PR_r._pwo", "PR_r._pwc"};

std::vector<std::string> deleted_by(int runtype, int maxiter = 0) {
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
    for (const char* s : {"._spp", "._spr", "._sps", "._obw", "._obo", "._obr", "._prw", "._pro", "._prr",
                          "._pun", "._pws", "._ppc", "._pwo", "._pwc"}) {
      std::ofstream(std::string(base) + s) << "stale\n";
    }
  }
  std::ofstream("PE_model.sen") << "stale calibrated values\n";
  RunContext ctx;
  ctx.RUNTYPE = runtype;
  ctx.MAXITER = maxiter;
  ctx.FNSENPAR = "PE_model.sen";
  ctx.OBSBASE = "OB_r";
  ctx.PREBASE = "PR_r";
  ctx.PESBASE = "PE_r";
  ctx.OUTNAM = "r";
  fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);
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
  EXPECT_TRUE(fs::exists("other._pun"));
  EXPECT_EQ(fs::exists("PE_model.sen"), runtype != 3 || maxiter <= 0);
  in.close();  // Windows removes no file that is still open
  fs::current_path(home);
  fs::remove_all(dir);
  return deleted;
}

const std::vector<std::string> kObs = {"._os", "._ww", "._ws", "._r", "._w", "._nm"};
const std::vector<std::string> kSen = {"._sc", "._sd", "._s1", "._su"};
const std::vector<std::string> kPes = {"._ss", "._pa", "._b"};

// Every file the model writes for a case that runs goes, whatever the run
// type: the results of an earlier run of another type too, since nothing of
// an earlier run may be taken for this one's.
TEST(Block400, EveryRunTypeDeletesEveryResultFileOfTheCasesThatRun) {
  std::vector<std::string> model_files = kObs;
  for (const auto& s : kSen) model_files.push_back(s);
  for (const auto& s : kPes) model_files.push_back(s);
  for (int runtype : {1, 2}) {
    SCOPED_TRACE(runtype);
    std::vector<std::string> want = names({"OB_r", "PR_r"}, model_files);
    for (const auto& n : kResults) want.push_back(n);
    EXPECT_EQ(deleted_by(runtype), want);
  }
}

// The bare OUTNAM's files are the user's own model results: they stay.
TEST(Block400, RunType3AlsoDeletesTheCalibrationCaseButNotTheBareOutnam) {
  const std::vector<std::string> bases = {"OB_r", "PR_r", "PE_r"};
  std::vector<std::string> want = names(bases, kObs);
  for (const auto& n : names(bases, kSen)) want.push_back(n);
  for (const auto& n : names(bases, kPes)) want.push_back(n);
  for (const auto& n : kResults) want.push_back(n);
  EXPECT_EQ(deleted_by(3), want);
  // With a calibration, the SEN file that gets its values is one of the files written after a model ran.
  want.push_back("PE_model.sen");
  EXPECT_EQ(deleted_by(3, 5), want);
}

// The model's global and list files, its console output and its other
// tables go too, so no line quoted as the model's reason comes from an
// earlier run; so does what a killed run left under a temporary name. A
// stale file that cannot be deleted stops the run, named with the reason.
TEST(Block400, TheModelsListingsAndLeftoversGoAndAFileThatStaysStopsTheRun) {
  const fs::path dir = fs::temp_directory_path() / ("kv_block400_listings_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  const std::vector<std::string> stale = {"OB_r._rs", "PR_r._wt",    "OB_r._y0",         "PR_r._mc",
                                          "OB_r._mv", "PR_r._pc",    "OB_model.glo",     "PR_model.lst",
                                          "OB_r.console", "PR_r.console", "OB_r._os.kvtmp", "PR_r._spp.kvtmp"};
  for (const auto& name : stale) std::ofstream(name) << "stale\n";
#ifndef _WIN32
  fs::create_symlink("gone", "PR_model.glo");  // a link whose file is gone is stale too
#endif
  RunContext ctx;
  ctx.RUNTYPE = 1;
  ctx.OBSBASE = "OB_r";
  ctx.PREBASE = "PR_r";
  ctx.OBS_PREF = "OB_";
  ctx.PRE_PREF = "PR_";
  ctx.NAMOBS = "OB_r.NAM";
  ctx.NAMPRE = "PR_r.NAM";
  ctx.FNGLO = "model.glo";
  ctx.FNLST = "model.lst";
  fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);
  EXPECT_EQ(block400(ctx), 0);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  EXPECT_FALSE(fs::is_symlink("PR_model.glo"));
  EXPECT_FALSE(fs::exists("PR_model.glo"));

  fs::create_directories("OB_model.glo/inside");  // no delete takes a folder that holds something
  std::ofstream("PR_r._os") << "stale\n";
  EXPECT_NE(block400(ctx), 0);
  fortio::close(kUnitListing);
  std::stringstream listing;
  listing << std::ifstream("KESTRAVIEW.OUT").rdbuf();
  EXPECT_NE(listing.str().find(" ERROR DELETING FILE OB_model.glo - "), std::string::npos) << listing.str();
  EXPECT_FALSE(fs::exists("PR_r._os"));  // deleted before it, in block 400's order
  fs::current_path(home);
  fs::remove_all(dir);
}

TEST(Block400, AnInputFileUnderTheNameOfAResultFileStopsTheRunBeforeAnyDeletion) {
  const fs::path dir = fs::temp_directory_path() / ("kv_block400_input_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  std::ofstream("OB_r._os") << "stale\n";
  std::ofstream("PR_r._pun") << "the user's own table\n";
  RunContext ctx;
  ctx.RUNTYPE = 1;
  ctx.OBSBASE = "OB_r";
  ctx.PREBASE = "PR_r";
  ctx.FNAMES[slot::HOB] = "PR_r._pun";
  fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);
  EXPECT_NE(block400(ctx), 0);
  fortio::close(kUnitListing);
  std::stringstream listing;
  listing << std::ifstream("KESTRAVIEW.OUT").rdbuf();
  EXPECT_NE(listing.str().find(" NEW FILE PR_r._pun WOULD REPLACE THE INPUT FILE PR_r._pun - STOPPING"),
            std::string::npos)
      << listing.str();
  EXPECT_TRUE(fs::exists("OB_r._os"));
  EXPECT_TRUE(fs::exists("PR_r._pun"));
  fs::current_path(home);
  fs::remove_all(dir);
}

// The folders of an earlier run's nonlinear searches go whole, whatever the
// run asks for now: no search of this run, nor --gather, can take one of
// their results for its own. What else the user keeps beside them stays; the
// folder that held only them goes too. One that holds an input file of the
// model stops the run before it is touched.
TEST(Block400, TheFoldersOfAnEarlierRunsNonlinearSearchesGo) {
  const fs::path dir = fs::temp_directory_path() / ("kv_block400_limits_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  const std::vector<std::string> limits = {"PR_r_nonlinear/1_TR12_CI-LOWER", "PR_r_nonlinear/12_A_B_SPI-UPPER"};
  for (const auto& folder : limits) {
    fs::create_directories(folder + "/deeper");
    std::ofstream(folder + "/KESTRAVIEW.OUT") << "stale\n";
    std::ofstream(folder + "/deeper/OB_r._os") << "stale\n";
  }
  RunContext ctx;
  ctx.RUNTYPE = 1;
  ctx.OBSBASE = "OB_r";
  ctx.PREBASE = "PR_r";
  fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing);
  EXPECT_EQ(block400(ctx), 0);
  EXPECT_FALSE(fs::exists("PR_r_nonlinear"));

  struct Kept {
    const char* name;
    bool folder;
  };
  for (const auto& folder : limits) fs::create_directories(folder);
  for (const Kept& kept : {Kept{"PR_r_nonlinear/notes.txt", false}, Kept{"PR_r_nonlinear/CI-LOWER", true},
                           Kept{"PR_r_nonlinear/x_TR12_CI-LOWER", true}, Kept{"PR_r_nonlinear/1_TR12_CI", true}}) {
    if (kept.folder) {
      fs::create_directories(kept.name);
    } else {
      std::ofstream(kept.name) << "the user's own\n";
    }
  }
  EXPECT_EQ(block400(ctx), 0);
  for (const auto& folder : limits) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const char* kept : {"PR_r_nonlinear/notes.txt", "PR_r_nonlinear/CI-LOWER", "PR_r_nonlinear/x_TR12_CI-LOWER",
                           "PR_r_nonlinear/1_TR12_CI"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }

  fs::create_directories(limits[0]);
  std::ofstream(limits[0] + "/model.hob") << "an input of the model\n";
  ctx.FNAMES[slot::HOB] = limits[0] + "/model.hob";
  EXPECT_NE(block400(ctx), 0);
  EXPECT_TRUE(fs::exists(limits[0] + "/model.hob"));
  fortio::close(kUnitListing);
  std::stringstream listing;
  listing << std::ifstream("KESTRAVIEW.OUT").rdbuf();
  EXPECT_NE(listing.str().find("   DELETING - PR_r_nonlinear/12_A_B_SPI-UPPER"), std::string::npos) << listing.str();
  EXPECT_NE(listing.str().find(" NEW FILE PR_r_nonlinear/1_TR12_CI-LOWER/model.hob WOULD REPLACE THE INPUT FILE"),
            std::string::npos)
      << listing.str();
  fs::current_path(home);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestraview::driver
