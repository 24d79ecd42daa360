// Nonlinear intervals of whole runs with the stand-in's nonlinear model: the
// limits of the search against limits found by brute force over the
// constraint surface of the model's known function, the files and the
// listing, and a model run that fails in the middle of a search.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>

#include "analysis/nonlinear.h"
#include "driver/kestraview.h"
#include "fortio/test_hooks.h"
#include "tests/e2e/e2e_support.h"
#include "tests/standin/nonlinear_model.h"
#include "util/paths.h"

namespace kestraview::e2e {
namespace {

constexpr const char* kNormalEnd = "NORMAL TERMINATION OF KESTRA-VIEW";

struct Head {
  std::string name;
  double observed;
  int plot;
};

/// Twelve calibration heads and two predictions, every statistic a standard deviation of 10.
std::vector<Head> heads() {
  std::vector<Head> out;
  for (int i = 0; i < 12; ++i) out.push_back({"h" + std::to_string(i + 1), 100.0 + 3.0 * i, 1});
  out.push_back({"p1", 95.5, 2});
  out.push_back({"p2", 120.0, 2});
  return out;
}
constexpr double kStat = 10.0;

// Two parameters at their reference values, the geometric mean of their bounds
// (HK_1 log-transformed) and the mean of them.
const double kLower[2] = {1.0e-5, 1.0e-4}, kUpper[2] = {1.0e-2, 5.0e-4};
const char* const kNames[2] = {"HK_1", "RCH_1"};

std::string hob_file() {
  const auto all = heads();
  std::string t = "# heads\n" + std::to_string(all.size()) + " 0 0\n 1.0 1.0\n";
  int row = 1;
  for (const Head& h : all) {
    std::ostringstream line;
    line << h.name << " 1 " << (row % 5) + 1 << " " << (row / 5) % 5 + 1 << " 1 0.0 0.0 0.0 " << h.observed << " "
         << kStat << " 1 " << h.plot << "\n";
    t += line.str();
    ++row;
  }
  return t;
}

std::string sen_file() {
  std::ostringstream t;
  t.precision(10);
  t << "# sensitivities\n    2    0    0    3\n    0    0    0    0\n";
  t << "HK_1 1 1 " << standin::reference_value(kLower[0], kUpper[0]) << " " << kLower[0] << " " << kUpper[0]
    << " 1.0E-6\n";
  t << "RCH_1 1 0 " << standin::reference_value(kLower[1], kUpper[1]) << " " << kLower[1] << " " << kUpper[1]
    << " 1.0E-6\n";
  return t.str();
}

double value_at(const Head& h, const std::vector<double>& b) {
  double y = standin::base_value(h.name, h.plot, h.observed);
  for (int j = 0; j < 2; ++j)
    y *= standin::factor(b[static_cast<std::size_t>(j)], standin::reference_value(kLower[j], kUpper[j]),
                         standin::exponent(h.name, kNames[j]));
  return y;
}

double ssr_at(const std::vector<double>& b) {
  double s = 0.0;
  for (const Head& h : heads()) {
    if (h.plot != 1) continue;
    const double r = h.observed - value_at(h, b);
    s += r * r / (kStat * kStat);
  }
  return s;
}

/// The extreme of prediction `p` over S(b) = target by brute force: rays from
/// b^ in every direction of (ln HK_1, RCH_1), each cut where S reaches the target.
double brute_force(const Head& p, const std::vector<double>& b_hat, double target, int direction) {
  double best = direction > 0 ? -INFINITY : INFINITY;
  constexpr int kRays = 7200;
  for (int k = 0; k < kRays; ++k) {
    const double theta = 2.0 * std::numbers::pi * k / kRays;
    auto at = [&](double r) {
      return std::vector<double>{b_hat[0] * std::exp(0.5 * r * std::cos(theta)),
                                 b_hat[1] * (1.0 + 0.5 * r * std::sin(theta))};
    };
    double lo = 0.0, hi = 1.0;
    while (ssr_at(at(hi)) < target && hi < 64.0) hi *= 2.0;
    if (ssr_at(at(hi)) < target) continue;
    for (int it = 0; it < 60; ++it) {
      const double mid = 0.5 * (lo + hi);
      (ssr_at(at(mid)) < target ? lo : hi) = mid;
    }
    const double z = value_at(p, at(lo));
    best = direction > 0 ? std::max(best, z) : std::min(best, z);
  }
  return best;
}

/// Words of each record of a file after its header, by the record's first word.
std::map<std::string, std::vector<std::string>> records(const std::string& file, std::size_t key_words = 1) {
  std::map<std::string, std::vector<std::string>> out;
  const auto lines = lines_of(read_text(file));
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::stringstream ss(lines[l]);
    std::vector<std::string> words;
    std::string w;
    while (ss >> w) words.push_back(w);
    if (words.size() < key_words) continue;
    std::string key = words[0];
    for (std::size_t k = 1; k < key_words; ++k) key += " " + words[k];
    out[key] = words;
  }
  return out;
}

class NonlinearRun : public ::testing::Test {
 protected:
  NonlinearRun() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
    model_.pes = false;
    model_.files["model.hob"] = hob_file();
    model_.files["model.sen"] = sen_file();
    model_.files["model.kvn"] = "# KESTRAVIEW name file\nPRD 81 model.prd\nSETS 82 model.sets\n";
  }
  ~NonlinearRun() override { fs::current_path(fs::temp_directory_path()); }

