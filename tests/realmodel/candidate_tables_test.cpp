// The tables of the candidates' worth, of the candidates chosen one after
// another and of the sets' worth, on tc2 (two CANDIDATE sets) with the real
// MODFLOW-2000, against the fixed-format file and the listing.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

/// The fields of a CSV line whose fields hold no comma, without their quotes.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream ss(line.substr(0, line.find('\r')));
  for (std::string f; std::getline(ss, f, ',');) {
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    fields.push_back(f);
  }
  return fields;
}

std::vector<std::vector<std::string>> csv_rows(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(read_text(file))) rows.push_back(fields_of(line));
  return rows;
}

class CandidateTables : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REAL_MODEL_OR_SKIP(mf2k);
    job_.copy_recorded("tc2");
    const Outcome out = job_.run_with(mf2k, "tc2.kvn");
    ASSERT_EQ(out.status, 0) << out.console;
    listing_ = out.listing;
  }
  Job job_{"candidates"};
  std::string listing_;
};

TEST_F(CandidateTables, TheWorthOfEachCandidateIsThatOfTheWorthFile) {
  const auto rows = csv_rows(job_.run() / "PR_tc2_candidate_worth.csv");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"candidate", "plot_symbol", "set", "prediction", "decrease_with"}));
  // "._pwc": name, plot symbol, set, then one column per prediction.
  const std::vector<std::string> pwc = lines_of(read_text(job_.run() / "PR_tc2._pwc"));
  ASSERT_GT(pwc.size(), 1u);
  const std::vector<std::string> heads = words_of(pwc[0]);
  ASSERT_GT(heads.size(), 3u);
  const std::vector<std::string> predictions(heads.begin() + 3, heads.end());
  std::size_t r = 1;
  for (std::size_t k = 1; k < pwc.size(); ++k) {
    const std::vector<std::string> w = words_of(pwc[k]);
    ASSERT_EQ(w.size(), 3 + predictions.size()) << pwc[k];
    for (std::size_t z = 0; z < predictions.size(); ++z, ++r) {
      ASSERT_LT(r, rows.size());
      EXPECT_EQ(rows[r][0], w[0]);
      EXPECT_EQ(rows[r][1], w[1]);
      EXPECT_EQ(rows[r][2], w[2]);
      EXPECT_EQ(rows[r][3], predictions[z]);
      EXPECT_TRUE(agrees(std::stod(rows[r][4]), std::stod(w[3 + z]), 6e-6)) << rows[r][4] << " " << w[3 + z];
    }
  }
  EXPECT_EQ(r, rows.size());
}

TEST_F(CandidateTables, TheCandidatesChosenAreThoseOfTheListing) {
  const auto rows = csv_rows(job_.run() / "PR_tc2_candidates_chosen.csv");
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"prediction", "step", "candidate", "plot_symbol", "set", "sd_after",
                                               "decrease_with_chosen"}));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // In the listing: under " PREDICTION <name>", the step's line "STEP NAME SYMBOL SET SD PERCENT".
    const std::size_t block = listing_.find(" PREDICTION " + row[0] + " ", listing_.find("CANDIDATES CHOSEN ONE AFTER"));
    ASSERT_NE(block, std::string::npos) << row[0];
    const std::size_t end = listing_.find("\n\n", listing_.find("STEP", block));
    std::stringstream lines(listing_.substr(block, end - block));
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
      const std::vector<std::string> w = words_of(line);
      if (w.size() != 6 || w[0] != row[1]) continue;
      found = true;
      EXPECT_EQ(w[1], row[2]);
      EXPECT_EQ(w[2], row[3]);
      EXPECT_EQ(w[3], row[4]);
      EXPECT_TRUE(agrees(std::stod(row[5]), std::stod(w[4]), 6e-6)) << line;
      EXPECT_TRUE(agrees(std::stod(row[6]), std::stod(w[5]), 6e-6)) << line;
    }
    EXPECT_TRUE(found) << row[0] << " step " << row[1];
  }
}

TEST_F(CandidateTables, TheSetWorthColumnsSayTheirDirection) {
  const auto rows = csv_rows(job_.run() / "PR_tc2_set_worth.csv");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "plot_symbol", "increase_without_HEADS",
                                               "increase_without_GHBFLOW", "increase_without_DRNFLOW",
                                               "decrease_with_NEWHEADS", "decrease_with_NEWDRN"}));
}

}  // namespace
}  // namespace kestraview::realmodel
