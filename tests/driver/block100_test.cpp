// Block 100 run as a user runs it: the program started in a folder of small
// name files, its listing file and console text compared exactly.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "program_run.h"
#include "report/report.h"

namespace kestraview::testing {
namespace {

// Runs the program on small folders of name files and compares its exit status, listing file and
// console text with expected values. One table holds the cases: a row gives its changes to a valid
// base set of files, its arguments and its keyboard answer, and the parameterized test writes the
// folder, runs the program and compares. The expected texts are chained from small builders in the
// order the program reports its progress, so a row that stops early ends its chain there and adds
// the failure message. A shorter table covers the selected run type, and single tests check the
// folder after a run and failures that need special set-up.
enum class Match { Exact, Prefix, Suffix };

// The rows are written with designated initializers, which C++20 accepts only in the order of
// declaration, so moving a member here means reordering the rows that name it. A member a row
// leaves out keeps the default given here.
struct Block100Case {
  // Becomes part of the googletest test name and of the folder name, so it has to be unique in the
  // table and made of letters, digits and underscores.
  std::string name{};
  std::map<std::string, std::string> files{};  // added to, or replacing, the base files
  std::vector<std::string> removed{};
  // An empty string makes the program ask for the name file, and the answer then comes from
  // keyboard. The rows that set keyboard leave args empty.
  std::string args = "run.nam";
  std::string keyboard{};
  int status = -1;  // -1: the run goes on beyond block 100; not checked here
  // With Exact as the default, a row that forgets its listing text demands an empty listing file.
  // Rows whose run goes on past the text of interest choose Prefix.
  Match listing_match = Match::Exact;
  std::string listing{};
  Match console_match = Match::Exact;
  // Empty means that the console is not compared at all, not that it must be empty.
  std::string console{};
};

// googletest finds this function by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const Block100Case& c, std::ostream* os) { *os << c.name; }

// ---- the base case: a valid pair of name files (run type 1) -----------------

/// The message of a file of the program name file run.nam that does not exist.
std::string missing_file(const std::string& name, int line, const std::string& as_written) {
  return "\n ERROR OPENING FILE " + name + " - NO SUCH FILE\n LINE " + std::to_string(line) +
         " OF PROGRAM NAME FILE run.nam: " + as_written +
         "\n CORRECT THE FILE NAME ON THAT LINE (IT IS READ FROM THE CURRENT FOLDER) - STOPPING\n";
}

std::map<std::string, std::string> base_files() {
  return {
      {"run.nam", "# program name file\nPRD 10 run.prd\nSETS 11 run.sets\nOBS 12 model.obs\n"},
      {"run.prd",
       "START MF2K_DATA\nMODFLOW_NAME_FILE model.nam\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n"},
      {"model.nam", "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\nDIS 21 model.dis\n"},
      {"run.sets", "x\n"},
      {"model.obs", "x\n"},
      {"model.bas", "x\n"},
      {"model.dis", "x\n"},
  };
}

// Opens the console text of the rows that compare it; the listing file starts with kHeader
// instead.
const std::string kBanner =
    "\n\n == MF2K KESTRA-VIEW PROGRAM, V1 ==\n ========================================\n\n";
// Both lines are centred on column 40: 34 blanks and half of the 12 characters of the first, 30
// blanks and half of the 20 characters of the second. A run that cannot open its program name file
// leaves nothing but this in the listing.
const std::string kHeader =
    std::string(34, ' ') + "MODFLOW-2000\n" + std::string(30, ' ') + "KESTRAVIEW VERSION 1\n";
// The leading newline gives the blank line seen in the listing. CommentOnlyNameFile expects the
// message on the console as well, without that blank line, and so takes substr(1).
const std::string kBlock100 =
    "\n ERROR PROCESSING KESTRA-VIEW INPUT FILES - 100 BLOCK - STOPPING (KESTRAVIEW)\n";
// The two leading newlines belong to the listing; the console shows the same sentence without
// them, hence the substr(2) in PrdWithoutModflowNameFile.
const std::string kNoMf2kData =
    "\n\n NO \"START MF2K_DATA\" BLOCK IN PREDICTION INPUT FILE run.prd, WHICH MUST NAME THE MODFLOW NAME FILE"
    " - STOPPING\n";
// Last console line of the failures that also write kBlock100 to the listing. with_report_line
// looks for the same words to place the report line before them, so a change of wording has to be
// made in both places.
const std::string kErrorEnd = "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT\n";

// The same text goes to the listing and to the console, so the rows use it in both. On the console
// it is the sign that the program name file was accepted.
std::string reading_prd(const std::string& prd = "run.prd") {
  return "\n READING PREDICTION INPUT FILE " + field(prd, 200) + "\n";
}

// The checks default to those of the base run.nam. The PRD entry has no CHECKING line, so a row
// that adds entries lists SETS first and then its own, in the order of the file, with the unit
// right-aligned in five columns. The closing OK line means this piece fits only runs that got
// through the whole name file.
std::string program_name_part(const std::string& checks = "   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                                                          "   CHECKING model.obs TYPE:OBS UNIT:   12\n") {
  return kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n" +
         checks + "   READ run.nam - OK\n";
}

// The opening line is fixed, while the closing line repeats the title as the END line of the input
// spells it. That is why PrdLowerCaseKeywords passes "mf2k_data" as the title and still expects
// MF2K DATA at the top.
std::string mf2k_data_block(const std::string& name_file = "model.nam",
                            const std::string& command = "mf2k",
                            const std::string& title = "MF2K_DATA") {
  return " - READING BLOCK MF2K DATA\n   MODFLOW NAME FILE               : " + field(name_file, 100) +
         "\n   MODFLOW COMMAND                 : " + field(command, 300) + "\n - READ BLOCK " + title +
         "\n";
}

// Expected when the prediction input file has no FILENAMES block. The blanks before the line ends
// are part of the text and must be kept.
std::string default_prefixes(const std::string& prd = "run.prd") {
  return "\n   \"FILENAMES\" BLOCK NOT FOUND IN FILE " + field(prd, 200) +
         "\n   THE FOLLOWING DEFAULTS WILL BE USED: \n"
         "   PREDICTIONS_ONLY:       \"PR_\"        \n"
         "   OBSERVATIONS ONLY:      \"OB_\"        \n"
         "   PARAMETER ESTIMATION:   \"PE_\"        \n";
}

// What the base run.prd adds to the listing: the file name, its one block, then the default
// prefixes because that file has no FILENAMES block.
std::string prd_part() { return reading_prd() + mf2k_data_block() + default_prefixes(); }

// The GLOBAL and the LIST entry are both reported as GLOBAL FILE. It is kept apart from mf_part
// for the rows that fail at a later entry and so must not expect the closing OK line.
const std::string kMfStart =
    "\n OPENING model.nam\n   CHECKING ACTIVE PACKAGES IN MODFLOW NAME FILE\n"
    "   GLOBAL FILE: model.glo UNIT    1\n   GLOBAL FILE: model.lst UNIT    2\n";

// The listing of a MODFLOW name file read to its end. A row with more entries passes the full set
// of CHECKING lines, since its argument replaces the default rather than adding to it.
std::string mf_part(const std::string& checks = "   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                                                "   CHECKING model.dis TYPE:DIS UNIT:   21\n") {
  return kMfStart + checks + "   READ model.nam - OK\n";
}

// Follows the message of an error in the prediction input file, in the listing but not on the
// console. Two failures end differently: PrdTwoPrefixesAlike expects the STOP EXECUTION line
// alone, and PrdUnrecognizedKeyword expects neither line.
std::string prd_failure(const std::string& prd = "run.prd") {
  return "\n\n   ERROR READING FILE " + field(prd, 200) + " - STOPPING\nSTOP EXECUTION (SPRD1PRD1RD)\n";
}

// The report for a file of the MODFLOW name file that cannot be opened, expected word for word in
// both the listing and the console. The missing files of the program name file get the shorter
// text of missing_file.
std::string open_error(const std::string& name, int unit, const std::string& status,
                       const std::string& form, const std::string& access, const std::string& action) {
  std::string u = std::to_string(unit);
  // The unit is right-aligned in five columns: 21 has two digits, so three blanks go before it. A
  // number of more than five characters would make the unsigned subtraction wrap round to a huge
  // count and the string constructor throw.
  return "\n *** ERROR OPENING FILE \"" + name + "\" ON UNIT " + std::string(5 - u.size(), ' ') + u +
         "\n       SPECIFIED FILE STATUS: " + field(status, 7) +
         "\n       SPECIFIED FILE FORMAT: " + field(form, 20) +
         "\n       SPECIFIED FILE ACCESS: " + field(access, 20) +
         "\n       SPECIFIED FILE ACTION: " + field(action, 20) + "\n  -- STOP EXECUTION (SPRD1NAM1OPEN)\n";
}

// Writes 101 DATA lines, one more than the 100 the program keeps, so that the refusal comes at the
// last line. They share unit 50 and differ in the file name, which lets the row see which line was
// checked last.
std::string many_data_lines() {
  std::string text = "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\n";
  for (int i = 1; i <= 101; ++i) text += "DATA 50 out" + std::to_string(i) + ".dat\n";
  return text;
}

// ---- the table ------------------------------------------------------------------

std::vector<Block100Case> cases() {
  std::vector<Block100Case> t;
  // Takes the row by value and moves it into the table, so a row can be written as a bare braced
  // list of named members.
  auto add = [&](Block100Case c) { t.push_back(std::move(c)); };

  // Start-up and the program name file.
  add({.name = "ValidPairOfNameFiles",
       .listing_match = Match::Prefix,
       .listing = program_name_part() + prd_part() + mf_part(),
       .console_match = Match::Prefix,
       .console = kBanner + reading_prd()});
  // The blanks in front of the name are dropped: the expected listing says OPENING run.nam, just
  // as for the plain argument.
  add({.name = "TailWithLeadingBlanks",
       .args = "'  run.nam'",
       .listing_match = Match::Prefix,
       .listing = program_name_part(),
       .console_match = Match::Prefix,
       .console = kBanner + reading_prd()});
  // The arguments form one file name, blank included. run.nam exists in the folder, yet the run
  // fails because it looks for "run.nam extra".
  add({.name = "TailIsTakenWhole",
       .args = "run.nam extra",
       .status = 1,
       .listing = kHeader,
       .console = kBanner + "\n ERROR OPENING KESTRAVIEW NAME FILE run.nam extra STOPPING\n"});
  // Unlike the command tail, an answer to the prompt is read as a word: the quotes keep the blank
  // inside the name, and "more" after the closing quote is ignored.
  add({.name = "PromptAnswerQuotedWithBlank",
       .files = {{"my file.nam", base_files()["run.nam"]}},
       .args = "",
       .keyboard = "'my file.nam' more\n",
       .listing_match = Match::Prefix,
       .listing = kHeader + "\n OPENING my file.nam\n",
       .console_match = Match::Prefix,
       .console = kBanner + " ENTER THE NAME OF THE KESTRA-VIEW NAME FILE: \n" + reading_prd()});
  add({.name = "PromptAnswerBlank",
       .args = "",
       .keyboard = "   \n",
       .status = 1,
       .listing = kHeader,
       .console = kBanner + " ENTER THE NAME OF THE KESTRA-VIEW NAME FILE: \n"
                            "NO KESTRA-VIEW FILE - STOPPING\n"});
  // Input that ends before an answer is treated as a blank answer. The run stops with the same
  // message instead of asking again.
  add({.name = "PromptNoAnswerAtAll",
       .args = "",
       .keyboard = "",
       .status = 1,
       .listing = kHeader,
       .console = kBanner + " ENTER THE NAME OF THE KESTRA-VIEW NAME FILE: \n"
                            "NO KESTRA-VIEW FILE - STOPPING\n"});
  // One character over the limit of 100. Together with the row for an answer of exactly 100
  // characters, this fixes where the limit lies.
  add({.name = "ProgramNameFileNameLongerThanItsField",
       .args = std::string(101, 'n'),
       .status = 1,
       .listing = kHeader,
       .console = kBanner + "\n KESTRAVIEW NAME FILE NAME LONGER THAN 100 CHARACTERS: " + std::string(101, 'n') +
                  " - STOPPING\n"});
  // An answer longer than its field is refused, not cut: the first 99
  // characters may name another file (here one that exists).
  add({.name = "PromptAnswerLongerThanItsField",
       .files = {{std::string(99, 'n'), base_files()["run.nam"]}},
       .args = "",
       .keyboard = std::string(120, 'n') + "\n",
       .status = 1,
       .listing = kHeader,
       .console = kBanner + " ENTER THE NAME OF THE KESTRA-VIEW NAME FILE: \n" +
                  "\n KESTRAVIEW NAME FILE NAME LONGER THAN 100 CHARACTERS: " + std::string(120, 'n') +
                  " - STOPPING\n"});
  // 100 characters is the longest name accepted. The file exists under that full name, so a name
  // cut by even one character would fail to open.
  add({.name = "PromptAnswerOfExactlyTheFieldLength",
       .files = {{std::string(100, 'm'), base_files()["run.nam"]}},
       .args = "",
       .keyboard = std::string(100, 'm') + "\n",
       .listing_match = Match::Prefix,
       .listing = kHeader + "\n OPENING " + std::string(100, 'm') + "\n",
       .console_match = Match::Prefix,
       .console = kBanner + " ENTER THE NAME OF THE KESTRA-VIEW NAME FILE: \n" + reading_prd()});
  add({.name = "ProgramNameFileMissing",
       .args = "nosuch.nam",
       .status = 1,
       .listing = kHeader,
       .console = kBanner + "\n ERROR OPENING KESTRAVIEW NAME FILE nosuch.nam STOPPING\n"});
  // Comment lines and blank lines are not entries, so this file counts as empty. The cause appears
  // on the console alone, while the block 100 message goes to both outputs.
  add({.name = "CommentOnlyNameFile",
       .files = {{"run.nam", "# only\n#comments\n\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n" +
                  kBlock100,
       .console = kBanner + " NAME FILE IS EMPTY.\n" + kBlock100.substr(1) + kErrorEnd});
  // The missing SETS entry is noticed after the entries have been gone through: the CHECKING line
  // of model.obs comes before the message.
  add({.name = "PrdWithoutSets",
       .files = {{"run.nam", "PRD 10 run.prd\nOBS 12 model.obs\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            "   CHECKING model.obs TYPE:OBS UNIT:   12\n SETS FILE HAS NOT BEEN OPENED.\n" +
                  kBlock100,
       .console = kBanner + " SETS FILE HAS NOT BEEN OPENED.\n" + kErrorEnd});
  // PRD is reported first when both are missing. There is no CHECKING line for model.obs here,
  // unlike in PrdWithoutSets, so the message comes before the OBS entry is checked.
  add({.name = "NeitherPrdNorSets",
       .files = {{"run.nam", "OBS 12 model.obs\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            " PRD FILE HAS NOT BEEN OPENED.\n" +
                  kBlock100,
       .console = kBanner + " PRD FILE HAS NOT BEEN OPENED.\n" + kErrorEnd});
  // The bad entry is put last to show that entries are handled in order: the two before it are
  // checked and reported, then the run stops without the READ run.nam - OK line.
  add({.name = "IllegalTypeInProgramNameFile",
       .files = {{"run.nam", base_files()["run.nam"] + "XYZ 13 model.dis\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            "   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                            "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                            " ILLEGAL FILE TYPE IN NAME FILE: XYZ\n" +
                  kBlock100,
       .console = kBanner + " ILLEGAL FILE TYPE IN NAME FILE: XYZ\n" + kErrorEnd});
  add({.name = "CitedFileMissing",
       .files = {{"run.nam", "PRD 10 run.prd\nSETS 11 nosuch.sets\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            "   CHECKING nosuch.sets TYPE:SETS UNIT:   11\n" + missing_file("nosuch.sets", 2, "SETS 11 nosuch.sets"),
       .console = kBanner + missing_file("nosuch.sets", 2, "SETS 11 nosuch.sets")});
  // Types are matched in any case and reported in capitals, so the listing is that of the base
  // files.
  add({.name = "LowerCaseTypes",
       .files = {{"run.nam", "prd 10 run.prd\nsets 11 run.sets\nobs 12 model.obs\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + prd_part() + mf_part()});
  // The quotes only hold the name together and do not show in the listing. Both a checked file and
  // the prediction input file are given such names, since the second is also repeated in the
  // messages of prd_part.
  add({.name = "QuotedNamesWithBlanks",
       .files = {{"run.nam", "PRD 10 'my run.prd'\nSETS 11 'my sets.txt'\nOBS 12 model.obs\n"},
                 {"my run.prd", base_files()["run.prd"]},
                 {"my sets.txt", "x\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part("   CHECKING my sets.txt TYPE:SETS UNIT:   11\n"
                                    "   CHECKING model.obs TYPE:OBS UNIT:   12\n") +
                  reading_prd("my run.prd") + mf2k_data_block() + default_prefixes("my run.prd") + mf_part()});
  // A line of more than 300 characters yields its words whole, never a cut file name.
  add({.name = "LongLineOfTheProgramNameFile",
       .files = {{"run.nam", "PRD 10 run.prd\nSETS 11 run.sets\nOBS" + std::string(250, ' ') + "12 " +
                                 std::string(60, 'o') + ".obs\n"},
                 {std::string(60, 'o') + ".obs", "x\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part("   CHECKING run.sets TYPE:SETS UNIT:   11\n   CHECKING " +
                                    std::string(60, 'o') + ".obs TYPE:OBS UNIT:   12\n") +
                  prd_part() + mf_part()});
  // A package type is accepted in the program name file while the MODFLOW name file cites its own
  // DIS file. The units differ, 13 and 21, so there is no conflict and both are reported.
  add({.name = "ReplacementPackageFile",
       .files = {{"run.nam", base_files()["run.nam"] + "dis 13 pred.dis\n"}, {"pred.dis", "x\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part("   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                                    "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                                    "   CHECKING pred.dis TYPE:DIS UNIT:   13\n") +
                  prd_part() + mf_part()});
  // The entry gets no CHECKING line, because its unit is refused before the file is looked at.
  // model.dis exists, which leaves the unit as the one thing wrong with the entry.
  add({.name = "UnitOfTheListingFileRefused",
       .files = {{"run.nam", base_files()["run.nam"] + "HOB 98 model.dis\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            "   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                            "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                            "\n FILE model.dis IS GIVEN UNIT   98, WHICH IS RESERVED - STOPPING\n"
                            " (UNITS 5 AND 6: CONSOLE; 98: KESTRAVIEW.OUT; 99: MODFLOW NAME FILE)\n",
       .console = kBanner + "\n FILE model.dis IS GIVEN UNIT   98, WHICH IS RESERVED - STOPPING\n"
                            " (UNITS 5 AND 6: CONSOLE; 98: KESTRAVIEW.OUT; 99: MODFLOW NAME FILE)\n"});
  // The I/O runtime connects units 1 to 99 only: an entry on another unit is refused
  // by name, instead of an open error that blames a file that exists.
  add({.name = "UnitZeroInTheProgramNameFileRefused",
       .files = {{"run.nam", base_files()["run.nam"] + "HOB 0 model.dis\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            "   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                            "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                            "\n FILE model.dis IS GIVEN UNIT 0, OUTSIDE THE UNITS 1 TO 99 THAT KESTRAVIEW CAN "
                            "OPEN - STOPPING\n",
       .console = kBanner + "\n FILE model.dis IS GIVEN UNIT 0, OUTSIDE THE UNITS 1 TO 99 THAT KESTRAVIEW CAN "
                            "OPEN - STOPPING\n"});
  // The range also applies to the MODFLOW name file. By then run.prd has been read, so the console
  // shows reading_prd() before the refusal. The number is printed here without padding, unlike in
  // the message for a reserved unit.
  add({.name = "UnitAbove99InTheModflowNameFileRefused",
       .files = {{"model.nam", base_files()["model.nam"] + "WEL 120 model.dis\n"}},
       .status = 1,
       .listing = program_name_part() + prd_part() + kMfStart +
                  "   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                  "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                  "\n FILE model.dis IS GIVEN UNIT 120, OUTSIDE THE UNITS 1 TO 99 THAT KESTRAVIEW CAN "
                  "OPEN - STOPPING\n",
       .console = kBanner + reading_prd() +
                  "\n FILE model.dis IS GIVEN UNIT 120, OUTSIDE THE UNITS 1 TO 99 THAT KESTRAVIEW CAN "
                  "OPEN - STOPPING\n"});
  // At 120 characters the name is refused before it is checked, so no CHECKING line shows it. This
  // failure, unlike the refusals of a unit, goes on to the block 100 message and kErrorEnd.
  add({.name = "FileNameLongerThanItsField",
       .files = {{"run.nam", base_files()["run.nam"] + "HOB 13 " + std::string(120, 'h') + "\n"}},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n"
                            "   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                            "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                            "\n FILE NAME LONGER THAN 100 CHARACTERS: " +
                  std::string(120, 'h') + " - STOPPING\n" + kBlock100,
       .console = kBanner + " FILE NAME LONGER THAN 100 CHARACTERS: " + std::string(120, 'h') +
                  " - STOPPING\n" + kErrorEnd});

  // Run type.
  add({.name = "PesWithoutSen",
       .files = {{"run.nam", base_files()["run.nam"] + "PES 13 model.pes\n"}, {"model.pes", "x\n"}},
       .status = 1,
       .listing = program_name_part("   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                                    "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                                    "   CHECKING model.pes TYPE:PES UNIT:   13\n") +
                  prd_part() + mf_part() + " PES FILE CITED IN KESTRA-VIEW NAME FILE " + field("run.nam", 100) +
                  " BUT SEN FILE NOT CITED - STOPPING (KESTRAVIEW)\n" + kBlock100,
       .console = kBanner + reading_prd() + " PES FILE CITED IN KESTRA-VIEW NAME FILE " + field("run.nam", 100) +
                  " BUT SEN FILE NOT CITED - STOPPING (KESTRAVIEW)\n" + kErrorEnd});
  // The run type is settled after both name files have been read, which is why the listing holds
  // the complete mf_part before the message. An OBS entry could still have come from the MODFLOW
  // name file.
  add({.name = "ObsNotCited",
       .files = {{"run.nam", "PRD 10 run.prd\nSETS 11 run.sets\n"}},
       .status = 1,
       .listing = program_name_part("   CHECKING run.sets TYPE:SETS UNIT:   11\n") + prd_part() + mf_part() +
                  " OBS FILE NOT CITED IN KESTRA-VIEW NAME FILE run.nam  - STOPPING (KESTRAVIEW)\n" + kBlock100,
       .console = kBanner + reading_prd() +
                  " OBS FILE NOT CITED IN KESTRA-VIEW NAME FILE run.nam  - STOPPING (KESTRAVIEW)\n" + kErrorEnd});
  // Unit 30 holds model.sen in one name file and model.dis in the other. Each file is valid alone,
  // so both are read to their OK lines before the units are compared. The console gets a single
  // line, without the unit number that the listing gives.
  add({.name = "UnitConflictBetweenTheNameFiles",
       .files = {{"run.nam", base_files()["run.nam"] + "SEN 30 model.sen\n"},
                 {"model.sen", "x\n"},
                 {"model.nam", "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\nDIS 30 model.dis\n"}},
       .status = 1,
       .listing = program_name_part("   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                                    "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                                    "   CHECKING model.sen TYPE:SEN UNIT:   30\n") +
                  prd_part() +
                  mf_part("   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                          "   CHECKING model.dis TYPE:DIS UNIT:   30\n") +
                  "\n\n A UNIT-NUMBER CONFLICT HAS OCCURRED BETWEEN FILES SPECIFIED IN THE KESTRAVIEW NAME FILE \n"
                  " AND FILES SPECIFIED IN THE MODFLOW2000 NAME FILE : UNIT#    30 - STOPPING\n",
       .console = kBanner + reading_prd() +
                  " A UNIT-NUMBER CONFLICT HAS OCCURRED BETWEEN FILES SPECIFIED IN THE KESTRAVIEW NAME FILE\n"});
  // The counterpart of the conflict above: unit 12 appears in both name files, but with the same
  // file, so the run goes on.
  add({.name = "SameFileInBothNameFilesOnTheSameUnit",
       .files = {{"model.nam", base_files()["model.nam"] + "OBS 12 model.obs\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + prd_part() +
                  mf_part("   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                          "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                          "   CHECKING model.obs TYPE:OBS UNIT:   12\n")});

  // MODFLOW-2000 name file.
  // The same file under two spellings of its name counts as present: the
  // runtime connects a file to one unit only, so a second OPEN would fail.
  add({.name = "SameFileInBothNameFilesUnderTwoSpellings",
       .files = {{"run.nam", base_files()["run.nam"] + "HOB 40 ./m.hob\n"},
                 {"model.nam", base_files()["model.nam"] + "HOB 41 m.hob\n"},
                 {"m.hob", "x\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part("   CHECKING run.sets TYPE:SETS UNIT:   11\n"
                                    "   CHECKING model.obs TYPE:OBS UNIT:   12\n"
                                    "   CHECKING ./m.hob TYPE:HOB UNIT:   40\n") +
                  prd_part() +
                  mf_part("   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                          "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                          "   CHECKING m.hob TYPE:HOB UNIT:   41\n")});
  // The entries are both valid and only their order is wrong. The listing stops after the heading,
  // and the reason is found on the console alone.
  add({.name = "FirstEntryNotGlobalOrList",
       .files = {{"model.nam", "BAS6 20 model.bas\nGLOBAL 1 model.glo\n"}},
       .status = 1,
       .listing = program_name_part() + prd_part() +
                  "\n OPENING model.nam\n   CHECKING ACTIVE PACKAGES IN MODFLOW NAME FILE\n",
       .console = kBanner + reading_prd() + " FIRST ENTRY IN NAME FILE MUST BE \"GLOBAL\" OR \"LIST\".\n"});
  add({.name = "IllegalTypeInModflowNameFile",
       .files = {{"model.nam", base_files()["model.nam"] + "XYZ 40 model.dis\n"}},
       .status = 1,
       .listing = program_name_part() + prd_part() + kMfStart +
                  "   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                  "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                  " ILLEGAL FILE TYPE IN NAME FILE: XYZ\n",
       .console = kBanner + reading_prd() + " ILLEGAL FILE TYPE IN NAME FILE: XYZ\n"});
  // SFR is not among the types of the base files, and it is given in small letters to show that
  // the MODFLOW name file is also read in any case. The listing reports it in capitals.
  add({.name = "LaterPackageTypeAccepted",
       .files = {{"model.nam", base_files()["model.nam"] + "sfr 40 model.dis\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + prd_part() +
                  mf_part("   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                          "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                          "   CHECKING model.dis TYPE:SFR UNIT:   40\n")});
  // model.bas is still checked and reported, and the CHECKING line of nosuch.dis comes before the
  // failed open. The report names the unit and the way the file was to be opened, here an existing
  // formatted file for reading.
  add({.name = "ModflowFileMissing",
       .files = {{"model.nam", "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\nDIS 21 nosuch.dis\n"}},
       .status = 1,
       .listing = program_name_part() + prd_part() + kMfStart +
                  "   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                  "   CHECKING nosuch.dis TYPE:DIS UNIT:   21\n" +
                  open_error("nosuch.dis", 21, "OLD", "FORMATTED", "SEQUENTIAL", "READ"),
       .console = kBanner + reading_prd() + open_error("nosuch.dis", 21, "OLD", "FORMATTED", "SEQUENTIAL", "READ")});
  // LIST alone is enough as the first entry, so the run gets as far as the missing BAS6 entry,
  // which is reported at the end of the file. The expected listing shows model.dis twice, as a
  // checked DIS file and as a GLOBAL FILE.
  add({.name = "NoBas6Entry",
       .files = {{"model.nam", "LIST 2 model.lst\nDIS 21 model.dis\n"}},
       .status = 1,
       .listing = program_name_part() + prd_part() +
                  "\n OPENING model.nam\n   CHECKING ACTIVE PACKAGES IN MODFLOW NAME FILE\n"
                  "   GLOBAL FILE: model.lst UNIT    2\n"
                  "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                  "   GLOBAL FILE: model.dis UNIT   21\n"
                  " BAS PACKAGE FILE HAS NOT BEEN OPENED.\n",
       .console = kBanner + reading_prd() + " BAS PACKAGE FILE HAS NOT BEEN OPENED.\n"});
  // The words are those used for an empty program name file, but here they end the console text:
  // no block 100 message and no kErrorEnd follow, and the listing does not give the cause.
  add({.name = "CommentOnlyModflowNameFile",
       .files = {{"model.nam", "# nothing here\n\n"}},
       .status = 1,
       .listing = program_name_part() + prd_part() +
                  "\n OPENING model.nam\n   CHECKING ACTIVE PACKAGES IN MODFLOW NAME FILE\n",
       .console = kBanner + reading_prd() + " NAME FILE IS EMPTY.\n"});
  // No model.cbc is supplied, and the entry passes all the same, where a missing DIS file stops
  // the run. DataFilesAreCheckedNotLeftBehindAndNoInputIsChanged looks at what becomes of the file
  // afterwards.
  add({.name = "DataBinaryCreatedByTheCheck",
       .files = {{"model.nam", base_files()["model.nam"] + "data(binary) 50 model.cbc\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + prd_part() +
                  mf_part("   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                          "   CHECKING model.dis TYPE:DIS UNIT:   21\n"
                          "   CHECKING model.cbc TYPE:DATA(BINARY) UNIT:   50\n")});
  add({.name = "MoreDataLinesThanKept",
       .files = {{"model.nam", many_data_lines()}},
       .status = 1,
       .listing_match = Match::Suffix,
       .listing = "   CHECKING out100.dat TYPE:DATA UNIT:   50\n"
                  "\n MORE THAN 100 DATA LINES IN MODFLOW NAME FILE model.nam - STOPPING\n",
       .console = kBanner + reading_prd() + "\n MORE THAN 100 DATA LINES IN MODFLOW NAME FILE model.nam - STOPPING\n"});
  // A DATA line whose file name runs past the line that the case name files
  // keep is refused: the check would otherwise create a file of the cut name.
  add({.name = "DataLineLongerThanTheKeptLine",
       .files = {{"model.nam", "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\nDATA(BINARY) 50 " +
                                   std::string(190, 'd') + ".cbc\n"}},
       .status = 1,
       .listing_match = Match::Suffix,
       .listing = "   CHECKING model.bas TYPE:BAS6 UNIT:   20\n"
                  "\n DATA LINE OF FILE " + std::string(190, 'd') +
                  ".cbc LONGER THAN 199 CHARACTERS IN MODFLOW NAME FILE model.nam - STOPPING\n",
       .console = kBanner + reading_prd() + "\n DATA LINE OF FILE " + std::string(190, 'd') +
                  ".cbc LONGER THAN 199 CHARACTERS IN MODFLOW NAME FILE model.nam - STOPPING\n"});
  // A long file name on a line of 200 or more characters is taken whole (and
  // refused as longer than its field), never cut to another name.
  add({.name = "LongLineOfAPackageEntry",
       .files = {{"model.nam", "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\nDIS " +
                                   std::string(150, ' ') + "21 " + std::string(60, 'e') + ".dis\n"},
                 {std::string(60, 'e') + ".dis", "x\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + prd_part() +
                  mf_part("   CHECKING model.bas TYPE:BAS6 UNIT:   20\n   CHECKING " + std::string(60, 'e') +
                          ".dis TYPE:DIS UNIT:   21\n"),
       .console_match = Match::Prefix,
       .console = kBanner + reading_prd()});
  // The block has no MODFLOW_COMMAND, so no line for it is expected and the block is still
  // accepted: the command may be left out, the name file may not. The open error itself is written
  // to the console only.
  add({.name = "ModflowNameFileMissing",
       .files = {{"run.prd", "START MF2K_DATA\nMODFLOW_NAME_FILE nosuch.nam\nEND MF2K_DATA\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() +
                  " - READING BLOCK MF2K DATA\n   MODFLOW NAME FILE               : " + field("nosuch.nam", 100) +
                  "\n - READ BLOCK MF2K_DATA\n" + default_prefixes(),
       .console = kBanner + reading_prd() + "\n ERROR OPENING MODFLOW NAME FILE nosuch.nam - STOPPING\n"});

  // Prediction input file.
  add({.name = "PrdEndWithoutTitle",
       .files = {{"run.prd", "START MF2K_DATA\nMODFLOW_NAME_FILE model.nam\nEND\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() +
                  " - READING BLOCK MF2K DATA\n   MODFLOW NAME FILE               : " + field("model.nam", 100) +
                  "\n\n\n TWO ENTRIES EXPECTED ON LINE    2 OF FILE run.prd\n" + prd_failure(),
       .console = kBanner + reading_prd() + " TWO ENTRIES EXPECTED ON LINE 2 OF FILE run.prd\n"});
  // The order of the blocks is fixed: FILENAMES is a known title, but it is refused as the first
  // block.
  add({.name = "PrdFirstBlockNotMf2kData",
       .files = {{"run.prd", "# blocks\nSTART FILENAMES\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() +
                  "\n\n FIRST ITEM ON LINE    2 OF FILE run.prd MUST BE \"MF2K_DATA\".\n" + prd_failure(),
       .console = kBanner + reading_prd() + " FIRST ITEM ON LINE 2 OF FILE run.prd MUST BE \"MF2K_DATA\".\n"});
  add({.name = "PrdLineOutsideBlock",
       .files = {{"run.prd", "FOO BAR\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() +
                  "\n\n FIRST ITEM ON LINE    1 OF FILE run.prd MUST BE \"START\".\n" + prd_failure(),
       .console = kBanner + reading_prd() + " FIRST ITEM ON LINE 1 OF FILE run.prd MUST BE \"START\".\n"});
  // The first block is complete and echoed in full; the error concerns the title that follows it,
  // where FILENAMES is the one accepted.
  add({.name = "PrdSecondBlockNotFilenames",
       .files = {{"run.prd", base_files()["run.prd"] + "START OTHER\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() + mf2k_data_block() +
                  "\n\n FIRST ITEM ON LINE    4 OF FILE run.prd MUST BE \"FILENAMES\".\n" + prd_failure(),
       .console = kBanner + reading_prd() + " FIRST ITEM ON LINE 4 OF FILE run.prd MUST BE \"FILENAMES\".\n"});
  // The keyword is repeated in capitals whatever the input had. This message ends the listing
  // without the lines of prd_failure.
  add({.name = "PrdUnrecognizedKeyword",
       .files = {{"run.prd", "START MF2K_DATA\nMODFLOW_NAME_FILE model.nam\nmodflow_cmd x\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() +
                  " - READING BLOCK MF2K DATA\n   MODFLOW NAME FILE               : " + field("model.nam", 100) +
                  "\n UNRECOGNIZED BLOCK TITLE \"MODFLOW_CMD\" AT LINE    2 OF PREDICTION INPUT FILE run.prd\n",
       .console = kBanner + reading_prd() + " UNRECOGNIZED BLOCK TITLE \"MODFLOW_CMD\" AT LINE 2 OF PREDICTION INPUT FILE run.prd\n"});
  // Keywords and titles are matched in any case, but values keep theirs: the command is echoed as
  // Mf2k and the title of the END line as mf2k_data.
  add({.name = "PrdLowerCaseKeywords",
       .files = {{"run.prd", "start mf2k_data\nmodflow_name_file model.nam\nmodflow_command Mf2k\nend mf2k_data\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + reading_prd() + mf2k_data_block("model.nam", "Mf2k", "mf2k_data") +
                  default_prefixes() + mf_part()});
  // A prefix is cut to three characters, so OBSERVED becomes OBS. The comma before XYZ separates
  // like a blank, and the one prefix that is not given falls back to its own default, PE_, instead
  // of all three being replaced.
  add({.name = "PrdFilenamesBlockWithoutOnePrefix",
       .files = {{"run.prd", base_files()["run.prd"] +
                                 "START FILENAMES\nOBSERVATION_RUN_FILENAME_BASE OBSERVED\n"
                                 "PREDICTION_RUN_FILENAME_BASE,XYZ\nEND FILENAMES\n"}},
       .listing_match = Match::Prefix,
       .listing = program_name_part() + reading_prd() + mf2k_data_block() +
                  " - READING BLOCK FILENAMES\n"
                  "   OBSERVATION RUN FILENAME BASE   : OBS\n"
                  "   PREDICTION RUN FILENAME BASE    : XYZ\n"
                  " - READ BLOCK FILENAMES\n"
                  "   PARAMETER_ESTIMATION_FILENAME_BASE NOT FOUND IN FILE run.prd - DEFAULT \"PE_\" WILL BE USED\n" +
                  mf_part()});
  // The prefixes are compared after the cut to three characters: ABCD becomes ABC and so meets the
  // ABC of the prediction runs. The three are echoed in the order of the file, and the comparison
  // is made once the block has been read.
  add({.name = "PrdTwoPrefixesAlike",
       .files = {{"run.prd", base_files()["run.prd"] +
                                 "START FILENAMES\nPARAMETER_ESTIMATION_FILENAME_BASE ABCD\n"
                                 "OBSERVATION_RUN_FILENAME_BASE XY_\nPREDICTION_RUN_FILENAME_BASE ABC\nEND FILENAMES\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() + mf2k_data_block() +
                  " - READING BLOCK FILENAMES\n"
                  "   PARAMETER ESTIMATION FILENAME BASE     : ABC\n"
                  "   OBSERVATION RUN FILENAME BASE   : XY_\n"
                  "   PREDICTION RUN FILENAME BASE    : ABC\n"
                  " - READ BLOCK FILENAMES\n"
                  "\n\n PREDICTION_RUN_FILENAME_BASE AND PARAMETER_ESTIMATION_FILENAME_BASE"
                  " GIVE THE SAME FILE-NAME PREFIX \"ABC\" - STOPPING\nSTOP EXECUTION (SPRD1PRD1RD)\n",
       .console = kBanner + reading_prd() + " PREDICTION_RUN_FILENAME_BASE AND PARAMETER_ESTIMATION_FILENAME_BASE GIVE THE SAME FILE-NAME PREFIX \"ABC\" - STOPPING\n"});
  // The name has 101 characters, one over the limit. The command stands before it and is therefore
  // already echoed, while the refused name is not.
  add({.name = "PrdModflowNameFileNameTooLong",
       .files = {{"run.prd", "START MF2K_DATA\nMODFLOW_COMMAND mf2k\nMODFLOW_NAME_FILE " + std::string(101, 'm') + "\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() + " - READING BLOCK MF2K DATA\n"
                  "   MODFLOW COMMAND                 : " + field("mf2k", 300) +
                  "\n\n\n MODFLOW NAME FILE NAME LONGER THAN 100 CHARACTERS ON LINE    2 OF FILE run.prd\n" +
                  prd_failure(),
       .console = kBanner + reading_prd() + " MODFLOW NAME FILE NAME LONGER THAN 100 CHARACTERS ON LINE 2 OF FILE run.prd\n"});
  // With comments alone no block is ever opened, so the message is about the missing START line
  // rather than about a keyword.
  add({.name = "PrdWithoutModflowNameFile",
       .files = {{"run.prd", "# nothing but comments\n"}},
       .status = 1,
       .listing = program_name_part() + reading_prd() + kNoMf2kData + prd_failure(),
       .console = kBanner + reading_prd() + kNoMf2kData.substr(2)});
  // Here the block exists but lacks the one keyword it must have. This can be known only when the
  // file has been read, so the message comes near the end of the listing.
  add({.name = "PrdMf2kDataBlockWithoutTheNameFile",
       .files = {{"run.prd", "START MF2K_DATA\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n"}},
       .status = 1,
       .listing_match = Match::Suffix,
       .listing = "\n\n NO MODFLOW_NAME_FILE IN THE MF2K_DATA BLOCK OF PREDICTION INPUT FILE run.prd - STOPPING\n" +
                  prd_failure(),
       .console = kBanner + reading_prd() +
                  " NO MODFLOW_NAME_FILE IN THE MF2K_DATA BLOCK OF PREDICTION INPUT FILE run.prd - STOPPING\n"});
  // Removing the base file is the way to cite run.prd without having it. PRD gets no CHECKING
  // line, so the message follows the heading directly.
  add({.name = "PrdMissing",
       .removed = {"run.prd"},
       .status = 1,
       .listing = kHeader + "\n OPENING run.nam\n   CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE\n" +
                  missing_file("run.prd", 2, "PRD 10 run.prd"),
       .console = kBanner + missing_file("run.prd", 2, "PRD 10 run.prd")});
  return t;
}

// Brings in GetParam and holds no state. googletest registers the table under Cases/Block100, so
// the plain tests of the suite Block100 stay separate from it and do not use this class.
class Block100 : public ::testing::TestWithParam<Block100Case> {};

// Adds the line that names the report to an expected console text. If the text ends with one of
// the two closing lines, the new line goes just before it; otherwise it goes at the very end. So a
// text ending in kErrorEnd gets the report line between its error message and kErrorEnd.
std::string with_report_line(std::string console) {
  const std::string line = std::string(report::kReportLine) + "\n";
  for (const std::string end : {"KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT\n",
                                "NORMAL TERMINATION OF KESTRA-VIEW\n"})
    if (console.ends_with(end)) return console.insert(console.size() - end.size(), line);
  return console + line;
}

// Compares only as much of the output as the row describes. On a failure the message shows which
// of the two outputs, named by what, was wrong.
void expect_text(Match match, const std::string& actual, const std::string& expected, const char* what) {
  switch (match) {
    case Match::Exact:
      EXPECT_EQ(actual, expected) << what;
      break;
    case Match::Prefix:
      // If the output is shorter than the expected text, substr returns all of it, and the
      // comparison fails normally instead of throwing.
      EXPECT_EQ(actual.substr(0, expected.size()), expected) << what;
      break;
    case Match::Suffix:
      // This must come before the subtraction below: with a shorter output the unsigned difference
      // would wrap round and substr would throw. An ASSERT leaves this function only, so the
      // caller still goes on to its next check.
      ASSERT_GE(actual.size(), expected.size()) << what << ":\n" << actual;
      EXPECT_EQ(actual.substr(actual.size() - expected.size()), expected) << what;
      break;
  }
}

TEST_P(Block100, ListingAndConsole) {
  const Block100Case& c = GetParam();
  CaseFolder folder("block100_" + c.name);
  auto files = base_files();
  // The files of the row go over the base set and the removals come after, so a name given in both
  // would be absent from the folder.
  for (const auto& [name, text] : c.files) files[name] = text;
  for (const auto& name : c.removed) files.erase(name);
  for (const auto& [name, text] : files) folder.write(name, text);

  const ProgramOutput out = run_program(folder, c.args, c.keyboard);
  // A negative status marks a run that carries on past block 100, where the small files say
  // nothing about how it should end.
  if (c.status >= 0) {
    EXPECT_EQ(out.status, c.status);
  }
  expect_text(c.listing_match, out.listing, c.listing, "listing");
  if (c.console.empty()) return;
  // A run that wrote its report names it, just before the line that says how it ended.
  const bool report = folder.exists("KESTRAVIEW.html") && c.console_match != Match::Prefix;
  expect_text(c.console_match, out.console, report ? with_report_line(c.console) : c.console, "console");
}

// The last argument names the tests after their rows, as in
// Cases/Block100.ListingAndConsole/PrdMissing, instead of numbering them. googletest refuses names
// that repeat or hold other characters than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Block100, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The check of a DATA file leaves no empty file when the model never runs, and
// an existing one (an earlier run's) as it was.
TEST(Block100, DataFilesAreCheckedNotLeftBehindAndNoInputIsChanged) {
  CaseFolder folder("block100_created");
  auto files = base_files();
  // The two entries are the two situations: model.cbc does not exist before the run, while
  // model.dat does and has contents that an open for writing could destroy.
  files["model.nam"] += "DATA(BINARY) 50 model.cbc\nDATA 51 model.dat\n";
  files["model.dat"] = "an earlier run's\n";
  for (const auto& [name, text] : files) folder.write(name, text);
  run_program(folder, "run.nam");
  EXPECT_FALSE(folder.exists("model.cbc"));
  // The map still holds the texts as written, so this compares the inputs and the earlier
  // model.dat with what the run left.
  for (const auto& [name, text] : files) EXPECT_EQ(folder.read(name), text) << name;
}

// A folder named in place of a file: the message says so, and what to do.
TEST(Block100, CitedFolderIsNamedAsAFolder) {
  CaseFolder folder("block100_folder");
  for (const auto& [name, text] : base_files()) folder.write(name, text);
  folder.write("run.nam", "PRD 10 run.prd\n\nSETS 11 sets\n");
  fs::create_directories(folder.path() / "sets");
  const ProgramOutput out = run_program(folder, "run.nam");
  EXPECT_EQ(out.status, 1);
  const std::string message =
      "\n ERROR OPENING FILE sets - IT IS A FOLDER\n LINE 3 OF PROGRAM NAME FILE run.nam: SETS 11 sets\n"
      " NAME A FILE ON THAT LINE, NOT A FOLDER - STOPPING\n";
  // The console ends with the report line after the message, and the listing with the message
  // itself. Checking the ends leaves the text before them to the table.
  EXPECT_TRUE(out.console.ends_with(message + std::string(report::kReportLine) + "\n")) << out.console;
  EXPECT_TRUE(out.listing.ends_with(message)) << out.listing;
}

// The table compares the messages of this same case; this test looks in the folder instead. The
// line has 16 characters before the name and 194 in it, 210 in all, which is over the 199 that are
// kept.
TEST(Block100, DataLineLongerThanTheKeptLineCreatesNoFile) {
  CaseFolder folder("block100_long_data");
  auto files = base_files();
  files["model.nam"] = "GLOBAL 1 model.glo\nLIST 2 model.lst\nBAS6 20 model.bas\nDATA(BINARY) 50 " +
                       std::string(190, 'd') + ".cbc\n";
  for (const auto& [name, text] : files) folder.write(name, text);
  EXPECT_EQ(run_program(folder, "run.nam").status, 1);
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    // A cut name would still begin with a run of the letter d, whatever the place of the cut, and
    // no file of the base set contains three in a row. Only the file name is searched, not the
    // path of the folder.
    EXPECT_EQ(entry.path().filename().string().find("ddd"), std::string::npos) << entry.path();
  }
}

TEST(Block100, ListingFileCannotBeOpened) {
  CaseFolder folder("block100_listing");
  for (const auto& [name, text] : base_files()) folder.write(name, text);
  // A folder with the name of the listing file makes the open fail, whatever rights the user
  // running the tests has.
  fs::create_directories(folder.path() / "KESTRAVIEW.OUT");
  const ProgramOutput out = run_program(folder, "run.nam");
  EXPECT_EQ(out.status, 1);
  // The cause, with the system's reason.
  const std::string cause = kBanner + "\n ERROR OPENING KESTRA-VIEW OUTPUT FILE KESTRAVIEW.OUT - ";
  EXPECT_EQ(out.console.substr(0, cause.size()), cause) << out.console;
  // The reason is worded by the system, so its text is not compared. More than one character must
  // follow the cause, since a line end alone would mean that no reason was given.
  EXPECT_GT(out.console.size(), cause.size() + 1) << out.console;
}

// These rows are filled by position, so the order of the members must match the values in the
// table below.
struct RunTypeCase {
  std::string name;
  std::string program_lines;  // added to the base program name file
  std::string model_lines;    // added to the base MODFLOW-2000 name file
  std::string selected;
};

void PrintTo(const RunTypeCase& c, std::ostream* os) { *os << c.name; }

class RunType : public ::testing::TestWithParam<RunTypeCase> {};

// Appends the lines of the row to the two base name files and looks for the run type in the
// listing. The same choice must result whether SEN and PES are cited in one name file or in the
// other.
TEST_P(RunType, FromEitherNameFile) {
  const RunTypeCase& c = GetParam();
  CaseFolder folder("block100_runtype_" + c.name);
  auto files = base_files();
  files["run.nam"] += c.program_lines;
  files["model.nam"] += c.model_lines;
  // Both files are written for each row, cited or not. ObsOnly thus also shows that a file lying
  // in the folder does not activate anything; an entry in a name file does.
  files["model.sen"] = "x\n";
  files["model.pes"] = "x\n";
  for (const auto& [name, text] : files) folder.write(name, text);
  const ProgramOutput out = run_program(folder, "run.nam");
  // Searched for rather than compared, since the listing holds other text around this line. The
  // newline after the run type makes the match cover the line to its end.
  EXPECT_NE(out.listing.find("\n\n SELECTED RUN TYPE " + c.selected + "\n"), std::string::npos) << out.listing;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunType,
    ::testing::Values(RunTypeCase{"ObsOnly", "", "", "1 - OBS ONLY ACTIVATED"},
                      RunTypeCase{"ObsAndSen", "SEN 13 model.sen\n", "", "2 - OBS AND SEN ACTIVATED"},
                      RunTypeCase{"AllThree", "SEN 13 model.sen\nPES 14 model.pes\n", "",
                                  "3 - OBS, SEN, AND PES ACTIVATED"},
                      RunTypeCase{"SenAndPesFromTheModelNameFile", "", "SEN 13 model.sen\nPES 14 model.pes\n",
                                  "3 - OBS, SEN, AND PES ACTIVATED"}),
    [](const auto& info) { return info.param.name; });

// A unit that is not a number stops the run at once. The status is only required to differ from 0,
// and the listing only to contain the start of the report, up to the word that could not be
// converted.
TEST(Block100, NonNumericUnitStopsWithTheConversionReport) {
  CaseFolder folder("block100_unit");
  auto files = base_files();
  files["run.nam"] = "PRD 10 run.prd\nSETS ab run.sets\n";
  for (const auto& [name, text] : files) folder.write(name, text);
  const ProgramOutput out = run_program(folder, "run.nam");
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.listing.find("ERROR CONVERTING \"ab\" TO AN INTEGER IN LINE:"), std::string::npos)
      << out.listing;
}

}  // namespace
}  // namespace kestraview::testing