  /// Runs kestraview with `options` before the program name file, with the
  /// stand-in's nonlinear model.
  Outcome run(const std::string& options, std::map<std::string, std::string> env = {}) {
    model_.write_all();
    write_text("keyboard.txt", "");
    env["KV_STANDIN_MODEL"] = "nonlinear";
    env["KESTRAVIEW_MODFLOW"] = KV_STANDIN;
    for (const auto& [k, v] : env) testing::set_environment(k, v);
    Outcome out;
    out.status = testing::run_in_shell(
        {fs::current_path().string(), KV_KESTRAVIEW, options + " model.kvn", "keyboard.txt", "kestraview.console",
         "kestraview.console"});
    for (const auto& [k, v] : env) testing::set_environment(k, "");
    out.console = read_text("kestraview.console");
    out.listing = read_text("KESTRAVIEW.OUT");
    return out;
  }

  Scratch scratch_;
  Model model_;
};

TEST_F(NonlinearRun, ConfidenceLimitsAreTheExtremesOverTheConstraintSurface) {
  // A limit of an earlier run that this one does not search.
  fs::create_directories("PR_run1_nonlinear/2_p2_CI-LOWER");
  write_text("PR_run1_nonlinear/2_p2_CI-LOWER/OB_run1._os", "an earlier run's\n");
  const Outcome out = run("--nonlinear=P1");
  ASSERT_EQ(out.status, 0) << out.console << "\n----\n" << out.listing;
  EXPECT_NE(out.console.find(kNormalEnd), std::string::npos);
  EXPECT_NE(out.listing.find("NONLINEAR CONFIDENCE AND PREDICTION INTERVALS"), std::string::npos);
  const auto pnl = records("PR_run1._pnl");
  ASSERT_EQ(pnl.size(), 1u);  // p1 alone was asked for
  const auto& row = pnl.at("p1");
  ASSERT_EQ(row.size(), 4u + 16u + 16u);
  const auto pun = records("PR_run1._pun");
  // The linear limits are those of "._pun".
  EXPECT_EQ(row[4], pun.at("p1")[5]);
  EXPECT_EQ(row[5], pun.at("p1")[6]);
  const std::vector<double> b_hat = {standin::reference_value(kLower[0], kUpper[0]),
                                     standin::reference_value(kLower[1], kUpper[1])};
  const double s0 = ssr_at(b_hat);
  const double c = analysis::critical_value(1, 10);
  const double target = s0 + s0 / 10.0 * c * c;
  const Head p1 = heads()[12];
  const auto pnb = records("PR_run1._pnb", 3);
  for (int direction : {-1, 1}) {
    SCOPED_TRACE(direction);
    const std::size_t at = direction < 0 ? 6 : 7;  // NCI-LOWER, NCI-UPPER
    const double z = std::strtod(row[at].c_str(), nullptr);
    const double linear = std::strtod(row[at - 2].c_str(), nullptr);
    const double half_width = std::fabs(linear - std::strtod(row[3].c_str(), nullptr));
    EXPECT_EQ(row[20 + (direction < 0 ? 1 : 3)], "CONVERGED");
    const double brute = brute_force(p1, b_hat, target, direction);
    EXPECT_NEAR(z, brute, 0.01 * half_width) << "linear " << linear;
    // The values at the limit are on the constraint surface and give the limit.
    const auto& values = pnb.at(std::string("p1 2 ") + (direction < 0 ? "CI-LOWER" : "CI-UPPER"));
    const std::vector<double> b = {std::strtod(values[4].c_str(), nullptr), std::strtod(values[5].c_str(), nullptr)};
    EXPECT_NEAR(ssr_at(b), target, 0.01 * target);
    EXPECT_NEAR(value_at(p1, b), z, 1e-4 * std::fabs(z));
  }
  // The table of the report holds each limit beside the linear one.
  const std::string csv = read_text("PR_run1_nonlinear.csv");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),  // CSV records end with CR LF
            "\"name\",\"plot_symbol\",\"set\",\"value\",\"limit\",\"linear\",\"nonlinear\",\"iterations\",\"status\"");
  EXPECT_EQ(lines_of(csv).size(), 9u);
  EXPECT_NE(csv.find("\"ci_upper\","), std::string::npos);
  // Each limit searched in its own folder, with the model's files kept there.
  EXPECT_TRUE(fs::exists("PR_run1_nonlinear/1_p1_CI-UPPER/KESTRAVIEW.OUT"));
  EXPECT_TRUE(fs::exists("PR_run1_nonlinear/1_p1_CI-UPPER/OB_run1._os"));
  EXPECT_TRUE(fs::exists("PR_run1_nonlinear/1_p1_CI-UPPER/PR_run1._su"));
  EXPECT_FALSE(fs::exists("PR_run1_nonlinear/2_p2_CI-LOWER"));
  EXPECT_NE(out.listing.find("DELETING - PR_run1_nonlinear/2_p2_CI-LOWER"), std::string::npos);
}

