// Nonlinear intervals with the real MODFLOW-2000 on tc1 and the bundled
// example (tc3): every limit searched ends on the constraint surface, whose S
// is the model's own sum of squared weighted residuals; no perturbation of the
// values along the surface takes the prediction further out; the limits of a
// prediction that depends on its parameters linearly are the linear ones; and
// searches side by side give the same files as one at a time. A prediction or
// two per model keep the tests short.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

/// Runs kestraview with `options` before the program name file in the job's run folder.
Outcome run_options(const Job& job, const std::string& model, const std::string& options,
                    const std::string& name_file) {
  write_text(job.run() / "keyboard.txt", "");
  testing::set_environment("KESTRAVIEW_MODFLOW", model);
  Outcome out;
  out.status = testing::run_in_shell({job.run().string(), KV_KESTRAVIEW, options + " " + name_file, "keyboard.txt",
                                      "kestraview.console", "kestraview.console"});
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  out.console = read_text(job.run() / "kestraview.console");
  out.listing = read_text(job.run() / "KESTRAVIEW.OUT");
  return out;
}

/// How one limit ended, as the listing gives it.
struct Ended {
  std::string name, limit, status;
  double z = 0.0, s = 0.0, target = 0.0;
};

std::vector<Ended> limits_ended(const std::string& listing) {
  static const std::regex line(
      R"(^ +(\S+) +(\S+) +(\S+) AFTER +\d+ ITERATIONS: Z = +(\S+) +S = +(\S+) +TARGET = +(\S+))");
  std::vector<Ended> out;
  for (const std::string& l : lines_of(listing)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    out.push_back({m[1], m[2], m[3], std::stod(m[4]), std::stod(m[5]), std::stod(m[6])});
  }
  return out;
}

/// The sum of the squared weighted residuals in a "._w" file of the model.
double weighted_ssr(const fs::path& file) {
  double s = 0.0;
  for (const std::string& l : lines_of(read_text(file))) {
    const auto w = words_of(l);
    if (!w.empty()) s += std::pow(std::strtod(w[0].c_str(), nullptr), 2);
  }
  return s;
}

void expect_on_constraint(const Job& job, const std::vector<Ended>& ended, const std::string& obs_base,
                          std::size_t expected) {
  ASSERT_EQ(ended.size(), expected);
  for (const Ended& e : ended) {
    SCOPED_TRACE(e.name + " " + e.limit);
    EXPECT_EQ(e.status, "CONVERGED");
    EXPECT_LE(std::fabs(e.s - e.target), 0.01 * e.target);
  }
  // S is the model's own figure at a confidence limit's values (at a
  // prediction limit it holds the prediction's own error too).
  for (const auto& folder : fs::directory_iterator(job.run() / ("PR_" + obs_base.substr(3) + "_nonlinear"))) {
    const std::string limit = folder.path().filename().string();
    for (const Ended& e : ended) {
      if (e.limit.find("PI-") != std::string::npos) continue;
      const std::string tail = "_" + e.name + "_" + e.limit;
      if (limit.size() < tail.size() || limit.compare(limit.size() - tail.size(), tail.size(), tail) != 0) continue;
      EXPECT_NEAR(weighted_ssr(folder.path() / (obs_base + "._w")), e.s, 1e-4 * e.s) << limit;
    }
  }
}

