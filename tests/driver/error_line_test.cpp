// Which listing lines an error exit may show on the console as its cause: the
// lines that say what went wrong, never a heading or a note of the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/kestraview.h"
#include "driver/model_run.h"

namespace kestraview::driver {
namespace {

TEST(ErrorLine, CausesAreTakenAndNotesOfTheRunAreNot) {
  const struct {
    const char* line;
    bool cause;
  } rows[] = {
      {" ERROR READING MODFLOW HEAD OBSERVATION FILE model.hob", true},
      {" CAN NOT RUN CALIBRATION WITHOUT OBSERVATIONS - STOPPING", true},
      {" ILLEGAL FILE TYPE IN NAME FILE: XYZ", true},
      {" A UNIT-NUMBER CONFLICT HAS OCCURRED BETWEEN FILES SPECIFIED IN THE KESTRAVIEW NAME FILE", true},
      {" NEW FILE OB_model.hob WOULD REPLACE THE INPUT FILE OB_model.hob - STOPPING", true},
      {" FIRST ITEM ON LINE    2 OF FILE run.prd MUST BE \"MF2K_DATA\".", true},
      {" SETS FILE HAS NOT BEEN OPENED.", true},
      {" NOBS:    0  RUNTYPE:    3", false},
      {"   \"FILENAMES\" BLOCK NOT FOUND IN FILE run.prd", false},
      {"   PARAMETER_ESTIMATION_FILENAME_BASE NOT FOUND IN FILE run.prd - DEFAULT \"PE_\" WILL BE USED", false},
      {" CALCULATED ERROR VARIANCE..................:   1.2345", false},
      {" STANDARD ERROR OF THE REGRESSION", false},
      {"   READ model.hob - OK", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_error_line(row.line), row.cause) << row.line;
}

// The model's reason: its stop and error lines, never the statistics that
// every listing of a calibration holds. No line of the real MODFLOW-2000's
// listings and console output of the recorded jobs (each a normal run) is
// an error; the lines it writes when it stops are.
TEST(ModelErrorLine, TheModelsStopsAreReasonsAndItsStatisticsAreNot) {
  const struct {
    const char* line;
    bool reason;
  } rows[] = {
      {" CALCULATION OF EXPONENTIAL -- STOP EXECUTION (PES1GAU1AP)", true},
      {" ERROR OPENING FILE tc1.dis", true},
      {" ***ERROR***  NSOL TOO BIG", true},
      {"At line 212 of file gwf1bas6.f", true},
      {"Fortran runtime error: No space left on device", true},
      {" COMMON ERROR VARIANCE FOR ALL OBSERVATIONS SET TO:       1.000    ", false},
      {"   CALCULATED ERROR VARIANCE-------------- =  1.5711    ", false},
      {"   STANDARD ERROR OF THE REGRESSION------- =  1.2534    ", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_model_error_line(row.line), row.reason) << row.line;
  int files = 0;
  const std::filesystem::path jobs = std::filesystem::path(KV_SOURCE_DIR) / "tests/data/mf2k-jobs";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(jobs)) {
    const std::string ext = entry.path().extension().string();
    if (entry.path().generic_string().find("/recorded/") == std::string::npos ||
        (ext != ".glo" && ext != ".lst" && ext != ".stdout")) {
      continue;
    }
    ++files;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) EXPECT_FALSE(is_model_error_line(line)) << entry.path() << ": " << line;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kestraview::driver