TEST_F(NonlinearRun, SearchesSideBySideGiveTheSameFiles) {
  std::map<std::string, std::string> files[2];
  const char* options[] = {"--nonlinear --jobs 1", "--nonlinear --jobs 3"};
  for (int k = 0; k < 2; ++k) {
    fs::remove_all("PR_run1_nonlinear");
    const Outcome out = run(options[k]);
    ASSERT_EQ(out.status, 0) << out.console;
    for (const char* suffix : {"._pnl", "._pnb"}) files[k][suffix] = read_text(std::string("PR_run1") + suffix);
    files[k]["limit"] = read_text("PR_run1_nonlinear/2_p2_SPI-LOWER/PR_run1._os");
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(records("PR_run1._pnl").size(), 2u);
}

// An OUTNAM outside ASCII names the limits' folders: the searches make them,
// and the model runs in them, under the same name (on Windows too, where a
// plain string would be a name in the ANSI code page).
TEST_F(NonlinearRun, FoldersOfANameOutsideAscii) {
  model_.files["model.obs"] = "# observation process\nr\xC3\xA9sultat  1\n";
  const Outcome out = run("--nonlinear=p1 --jobs 2");
  ASSERT_EQ(out.status, 0) << out.console << "\n----\n" << out.listing;
  const std::string base = "PR_r\xC3\xA9sultat";
  EXPECT_TRUE(fs::is_regular_file(util::path_of(base + "_nonlinear/1_p1_CI-LOWER/" + base + "._os")));
  fs::copy_file(util::path_of(base + "._pnl"), "pnl.txt");  // the tests' own readers take plain names
  const auto row = records("pnl.txt").at("p1");
  ASSERT_EQ(row.size(), 36u);
  for (std::size_t k = 21; k < 36; k += 2) EXPECT_EQ(row[k], "CONVERGED") << k;
}

TEST_F(NonlinearRun, FailedModelRunEndsItsLimitAndTheRunSaysSo) {
  // The stand-in stops half-way in every predictions-only run of the CI-UPPER searches.
  const Outcome out = run("--nonlinear=p1", {{"KV_STANDIN_FAIL", "stop"}, {"KV_STANDIN_FAIL_CASE", "PR_"}, {"KV_STANDIN_FAIL_FOLDER", "CI-UPPER"}});
  EXPECT_EQ(out.status, 4) << out.console << "\n----\n" << out.listing;
  EXPECT_NE(out.console.find(kNormalEnd), std::string::npos);
  const auto row = records("PR_run1._pnl").at("p1");
  ASSERT_EQ(row.size(), 36u);
  // CI-L, CI-U, PI-L, PI-U, SCI-L, SCI-U, SPI-L, SPI-U: runs and status.
  EXPECT_EQ(row[21], "CONVERGED");
  EXPECT_EQ(row[22], "1");
  EXPECT_EQ(row[23], "FAILED");
  EXPECT_EQ(row[29], "CONVERGED");
  EXPECT_EQ(row[31], "FAILED");  // SCI-UPPER
  EXPECT_EQ(row[7], "UNDEF");    // no values ran for the failed upper limit
  EXPECT_NE(out.listing.find("NONLINEAR LIMIT(S) FAILED"), std::string::npos);

  // The report's data hold every limit of p1 as "._pnl" gives it (null where
  // none ran) and how each search ended, for the page to draw them.
  const std::string page = read_text("KESTRAVIEW.html");
  const char* const keys[8] = {"nl_ci_low", "nl_ci_high", "nl_pi_low", "nl_pi_high",
                               "nl_sci_low", "nl_sci_high", "nl_spi_low", "nl_spi_high"};
  std::string statuses;
  for (std::size_t m = 0; m < 8; ++m) {
    SCOPED_TRACE(keys[m]);
    const std::string key = std::string("\"") + keys[m] + "\":";
    const std::size_t at = page.find(key);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.find(key, at + 1), std::string::npos);  // p1 alone was searched
    const std::string& limit = row[6 + 4 * (m / 2) + m % 2];  // NCI-LOWER, NCI-UPPER, NPI-LOWER ...
    const char* value = page.c_str() + at + key.size();
    if (limit == "UNDEF") {
      EXPECT_EQ(std::string(value, 4), "null");
    } else {
      const double want = std::strtod(limit.c_str(), nullptr);
      EXPECT_NEAR(std::strtod(value, nullptr), want, 1e-5 * std::fabs(want)) << std::string(value, 24);
    }
    statuses += (m == 0 ? "\"" : ",\"") + row[21 + 2 * m] + "\"";
  }
  EXPECT_NE(page.find("\"nl_status\":[" + statuses + "]"), std::string::npos) << statuses;
}

