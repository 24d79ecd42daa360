/*
 * Checks the name files that SPRD1NAM1WR writes for the observations-only, predictions-only and
 * calibration cases, record by record and with exact padding. SetUp fills ctx as if a user's name
 * file had been read, lets form_case_names derive the case names and then sets some of them by
 * hand. Each test changes the ctx fields it is about before the call, since ctx is the writer's
 * input, and reads the result back as lines. One test turns to SPRD1OBS1WR, which has to treat the
 * model's code page in the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "observations/observations.h"
#include "platform/platform.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::lines_of;
using testing::pad;

class NameFilesTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    testing::ScratchTest::SetUp();
    // Unit and name of a package share the index p, so they are set together. Slots 2 and 12 come
    // out as the WEL and OC records of the expected files.
    auto cite = [&](int p, int unit, const char* name) {
      ctx.IUNIT[p] = unit;
      ctx.FNAMES[p] = name;
    };
    cite(2, 43, "../data/tc1.wel");
    cite(12, 45, "../data/tc1.oc");
    cite(slot::DIS, 31, "../data/tc1.dis");
    cite(slot::SEN, 24, "../data/tc1.sen");
    cite(slot::PES, 25, "../data/tc1.pes");
    cite(slot::OBS, 21, "../data/tc1.obs");
    cite(slot::HOB, 22, "../data/tc1.ohd");
    cite(slot::RVOB, 23, "../data/tc1.orv");
    // A second unit and name for slot 2, for the predictions case alone: its WEL record is
    // expected as 60 pred.wel, where the other two cases keep 43 ../data/tc1.wel.
    ctx.IUNITPR[2] = 60;
    ctx.FNAMESPR[2] = "pred.wel";
    ctx.FNGLO = "tc1.glo";
    ctx.IUGLO = 11;
    ctx.FNLST = "tc1.lst";
    ctx.IULST = 12;
    ctx.FNBAS = "../data/tc1.bas";
    ctx.IUBAS = 41;
    // NAMLIN counts from 1, so NAMLIN[1] is the one extra line. All three case files must carry it
    // with its inner blanks kept, filled to 200 columns.
    ctx.NNAMLIN = 1;
    ctx.NAMLIN[1] = "data            45     ../data/tc3.bnd";
    ctx.OUTNAM = "tc1";
    ctx.FNAMES[slot::OBS] = "../data/tc1.obs";
    // Needs OUTNAM and the OBS name from above, and comes before the FNEW lines below so that it
    // cannot overwrite the names set there by hand.
    form_case_names(ctx);
    // The first index of FNEW is the case: 1 observations, 2 predictions, 3 calibration.
    // Calibration shares the OB_ file with observations, so its HOB record must not show a PE_
    // name.
    ctx.FNEW[1][slot::HOB] = "../data/OB_tc1.ohd";
    ctx.FNEW[2][slot::HOB] = "../data/PR_tc1.ohd";
    ctx.FNEW[3][slot::HOB] = "../data/OB_tc1.ohd";
    ctx.FNEW[1][slot::RVOB] = "../data/tc1.orv";
    // NO_FILE drops the package from a case: the expected predictions file goes from HOB straight
    // to the extra line, with no RVOB record between them.
    ctx.FNEW[2][slot::RVOB] = "NO_FILE";
    ctx.FNEW[3][slot::RVOB] = "../data/tc1.orv";
    gs.GSOBSLN = "DATA(BINARY) 60 OB_grid.bin";
    // RUNTYPE 3 with a MAXITER above zero makes the observations and predictions cases wait under
    // a .kvtmp name. Tests that need OB_tc1.NAM at once change one of the two values.
    ctx.RUNTYPE = 3;
    ctx.MAXITER = 10;
  }
  // Builds one expected record: type, blank, unit, blank, then the name filled to width. GLOBAL
  // and LIST need 103 columns and the SEN file made by the calibration 200. "PES" with " 25" gives
  // the same text as "PES " with "25".
  static std::string rec(const char* type, const char* unit, const std::string& name,
                         std::size_t width = 100) {
    return std::string(type) + " " + unit + " " + pad(name, width);
  }
  GridSensitivityLines gs;
};

TEST_F(NameFilesTest, CalibrationRunWithMaxIterWritesThreeCases) {
  int IERR = 0;
  SPRD1NAM1WR(IERR, "PES ", gs, ctx);
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  SPRD1NAM1WR(IERR, "PRED", gs, ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(ctx.NAMOBS, "OB_tc1.NAM");
  EXPECT_EQ(ctx.NAMPRE, "PR_tc1.NAM");
  EXPECT_EQ(ctx.NAMPAR, "PE_tc1.NAM");
  // The prefix goes behind the folder: ../data/tc1.sen becomes ../data/PE_tc1.sen. The other two
  // cases must cite this name, while the calibration itself still reads the user's file.
  EXPECT_EQ(ctx.FNSENPAR, "../data/PE_tc1.sen");
  // The other two cite the SEN file the calibration makes: they wait under
  // their temporary names until it exists.
  EXPECT_FALSE(std::filesystem::exists("OB_tc1.NAM"));
  EXPECT_FALSE(std::filesystem::exists("PR_tc1.NAM"));
  const std::string namlin = pad("data            45     ../data/tc3.bnd", 200);
  EXPECT_EQ(lines_of("OB_tc1.NAM.kvtmp"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS NAME FILE FOR OBSERVATIONS-ONLY",
                rec("GLOBAL", "11", "OB_tc1.glo", 103), rec("LIST", "12", "OB_tc1.lst", 103),
                rec("BAS6", "41", "../data/tc1.bas"), rec("WEL ", "43", "../data/tc1.wel"),
                rec("OC  ", "45", "../data/tc1.oc"), rec("DIS ", "31", "../data/tc1.dis"),
                rec("SEN ", "24", "../data/PE_tc1.sen", 200),
                rec("OBS ", "21", "../data/OB_tc1.obs"), rec("HOB ", "22", "../data/OB_tc1.ohd"),
                rec("RVOB", "23", "../data/tc1.orv"), rec("PES", " 25", "../data/PE_tc1.pes"),
                namlin, pad("DATA(BINARY) 60 OB_grid.bin", 100)}));
  EXPECT_EQ(lines_of("PR_tc1.NAM.kvtmp"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS NAME FILE FOR PREDICTIONS-ONLY",
                rec("GLOBAL", "11", "PR_tc1.glo", 103), rec("LIST", "12", "PR_tc1.lst", 103),
                rec("BAS6", "41", "../data/tc1.bas"), rec("WEL ", "60", "pred.wel"),
                rec("OC  ", "45", "../data/tc1.oc"), rec("DIS ", "31", "../data/tc1.dis"),
                rec("SEN ", "24", "../data/PE_tc1.sen", 200),
                rec("OBS ", "21", "../data/PR_tc1.obs"), rec("HOB ", "22", "../data/PR_tc1.ohd"),
                namlin}));
  EXPECT_EQ(lines_of("PE_tc1.NAM"),
            (std::vector<std::string>{
                "# KESTRA-VIEW PRODUCED THIS NAME FILE FOR CALIBRATION CONDITIONS",
                rec("GLOBAL", "11", "PE_tc1.glo", 103), rec("LIST", "12", "PE_tc1.lst", 103),
                rec("BAS6", "41", "../data/tc1.bas"), rec("WEL ", "43", "../data/tc1.wel"),
                rec("OC  ", "45", "../data/tc1.oc"), rec("DIS ", "31", "../data/tc1.dis"),
                rec("SEN ", "24", "../data/tc1.sen"), rec("OBS ", "21", "../data/PE_tc1.obs"),
                rec("HOB ", "22", "../data/OB_tc1.ohd"), rec("RVOB", "23", "../data/tc1.orv"),
                rec("PES", " 25", "../data/tc1.pes"), namlin}));
  // The entries follow the order of the three calls and give the final names, even for the two
  // files still waiting under temporary ones.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "   NAME FILE FOR CALIBRATION RUN - " + pad("PE_tc1.NAM", 200),
                           "   NAME FILE FOR OBSERVATIONS ONLY - " + pad("OB_tc1.NAM", 200),
                           "   NAME FILE FOR PREDICTIONS ONLY - " + pad("PR_tc1.NAM", 200)}));
}

TEST_F(NameFilesTest, NoMaxIterMeansTheUsersSenFileAndTheUsersPesFileForObservations) {
  ctx.MAXITER = 0;
  int IERR = 0;
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  SPRD1NAM1WR(IERR, "PRED", gs, ctx);
  const auto lines = lines_of("OB_tc1.NAM");
  // Index 7 is the SEN record, after the header, GLOBAL, LIST, BAS6, WEL, OC and DIS. It is filled
  // to 100 columns here, not to the 200 used for PE_tc1.sen.
  EXPECT_EQ(lines[7], rec("SEN ", "24", "../data/tc1.sen"));
  // The observations-only case carries the prior-information rows of the user's PES file.
  EXPECT_NE(std::find(lines.begin(), lines.end(), rec("PES", " 25", "../data/tc1.pes")),
            lines.end());
  for (const auto& l : lines_of("PR_tc1.NAM")) EXPECT_NE(l.substr(0, 4), "PES ");
}

// The case's name file holds its names as the model reads them: where that is
// a code page (Windows), a name it cannot hold stops the run, naming it.
TEST_F(NameFilesTest, NamesAreWrittenInTheModelsCodePage) {
  // A hex escape takes in every hex digit that follows it. The t after \xAA is not one, so the
  // escape ends there; a letter from a to f in its place would need a split literal.
  ctx.FNEW[1][slot::HOB] = "../data/OB_t\xC3\xAAtes.ohd";       // têtes, in UTF-8
  ctx.FNAMES[2] = "../data/\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7.wel";  // Greek
  ctx.RUNTYPE = 1;
  int IERR = 0;
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  const std::string page = platform::model_code_page();
  if (page == "UTF-8") {
    EXPECT_EQ(IERR, 0);
    const auto lines = lines_of("OB_tc1.NAM");
    EXPECT_NE(std::find(lines.begin(), lines.end(), rec("HOB ", "22", "../data/OB_t\xC3\xAAtes.ohd")), lines.end());
  } else if (page == "CP1252") {
    // One name outside the page refuses the whole file: CP1252 has the ê of the HOB name but not
    // the Greek of the WEL name, and no partial OB_tc1.NAM may be left.
    EXPECT_EQ(IERR, 1);
    EXPECT_FALSE(std::filesystem::exists("OB_tc1.NAM"));
    const auto text = listing();
    EXPECT_NE(std::find(text.begin(), text.end(),
                        " FILE NAME ../data/\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7.wel CANNOT BE WRITTEN IN CP1252, THE CODE "
                        "PAGE IN WHICH MODFLOW-2000 READS THE NAMES OF ITS FILES"),
              text.end());
    // Without the name that cannot be held, the others are written in CP1252.
    ctx.FNAMES[2] = "../data/tc1.wel";
    IERR = 0;
    SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
    EXPECT_EQ(IERR, 0);
    const auto lines = lines_of("OB_tc1.NAM");
    // The two UTF-8 bytes C3 AA become the single byte EA.
    EXPECT_NE(std::find(lines.begin(), lines.end(), rec("HOB ", "22", "../data/OB_t\xEAtes.ohd")), lines.end());
  }
}

// The OBS file of a case gives the model OUTNAM, which names its result files:
// in the model's code page too.
TEST_F(NameFilesTest, TheCaseOutnamIsWrittenInTheModelsCodePage) {
  ctx.OUTNAM = "\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7";  // Greek: not in CP1252
  ctx.FNAMES[slot::OBS] = "tc1.obs";
  // SetUp formed the names from the old OUTNAM and OBS name, so they have to be formed again. The
  // case file is then OB_tc1.obs, with no folder.
  form_case_names(ctx);
  int IERR = 0;
  SPRD1OBS1WR(IERR, 0, 1, ctx);
  const std::string page = platform::model_code_page();
  if (page == "UTF-8") {
    EXPECT_EQ(IERR, 0);
    EXPECT_NE(lines_of("OB_tc1.obs").at(1).find("OB_\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7"), std::string::npos);
  }
  if (page == "CP1252") {
    EXPECT_EQ(IERR, 1);
    // The cause gives the base with its OB_ prefix, and lacks the leading blank that the listing
    // line has.
    EXPECT_EQ(ctx.error_cause.at(0), "FILE NAME OB_\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7 CANNOT BE WRITTEN IN CP1252, THE CODE PAGE "
                                     "IN WHICH MODFLOW-2000 READS THE NAMES OF ITS FILES");
  }
}

// MODFLOW-2000 takes a name-file entry apart word by word: a file name with a
// blank (quoted in the user's name file) is written between apostrophes.
TEST_F(NameFilesTest, FileNamesWithBlanksAreQuoted) {
  ctx.FNAMES[2] = "../my data/tc1.wel";
  ctx.FNEW[1][slot::HOB] = "../data/OB_my heads.ohd";
  ctx.FNBAS = "../my data/tc1.bas";
  // form_case_names does not run again after this change, so the OB_ of the global file must come
  // from the writer itself. The apostrophes enclose the prefixed name and count towards its 103
  // columns.
  ctx.FNGLO = "my run.glo";
  ctx.RUNTYPE = 1;
  int IERR = 0;
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  EXPECT_EQ(IERR, 0);
  const auto lines = lines_of("OB_tc1.NAM");
  EXPECT_EQ(lines[1], rec("GLOBAL", "11", "'OB_my run.glo'", 103));
  EXPECT_EQ(lines[3], rec("BAS6", "41", "'../my data/tc1.bas'"));
  EXPECT_EQ(lines[4], rec("WEL ", "43", "'../my data/tc1.wel'"));
  EXPECT_EQ(lines[9], rec("HOB ", "22", "'../data/OB_my heads.ohd'"));
}

TEST_F(NameFilesTest, UnitsAboveNinetyNineGetAWiderField) {
  ctx.IUNIT[2] = 120;
  ctx.RUNTYPE = 1;
  int IERR = 0;
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  EXPECT_EQ(lines_of("OB_tc1.NAM")[4], rec("WEL ", "120", "../data/tc1.wel"));
  // The lowest integer has a field of its own too (its negative has no value).
  ctx.IUNIT[2] = -2147483647 - 1;
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  EXPECT_EQ(lines_of("OB_tc1.NAM")[4], rec("WEL ", "-2147483648", "../data/tc1.wel"));
}

TEST_F(NameFilesTest, NameFileNeverReplacesAnInputFile) {
  // RUNTYPE 3 and MAXITER 10 still hold from SetUp, so this case would first go to a temporary
  // name. The clash must therefore be found on the final name, before the user's file is touched.
  ctx.MFNAM = "OB_tc1.NAM";
  write_file("OB_tc1.NAM", "the user's name file\n");
  int IERR = 0;
  SPRD1NAM1WR(IERR, "OBS ", gs, ctx);
  EXPECT_EQ(IERR, 1);
  EXPECT_EQ(lines_of("OB_tc1.NAM"), (std::vector<std::string>{"the user's name file"}));
}

}  // namespace
}  // namespace kestraview::observations