/// A limit's folder copied, in which the model runs at other values.
class Probe {
 public:
  Probe(const fs::path& limit_folder, const fs::path& where, std::string model, std::string base)
      : folder_(where), model_(std::move(model)), base_(std::move(base)) {
    fs::remove_all(folder_);
    fs::copy(limit_folder, folder_, fs::copy_options::recursive);
    sen_ = lines_of(read_text(folder_ / "PE_tc1.sen"));
  }
  /// S of the calibration data and the prediction `name` at values `b` (by parameter name).
  std::pair<double, double> at(const std::map<std::string, double>& b, const std::string& name) {
    std::string text;
    for (std::size_t l = 0; l < sen_.size(); ++l) {
      auto w = words_of(sen_[l]);
      if (l >= 3 && w.size() >= 7 && b.count(w[0]) != 0) {
        char value[40];
        std::snprintf(value, sizeof value, "%.9E", b.at(w[0]));
        text += w[0] + " " + w[1] + " " + w[2] + " " + value + " " + w[4] + " " + w[5] + " " + w[6] + "\n";
      } else {
        text += sen_[l] + "\n";
      }
    }
    write_text(folder_ / "PE_tc1.sen", text);
    write_text(folder_ / "in.txt", "");
    for (const char* c : {"OB_", "PR_"}) {
      const int rc = testing::run_in_shell({folder_.string(), model_, std::string(c) + base_ + ".NAM", "in.txt", "out.txt", "out.txt"});
      EXPECT_EQ(rc, 0) << read_text(folder_ / "out.txt");
    }
    double z = NAN;
    for (const std::string& l : lines_of(read_text(folder_ / ("PR_" + base_ + "._os")))) {
      const auto w = words_of(l);
      if (w.size() >= 4 && w[3] == name) z = std::strtod(w[0].c_str(), nullptr);
    }
    return {weighted_ssr(folder_ / ("OB_" + base_ + "._w")), z};
  }

 private:
  fs::path folder_;
  std::string model_, base_;
  std::vector<std::string> sen_;
};

struct Parameter {
  std::string name;
  bool log;
  double hat, low, high;
};

/// The calibrated values of the SEN file that the other cases read.
std::vector<Parameter> calibrated(const fs::path& sen) {
  std::vector<Parameter> out;
  const auto lines = lines_of(read_text(sen));
  for (std::size_t l = 3; l < lines.size(); ++l) {
    const auto w = words_of(lines[l]);
    if (w.size() < 7 || w[1] != "1") continue;
    const double b = std::stod(w[3]), bl = std::stod(w[4]), bu = std::stod(w[5]);
    out.push_back({w[0], w[2] != "0", b, std::min(b, bl), std::max(b, bu)});
  }
  return out;
}