// A run whose CI-UPPER and SCI-UPPER searches failed, then --gather: the
// limits that ended are taken from their folders as they are, the failed ones
// and one whose folder holds another request are searched now, and the files
// are those of a run that searched every limit itself.
TEST_F(NonlinearRun, GatherTakesTheFinishedSearchesAndResumesTheOthers) {
  const Outcome plain = run("--nonlinear=p1");
  ASSERT_EQ(plain.status, 0) << plain.console;
  std::map<std::string, std::string> want;
  for (const char* suffix : {"._pnl", "._pnb"}) want[suffix] = read_text(std::string("PR_run1") + suffix);
  const Outcome failed = run("--nonlinear=p1", {{"KV_STANDIN_FAIL", "stop"}, {"KV_STANDIN_FAIL_CASE", "PR_"},
                                                {"KV_STANDIN_FAIL_FOLDER", "CI-UPPER"}});
  ASSERT_EQ(failed.status, 4) << failed.console;
  const std::string other = "PR_run1_nonlinear/1_p1_PI-LOWER/KESTRAVIEW.limit";
  std::string limit = read_text(other);
  const std::size_t request = limit.find("REQUEST -1 ");
  ASSERT_NE(request, std::string::npos) << limit;
  write_text(other, limit.replace(request, 11, "REQUEST 1 "));  // another request
  const Outcome gathered = run("--gather --nonlinear=p1");
  ASSERT_EQ(gathered.status, 0) << gathered.console << "\n----\n" << gathered.listing;
  std::map<std::string, std::string> got;
  for (const char* suffix : {"._pnl", "._pnb"}) got[suffix] = read_text(std::string("PR_run1") + suffix);
  EXPECT_EQ(got, want);
  for (const char* searched : {" CI-UPPER ITERATION", "SCI-UPPER ITERATION", " PI-LOWER ITERATION"})
    EXPECT_NE(gathered.console.find(searched), std::string::npos) << searched << "\n" << gathered.console;
  for (const char* taken : {" CI-LOWER ITERATION", "SCI-LOWER ITERATION", " PI-UPPER ITERATION"})
    EXPECT_EQ(gathered.console.find(taken), std::string::npos) << taken << "\n" << gathered.console;
}

