// The prediction files and the composite scaled sensitivities of whole jobs,
// against what MODFLOW-2000 itself writes for the same predictions and data:
// "._spp" = 100 x "._s1" / observed value, "._spr" = 100 x "._s1" / simulated
// value and, for heads, "._sps" = "._sd" of the predictions-only case; the
// composite scaled sensitivities of the calibration observations alone equal
// the observations-only case's "._sc" (and the listed ones do too when the
// job has no prior information).
//
// Recorded jobs are replayed (the model's files as it wrote them); the other
// jobs run the real MODFLOW-2000 built from third_party/mf2k.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

bool is_comment(const std::string& line) {
  const auto first = line.find_first_not_of(' ');
  return first == std::string::npos || line[first] == '#';
}

/// Names of the head observations of a head-observation file: the lines of
/// item 3 and, for an observation at several times, those of item 6.
std::set<std::string> head_names(const fs::path& hob) {
  std::vector<std::vector<std::string>> lines;
  for (const auto& line : lines_of(read_text(hob)))
    if (!is_comment(line)) lines.push_back(words_of(line));
  std::set<std::string> names;
  if (lines.size() < 2) return names;
  const int nh = std::stoi(lines[0].at(0));
  std::size_t at = 2;
  int taken = 0;
  while (taken < nh && at < lines.size()) {
    const auto& item3 = lines[at++];
    const int layer = std::stoi(item3.at(1));
    const int irefsp = std::stoi(item3.at(4));
    if (layer < 0) ++at;  // item 4: layers and proportions
    if (irefsp >= 0) {
      names.insert(item3.at(0));
      ++taken;
      continue;
    }
    ++at;  // item 5: ITT
    for (int t = 0; t < -irefsp && at < lines.size(); ++t, ++taken) names.insert(lines[at++].at(0));
  }
  return names;
}

/// The HOB file a MODFLOW-2000 name file cites, "" when it has none.
fs::path hob_of(const fs::path& name_file) {
  for (const auto& line : lines_of(read_text(name_file))) {
    const auto w = words_of(line);
    if (w.size() >= 3 && (w[0] == "HOB" || w[0] == "hob")) return name_file.parent_path() / w[2];
  }
  return {};
}

/// Rows of a CSV table by their first cell (quotes removed), the cells as text.
std::map<std::string, std::vector<std::string>> csv_rows(const fs::path& file) {
  std::map<std::string, std::vector<std::string>> rows;
  const auto lines = lines_of(read_text(file));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    std::stringstream ss;
    std::string cell;
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ss.str(line);
    while (std::getline(ss, cell, ',')) {
      if (cell.size() >= 2 && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
      cells.push_back(cell);
    }
    if (!cells.empty()) rows[cells[0]] = cells;
  }
  return rows;
}

/// How closely the job's figures agreed with the model's: the largest relative
/// difference and the number of figures compared.
struct Agreement {
  double worst = 0.0;
  int figures = 0;
  void add(double ours, double model) {
    const double scale = std::max(std::fabs(ours), std::fabs(model));
    if (scale > 0.0) worst = std::max(worst, std::fabs(ours - model) / scale);
    ++figures;
  }
};

/// Relative agreement expected of figures formed from the model's printed
/// seven digits (its "._su" and "._os") and compared with its printed "._s1"
/// and "._sd": a few units of the seventh digit.
constexpr double kPrinted = 3.0e-6;

