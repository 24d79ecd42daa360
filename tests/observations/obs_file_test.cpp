/*
 * Checks both directions of the model's OBS file. SPRD1OBS1AL reads OUTNAM and ISCALS from the
 * user's file, moves a folder part into ctx.OUTPATH and lists which sensitivities will be printed;
 * SPRD1OBS1WR writes a new OBS file for each case of the run. form_case_names turns OUTNAM,
 * OUTPATH and the OBS name in ctx into the case names, so it has to run before the writer. Results
 * are judged by IERR, the files and the listing.
 */
#include <gtest/gtest.h>

#include "observations/observations.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::lines_of;
using testing::pad;

class ObsFileTest : public testing::ScratchTest {};

TEST_F(ObsFileTest, ReadsOutnamAndIscalsOfTheModelsObsFile) {
  copy_fixture("tc1.obs");
  // ISCALS starts at a value the file does not hold, so the 1 below proves that it was read.
  int IERR = 0, ISCALS = -5;
  Chars<200> OUTNAM;
  SPRD1OBS1AL(IERR, ISCALS, 1, 21, OUTNAM, Chars<100>("tc1.obs"), ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(ISCALS, 1);
  EXPECT_EQ(OUTNAM, "tc1");
  EXPECT_TRUE(ctx.OUTPATH.blank());
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "   DIMENSIONLESS SCALED OBSERVATION SENSITIVITIES WILL  BE PRINTED"}));
}

TEST_F(ObsFileTest, FolderPartOfOutnamGoesToOutpath) {
  // One data line and what it must yield. ISCALS 1 lists the dimensionless sensitivities, 2 the
  // one-percent ones, 3 both, -1 the composite and 0 the unscaled; with isenact 0 the same "base
  // 0" lists nothing. The lines on base and path appear only when OUTNAM has a folder, which may
  // end in either kind of slash.
  struct Case {
    const char* data_line;
    int isenact;
    const char* outnam;
    const char* outpath;
    std::vector<std::string> listing;
  } cases[] = {
      {"..\\out\\run1 2", 1, "run1", "..\\out\\",
       {"   OBSERVATION GRAPH-DATA OUTPUT FILES",
        "     WILL BE PRINTED AND NAMED USING THE BASE: run1",
        "   OBSERVATION GRAPH-DATA OUTPUT FILES",
        "     WILL BE PRINTED AND NAMED USING THE PATH: ..\\out\\",
        "   ONE-PERCENT SCALED OBSERVATION SENSITIVITIES WILL BE PRINTED"}},
      {"dir/base 3 extra words", 1, "base", "dir/",
       {"   OBSERVATION GRAPH-DATA OUTPUT FILES",
        "     WILL BE PRINTED AND NAMED USING THE BASE: base",
        "   OBSERVATION GRAPH-DATA OUTPUT FILES",
        "     WILL BE PRINTED AND NAMED USING THE PATH: dir/",
        "   DIMENSIONLESS SCALED OBSERVATION SENSITIVITIES WILL  BE PRINTED",
        "   ONE-PERCENT SCALED OBSERVATION SENSITIVITIES WILL BE PRINTED"}},
      {"base -1", 1, "base", "", {"   COMPOSITE SCALED SENSITIVITIES WILL BE PRINTED"}},
      {"base 0", 0, "base", "", {}},
      {"base 0", 1, "base", "", {"   UNSCALED OBSERVATION SENSITIVITIES WILL BE PRINTED"}},
  };
  // Each case gets a unit and a file name of its own, from 30 and case30.obs upwards, so no case
  // meets a file left open by the one before.
  int unit = 30;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(unit) + ".obs";
    write_file(name, std::string("# comment\n") + c.data_line + "\n");
    // The listing is started afresh for each case, because the comparison below is with the whole
    // listing and not just its last lines.
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    int IERR = 0, ISCALS = 0;
    Chars<200> OUTNAM;
    SPRD1OBS1AL(IERR, ISCALS, c.isenact, unit++, OUTNAM, Chars<100>(name), ctx);
    EXPECT_EQ(IERR, 0) << c.data_line;
    EXPECT_EQ(OUTNAM, c.outnam) << c.data_line;
    // ctx is shared by all cases: after "dir/base" has set the path to dir/, a plain "base" must
    // make it blank again.
    EXPECT_EQ(ctx.OUTPATH, c.outpath) << c.data_line;
    EXPECT_EQ(listing(), c.listing) << c.data_line;
  }
}

TEST_F(ObsFileTest, OutnamNoneStopsInAnyLetterCase) {
  for (const char* word : {"NONE", "none", "None"}) {
    write_file("none.obs", std::string(word) + " 1\n");
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    // Unit 22 and none.obs serve all three rounds, so the unit is released before the reader takes
    // it up again.
    fortio::close(22);
    int IERR = 0, ISCALS = 0;
    Chars<200> OUTNAM;
    SPRD1OBS1AL(IERR, ISCALS, 1, 22, OUTNAM, Chars<100>("none.obs"), ctx);
    EXPECT_EQ(IERR, 1);
    // The word comes back in capitals, whichever way the file spells it.
    EXPECT_EQ(OUTNAM, "NONE");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{
                  "", " OUTNAM = \"NONE\" - MF2K GRAPH-DATA OUTPUT FILES WILL NOT BE PRINTED. ",
                  " KESTRA-VIEW REQUIRES THESE FILES TO RUN CORRECTLY - STOPPING (SPRD1OBS1AL)"}));
  }
}