// --limits-list prepares the searches and lists their commands; sh runs each
// (one of them fails in a model run), and --gather then searches that one
// again and takes the others from their folders: the files are those of a
// run that searched every limit itself, and each search in a process of its
// own left the same KESTRAVIEW.limit as that run's search of the limit.
TEST_F(NonlinearRun, ListedSearchesRunBySeparateCommandsThenGatherGiveThePlainRunsFiles) {
  const std::vector<std::string> limits = {"CI-LOWER", "CI-UPPER", "PI-LOWER", "PI-UPPER",
                                           "SCI-LOWER", "SCI-UPPER", "SPI-LOWER", "SPI-UPPER"};
  auto limit_file = [](const std::string& limit) { return "PR_run1_nonlinear/1_p1_" + limit + "/KESTRAVIEW.limit"; };
  const Outcome plain = run("--nonlinear=p1");
  ASSERT_EQ(plain.status, 0) << plain.console;
  std::map<std::string, std::string> want;
  for (const char* suffix : {"._pnl", "._pnb"}) want[suffix] = read_text(std::string("PR_run1") + suffix);
  std::map<std::string, std::string> want_limits;
  for (const std::string& limit : limits) want_limits[limit] = read_text(limit_file(limit));

  const Outcome listed = run("--limits-list limits.txt --nonlinear=p1");
  ASSERT_EQ(listed.status, 0) << listed.console << "\n----\n" << listed.listing;
  EXPECT_FALSE(fs::exists("PR_run1._pnl"));
  EXPECT_NE(listed.console.find("8 LIMIT SEARCHES PREPARED, THE COMMAND THAT RUNS EACH IN limits.txt"),
            std::string::npos)
      << listed.console;
  EXPECT_NE(listed.listing.find("PREPARING      8 LIMITS OF      1 PREDICTIONS"), std::string::npos) << listed.listing;
  EXPECT_EQ(listed.listing.find("SEARCHING"), std::string::npos) << listed.listing;
  const std::vector<std::string> commands = lines_of(read_text("limits.txt"));
  ASSERT_EQ(commands.size(), limits.size()) << read_text("limits.txt");
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const std::string folder = (fs::current_path() / ("PR_run1_nonlinear/1_p1_" + limits[k])).lexically_normal().string();
#ifdef _WIN32
    // The program as the system names it (the tests name it through the host's drive).
    const std::string tail = "' --search-limit '" + folder + "'";
    EXPECT_TRUE(commands[k].size() > tail.size() && commands[k][0] == '\'' &&
                commands[k].compare(commands[k].size() - tail.size(), tail.size(), tail) == 0)
        << commands[k];
#else
    EXPECT_EQ(commands[k], "'" + std::string(KV_KESTRAVIEW) + "' --search-limit '" + folder + "'");
#endif
    EXPECT_FALSE(fs::exists(limit_file(limits[k])));
  }

  // Each command as a job array runs it, from another folder; CI-UPPER's
  // predictions-only case fails at its first iteration.
  fs::create_directory("elsewhere");
  testing::set_environment("KV_STANDIN_MODEL", "nonlinear");
  testing::set_environment("KESTRAVIEW_MODFLOW", KV_STANDIN);
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const bool fails = limits[k] == "CI-UPPER";
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"KV_STANDIN_FAIL", "stop"}, {"KV_STANDIN_FAIL_CASE", "PR_"}, {"KV_STANDIN_FAIL_FOLDER", "CI-UPPER"}})
      testing::set_environment(name, fails ? value : "");