/// Compares the prediction files and the CSS of a job that ended normally in
/// `run`, with the case prefixes of its observations-only and
/// predictions-only cases (OB_tc1, PR_tc1).
void expect_figures_of_the_model(const fs::path& run, const std::string& ob, const std::string& pr) {
  const Table s1 = read_table(run / (pr + "._s1"));
  const Table sd = read_table(run / (pr + "._sd"));
  const Table os = [&] {  // simulated, observed, plot symbol, name: keyed by name
    Table t;
    for (const auto& line : lines_of(read_text(run / (pr + "._os")))) {
      const auto w = words_of(line);
      if (w.size() >= 4) t.rows[w[3]] = {std::strtod(w[0].c_str(), nullptr), std::strtod(w[1].c_str(), nullptr)};
    }
    return t;
  }();
  const std::set<std::string> heads = head_names(hob_of(run / (pr + ".NAM")));
  ASSERT_FALSE(s1.rows.empty()) << "no " << pr << "._s1";
  Agreement spp_a, spr_a, sps_a, css_a;
  for (const auto& [suffix, divisor] : {std::pair<std::string, int>{"._spp", 1}, {"._spr", 0}, {"._sps", 2}}) {
    const Table ours = read_table(run / (pr + suffix));
    // The model's files also hold the candidates, which the prediction files leave out.
    ASSERT_FALSE(ours.rows.empty()) << suffix;
    ASSERT_LE(ours.rows.size(), s1.rows.size()) << suffix;
    // The parameter columns are those of the model's file, in its order.
    ASSERT_EQ(std::vector<std::string>(ours.heads.begin() + 2, ours.heads.end()),
              std::vector<std::string>(s1.heads.begin() + 2, s1.heads.end()))
        << suffix;
    for (const auto& [name, row] : ours.rows) {
      SCOPED_TRACE(suffix + " " + name);
      ASSERT_TRUE(s1.rows.count(name) && os.rows.count(name)) << "not in the model's files";
      ASSERT_EQ(row.at(0), s1.rows.at(name).at(0)) << "plot symbol";
      const auto& model = s1.rows.at(name);
      const double sim = os.rows.at(name)[0], obs = os.rows.at(name)[1];
      if (divisor == 2 && !heads.count(name)) continue;
      for (std::size_t k = 1; k < row.size(); ++k) {
        const double expected = divisor == 1   ? 100.0 * model[k] / obs
                                : divisor == 0 ? 100.0 * model[k] / sim
                                               : sd.rows.at(name)[k];
        // Within the model's printed digits and the digits our own file's field holds.
        const double resolution = printed_resolution(ours.words.at(name)[k]);
        EXPECT_LE(std::fabs(row[k] - expected), kPrinted * std::fabs(expected) + 1.01 * resolution)
            << "parameter " << s1.heads[k + 1] << ": " << row[k] << " against the model's " << expected;
        (divisor == 1 ? spp_a : divisor == 0 ? spr_a : sps_a).add(row[k], expected);
      }
    }
  }
  // Composite scaled sensitivities against the observations-only case's "._sc".
  const Table sc = read_table(run / (ob + "._sc"), false);
  const auto css = csv_rows(run / (ob + "_css.csv"));
  ASSERT_FALSE(sc.rows.empty());
  const bool prior = read_text(run / "KESTRAVIEW.OUT").find("INCLUDING PRIOR INFORMATION") != std::string::npos;
  for (const auto& [name, row] : sc.rows) {
    SCOPED_TRACE("CSS " + name);
    ASSERT_TRUE(css.count(name));
    const auto& cells = css.at(name);
    ASSERT_GE(cells.size(), 4u);
    const double alone = std::strtod(cells[3].c_str(), nullptr);
    EXPECT_TRUE(agrees(alone, row.at(0), kPrinted)) << alone << " against the model's " << row.at(0);
    css_a.add(alone, row.at(0));
    if (!prior) {
      EXPECT_EQ(cells[1], cells[3]);
    }
  }
  std::cout << "  " << pr << ": ._spp " << spp_a.figures << " figures within " << spp_a.worst << ", ._spr "
            << spr_a.figures << " within " << spr_a.worst << ", ._sps (heads) " << sps_a.figures << " within "
            << sps_a.worst << "; CSS " << css_a.figures << " within " << css_a.worst << '\n';
  EXPECT_GT(sps_a.figures, 0);
}

// ---------------------------------------------------------------------------
// Recorded jobs, replayed.

struct Recorded {
  const char* job;
  const char* name_file;
  const char* ob;
  const char* pr;
};

class RecordedJob : public ::testing::TestWithParam<Recorded> {};

TEST_P(RecordedJob, PredictionFilesAndCssAreTheModelsOwnScaledSensitivities) {
  const Recorded& c = GetParam();
  Job job(std::string("rec_") + c.job);
  job.copy_recorded(c.job);
  const Outcome out = job.replay(c.name_file);
  ASSERT_EQ(out.status, 0) << out.console;
  expect_figures_of_the_model(job.run(), c.ob, c.pr);
}

INSTANTIATE_TEST_SUITE_P(Jobs, RecordedJob,
                         ::testing::Values(Recorded{"tc1", "tc1.kvn", "OB_tc1", "PR_tc1"},
                                           Recorded{"tc2", "tc2.kvn", "OB_tc2", "PR_tc2"},
                                           Recorded{"tc3", "ex.kvn", "OB_ex", "PR_ex"}),
                         [](const auto& info) { return std::string(info.param.job); });

