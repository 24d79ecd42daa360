// The report of whole jobs with the MODFLOW-2000 stand-in: the CSV tables
// hold the numbers of the fixed-format files (read back here with a CSV
// reader of the test's own), names stay text, an undefined figure is an empty
// field; an error run leaves a report with its error, a usage error none.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace kestraview::e2e {
namespace {

/// A CSV file as RFC 4180 writes it: records end in CR LF, a quoted field
/// may hold commas, line ends and doubled quotes. `quoted` says which fields were.
struct Csv {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<bool>> quoted;
  bool crlf = true;  // every record ended in CR LF
};

Csv read_csv(const std::string& text) {
  Csv csv;
  std::vector<std::string> row;
  std::vector<bool> quoted;
  std::string field;
  bool in_quotes = false, was_quoted = false;
  auto end_field = [&] {
    row.push_back(field);
    quoted.push_back(was_quoted);
    field.clear();
    was_quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
      else if (c == '"') in_quotes = false;
      else field += c;
    } else if (c == '"') {
      in_quotes = was_quoted = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\r' || c == '\n') {
      if (c == '\n' || i + 1 >= text.size() || text[i + 1] != '\n') csv.crlf = false;
      if (c == '\r') ++i;
      end_field();
      csv.rows.push_back(row);
      csv.quoted.push_back(quoted);
      row.clear();
      quoted.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !row.empty()) csv.crlf = false;
  return csv;
}

/// Column `name` of the header row.
std::size_t column(const Csv& csv, const std::string& name) {
  const auto& head = csv.rows.at(0);
  for (std::size_t k = 0; k < head.size(); ++k)
    if (head[k] == name) return k;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

/// A record of a fixed-format file: the name in the 12 columns from
/// `name_at`, then the words from `rest_at`, UNDEF as NaN.
struct FixedRecord {
  std::string name;
  std::vector<double> values;
};
std::vector<FixedRecord> fixed_records(const std::string& file, std::size_t name_at, std::size_t rest_at,
                                       std::size_t header_lines = 1) {
  std::vector<FixedRecord> out;
  const auto lines = lines_of(read_text(file));
  for (std::size_t l = header_lines; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    if (line.size() < rest_at) continue;
    FixedRecord r;
    r.name = line.substr(name_at, 12);
    r.name.erase(r.name.find_last_not_of(' ') + 1);
    r.name.erase(0, r.name.find_first_not_of(' '));
    std::stringstream ss(line.substr(rest_at));
    std::string word;
    while (ss >> word) r.values.push_back(word == "UNDEF" ? NAN : std::strtod(word.c_str(), nullptr));
    out.push_back(r);
  }
  return out;
}

/// The CSV field holds the number the fixed-format file rounded (or both are undefined).
void expect_same(const std::string& field, double fixed, double relative, double absolute, const std::string& what) {
  if (std::isnan(fixed)) {
    EXPECT_EQ(field, "") << what;
    return;
  }
  ASSERT_FALSE(field.empty()) << what;
  const double v = std::strtod(field.c_str(), nullptr);
  EXPECT_NEAR(v, fixed, relative * std::fabs(fixed) + absolute) << what << ": " << field;
}

class ReportRun : public ::testing::Test {
 protected:
  ReportRun() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
  }
  ~ReportRun() override { fs::current_path(fs::temp_directory_path()); }
  Scratch scratch_;
  Model model_;
};

TEST_F(ReportRun, TablesHoldTheNumbersOfTheFixedFormatFiles) {
  model_.pes = false;  // run type 2: sensitivities, no estimation
  model_.fill();
  // A set name with a blank (quoted in the SETS file), and an entry name that reads as a number.
  std::string& sets = model_.files["model.sets"];
  sets.replace(sets.find("CAL CALIBRATION"), 15, "'CAL SET' CALIBRATION");
  std::string& hob = model_.files["model.hob"];
  hob.replace(hob.find("p1 1"), 4, "2.10 1");
  model_.write_all();
  const Outcome out = run_kestraview("model.kvn");
  ASSERT_EQ(out.status, 0) << out.console << out.listing;

  // Predictions with their intervals against "._pun" (1P E12.5: six digits).
  const Csv unc = read_csv(read_text("PR_run1_uncertainty.csv"));
  EXPECT_TRUE(unc.crlf);
  const auto pun = fixed_records("PR_run1._pun", 1, 13);
  ASSERT_EQ(unc.rows.size(), pun.size() + 1);
  for (std::size_t r = 0; r < pun.size(); ++r) {
    const auto& row = unc.rows[r + 1];
    EXPECT_EQ(row[column(unc, "name")], pun[r].name);
    EXPECT_TRUE(unc.quoted[r + 1][column(unc, "name")]);
    const char* columns[] = {"value", "sd", "ci_lower", "ci_upper", "pi_lower", "pi_upper"};
    // The "._pun" words after the name: plot symbol, set, then the six figures.
    for (std::size_t k = 0; k < 6; ++k)
      expect_same(row[column(unc, columns[k])], pun[r].values[k + 2], 6e-6, 1e-30, pun[r].name + " " + columns[k]);
  }
  EXPECT_EQ(unc.rows[1][0], "2.10");  // text, not the number 2.1
  EXPECT_NE(read_text("PR_run1_uncertainty.csv").find("\"2.10\",2,\"PRED\","), std::string::npos);

  // Worth of the sets against "._pws": without its only calibration set the
  // parameters are not determined, so that worth is UNDEF there and empty here.
  const Csv worth = read_csv(read_text("PR_run1_set_worth.csv"));
  const auto pws = fixed_records("PR_run1._pws", 1, 13);
  ASSERT_EQ(worth.rows.size(), pws.size() + 1);
  bool undefined_seen = false;
  for (std::size_t r = 0; r < pws.size(); ++r) {
    EXPECT_EQ(worth.rows[r + 1][0], pws[r].name);
    ASSERT_EQ(worth.rows[r + 1].size(), pws[r].values.size() + 2);
    for (std::size_t k = 0; k < pws[r].values.size(); ++k) {
      undefined_seen = undefined_seen || std::isnan(pws[r].values[k]);
      expect_same(worth.rows[r + 1][k + 2], pws[r].values[k], 6e-6, 1e-30, pws[r].name + " worth");
    }
  }
  EXPECT_TRUE(undefined_seen) << read_text("PR_run1._pws");

  // Observed and simulated values against "._obo" (F12.4), names whole.
  const Csv obs = read_csv(read_text("OB_run1_observations.csv"));
  std::map<std::string, std::vector<std::string>> by_name;
  for (std::size_t r = 1; r < obs.rows.size(); ++r) by_name[obs.rows[r][0]] = obs.rows[r];
  const auto obo = fixed_records("OB_run1._obo", 35, 49, 3);
  ASSERT_FALSE(obo.empty());
  for (const auto& rec : obo) {
    ASSERT_EQ(by_name.count(rec.name), 1u) << rec.name;
    expect_same(by_name[rec.name][column(obs, "simulated")], rec.values[0], 0, 5.1e-5, rec.name + " simulated");
    expect_same(by_name[rec.name][column(obs, "observed")], rec.values[1], 0, 5.1e-5, rec.name + " observed");
  }
  EXPECT_EQ(by_name.at("h1")[column(obs, "set")], "CAL SET");
  // Scaled prediction sensitivities against "._spp": one row per prediction and parameter.
  const Csv sens = read_csv(read_text("PR_run1_scaled_sensitivities.csv"));
  EXPECT_EQ(sens.rows.at(0), (std::vector<std::string>{"name", "plot_symbol", "parameter", "spp", "spr", "sps"}));
  EXPECT_EQ(sens.rows.size(), 1 + 2 * 3u);

  // The summary for scripts and the report.
  const std::string summary = read_text("KESTRAVIEW.json");
  EXPECT_NE(summary.find("\"exit_status\":0,\"status\":\"normal termination\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"PR_run1_uncertainty.csv\""), std::string::npos);
  const std::string page = read_text("KESTRAVIEW.html");
  EXPECT_NE(page.find("\"name\":\"CAL SET\""), std::string::npos);
  EXPECT_EQ(page.find("@KV_"), std::string::npos);
}

TEST_F(ReportRun, AnErrorRunLeavesAReportWithItsError) {
  model_.pes = false;
  model_.write_all();
  const Outcome out = run_kestraview("model.kvn", {{"KV_STANDIN_FAIL", "silent"}});
  ASSERT_EQ(out.status, 3) << out.console;  // a model failure
  const std::string summary = read_text("KESTRAVIEW.json");
  EXPECT_NE(summary.find("\"exit_status\":3,\"status\":\"terminated with errors\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("ERROR RUNNING MODFLOW CASE - 500 BLOCK - STOPPING (KESTRAVIEW)"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\"status\":\"failed\""), std::string::npos) << summary;  // the case that failed
  EXPECT_TRUE(fs::exists("KESTRAVIEW.html"));
  EXPECT_FALSE(fs::exists("OB_run1_observations.csv"));  // no results were read
}

TEST_F(ReportRun, AUsageErrorLeavesNoReport) {
  model_.write_all();
  const platform::ProgramResult r = platform::run_program(KV_KESTRAVIEW, "--no-such-option", "kestraview.console");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_FALSE(fs::exists("KESTRAVIEW.html"));
  EXPECT_FALSE(fs::exists("KESTRAVIEW.json"));
}

}  // namespace
}  // namespace kestraview::e2e
