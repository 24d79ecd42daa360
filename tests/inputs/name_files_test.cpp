// The three readers of block 100 called directly: what they leave in the run
// context and on the units.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fortio/fortio.h"
#include "inputs/inputs.h"

namespace kestraview::inputs {
namespace {

namespace fs = std::filesystem;

/// A folder of input files and a listing file on unit 98.
class Folder {
 public:
  // The process id in the path keeps two test runs at the same time apart, and deleting the folder
  // first clears what an aborted run with the same id left. The listing unit is opened last
  // because its file lies in the new folder. A failed open is only recorded here, since a
  // constructor cannot end the test.
  explicit Folder(const std::string& name)
      : path_(fs::temp_directory_path() / ("kv_inputs_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    EXPECT_EQ(fortio::open(kUnitListing, (path_ / "KESTRAVIEW.OUT").string(), fortio::Status::Growing), 0);
  }
  // Units are closed before the folder is deleted, so no unit still holds one of its files and the
  // next test starts with its unit numbers free.
  ~Folder() {
    fortio::close_all_units();
    fs::remove_all(path_);
  }
  // Builds the path only and creates nothing, so a test can cite a file that does not exist yet,
  // as model.cbc below.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Binary mode keeps "\n" a single byte on every platform. The stream is a temporary that closes
  // at the end of its statement, so the file is complete when its path is returned.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return file(name);
  }
  // The listing unit is still open while this reads the file through a second stream, so the flush
  // must come first or buffered lines would be missing.
  std::string listing() const {
    fortio::flush(kUnitListing);
    std::ifstream in(path_ / "KESTRAVIEW.OUT", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  /// Opens `name` on `unit` as the caller of a reader does.
  int open(const std::string& name, int unit) const {
    // The unit is handed back so that the call can stand as an argument of the reader. A failed
    // open is recorded, but the reader still runs.
    EXPECT_EQ(fortio::open(unit, file(name), fortio::Status::Old), 0);
    return unit;
  }

 private:
  fs::path path_;
};

// The readers differ in what they leave open: this one closes the name file's unit 3 but keeps the
// five cited files connected on the units given to them.
TEST(ProgramNameFile, FillsTheSlotsAndLeavesTheFilesOpen) {
  Folder f("nam2");
  const std::string prd = f.write("run.prd", "x\n");
  const std::string sets = f.write("run.sets", "x\n");
  const std::string hob = f.write("model.hob", "x\n");
  const std::string dis = f.write("pred.dis", "x\n");
  const std::string obs = f.write("model.obs", "x\n");
  // One name file covers the accepted forms: a comment, an empty line, a keyword in lower case,
  // and a quoted path followed by words that must be ignored.
  f.write("run.nam", "# comment\n\nprd 10 " + prd + "\nSETS 11 '" + sets + "' ignored words\nHOB 40 " +
                         hob + "\nDIS 41 " + dis + "\nOBS 42 " + obs + "\n");
  RunContext ctx;
  int ierr = 0;
  SPRD1NAM2OPEN(ierr, f.open("run.nam", 3), ctx);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(fortio::is_connected(3));
  EXPECT_EQ(ctx.IUPRD, 10);
  // The PRD unit is kept twice, in IUPRD and in its IUNIT slot, and both have to agree.
  EXPECT_EQ(ctx.IUNIT[slot::PRD], 10);
  EXPECT_EQ(ctx.PRDFIL.trimmed(), prd);
  EXPECT_EQ(ctx.IUNIT[slot::SETS], 11);
  EXPECT_EQ(ctx.SETSFIL.trimmed(), sets);
  EXPECT_EQ(ctx.IUNIT[slot::HOB], 40);
  EXPECT_EQ(ctx.FNAMES[slot::HOB].trimmed(), hob);
  EXPECT_EQ(ctx.IUNIT[slot::OBS], 42);
  EXPECT_EQ(ctx.IUNIT[slot::DIS], 0);  // a DIS file here replaces the model's for the predictions
  EXPECT_EQ(ctx.IUNITPR[slot::DIS], 41);
  EXPECT_EQ(ctx.FNAMESPR[slot::DIS].trimmed(), dis);
  for (int unit : {10, 11, 40, 41, 42}) EXPECT_TRUE(fortio::is_connected(unit)) << unit;
}

// Unit 11 is given to SETS and then to HOB. That is no error: the later line wins, and the unit
// ends up on the HOB file.
TEST(ProgramNameFile, SecondFileOnAUnitReplacesTheFirst) {
  Folder f("nam2_unit");
  const std::string prd = f.write("run.prd", "x\n");
  const std::string sets = f.write("run.sets", "x\n");
  const std::string hob = f.write("model.hob", "x\n");
  f.write("run.nam", "PRD 10 " + prd + "\nSETS 11 " + sets + "\nHOB 11 " + hob + "\n");
  RunContext ctx;
  int ierr = 0;
  SPRD1NAM2OPEN(ierr, f.open("run.nam", 3), ctx);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(fortio::unit_file(11), hob);
}

// The PRD line claims unit 3 while the name file itself is being read on it. The reader must still
// get the SETS line that follows.
TEST(ProgramNameFile, CitedFileOnTheNameFilesOwnUnit) {
  Folder f("nam2_own");
  const std::string prd = f.write("run.prd", "x\n");
  const std::string sets = f.write("run.sets", "x\n");
  f.write("run.nam", "PRD 3 " + prd + "\nSETS 11 " + sets + "\n");
  RunContext ctx;
  int ierr = 0;
  SPRD1NAM2OPEN(ierr, f.open("run.nam", 3), ctx);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ctx.IUNIT[slot::SETS], 11);  // the line after the one on unit 3 was still read
  // Closing the name file must not close this one: unit 3 stays connected, now to the PRD file.
  EXPECT_EQ(fortio::unit_file(3), prd);
}

// The HOB slot is filled before the call, as the program name file would have done. The model's
// own HOB line, on the same unit 40 but with another file, must then change neither the slot nor
// the open file.
TEST(ModflowNameFile, KeepsTheProgramNameFilesEntries) {
  Folder f("nam1");
  const std::string hob = f.write("mine.hob", "x\n");
  f.write("model.hob", "x\n");
  f.write("model.bas", "x\n");
  // The GLOBAL file exists and is empty. model.lst, model.cbc and model.dat are only cited through
  // file(), so they do not exist when the reader starts.
  f.write("model.glo", "");
  ASSERT_EQ(fortio::open(40, hob, fortio::Status::Old), 0);
  // Keywords come in both cases, and the DATA(BINARY) line has leading blanks. The stored line is
  // expected without the blanks and with the keyword in capitals, while the path keeps its case.
  f.write("model.nam", "# model\nglobal 1 " + f.file("model.glo") + "\nLIST 2 " + f.file("model.lst") +
                           "\nbas6 20 " + f.file("model.bas") + "\nhob 40 " + f.file("model.hob") +
                           "\n  data(binary) 50 " + f.file("model.cbc") + "\nDATA 51 " +
                           f.file("model.dat") + " extra\n");
  RunContext ctx;
  // Unit and file name are set together, in step with unit 40 opened above.
  ctx.IUNIT[slot::HOB] = 40;
  ctx.FNAMES[slot::HOB] = hob;
  SPRD1NAM1OPEN(f.open("model.nam", kUnitMfName), ctx);
  EXPECT_FALSE(fortio::is_connected(kUnitMfName));
  EXPECT_EQ(ctx.IUNIT[slot::HOB], 40);
  EXPECT_EQ(ctx.FNAMES[slot::HOB].trimmed(), hob);
  EXPECT_EQ(fortio::unit_file(40), hob);  // the program name file's file is still open
  EXPECT_EQ(ctx.IUGLO, 1);
  EXPECT_EQ(ctx.FNGLO.trimmed(), f.file("model.glo"));
  EXPECT_EQ(ctx.IULST, 2);
  EXPECT_EQ(ctx.IUBAS, 20);
  EXPECT_EQ(ctx.FNBAS.trimmed(), f.file("model.bas"));
  // Only the two DATA lines are kept as text, out of six entries. NAMLIN is counted from 1, and
  // the assertion stops the test before entries that were not filled are compared.
  ASSERT_EQ(ctx.NNAMLIN, 2);
  EXPECT_EQ(ctx.NAMLIN[1].trimmed(), "DATA(BINARY) 50 " + f.file("model.cbc"));
  EXPECT_EQ(ctx.NAMLIN[2].trimmed(), "DATA 51 " + f.file("model.dat") + " extra");
  // The check proves that the DATA files can be made, and leaves none behind: the model makes its own.
  EXPECT_FALSE(fs::exists(f.file("model.cbc")));
  EXPECT_FALSE(fs::exists(f.file("model.dat")));
  // Unlike the files of the program name file, the model's files do not stay connected: BAS on
  // unit 20 and the DATA file on unit 50 are both closed after the check.
  EXPECT_FALSE(fortio::is_connected(20));
  EXPECT_FALSE(fortio::is_connected(50));
}

// The counterpart of the test above: with nothing set beforehand, the entries of the model's name
// file go into the slots. HUF2 cites the DIS file again on another unit, which is enough because
// only its unit number is compared.
TEST(ModflowNameFile, FillsEmptySlots) {
  Folder f("nam1_fill");
  f.write("model.bas", "x\n");
  f.write("model.dis", "x\n");
  f.write("model.nam", "LIST 2 model.lst\nBAS6 20 " + f.file("model.bas") + "\nDIS 21 " +
                           f.file("model.dis") + "\nHUF2 22 " + f.file("model.dis") + "\n");
  RunContext ctx;
  SPRD1NAM1OPEN(f.open("model.nam", kUnitMfName), ctx);
  EXPECT_EQ(ctx.IUNIT[slot::DIS], 21);
  EXPECT_EQ(ctx.FNAMES[slot::DIS].trimmed(), f.file("model.dis"));
  EXPECT_EQ(ctx.IUNIT[42], 22);  // HUF2
  // There is no GLOBAL line, so the unit stays 0.
  EXPECT_EQ(ctx.IUGLO, 0);
}

// One prediction input file and what the reader must leave behind. The three prefixes are written
// with their padding, as "OB_ ", because the test compares the whole field of four characters,
// while mfnam and command are compared without trailing blanks.
struct PrdCase {
  std::string name;
  std::string text;
  int ierr;
  std::string mfnam, command, obs, pre, par;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrdCase. A failing case is then shown by its name instead of the bytes of the struct.
void PrintTo(const PrdCase& c, std::ostream* os) { *os << c.name; }

// Fixture of the table-driven cases only. The plain TESTs below use the same suite name without
// clashing, because the instantiated suite is called Cases/PredictionInputFile.
class PredictionInputFile : public ::testing::TestWithParam<PrdCase> {};

TEST_P(PredictionInputFile, Values) {
  const PrdCase& c = GetParam();
  Folder f("prd_" + c.name);
  RunContext ctx;
  ctx.PRDFIL = f.write("run.prd", c.text);
  // Starting at -1 shows that the reader sets the result itself, to 0 as well as to 1. The fields
  // are compared for refused files too: they hold what was read before the error, or the defaults.
  int ierr = -1;
  SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
  EXPECT_EQ(ierr, c.ierr);
  EXPECT_EQ(ctx.MFNAM.trimmed(), c.mfnam);
  EXPECT_EQ(ctx.MF2KCOM.trimmed(), c.command);
  EXPECT_EQ(ctx.OBS_PREF.view(), c.obs);
  EXPECT_EQ(ctx.PRE_PREF.view(), c.pre);
  EXPECT_EQ(ctx.PAR_PREF.view(), c.par);
}

const std::string kMf2kBlock = "START MF2K_DATA\nMODFLOW_NAME_FILE Model.nam\nMODFLOW_COMMAND ../bin/mf2k\nEND MF2K_DATA\n";

// Prefixes are cut to three characters and keep their case: OBSERVED gives OBS, XYZW gives XYZ.
// PrefixesAlike fails for that reason, since OB_X becomes OB_, the default of the observations. In
// Prefixes the command of the second block replaces that of the first, and LastValueKept shows the
// same within one block. That case also shows that a missing command is accepted, while
// OnlyComments, with no name file, is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredictionInputFile,
    ::testing::Values(
        PrdCase{"OnlyComments", "# one\n\n#two\n", 1, "", "", "OB_ ", "PR_ ", "PE_ "},
        PrdCase{"OnlyMf2kData", kMf2kBlock, 0, "Model.nam", "../bin/mf2k", "OB_ ", "PR_ ", "PE_ "},
        PrdCase{"Prefixes",
                kMf2kBlock + "start filenames\nOBSERVATION_RUN_FILENAME_BASE OBSERVED\n"
                             "PREDICTION_RUN_FILENAME_BASE\tXYZW\nPARAMETER_ESTIMATION_FILENAME_BASE p1_,\n"
                             "MODFLOW_COMMAND mf2k.exe\nend x\n",
                0, "Model.nam", "mf2k.exe", "OBS ", "XYZ ", "p1_ "},
        PrdCase{"QuotedNamesWithBlanks",
                "START MF2K_DATA\nMODFLOW_NAME_FILE \"my model.nam\"\n"
                "MODFLOW_COMMAND 'C:\\Program Files\\mf2k\\mf2k.exe'\nEND MF2K_DATA\n",
                0, "my model.nam", "C:\\Program Files\\mf2k\\mf2k.exe", "OB_ ", "PR_ ", "PE_ "},
        PrdCase{"UnclosedQuoteEndsAtTheBlank",
                "START MF2K_DATA\nMODFLOW_COMMAND 'C:\\Program Files\\mf2k.exe\nEND MF2K_DATA\n", 1,
                "", "'C:\\Program", "OB_ ", "PR_ ", "PE_ "},
        PrdCase{"ShortPrefix",
                kMf2kBlock + "START FILENAMES\nPREDICTION_RUN_FILENAME_BASE X\nEND FILENAMES\n", 1,
                "Model.nam", "../bin/mf2k", "OB_ ", "PR_ ", "PE_ "},
        PrdCase{"LastValueKept",
                "START MF2K_DATA\nMODFLOW_NAME_FILE a.nam\nMODFLOW_NAME_FILE b.nam\nEND MF2K_DATA\n", 0,
                "b.nam", "", "OB_ ", "PR_ ", "PE_ "},
        PrdCase{"MissingPrefixTakesItsDefault",
                kMf2kBlock + "START FILENAMES\nPREDICTION_RUN_FILENAME_BASE AB_\nEND FILENAMES\n", 0,
                "Model.nam", "../bin/mf2k", "OB_ ", "AB_ ", "PE_ "},
        PrdCase{"PrefixesAlike",
                kMf2kBlock + "START FILENAMES\nPREDICTION_RUN_FILENAME_BASE OB_X\nEND FILENAMES\n", 1,
                "Model.nam", "../bin/mf2k", "OB_ ", "OB_ ", "PE_ "},
        PrdCase{"ThirdBlock", kMf2kBlock + "START FILENAMES\nEND FILENAMES\nSTART MORE\n", 1, "Model.nam",
                "../bin/mf2k", "OB_ ", "PR_ ", "PE_ "}),
    [](const auto& info) { return info.param.name; });

TEST(PredictionInputFile, LineNumbersSkipTheLineAfterStart) {
  Folder f("prd_lines");
  RunContext ctx;
  ctx.PRDFIL = f.write("run.prd", "# c\nSTART MF2K_DATA\n# c\nMODFLOW_NAME_FILE m.nam\nBAD\n");
  int ierr = 0;
  SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
  EXPECT_EQ(ierr, 1);
  EXPECT_NE(f.listing().find("\n\n\n TWO ENTRIES EXPECTED ON LINE    4 OF FILE " + ctx.PRDFIL.str() + "\n"),
            std::string::npos)
      << f.listing();
}

// A prefix of fewer than 3 characters would be padded with blanks, and MODFLOW-2000
// would cut every file name of the run case at the blank.
TEST(PredictionInputFile, APrefixShorterThanThreeCharactersIsRefused) {
  Folder f("prd_short");
  RunContext ctx;
  ctx.PRDFIL = f.write("run.prd", kMf2kBlock + "START FILENAMES\nOBSERVATION_RUN_FILENAME_BASE OB\n");
  int ierr = 0;
  SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
  EXPECT_EQ(ierr, 1);
  // The last message prints the file name as a field of 200 characters, the one before it without
  // padding. The subtraction is unsigned, so the path of the temporary folder must stay within 200
  // characters.
  const std::string tail =
      " - READING BLOCK FILENAMES\n\n\n OBSERVATION_RUN_FILENAME_BASE ON LINE    4 OF FILE " +
      ctx.PRDFIL.str() + " IS \"OB\": A PREFIX NEEDS 3 CHARACTERS;\n" +
      " A SHORTER ONE WOULD PUT BLANKS INTO THE FILE NAMES OF THE RUN CASES - STOPPING\n\n\n" +
      "   ERROR READING FILE " + ctx.PRDFIL.str() + std::string(200 - ctx.PRDFIL.str().size(), ' ') +
      " - STOPPING\nSTOP EXECUTION (SPRD1PRD1RD)\n";
  const std::string listing = f.listing();
  // Must stop the test here: with a shorter listing the unsigned difference below would wrap
  // around and substr would throw.
  ASSERT_GE(listing.size(), tail.size()) << listing;
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
}

// The reduction of each parameter's standard deviation in the
// parameter-prediction statistic: a percent above 0 and at most 100.
TEST(PredictionInputFile, PprReductionPercent) {
  // The file gives a percent and the context keeps a fraction, so 25 becomes 0.25 and 0.5 becomes
  // 0.005. Refused values leave the default of 0.10; 0 and 101 lie just outside the range, and 10%
  // fails on its sign.
  struct Case {
    const char* value;
    int ierr;
    double reduction;
  } cases[] = {{"25", 0, 0.25}, {"100", 0, 1.0}, {"0.5", 0, 0.005}, {"0", 1, 0.10},
               {"101", 1, 0.10}, {"ten", 1, 0.10}, {"10%", 1, 0.10}};
  for (const Case& c : cases) {
    // Cases share two folder names. That works because the Folder of one pass is destroyed before
    // the next pass, and a new one starts by emptying its path.
    Folder f(std::string("prd_ppr_") + (c.ierr == 0 ? "ok" : "bad"));
    RunContext ctx;
    ctx.PRDFIL = f.write("run.prd", kMf2kBlock + "START FILENAMES\nPPR_REDUCTION_PERCENT " + c.value +
                                        "\nEND FILENAMES\n");
    int ierr = -1;
    SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
    EXPECT_EQ(ierr, c.ierr) << c.value;
    EXPECT_DOUBLE_EQ(ctx.PPR_REDUCTION, c.reduction) << c.value;
    if (c.ierr != 0) {
      EXPECT_NE(f.listing().find("PPR_REDUCTION_PERCENT ON LINE    4 OF FILE " + ctx.PRDFIL.str() +
                                 " MUST BE A NUMBER ABOVE 0 AND AT MOST 100"),
                std::string::npos)
          << f.listing();
    }
  }
}

// The error variance of the intervals and the worth: the calculated one, or 1.
TEST(PredictionInputFile, ErrorVariance) {
  // The @ in a listed text stands for the path of the input file, which is known only at run time.
  // The value is judged as written: 1 is taken and 1.0 is refused.
  struct Case {
    const char* value;
    int ierr;
    bool unit;
    const char* listed;
  } cases[] = {
      {"1", 0, true, "ERROR VARIANCE OF THE INTERVALS AND THE WORTH OF DATA: 1 (ERROR_VARIANCE 1)"},
      {"calculated", 0, false, "ERROR VARIANCE OF THE INTERVALS AND THE WORTH OF DATA: CALCULATED"},
      {"1.0", 1, false, "ERROR_VARIANCE ON LINE    4 OF FILE @ IS \"1.0\": IT TAKES CALCULATED OR 1"},
      {"one", 1, false, "ERROR_VARIANCE ON LINE    4 OF FILE @ IS \"one\": IT TAKES CALCULATED OR 1"},
  };
  for (const Case& c : cases) {
    Folder f(std::string("prd_variance_") + (c.ierr == 0 ? "ok" : "bad"));
    RunContext ctx;
    ctx.PRDFIL = f.write("run.prd", kMf2kBlock + "START FILENAMES\nERROR_VARIANCE " + c.value + "\nEND FILENAMES\n");
    int ierr = -1;
    SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
    EXPECT_EQ(ierr, c.ierr) << c.value;
    EXPECT_EQ(ctx.unit_error_variance, c.unit) << c.value;
    std::string listed = c.listed;
    // The accepted cases have no @ and are searched for unchanged.
    if (const std::size_t at = listed.find('@'); at != std::string::npos) listed.replace(at, 1, ctx.PRDFIL.str());
    EXPECT_NE(f.listing().find(listed), std::string::npos) << f.listing();
  }
}

TEST(PredictionInputFile, ThirdBlockIsAnUnrecognizedTitle) {
  Folder f("prd_third");
  RunContext ctx;
  ctx.PRDFIL = f.write("run.prd", kMf2kBlock + "START FILENAMES\nEND FILENAMES\nstart more\n");
  int ierr = 0;
  SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
  EXPECT_EQ(ierr, 1);
  const std::string tail = " - READ BLOCK FILENAMES\n UNRECOGNIZED BLOCK TITLE \"START\" AT LINE    5 OF "
                           "PREDICTION INPUT FILE " + ctx.PRDFIL.str() + "\n";
  const std::string listing = f.listing();
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kestraview::inputs

namespace kestraview::inputs {
namespace {

// Works on its own copy. The cast matters because toupper is undefined for negative values, which
// a plain char can hold. The test below needs it because the message echoes the refused value in
// capitals.
std::string upper_case(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// NONLINEAR_INTERVALS: ALL, or the names of the predictions; the command
// line's --nonlinear decides when it is given.
TEST(PredictionInputFileNonlinear, NamesAllAndTheCommandLine) {
  // Names are stored in capitals with the blanks around the commas dropped, and ALL is stored as
  // the flag with an empty list. An empty name between two commas is refused, as is A234567890123,
  // which has 13 characters against a limit of 12.
  struct Case {
    const char* value;
    bool command_line;
    int ierr;
    bool nonlinear;
    std::vector<std::string> names;
  } cases[] = {
      {"ALL", false, 0, true, {}},
      {"p1,Head-5", false, 0, true, {"P1", "HEAD-5"}},
      {"p1 , h2,h3", false, 0, true, {"P1", "H2", "H3"}},
      {"all", true, 0, true, {"CMDLINE"}},
      {"p1,,p2", false, 1, false, {}},
      {"A234567890123", false, 1, false, {}},
  };
  for (const Case& c : cases) {
    Folder f(std::string("prd_nonlinear_") + (c.ierr == 0 ? "ok" : "bad"));
    RunContext ctx;
    // Put in place before the file is read, as if from the command line. The reader must then
    // leave CMDLINE alone although the file says all.
    if (c.command_line) {
      ctx.nonlinear = ctx.nonlinear_from_command_line = true;
      ctx.nonlinear_names = {"CMDLINE"};
    }
    ctx.PRDFIL = f.write("run.prd", kMf2kBlock + "START FILENAMES\nNONLINEAR_INTERVALS " + c.value + "\nEND FILENAMES\n");
    int ierr = -1;
    SPRD1PRD1RD(ierr, ctx.PRDFIL, 10, ctx);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ierr, c.ierr);
    // A refused value switches nothing on: the flag stays false and the list empty.
    EXPECT_EQ(ctx.nonlinear, c.nonlinear);
    EXPECT_EQ(ctx.nonlinear_names, c.names);
    if (c.ierr != 0) {
      EXPECT_NE(f.listing().find("NONLINEAR_INTERVALS ON LINE    4 OF FILE " + ctx.PRDFIL.str() + " IS \"" + upper_case(c.value) +
                                 "\": IT TAKES ALL OR PREDICTION NAMES (AT MOST 12 CHARACTERS) SEPARATED BY COMMAS"),
                std::string::npos)
          << f.listing();
    }
  }
}

}  // namespace
}  // namespace kestraview::inputs