// ---------------------------------------------------------------------------
// Whole jobs with the real MODFLOW-2000, in run types 3 and 2.

struct Live {
  const char* tag;
  const char* model;      // a recorded job's folders, or a model of third_party/mf2k/data
  bool recorded;          // the job's run/ folder is recorded; else written here
  const char* name_file;  // MODFLOW-2000 name file in run/
  const char* sets;       // SETS file text for a model written here
  int run_type;
  const char* predicted = "";  // heads of a model written here whose names start so get plot symbol 2
};

/// Gives plot symbol 2 to the head observations (item 6 lines) whose names
/// start with `prefix`: their last word is the plot symbol.
void relabel_heads(const fs::path& hob, const std::string& prefix) {
  std::string out;
  for (auto line : lines_of(read_text(hob))) {
    if (line.rfind(prefix, 0) == 0) {
      line.erase(line.find_last_not_of(' ') + 1);
      line = line.substr(0, line.find_last_of(' ') + 1) + "2";
    }
    out += line + "\n";
  }
  write_text(hob, out);
}

/// Makes `name_file` cite no PES file: run type 2.
void drop_pes(const fs::path& name_file) {
  std::string kept;
  for (const auto& line : lines_of(read_text(name_file))) {
    const auto w = words_of(line);
    if (!w.empty() && (w[0] == "PES" || w[0] == "pes")) continue;
    kept += line + "\n";
  }
  write_text(name_file, kept);
}

class RealModelJob : public ::testing::TestWithParam<Live> {};

TEST_P(RealModelJob, PredictionFilesAndCssAreTheModelsOwnScaledSensitivities) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  const Live& c = GetParam();
  Job job(c.tag);
  if (c.recorded) {
    job.copy_recorded(c.model);
  } else {
    job.copy_model_data(c.model);
    fs::copy_file(model_data() / (std::string(c.model) + ".nam"), job.run() / c.name_file);
    write_text(job.run() / "job.kvn", "PRD 81 job.prd\nSETS 82 job.sets\n");
    write_text(job.run() / "job.prd", std::string("START MF2K_DATA\nMODFLOW_NAME_FILE ") + c.name_file +
                                          "\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n");
    write_text(job.run() / "job.sets", c.sets);
    if (*c.predicted != '\0') relabel_heads(job.data() / (std::string(c.model) + ".hob"), c.predicted);
  }
  if (c.run_type == 2) drop_pes(job.run() / c.name_file);
  std::string kvn;
  for (const auto& e : fs::directory_iterator(job.run()))
    if (e.path().extension() == ".kvn") kvn = e.path().filename().string();
  const Outcome out = job.run_with(mf2k, kvn);
  ASSERT_EQ(out.status, 0) << out.console;
  EXPECT_NE(out.listing.find(c.run_type == 3 ? "SELECTED RUN TYPE 3" : "SELECTED RUN TYPE 2"), std::string::npos);
  // The case prefixes follow from the OUTNAM of the OBS file: the name file's base.
  std::string base;
  for (const auto& e : fs::directory_iterator(job.run()))
    if (e.path().filename().string().rfind("PR_", 0) == 0 && e.path().extension() == ".NAM")
      base = e.path().stem().string().substr(3);
  ASSERT_FALSE(base.empty());
  expect_figures_of_the_model(job.run(), "OB_" + base, "PR_" + base);
}

// tc1huf: the heads of layer 3 are made predictions (plot symbol 2); the other
// heads (1) and the GHB flows (3) calibrate.
constexpr const char* kHufSets = "2\nCAL CALIBRATION PLOT-SYMBOLS = 2 1 3\nPRED PREDICTION PLOT-SYMBOLS = 1 2\n";

INSTANTIATE_TEST_SUITE_P(
    Jobs, RealModelJob,
    ::testing::Values(Live{"example3", "tc3", true, "ex.nam", "", 3}, Live{"example2", "tc3", true, "ex.nam", "", 2},
                      Live{"tc1_3", "tc1", true, "tc1.nam", "", 3}, Live{"tc1_2", "tc1", true, "tc1.nam", "", 2},
                      Live{"tc2_3", "tc2", true, "tc2.nam", "", 3}, Live{"tc2_2", "tc2", true, "tc2.nam", "", 2},
                      Live{"tc1huf_3", "tc1huf", false, "tc1huf.nam", kHufSets, 3, "H3_"},
                      Live{"tc1huf_2", "tc1huf", false, "tc1huf.nam", kHufSets, 2, "H3_"}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace kestraview::realmodel
