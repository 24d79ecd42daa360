// The stand-in's nonlinear model: the simulated values it writes are the
// known function of the SEN file's parameter values, and the unscaled
// sensitivities it writes are that function's derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/standin/nonlinear_model.h"

namespace kestraview::e2e {
namespace {

// One row of the parameter table. A nonzero ln marks a log-transformed parameter, whose
// sensitivity is taken with respect to ln b; bl and bu go into the SEN file and into the reference
// value of the model function.
struct SenParameter {
  std::string name;
  int ln;
  double b, bl, bu;
};

// The order here is shared: the vectors b passed around below and the sensitivity columns read
// from "._su" are indexed by position in this table.
const std::vector<SenParameter> kParameters = {
    {"HK_1", 1, 5.0e-4, 1.0e-5, 1.0e-2}, {"RCH_1", 0, 3.0e-4, 1.0e-5, 1.0e-2}, {"WELL_Q", 0, -150.0, -500.0, -10.0}};

std::string sen_file(const std::vector<double>& b) {
  std::string t = "# sensitivities\n    3    0    0    3\n    0    0    0    0\n";
  for (std::size_t j = 0; j < kParameters.size(); ++j) {
    const SenParameter& p = kParameters[j];
    std::ostringstream line;
    // With 17 significant digits the text gives back the same double when read; the default of 6
    // would round values that expected_value uses unrounded.
    line.precision(17);
    line << p.name << " 1 " << p.ln << " " << b[j] << " " << p.bl << " " << p.bu << " 1.0E-6\n";
    t += line.str();
  }
  return t;
}

/// The model's value of an entry at values `b`.
double expected_value(const std::string& name, int plot, double observed, const std::vector<double>& b) {
  // The function is a product: the entry's base value times one factor for each parameter, so the
  // order of the factors matters only for rounding.
  double y = standin::base_value(name, plot, observed);
  for (std::size_t j = 0; j < kParameters.size(); ++j) {
    const SenParameter& p = kParameters[j];
    y *= standin::factor(b[j], standin::reference_value(p.bl, p.bu), standin::exponent(name, p.name));
  }
  return y;
}

/// Runs the stand-in on the test model with values `b`; the words of each
/// record of `suffix`, by the entry name in word `name_word`.
std::map<std::string, std::vector<std::string>> run_standin(const std::vector<double>& b, const std::string& suffix,
                                                            std::size_t name_word) {
  Model model;
  model.pes = false;
  // The name run1 given here is the stem of the result file opened below as "run1" plus the
  // suffix.
  model.files["model.obs"] = "# observation process\nrun1  1  ALLFILES\n";
  model.files["model.sen"] = sen_file(b);
  model.write_all();
  // The setting belongs to the whole process, so it is put in place just before the program runs
  // and reset straight after.
  testing::set_environment("KV_STANDIN_MODEL", "nonlinear");
  const platform::ProgramResult r = platform::run_program(KV_STANDIN, "model.nam", "standin.console");
  testing::set_environment("KV_STANDIN_MODEL", "");
  // An ASSERT cannot be used in a function that returns a value, so after a failed run the reading
  // below still goes on.
  EXPECT_TRUE(r.started && r.exit_status == 0) << read_text("standin.console");
  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& line : lines_of(read_text("run1" + suffix))) {
    std::stringstream ss(line);
    std::vector<std::string> words;
    std::string w;
    while (ss >> w) words.push_back(w);
    // Rows keep their words in file order, the name included, so callers index by file column.
    // Lines too short to hold a name are skipped, and a repeated name keeps its last line.
    if (words.size() > name_word) rows[words[name_word]] = words;
  }
  return rows;
}

class StandinNonlinear : public ::testing::Test {
 protected:
  StandinNonlinear() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
  }
  // The working directory moves away before the member scratch_ is destroyed, which happens after
  // this body.
  ~StandinNonlinear() override { fs::current_path(fs::temp_directory_path()); }
  Scratch scratch_;
};

TEST_F(StandinNonlinear, SimulatedValuesAreTheModelFunctionAtTheSenValues) {
  // Entry name to plot symbol and observed value, the two inputs of the base value.
  const std::map<std::string, std::pair<int, double>> heads = {
      {"h1", {1, 101.5}}, {"h2", {1, 102.5}}, {"h3", {1, 103.5}},
      {"h4", {1, 104.5}}, {"p1", {2, 95.5}},  {"p2", {2, 96.5}}};
  for (const std::vector<double>& b : {std::vector<double>{5.0e-4, 3.0e-4, -150.0},
                                       std::vector<double>{2.0e-3, 1.0e-4, -60.0}}) {
    // In "._os" the name is word 3 and the simulated value word 0.
    const auto os = run_standin(b, "._os", 3);
    ASSERT_EQ(os.size(), heads.size());
    for (const auto& [name, head] : heads) {
      const double expected = expected_value(name, head.first, head.second, b);
      EXPECT_NEAR(std::strtod(os.at(name)[0].c_str(), nullptr), expected, 1e-6 * std::fabs(expected)) << name;
    }
  }
}

TEST_F(StandinNonlinear, SensitivitiesAreTheDerivativesOfTheModelFunction) {
  const std::vector<double> b = {5.0e-4, 3.0e-4, -150.0};
  const auto su = run_standin(b, "._su", 0);
  for (const std::string name : {"h1", "h3", "p2"}) {
    const double observed = name == "h1" ? 101.5 : (name == "h3" ? 103.5 : 96.5);
    const int plot = name[0] == 'p' ? 2 : 1;
    for (std::size_t j = 0; j < kParameters.size(); ++j) {
      // Central differences; a log-transformed parameter's sensitivity is with respect to ln b.
      const double step = 1e-5;
      std::vector<double> up = b, down = b;
      // The step is taken in ln b, by scaling, so a negative value keeps its sign: -150 becomes
      // about -150.0015 and -149.9985. The quotient is then dy/d(ln b).
      up[j] *= std::exp(step);
      down[j] *= std::exp(-step);
      double numeric = (expected_value(name, plot, observed, up) - expected_value(name, plot, observed, down)) /
                       (2.0 * step);
      // By the chain rule dy/db is dy/d(ln b) divided by b, which holds for the negative WELL_Q
      // too.
      if (kParameters[j].ln == 0) numeric /= b[j];
      // Words 0 and 1 precede the sensitivities, so HK_1 is word 2 and WELL_Q word 4.
      const double written = std::strtod(su.at(name)[2 + j].c_str(), nullptr);
      // The small absolute term keeps the tolerance above zero where the derivative itself is
      // zero.
      EXPECT_NEAR(written, numeric, 1e-5 * std::fabs(numeric) + 1e-12) << name << " " << kParameters[j].name;
    }
  }
}

}  // namespace
}  // namespace kestraview::e2e
