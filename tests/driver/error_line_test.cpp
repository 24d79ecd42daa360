// Which listing lines an error exit may show on the console as its cause: the
// lines that say what went wrong, never a heading or a note of the run.
#include <gtest/gtest.h>

#include <string>

#include "driver/kestraview.h"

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

}  // namespace
}  // namespace kestraview::driver