TEST(RealModelNonlinear, Tc1LimitsLieOnTheConstraintAndNoPerturbationGoesFurther) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("nonlinear_tc1");
  job.copy_recorded("tc1");
  const Outcome four = run_options(job, mf2k, "--nonlinear=TR12 --jobs 4", "tc1.kvn");
  ASSERT_EQ(four.status, 0) << four.console;
  const std::string pnl = read_text(job.run() / "PR_tc1._pnl"), pnb = read_text(job.run() / "PR_tc1._pnb");
  const std::vector<Ended> ended = limits_ended(four.listing);
  expect_on_constraint(job, ended, "OB_tc1", 8);

  // Perturbations of the values at each confidence limit, taken back onto the
  // constraint along the line from b^, give no prediction further out.
  const std::vector<Parameter> params = calibrated(job.data() / "PE_tc1.sen");
  ASSERT_EQ(params.size(), 9u);
  const Table limits = read_table(job.run() / "PR_tc1._pnl");
  const auto& lin = limits.rows.at("TR12");  // plot symbol, set (no number), value, CI-LOWER, CI-UPPER, ...
  const double half_width = 0.5 * (lin[4] - lin[3]);
  int checked = 0;
  for (const Ended& e : ended) {
    if (e.limit != "CI-LOWER" && e.limit != "CI-UPPER") continue;
    const int direction = e.limit == "CI-UPPER" ? 1 : -1;
    Probe probe(job.run() / ("PR_tc1_nonlinear/5_TR12_" + e.limit), job.path() / "probe", mf2k, "tc1");
    std::vector<double> at_limit;
    for (const std::string& line : lines_of(pnb)) {
      const auto w = words_of(line);
      if (w.size() == 13 && w[0] == "TR12" && w[2] == e.limit)
        for (std::size_t k = 4; k < w.size(); ++k) at_limit.push_back(std::stod(w[k]));
    }
    ASSERT_EQ(at_limit.size(), params.size());
    for (int k = 0; k < 3; ++k) {
      // Two parameters moved by 3 % (of ln b for a log-transformed one), in turn.
      auto t_of = [&](std::size_t j, double b) { return params[j].log ? std::log(b) : b; };
      auto b_of = [&](std::size_t j, double t) { return params[j].log ? std::exp(t) : t; };
      std::vector<double> t_hat(params.size()), t_moved(params.size());
      for (std::size_t j = 0; j < params.size(); ++j) {
        t_hat[j] = t_of(j, params[j].hat);
        t_moved[j] = t_of(j, at_limit[j]);
      }
      for (std::size_t j : {static_cast<std::size_t>(2 * k), static_cast<std::size_t>(2 * k + 3)}) {
        const double shift = (k % 2 == 0 ? 1.0 : -1.0) * 0.03;
        t_moved[j] += params[j].log ? shift : shift * std::fabs(t_moved[j]);
      }
      auto values_at = [&](double lambda) {
        std::map<std::string, double> b;
        for (std::size_t j = 0; j < params.size(); ++j)
          b[params[j].name] = b_of(j, t_hat[j] + lambda * (t_moved[j] - t_hat[j]));
        return b;
      };
      // The secant method on S(lambda) = target from the moved values.
      double l0 = 1.0, l1 = 1.02;
      auto [s0, z0] = probe.at(values_at(l0), "TR12");
      auto [s1, z1] = probe.at(values_at(l1), "TR12");
      for (int it = 0; it < 4 && std::fabs(s1 - e.target) > 1e-4 * e.target; ++it) {
        const double l2 = l1 - (s1 - e.target) * (l1 - l0) / (s1 - s0);
        l0 = l1;
        s0 = s1;
        l1 = l2;
        std::tie(s1, z1) = probe.at(values_at(l1), "TR12");
      }
      bool inside = true;
      for (const auto& [name, b] : values_at(l1))
        for (const Parameter& p : params)
          if (p.name == name && (b < p.low || b > p.high)) inside = false;
      if (!inside || std::fabs(s1 - e.target) > 1e-3 * e.target) continue;  // not a point of the surface within bounds
      SCOPED_TRACE(e.limit + " perturbation " + std::to_string(k));
      EXPECT_LE(direction * (z1 - e.z), 0.01 * half_width) << "z " << z1 << " limit " << e.z;
      ++checked;
    }
  }
  EXPECT_GE(checked, 3);

  // One search at a time gives the same files.
  fs::remove_all(job.run() / "PR_tc1_nonlinear");
  const Outcome one = run_options(job, mf2k, "--nonlinear=TR12 --jobs 1", "tc1.kvn");
  ASSERT_EQ(one.status, 0) << one.console;
  EXPECT_EQ(read_text(job.run() / "PR_tc1._pnl"), pnl);
  EXPECT_EQ(read_text(job.run() / "PR_tc1._pnb"), pnb);
}

// The searches of --limits-list, four of its lines at a time as separate
// commands, then --gather: each command's KESTRAVIEW.limit holds the bytes of
// the run's own search of that limit, and the files are the run's.
TEST(RealModelNonlinear, Tc1ListedSearchesGiveTheRunsOwnResults) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
#ifdef _WIN32
  GTEST_SKIP() << "SKIPPED under Windows: the listed commands are sh command lines";
