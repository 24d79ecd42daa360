// How a job counts and names its entries, on tc2 replayed (two CANDIDATE sets:
// three candidate heads and one candidate drain flow beside four head
// predictions and one drain-flow prediction): candidates are counted as
// candidates in the listing, KESTRAVIEW.json and the report, the classes are
// counted per kind of quantity, and each kind has the unit of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

class EntryCounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    job_ = new Job("counts_tc2");
    job_->copy_recorded("tc2");
    out_ = new Outcome(job_->replay("tc2.kvn"));
  }
  static void TearDownTestSuite() {
    delete out_;
    delete job_;
  }
  static Job* job_;
  static Outcome* out_;
};
Job* EntryCounts::job_ = nullptr;
Outcome* EntryCounts::out_ = nullptr;

TEST_F(EntryCounts, TheListingCountsCandidatesApartFromPredictions) {
  ASSERT_EQ(out_->status, 0) << out_->console;
  // Per package, and in total: the predictions file holds both, each is counted as what it is.
  std::vector<std::string> lines = lines_of(out_->listing);
  for (auto& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* line : {"   ../data/tc2.ohd NUMBER OF PREDICTIONS:     4", "   ../data/tc2.ohd NUMBER OF CANDIDATES:      3",
                           "   ../data/tc2.odr NUMBER OF PREDICTIONS:     1", "   ../data/tc2.odr NUMBER OF CANDIDATES:      1",
                           "   ../data/tc2.ogb NUMBER OF CANDIDATES:      0", "   TOTAL NUMBER OF OBSERVATIONS:   43",
                           "   TOTAL NUMBER OF PREDICTIONS:     5", "   TOTAL NUMBER OF CANDIDATES:      4"})
    EXPECT_TRUE(has(line)) << line;
}

TEST_F(EntryCounts, TheSummaryAndTheReportNameCandidateSetsAndCountByKind) {
  ASSERT_EQ(out_->status, 0) << out_->console;
  const std::string summary = read_text(job_->run() / "KESTRAVIEW.json");
  const std::string page = read_text(job_->run() / "KESTRAVIEW.html");
  // The classes as the readers give them: single-time heads of a calibration
  // set are O, flows of calibration sets C; N for the candidates.
  const std::vector<std::string> expected = {
      R"("classes":{"O":35,"C":8,"P":5,"X":0,"N":4,"prior":0})",
      R"({"name":"NEWHEADS","type":"CANDIDATE","variance_multiplier":1,"plot_symbols":[5],)"
      R"("members":{"O":0,"C":0,"P":0,"X":0,"N":3,"prior":0}})",
      R"({"name":"NEWDRN","type":"CANDIDATE","variance_multiplier":1,"plot_symbols":[7],)"
      R"("members":{"O":0,"C":0,"P":0,"X":0,"N":1,"prior":0}})",
      // Per kind of quantity, with the DIS file's units (LENUNI 2, ITMUNI 4).
      R"({"kind":"HEADS","quantity":"heads","unit":"m","classes":{"O":35,"C":0,"P":4,"X":0,"N":3,"prior":0}})",
      R"({"kind":"DRAIN","quantity":"drain flows","unit":"m^3/d","classes":{"O":0,"C":3,"P":1,"X":0,"N":1,"prior":0}})",
      R"({"kind":"GHB","quantity":"general-head boundary flows","unit":"m^3/d",)"
      R"("classes":{"O":0,"C":5,"P":0,"X":0,"N":0,"prior":0}})",
      R"("units":{"length":"m","time":"d"})"};
  for (const auto& text : expected) {
    EXPECT_NE(summary.find(text), std::string::npos) << text;
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(summary.find(R"("type":"OMIT")"), std::string::npos);
  // The worth of a set of candidates is headed as such, and each prediction has its kind and unit.
  EXPECT_NE(page.find(R"({"name":"NEWDRN","type":"CANDIDATE","calibration":false)"), std::string::npos);
  EXPECT_NE(page.find(R"("kind":"DRAIN","quantity":"drain flows","unit":"m^3/d","value":)"), std::string::npos);
  EXPECT_NE(page.find("\" (candidates)\""), std::string::npos);
}

}  // namespace
}  // namespace kestraview::realmodel