#ifdef _WIN32
    // cmd has no sh: the command's words as sh would hand them over.
    write_text("keyboard.txt", "");
    const int status = testing::run_in_shell({(fs::current_path() / "elsewhere").string(), KV_KESTRAVIEW,
                                              "--search-limit ../PR_run1_nonlinear/1_p1_" + limits[k],
                                              "../keyboard.txt", "../command.txt", "../command.txt"});
    const std::string output = read_text("command.txt");
#else
    const std::string line = "cd elsewhere && sed -n '" + std::to_string(k + 1) + "p' ../limits.txt | sh > ../command.txt 2>&1";
    const int raw = std::system(line.c_str());
    const std::string output = read_text("command.txt");
    ASSERT_TRUE(WIFEXITED(raw)) << output;
    const int status = WEXITSTATUS(raw);
#endif
    EXPECT_EQ(status, fails ? driver::kExitLimitFailed : 0) << limits[k] << "\n" << output;
    EXPECT_NE(output.find(std::string(fails ? " FAILED" : " CONVERGED") + " AFTER"), std::string::npos) << output;
    if (!fails) {
      EXPECT_EQ(read_text(limit_file(limits[k])), want_limits[limits[k]]) << limits[k];
    }
  }
  for (const char* name : {"KV_STANDIN_MODEL", "KESTRAVIEW_MODFLOW", "KV_STANDIN_FAIL", "KV_STANDIN_FAIL_CASE",
                           "KV_STANDIN_FAIL_FOLDER"})
    testing::set_environment(name, "");
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  // Listed again with --gather: only the limit whose search failed.
  const Outcome again = run("--gather --limits-list again.txt --nonlinear=p1");
  ASSERT_EQ(again.status, 0) << again.console;
  EXPECT_EQ(lines_of(read_text("again.txt")), std::vector<std::string>{commands[1]});

  const Outcome gathered = run("--gather --nonlinear=p1");
  ASSERT_EQ(gathered.status, 0) << gathered.console << "\n----\n" << gathered.listing;
  std::map<std::string, std::string> got;
  for (const char* suffix : {"._pnl", "._pnb"}) got[suffix] = read_text(std::string("PR_run1") + suffix);
  EXPECT_EQ(got, want);
  EXPECT_NE(gathered.console.find(" CI-UPPER ITERATION"), std::string::npos) << gathered.console;
  EXPECT_EQ(gathered.console.find(" CI-LOWER ITERATION"), std::string::npos) << gathered.console;
  for (const std::string& limit : limits) EXPECT_EQ(read_text(limit_file(limit)), want_limits[limit]) << limit;
}