#else
  Job searched("nonlinear_tc1_searched");
  searched.copy_recorded("tc1");
  ASSERT_EQ(run_options(searched, mf2k, "--nonlinear=TR12 --jobs 4", "tc1.kvn").status, 0);
  Job listed("nonlinear_tc1_listed");
  listed.copy_recorded("tc1");
  const Outcome prepared = run_options(listed, mf2k, "--limits-list limits.txt --nonlinear=TR12", "tc1.kvn");
  ASSERT_EQ(prepared.status, 0) << prepared.console;
  ASSERT_EQ(lines_of(read_text(listed.run() / "limits.txt")).size(), 8u);
  testing::set_environment("KESTRAVIEW_MODFLOW", mf2k);
  const std::string command = "cd '" + listed.run().string() +
                              "' && seq 1 8 | xargs -P 4 -I{} sh -c 'sed -n \"{}p\" limits.txt | sh' > commands.txt 2>&1";
  const int raw = std::system(command.c_str());
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  ASSERT_EQ(raw, 0) << read_text(listed.run() / "commands.txt");
  for (const auto& folder : fs::directory_iterator(searched.run() / "PR_tc1_nonlinear")) {
    const fs::path limit = fs::path("PR_tc1_nonlinear") / folder.path().filename() / "KESTRAVIEW.limit";
    EXPECT_EQ(read_text(listed.run() / limit), read_text(searched.run() / limit)) << limit;
  }
  const Outcome gathered = run_options(listed, mf2k, "--gather --nonlinear=TR12", "tc1.kvn");
  ASSERT_EQ(gathered.status, 0) << gathered.console;
  EXPECT_FALSE(std::regex_search(gathered.console, std::regex(R"(ITERATION +\d+: Z)"))) << gathered.console;
  for (const char* file : {"PR_tc1._pnl", "PR_tc1._pnb"})
    EXPECT_EQ(read_text(listed.run() / file), read_text(searched.run() / file)) << file;
#endif
}

TEST(RealModelNonlinear, Tc1HeadsLinearInTheirParametersHaveTheLinearLimits) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("nonlinear_tc1_linear");
  job.copy_recorded("tc1");
  // Only the well and recharge rates are estimated: the layers are confined,
  // so the heads depend on them linearly (bounds far away).
  std::string sen;
  for (const std::string& line : lines_of(read_text(job.data() / "tc1.sen"))) {
    auto w = words_of(line);
    if (w.size() >= 7 && (w[0] == "WELLS_TR" || w[0].rfind("RCH_ZONE_", 0) == 0)) {
      sen += w[0] + " 1 0 " + w[3] + (w[0] == "WELLS_TR" ? " -10.0 -0.01 " : " 1.0 1000.0 ") + w[6] + "\n";
    } else if (w.size() >= 7 && w[1] == "1" && w[0] != "0") {
      sen += w[0] + " 0 " + w[2] + " " + w[3] + " " + w[4] + " " + w[5] + " " + w[6] + "\n";
    } else {
      sen += line + "\n";
    }
  }
  write_text(job.data() / "tc1.sen", sen);
  const Outcome out = run_options(job, mf2k, "--nonlinear=5.12", "tc1.kvn");
  ASSERT_EQ(out.status, 0) << out.console;
  expect_on_constraint(job, limits_ended(out.listing), "OB_tc1", 8);
  const Table table = read_table(job.run() / "PR_tc1._pnl");
  const std::vector<double>& row = table.rows.at("5.12");
  // Per interval: linear lower, upper, nonlinear lower, upper (after the plot symbol, set and value).
  for (int k = 0; k < 4; ++k) {
    const double* f = &row[3 + 4 * k];
    const double half_width = 0.5 * (f[1] - f[0]);
    EXPECT_NEAR(f[2], f[0], 1e-3 * half_width) << k;
    EXPECT_NEAR(f[3], f[1], 1e-3 * half_width) << k;
  }
}

TEST(RealModelNonlinear, ExampleLimitsLieOnTheConstraint) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("nonlinear_example");
  for (const auto& e : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "examples/tc3"))
    fs::copy_file(e.path(), job.run() / e.path().filename());
  const Outcome out = run_options(job, mf2k, "--nonlinear=head-5,head-27 --jobs 4", "ex.kvn");
  ASSERT_EQ(out.status, 0) << out.console;
  expect_on_constraint(job, limits_ended(out.listing), "OB_ex", 16);
}

}  // namespace
}  // namespace kestraview::realmodel
