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

// On tc2, whose data are exact (s^2 about 1.75e-8), ERROR_VARIANCE 1 takes the
// weights as the data's true precision: every standard deviation grows by
// 1 / s, each set's worth (a ratio of two of them) stays as it was.
TEST(UnitErrorVariance, ScalesTheStandardDeviationsAndKeepsTheSetsWorth) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job calculated("variance_calculated"), unit("variance_one");
  calculated.copy_recorded("tc2");
  unit.copy_recorded("tc2");
  std::string prd = read_text(unit.run() / "tc2.prd");
  prd.replace(prd.find("END MF2K_DATA"), 0, "ERROR_VARIANCE     1\n");
  write_text(unit.run() / "tc2.prd", prd);
  ASSERT_EQ(calculated.run_with(mf2k, "tc2.kvn").status, 0);
  const Outcome out = unit.run_with(mf2k, "tc2.kvn");
  ASSERT_EQ(out.status, 0) << out.console;

  const auto variance_of = [](const Outcome& o) {
    const std::size_t at = o.listing.find("CALCULATED ERROR VARIANCE..................: ");
    return at == std::string::npos ? 0.0 : std::stod(o.listing.substr(at + 46, 14));
  };
  const double s2 = variance_of(out);
  EXPECT_TRUE(agrees(s2, variance_of(Outcome{0, "", read_text(calculated.run() / "KESTRAVIEW.OUT")}), 1e-6));
  EXPECT_GT(s2, 0.0);
  EXPECT_LT(s2, 1e-6);
  EXPECT_NE(out.listing.find(" ERROR VARIANCE USED (ERROR_VARIANCE 1).....:  1.000000E+00"), std::string::npos);
  EXPECT_NE(out.listing.find("NOTE: THE ERROR VARIANCE IS TAKEN AS 1 (ERROR_VARIANCE 1 IN THE PREDICTION INPUT FILE)"),
            std::string::npos);

  const Table sd1 = read_table(unit.run() / "PR_tc2._pun"), sdc = read_table(calculated.run() / "PR_tc2._pun");
  ASSERT_FALSE(sd1.order.empty());
  for (const std::string& name : sd1.order) {
    // Plot symbol, (set name read as 0), value, STD-DEV.
    const double ratio = sd1.rows.at(name)[3] / sdc.rows.at(name)[3];
    EXPECT_TRUE(agrees(ratio * ratio * s2, 1.0, 2e-5)) << name << " " << ratio;
  }
  const auto worth1 = csv_rows(unit.run() / "PR_tc2_set_worth.csv"), worthc = csv_rows(calculated.run() / "PR_tc2_set_worth.csv");
  ASSERT_EQ(worth1.size(), worthc.size());
  for (std::size_t r = 1; r < worth1.size(); ++r)
    for (std::size_t k = 2; k < worth1[r].size(); ++k) {
      if (worth1[r][k].empty()) continue;
      EXPECT_TRUE(agrees(std::stod(worth1[r][k]), std::stod(worthc[r][k]), 1e-9)) << worth1[0][k];
    }

  // The summary and the report say so.
  const std::string summary = read_text(unit.run() / "KESTRAVIEW.json");
  EXPECT_NE(summary.find("\"error_variance_taken_as_1\":true"), std::string::npos);
  EXPECT_NE(summary.find("\"error_variance_used\":1"), std::string::npos);
  EXPECT_NE(summary.find("NOTE: THE ERROR VARIANCE IS TAKEN AS 1"), std::string::npos);
}

}  // namespace
}  // namespace kestraview::realmodel
