// A modeller's usual mistakes in a working tc2 job, each ending with its
// cause, the file and line, and what to change: on the console, in the
// listing and in KESTRAVIEW.json (whose error and notes the report shows at its top).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

struct Mistake {
  const char* name;
  const char* file;  // in run/
  const char* from;  // text replaced in it
  const char* to;
  const char* program;  // KESTRAVIEW_MODFLOW: the real model when null, "" for MODFLOW_COMMAND
  int status;
  std::vector<std::string> lines;  // on the console, in the listing and in the summary, in order
};

const Mistake kMistakes[] = {
    {"MisspeltFileOfTheProgramNameFile", "tc2.kvn", "tc2.sets", "tc2.stes", nullptr, 1,
     {" ERROR OPENING FILE tc2.stes - NO SUCH FILE", " LINE 3 OF PROGRAM NAME FILE tc2.kvn: SETS  82  tc2.stes",
      " CORRECT THE FILE NAME ON THAT LINE (IT IS READ FROM THE CURRENT FOLDER) - STOPPING"}},
    {"WrongModflowCommand", "tc2.prd", "MODFLOW_COMMAND    mf2k", "MODFLOW_COMMAND    /opt/mf2k/bin/mf2k", "", 3,
     {" MODFLOW COULD NOT BE STARTED: /opt/mf2k/bin/mf2k - No such file or directory",
      " THE PROGRAM IS MODFLOW_COMMAND ON LINE 3 OF THE PREDICTION INPUT FILE tc2.prd:",
      " CORRECT THE PROGRAM'S PATH THERE (A NAME WITHOUT A FOLDER IS LOOKED FOR ON THE PATH)"}},
    {"WrongModflowVariable", "tc2.prd", "", "", "/opt/mf2k/bin/mf2k", 3,
     {" MODFLOW COULD NOT BE STARTED: /opt/mf2k/bin/mf2k - No such file or directory",
      " THE PROGRAM IS NAMED BY THE ENVIRONMENT VARIABLE KESTRAVIEW_MODFLOW (IN PLACE OF MODFLOW_COMMAND OF tc2.prd):",
      " CORRECT ITS VALUE, OR UNSET IT TO RUN THE MODFLOW_COMMAND OF tc2.prd"}},
    {"PredictionSetOfAPlotSymbolNoEntryHas", "tc2.sets", "PLOT-SYMBOL = 2", "PLOT-SYMBOL = 9", nullptr, 0,
     {" WARNING: 4 ENTRIES HAVE PLOT SYMBOLS THAT NO SET LISTS (2): USED FOR CALIBRATION WITH VARIANCE MULTIPLIER 1, "
      "IN NO SET SUMMARY",
      " WARNING: SET HEADPRED (PREDICTION, LINE 7 OF tc2.sets) LISTS NO ENTRY: NO ENTRY HAS ITS PLOT SYMBOL 9 - "
      "CORRECT THE SET'S PLOT SYMBOLS, OR GIVE THE ENTRIES MEANT FOR IT THAT PLOT SYMBOL"}},
    {"CandidateSetWithoutPlotSymbol", "tc2.sets", "NEWDRN    CANDIDATE    PLOT-SYMBOL = 7", "NEWDRN    CANDIDATE",
     nullptr, 0,
     {" WARNING: SET NEWDRN (CANDIDATE, LINE 10 OF tc2.sets) LISTS NO ENTRY: IT HAS NO PLOT-SYMBOL - GIVE IT "
      "PLOT-SYMBOL = THE PLOT SYMBOL OF ITS ENTRIES"}},
};

class Mistakes : public ::testing::TestWithParam<Mistake> {};

/// The text's lines that hold one of `wanted` (in order), the rest left out.
std::vector<std::string> those_of(const std::string& text, const std::vector<std::string>& wanted) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text))
    for (const std::string& w : wanted)
      if (line == w) found.push_back(line);
  return found;
}

TEST_P(Mistakes, EndWithTheCauseTheFileTheLineAndTheFix) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  const Mistake& m = GetParam();
  Job job(m.name);
  job.copy_recorded("tc2");
  if (*m.from != '\0') {
    std::string text = read_text(job.run() / m.file);
    const std::size_t at = text.find(m.from);
    ASSERT_NE(at, std::string::npos) << m.from;
    text.replace(at, std::string(m.from).size(), m.to);
    write_text(job.run() / m.file, text);
  }
  const Outcome out = job.run_with(m.program == nullptr ? mf2k : m.program, "tc2.kvn");
  EXPECT_EQ(out.status, m.status) << out.console;
  EXPECT_EQ(those_of(out.console, m.lines), m.lines) << out.console;
  EXPECT_EQ(those_of(out.listing, m.lines), m.lines) << out.listing;
  // The summary: in its error for a run that stopped, in its notes for a warning.
  const std::string summary = read_text(job.run() / "KESTRAVIEW.json");
  for (std::string line : m.lines) {
    if (m.status == 0) line = line.substr(1);  // the notes are whole paragraphs without the blank
    std::string quoted;
    for (char c : line) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_NE(summary.find("\"" + quoted + "\""), std::string::npos) << line << "\n" << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(Tc2, Mistakes, ::testing::ValuesIn(kMistakes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestraview::realmodel