TEST_F(ObsFileTest, MissingObsFileIsReported) {
  int IERR = 0, ISCALS = 0;
  Chars<200> OUTNAM;
  SPRD1OBS1AL(IERR, ISCALS, 1, 23, OUTNAM, Chars<100>("missing.obs"), ctx);
  EXPECT_EQ(IERR, 1);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"ERROR OPENING FILE " + pad("missing.obs", 100) + "."}));
}

TEST_F(ObsFileTest, WritesTheObsFileOfEveryCaseWithAllfiles) {
  ctx.FNAMES[slot::OBS] = "data/tc1.obs";
  ctx.OUTNAM = "tc1";
  ctx.OUTPATH = "out/";
  form_case_names(ctx);
  EXPECT_EQ(ctx.FNEW[1][slot::OBS], "data/OB_tc1.obs");
  EXPECT_EQ(ctx.FNEW[2][slot::OBS], "data/PR_tc1.obs");
  EXPECT_EQ(ctx.FNEW[3][slot::OBS], "data/PE_tc1.obs");
  // The base joins OUTPATH, the case prefix and OUTNAM, whereas the file names above keep the
  // folder of the user's OBS file.
  EXPECT_EQ(ctx.OBSBASE, "out/OB_tc1");
  // The OBS files are written into data, so it must exist. The out folder is only text inside them
  // and is not created.
  std::filesystem::create_directories("data");
  // A stale 7 shows that the writer sets IERR to 0 on success.
  int IERR = 7;
  SPRD1OBS1WR(IERR, 1, 3, ctx);
  EXPECT_EQ(IERR, 0);
  // ISCALS takes at least two columns after a blank, hence the two blanks before the 1.
  EXPECT_EQ(lines_of("data/PE_tc1.obs"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS OBS FILE FOR CALIBRATION CONDITIONS",
                "out/PE_tc1  1 ALLFILES"}));
  EXPECT_EQ(lines_of("data/OB_tc1.obs"),
            (std::vector<std::string>{"# KESTRA-VIEW PRODUCED THIS  OBS FILE FOR OBSERVATIONS",
                                      "out/OB_tc1  1 ALLFILES"}));
  EXPECT_EQ(lines_of("data/PR_tc1.obs"),
            (std::vector<std::string>{"# KESTRA-VIEW PRODUCED THIS  OBS FILE FOR PREDICTIONS",
                                      "out/PR_tc1  1 ALLFILES"}));
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "", " WRITING OBS FILES",
                           "   OBS FILE FOR PES-RUN  - " + pad("data/PE_tc1.obs", 100),
                           "   OBS FILE FOR OBS-RUN  - " + pad("data/OB_tc1.obs", 100),
                           "   OBS FILE FOR PRED-RUN - " + pad("data/PR_tc1.obs", 100),
                           "   WRITTEN OBS FILE(S) FOR " + pad("OBS-SEN-PES CASE", 200)}));
}

TEST_F(ObsFileTest, RunTypesOneAndTwoWriteNoCalibrationFile) {
  ctx.FNAMES[slot::OBS] = "m.obs";
  ctx.OUTNAM = "run";
  form_case_names(ctx);
  int IERR = 0;
  // Run type 2 stops at the observations and predictions files. The value -12 needs three columns,
  // one more than the usual field, and has to be written in full.
  SPRD1OBS1WR(IERR, -12, 2, ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_FALSE(std::filesystem::exists("PE_m.obs"));
  EXPECT_EQ(lines_of("OB_m.obs")[1], "OB_run -12 ALLFILES");  // not "**": MODFLOW-2000 reads it
  SPRD1OBS1WR(IERR, 123, 2, ctx);
  EXPECT_EQ(lines_of("OB_m.obs")[1], "OB_run 123 ALLFILES");
  SPRD1OBS1WR(IERR, -9, 2, ctx);
  EXPECT_EQ(lines_of("OB_m.obs")[1], "OB_run -9 ALLFILES");
}

// A base with a blank (OUTNAM quoted in the user's OBS file) is written between
// apostrophes, so that MODFLOW-2000 reads it as one word.
TEST_F(ObsFileTest, ABaseWithABlankIsQuoted) {
  ctx.FNAMES[slot::OBS] = "m.obs";
  ctx.OUTNAM = "my run";
  form_case_names(ctx);
  int IERR = 0;
  SPRD1OBS1WR(IERR, 1, 2, ctx);
  EXPECT_EQ(IERR, 0);
  // The apostrophes enclose the prefix as well and stop before ISCALS, which stays a word of its
  // own.
  EXPECT_EQ(lines_of("OB_m.obs")[1], "'OB_my run'  1 ALLFILES");
  EXPECT_EQ(lines_of("PR_m.obs")[1], "'PR_my run'  1 ALLFILES");
}

TEST_F(ObsFileTest, NewObsFileNeverReplacesAnInputFile) {
  ctx.FNAMES[slot::OBS] = "m.obs";
  // The OBS name m.obs gives OB_m.obs for the observations case, the very name that the HOB
  // package reads. The clash is thus with another package's input, not with the user's OBS file.
  ctx.FNAMES[slot::HOB] = "OB_m.obs";  // a user's file with the new name
  write_file("OB_m.obs", "keep\n");
  ctx.OUTNAM = "run";
  form_case_names(ctx);
  int IERR = 0;
  SPRD1OBS1WR(IERR, 1, 1, ctx);
  EXPECT_EQ(IERR, 1);
  EXPECT_EQ(lines_of("OB_m.obs"), (std::vector<std::string>{"keep"}));
  const auto lst = listing();
  // Only the last entry is compared, as the writer may list other lines before it refuses.
  EXPECT_EQ(lst.back(), " NEW FILE OB_m.obs WOULD REPLACE THE INPUT FILE OB_m.obs - STOPPING");
}

}  // namespace
}  // namespace kestraview::observations