// --search-limit refuses a folder that holds no prepared search, or one whose
// run's state is gone, saying why; --limits-list refuses a folder name that
// sh cannot be handed between single quotes, and leaves no list of an earlier
// run behind.
TEST_F(NonlinearRun, SearchCommandRefusesWhatItCannotRunSayingWhy) {
  fs::create_directory("empty");
  write_text("keyboard.txt", "");
  for (const auto& [folder, why] : std::vector<std::pair<std::string, std::string>>{
           {"missing", "NO SUCH FOLDER"},
           {"empty", "NO SEARCH IS PREPARED THERE (NO FILE KESTRAVIEW.search"}}) {
    const int status = testing::run_in_shell({fs::current_path().string(), KV_KESTRAVIEW, "--search-limit " + folder,
                                              "keyboard.txt", "command.txt", "command.txt"});
    EXPECT_EQ(status, 1) << folder;
    EXPECT_NE(read_text("command.txt").find("--search-limit " + folder + ": " + why), std::string::npos)
        << read_text("command.txt");
  }
  ASSERT_EQ(run("--limits-list limits.txt --nonlinear=p1").status, 0);
  fs::remove("PR_run1_nonlinear/KESTRAVIEW.state");
  const int status = testing::run_in_shell({fs::current_path().string(), KV_KESTRAVIEW,
                                            "--search-limit PR_run1_nonlinear/1_p1_CI-LOWER", "keyboard.txt",
                                            "command.txt", "command.txt"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(read_text("command.txt").find("THE RUN'S STATE PR_run1_nonlinear/KESTRAVIEW.state CANNOT BE READ"),
            std::string::npos)
      << read_text("command.txt");

  // A line end on POSIX, a quote on Windows, where no name holds a line end
  // (the tests' shell quotes with double quotes there).
#ifdef _WIN32
  const fs::path awkward = fs::current_path() / "it's";
#else
  const fs::path awkward = fs::current_path() / "two\nlines";
#endif
  fs::create_directory(awkward);
  fs::current_path(awkward);
  write_text("limits.txt", "'/bin/kestraview' --search-limit '/an/earlier/run'\n");
  const Outcome refused = run("--limits-list limits.txt --nonlinear=p1");
  EXPECT_EQ(refused.status, 1) << refused.console;
  EXPECT_NE(refused.console.find("THE SEARCHES CANNOT BE LISTED: THE NAME OF THE FOLDER HOLDS A QUOTE OR A LINE END: " +
                                 awkward.string()),
            std::string::npos)
      << refused.console;
  EXPECT_EQ(read_text("limits.txt"), "");  // no earlier run's list outlives it
}

TEST_F(NonlinearRun, AFailedWriteInASearchSideBySideEndsTheRunWithTheErrorExit) {
  // The run in this process, so that the disk fills up for one search's SEN
  // file while two other searches run beside it.
  model_.write_all();
  const std::string file = "PR_run1_nonlinear/1_p1_PI-LOWER/PE_model.sen";
  fortio::testing::fail_writes_after(0, ENOSPC, file);
  const Outcome run = run_in_this_process({"--nonlinear", "--jobs", "3", "model.kvn"}, {{"KV_STANDIN_MODEL", "nonlinear"}});
  fortio::testing::stop_failing_writes();
  const std::string& out = run.console;
  EXPECT_EQ(run.status, 1) << out;
  EXPECT_NE(out.find("ERROR WRITING FILE " + file + " - NO SPACE LEFT ON DEVICE"), std::string::npos) << out;
  EXPECT_NE(out.find("KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists("PR_run1._pnl"));
}

}  // namespace
}  // namespace kestraview::e2e
