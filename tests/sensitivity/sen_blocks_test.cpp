// The SEN-file steps of block 200: the ISENALL lines and the run type that
// follows from them, and the grid-sensitivity lines of the case name files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sen_fixture.h"
#include "sensitivity/sen_file.h"

namespace kestraview::sensitivity {
namespace {

using testing::SenFixture;

// The steps are called directly on contexts filled by hand, so no SEN, PES or name file is written
// for them.
class SenBlockSteps : public SenFixture {};

TEST_F(SenBlockSteps, IsenallDecidesTheRunType) {
  struct Case {
    int isenall, runtype_before, runtype_after;
    // True where the run type drops from 3; the PES slot of both case lists must then read
    // NO_FILE.
    bool pes_left_out;
    // The whole listing, so an unexpected extra line fails the case as well.
    std::vector<std::string> lines;
  } cases[] = {
      {0,
       3,
       3,
       false,
       {"   SEN FILE m.sen READ - OK",
        "   SEN FILE m.sen ISENALL = 0:", "   ISENS INDICATES   2 PARAMETERS"}},
      {1,
       2,
       2,
       false,
       {"   SEN FILE m.sen READ - OK", "",
        "   SEN FILE m.sen ISENALL > 0:", "    - SENSITIVITY FOR ALL LISTED PARAMETERS"}},
      // Parameters are not estimated when every parameter gets sensitivities.
      {1,
       3,
       2,
       true,
       {"   SEN FILE m.sen READ - OK", "",
        "   SEN FILE m.sen ISENALL > 0:", "    - SENSITIVITY FOR ALL LISTED PARAMETERS",
        "   RUNTYPE = 2 - PARAMETERS ARE NOT ESTIMATED WHEN ISENALL > 0;",
        "   PES FILE m.pes IS NOT USED"}},
      {-1,
       3,
       1,
       true,
       {"   SEN FILE m.sen READ - OK", "", "   SEN FILE m.sen ISENALL < 0:",
        "   RUNTYPE = 1 - OBSERVATIONS FOR CURRENT PARAMETER SET"}},
  };
  for (const auto& c : cases) {
    // A new context for each case, because report_isenall changes RUNTYPE, NPE and FNEW in place.
    restart_listing();
    RunContext run;
    cite_sen(run, "m.sen");
    cite_pes(run, "m.pes");
    run.RUNTYPE = c.runtype_before;
    run.ISENALL = c.isenall;
    run.NPE = 2;
    report_isenall(run);
    EXPECT_EQ(run.RUNTYPE, c.runtype_after) << c.isenall;
    EXPECT_EQ(run.FNEW[1][slot::PES] == "NO_FILE", c.pes_left_out) << c.isenall;
    EXPECT_EQ(run.FNEW[2][slot::PES] == "NO_FILE", c.pes_left_out) << c.isenall;
    // A run for observations only has no parameters to treat, so a negative ISENALL clears the
    // count of 2.
    EXPECT_EQ(run.NPE, c.isenall < 0 ? 0 : 2) << c.isenall;
    EXPECT_EQ(listing_lines(), c.lines) << c.isenall;
  }
}

TEST_F(SenBlockSteps, GridSensitivitiesNotSaved) {
  ctx.ISENSU = 0;
  EXPECT_TRUE(grid_sensitivity_lines(ctx));
  EXPECT_EQ(listing_lines(), std::vector<std::string>{"   GRID SENSITIVITIES WILL NOT BE PRINTED"});
}

TEST_F(SenBlockSteps, TheGridSensitivityLineIsReplacedPerCase) {
  // ISENSU is the unit looked up among the name-file lines. 40 matches the second one, although
  // its type word is in lower case.
  ctx.ISENSU = 40;
  ctx.NNAMLIN = 3;
  ctx.NAMLIN[1] = "DATA 41 other.dat";
  ctx.NAMLIN[2] = "data(binary) 40 ../out/Grid.bin";
  ctx.NAMLIN[3] = "DATA 42 more.dat";
  EXPECT_TRUE(grid_sensitivity_lines(ctx));
  // The prefix goes before the file name and not before the path, so the output stays in ../out.
  EXPECT_EQ(ctx.GSOBSLN.trimmed(), "DATA(BINARY)  40 ../out/OB_Grid.bin");
  EXPECT_EQ(ctx.GSPRELN.trimmed(), "DATA(BINARY)  40 ../out/PR_Grid.bin");
  EXPECT_EQ(ctx.GSPARLN.trimmed(), "DATA(BINARY)  40 ../out/PE_Grid.bin");
  // The matched line is blanked because the three case lines take its place; left in, it would
  // also tie unit 40 to the shared Grid.bin.
  EXPECT_TRUE(ctx.NAMLIN[2].blank());
  EXPECT_EQ(ctx.NAMLIN[1].trimmed(), "DATA 41 other.dat");
  // The PE_ line is prepared too, but the listing names only the observation and prediction
  // outputs.
  EXPECT_EQ(listing_lines(),
            (std::vector<std::string>{
                "   OBSERVATION-ONLY GRID SENSITIVITIES OUTPUT TO ../out/OB_Grid.bin",
                "   PREDICTION-ONLY GRID SENSITIVITIES OUTPUT TO ../out/PR_Grid.bin"}));
}

TEST_F(SenBlockSteps, GridSensitivitiesWithoutAnOutputFileStopTheRun) {
  ctx.ISENSU = 40;
  ctx.NNAMLIN = 1;
  // The only line is for unit 41, so the search for unit 40 finds nothing and the step returns
  // false.
  ctx.NAMLIN[1] = "DATA 41 other.dat";
  EXPECT_FALSE(grid_sensitivity_lines(ctx));
  EXPECT_EQ(listing_lines(),
            (std::vector<std::string>{"", " GRID SENSITIVITIES SPECIFIED TO BE SAVED",
                                      "BUT NO OUTPUT FILE SPECIFIED - UNIT   40"}));
}

}  // namespace
}  // namespace kestraview::sensitivity
