/*
 * Checks how SPRD1PES1PI turns the text of prior-information equations into coefficients, weights
 * and listing lines, and how it refuses malformed ones. prepare fills a RunContext with three
 * parameters, creates its groups and opens p.pes with the equations; read then runs the routine on
 * that open unit, so prepare has to come first. Results come back in the context, in the listing
 * and, in mode 2, in copy.pes. Tests with several cases take a fresh RunContext and restart the
 * listing for each, so error codes and listing tails belong to one case.
 */
#include "sensitivity/prior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sen_fixture.h"

namespace kestraview::sensitivity {
namespace {

using testing::SenFixture;

constexpr int kPesUnit = 26;
constexpr int kCopyUnit = 30;

// Parameters and entries are indexed from 1: HK, VK and KL are rows 1, 2 and 3 of PRM, and the
// first equation is column 1.
class PriorInformation : public SenFixture {
 protected:
  /// Parameters HK and VK (not log-transformed) and KL (log-transformed), two
  /// observation entries before the prior ones, and `mpr` equations in p.pes.
  void prepare(RunContext& c, const std::vector<std::string>& equations, int mpr = -1) {
    // The counts come before the create calls, and PARNAM and LN are filled only after
    // create_parameter_group has set up the parameter arrays.
    c.NPLIST = 3;
    c.NPDIM = 3;
    c.create_parameter_group();
    const char* names[] = {"HK", "VK", "KL"};
    for (int j = 1; j <= 3; ++j) {
      c.PARNAM(j) = names[j - 1];
      c.LN(j) = (j == 3) ? 1 : 0;
    }
    // A negative mpr takes the count from the equations given; an explicit one may ask for more
    // equations than p.pes holds.
    c.MPR = (mpr < 0) ? static_cast<int>(equations.size()) : mpr;
    // Keeps the dimension at 1 or more when there are no equations.
    c.MPRDIM = std::max(1, c.MPR);
    c.NPESLN = c.MPR + 1;
    c.create_prior_group();
    c.create_set_group();
    c.ND = 2;
    // Prior equations follow the observations among the entries: with one equation NTOT is 2 + 1 =
    // 3, and the equation is entry 3.
    c.NTOT = c.ND + c.MPR;
    c.create_entry_group(0);
    std::string text;
    for (const auto& e : equations) text += e + "\n";
    write_file("p.pes", text);
    // The unit stays connected for read, which hands its number to the routine.
    ASSERT_EQ(fortio::open(kPesUnit, "p.pes", fortio::Status::Old), 0);
  }
  /// Reads the equations; in mode 2 the rebuilt ones go to copy.pes.
  void read(RunContext& c, int mode = 1) {
    // Mode 1 makes no copy, and the routine gets -1 in place of a unit number.
    int copy = -1;
    if (mode == 2) {
      ASSERT_EQ(fortio::open(kCopyUnit, "copy.pes", fortio::Status::Replace), 0);
      copy = kCopyUnit;
    }
    SPRD1PES1PI(1.0f, copy, kPesUnit, mode, "p.pes", c.IERR, c);
    // The copy is closed here so that the tests can read copy.pes back complete.
    if (mode == 2) fortio::close(kCopyUnit);
  }
  std::vector<std::string> listing_tail(std::size_t n) {
    const auto lines = listing_lines();
    // A listing shorter than n comes back whole, so the comparison fails with a readable
    // difference and no iterator before begin() is formed.
    if (lines.size() < n) return lines;
    return std::vector<std::string>(lines.end() - static_cast<long>(n), lines.end());
  }
};

TEST_F(PriorInformation, RefusesMalformedEquations) {
  // Six terms of 25 characters and five separators of 3 make 165. As typed, the PR13 equation
  // takes 187 characters. Rewritten, the estimate and the statistic take 13 each and the two
  // integers 7 each: 5 + 13 + 3 + 165 + 6 + 13 + 14 = 219, past the limit of 199.
  const std::string long_terms = [] {
    std::string t;
    for (int k = 0; k < 6; ++k) t += std::string(k ? " + " : "") + "0.100000000000000000 * HK";
    return t;
  }();
  // PR7 breaks two rules at once, a zero statistic and flag 7, and the message on the flag must be
  // the one that ends the listing. In PR3 the missing blanks make 2*HK a single word, which is
  // then looked up as a parameter name. An equation that ends without STAT gets the message on
  // "*".
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    // Value for MPR. It exceeds the number of lines only in the end-of-file case, where the second
    // of 2 equations is missing.
    int mpr;
    // Only the too-long case uses mode 2, because its limit concerns the rewritten text.
    int mode;
    // Compared with the same number of last lines, so the message must be the final thing written
    // to the listing.
    std::vector<std::string> tail;
  } cases[] = {
      {"missing =",
       {"PR1 1.0 HK STAT 0.1 1 5"},
       1,
       1,
       {" \"=\" SYMBOL NOT FOUND IN PRIOR-INFORMATION EQUATION \"PR1       \"",
        " -- STOP EXECUTION"}},
      {"missing *",
       {"PR1 1.0 = 2.0 HK STAT 0.1 1 5"},
       1,
       1,
       {" \"*\" SYMBOL NOT FOUND IN PRIOR-INFORMATION EQUATION \"PR1       \"",
        " -- STOP EXECUTION"}},
      {"missing STAT",
       {"PR1 1.0 = HK"},
       1,
       1,
       {" \"*\" SYMBOL NOT FOUND IN PRIOR-INFORMATION EQUATION \"PR1       \"",
        " -- STOP EXECUTION"}},
      {"unknown parameter (2*HK is one word)",
       {"PR3 2.0 = 2*HK STAT 0.1 0 5"},
       1,
       1,
       {" PARAMETER NAME \"2*HK      \" IN PRIOR-INFORMATION EQUATION \"PR3       \"",
        " NOT FOUND -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"log term with a second parameter",
       {"PR5 1.0 = KL + HK STAT 0.1 1 5"},
       1,
       1,
       {" PRIOR-INFORMATION EQUATION \"PR5       \" CONTAINS A LOG-TRANSFORMED PARAMETER",
        " AND MORE THAN ONE PARAMETER", " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"log STAT-FLAG without a log term",
       {"PR6 1.0 = HK STAT 0.1 10 5"},
       1,
       1,
       {"", " *** ERROR: PRIOR-INFORMATION EQUATION \"PR6       \" USES AN INVALID VALUE OF",
        " STAT-FLAG (STAT-FLAG =    10).  FOR AN EQUATION CONTAINING PARAMETERS",
        " THAT ARE NOT LOG-TRANSFORMED, STAT-FLAG MUST BE 0, 1, OR 2.",
        " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"bad STAT-FLAG kept with a rejected statistic",
       {"PR7 1.0 = KL STAT 0.0 7 5"},
       1,
       1,
       {"", " *** ERROR: PRIOR-INFORMATION EQUATION \"PR7       \" USES AN INVALID VALUE OF",
        " STAT-FLAG (STAT-FLAG =     7).  FOR AN EQUATION CONTAINING A LOG-TRANSFORMED",
        " PARAMETER, STAT-FLAG MUST BE 0, 1, 2, 10, 11, OR 12.",
        " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"zero variance",
       {"PR8 1.0 = HK STAT 0.0 0 5"},
       1,
       1,
       {"", " ERROR: THE VARIANCE FOR EQUATION \"PR8       \"  EVALUATES AS ZERO",
        " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"end of the file inside the equations",
       {"PR9 1.0 = HK STAT 0.1 1 5"},
       2,
       1,
       {" END-OF-FILE REACHED DURING ATTEMPT TO READ PRIOR INFORMATION--STOP EXECUTION"}},
      {"log term with a prior estimate of zero",
       {"PR10 0.0 = KL STAT 0.1 1 5"},
       1,
       1,
       {"", " ERROR: PRIOR-INFORMATION EQUATION \"PR10\" ON A LOG-TRANSFORMED PARAMETER",
        " HAS THE PRIOR ESTIMATE   0.000    ; IT MUST BE ABOVE ZERO",
        " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"negative statistic",
       {"PR11 1.0 = HK STAT -0.1 1 5"},
       1,
       1,
       {"", " ERROR: PRIOR-INFORMATION EQUATION \"PR11\" HAS THE NEGATIVE STATISTIC -0.1000",
        " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"no parameter",
       {"PR12 1.0 = STAT 0.1 1 5"},
       1,
       1,
       {"", " ERROR: PRIOR-INFORMATION EQUATION \"PR12\" NAMES NO PARAMETER",
        " -- STOP EXECUTION (SPRD1PES1PI)"}},
      {"rebuilt equation too long for MODFLOW-2000",
       {"PR13 1 = " + long_terms + " STAT 0.1 1 5"},
       1,
       2,
       {"", " ERROR: PRIOR-INFORMATION EQUATION \"PR13\" TAKES    219 CHARACTERS WHEN REWRITTEN;",
        " AT MOST 199 ARE READ BY MODFLOW-2000", " -- STOP EXECUTION (SPRD1PES1PI)"}},
  };
  for (const auto& c : cases) {
    restart_listing();
    RunContext run;
    prepare(run, c.lines, c.mpr);
    read(run, c.mode);
    EXPECT_EQ(run.IERR, 1) << c.what;
    EXPECT_EQ(listing_tail(c.tail.size()), c.tail) << c.what;
  }
}

TEST_F(PriorInformation, ComputesVarianceForEveryStatFlag) {
  const double ln10 = std::log(10.0);
  // Flags 0, 1 and 2 give a variance, a standard deviation and a coefficient of variation: PR2 has
  // (0.1 x 2.0)^2 = 0.04. For the log-transformed KL the variance becomes ln(1 + variance /
  // estimate^2), so PL1 has ln(1 + 0.25 / 4). Flags 10 to 12 describe the base-10 logarithm, hence
  // the factor ln10^2; in PL12 the statistic is relative to the logarithm of the estimate, and the
  // base cancels out, leaving (ln 3 x 0.25)^2.
  struct Case {
    const char* line;
    int j;  // parameter with the (first) coefficient
    float coefficient;
    double variance;
  } cases[] = {
      {"PR1 1.0 = HK STAT 0.1 1 5", 1, 1.0f, 0.01},
      {"PR2 2.0 = 0.5 * HK + 0.5 * VK STAT 0.1 2 5", 1, 0.5f, 0.04},
      {"pr4 1.0 = hk stat 0.5 1 5", 1, 1.0f, 0.25},
      {"PV 1.0 = - 2.0 * VK STAT 0.3 0 5", 2, -2.0f, 0.3},
      {"PL0 2.0 = KL STAT 0.5 0 5", 3, 1.0f, std::log(1.0 + 0.5 / 4.0)},
      {"PL1 2.0 = KL STAT 0.5 1 5", 3, 1.0f, std::log(1.0 + 0.25 / 4.0)},
      {"PL2 2.0 = KL STAT 0.5 2 5", 3, 1.0f, std::log(1.0 + 0.25)},
      {"PL10 1.0 = KL STAT 0.25 10 5", 3, 1.0f, ln10 * ln10 * 0.25},
      {"PL11 1.0 = KL STAT 0.25 11 5", 3, 1.0f, ln10 * ln10 * 0.0625},
      {"PL12 3.0 = KL STAT 0.25 12 5", 3, 1.0f, std::pow(std::log(3.0) * 0.25, 2)},
  };
  for (const auto& c : cases) {
    restart_listing();
    RunContext run;
    prepare(run, {c.line});
    read(run);
    ASSERT_EQ(run.IERR, 0) << c.line << listing();
    // An exact comparison holds because 1, 0.5 and -2 have exact binary forms.
    EXPECT_EQ(run.PRM(c.j, 1), c.coefficient) << c.line;
    // The weight is one over the standard deviation: variance 0.01 gives 10. The tolerance grows
    // with it, 2e-5 in that case, which makes the check a relative one.
    EXPECT_NEAR(run.WTPRM(1), 1.0 / std::sqrt(c.variance), 2e-6 / std::sqrt(c.variance)) << c.line;
    EXPECT_EQ(run.IPLOT(run.ND + 1), 5) << c.line;
  }
}

TEST_F(PriorInformation, ListsTheEquationsAndTheirFurtherTerms) {
  prepare(ctx, {"PR2 2.0 = 0.5 * HK + 0.5 * VK STAT 0.1 2 5", "pr4 1.0 = kl stat 0.5 1 7"});
  read(ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_EQ(ctx.OBSNAM(3).trimmed(), "PR2");
  // Lower-case equation names are stored in upper case.
  EXPECT_EQ(ctx.OBSNAM(4).trimmed(), "PR4");
  EXPECT_EQ(ctx.PRM(2, 1), 0.5f);
  // Row 4, one past the three parameters, holds the prior estimate of the equation.
  EXPECT_FLOAT_EQ(ctx.PRM(4, 1), 2.0f);
  // After the name come the estimate, coefficient, parameter, statistic as given, statistic as
  // scaled, STAT-FLAG and plot symbol. No multiplier applies here, so both statistics agree.
  EXPECT_EQ(listing_tail(3),
            (std::vector<std::string>{
                "   PR2           2.000       0.5000      HK           0.1000       0.1000        "
                "2       5",
                "         Additional term:  0.5000      VK",
                "   PR4           1.000        1.000      KL           0.5000       0.5000        "
                "1       7"}));
}

TEST_F(PriorInformation, WarnsOfAParameterInSeveralEquations) {
  const std::vector<std::string> box = {"",
                                        " ************************************************",
                                        " *  WARNING: PARAMETER \"HK        \" IS USED IN  *",
                                        " *  MORE THAN ONE PRIOR-INFORMATION EQUATION    *",
                                        " ************************************************",
                                        ""};
  // P1, P3 and P4 use HK, P2 only VK. One box is printed for each earlier equation with the same
  // parameter: P3 meets P1, then P4 meets P1 and P3, which makes 1 + 2 = 3.
  prepare(ctx, {"P1 1.0 = HK STAT 0.1 1 5", "P2 1.0 = VK STAT 0.1 1 5", "P3 1.0 = HK STAT 0.1 1 5",
                "P4 1.0 = 2.0 * HK STAT 0.1 1 5"});
  read(ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  const auto lines = listing_lines();
  // Counts boxes by the line that names HK, up to the row of the given equation, since a warning
  // is printed ahead of the row that causes it.
  auto count_boxes_before = [&](const std::string& row_start) {
    int boxes = 0;
    for (const auto& line : lines) {
      if (line.rfind(row_start, 0) == 0) break;
      if (line == box[2]) ++boxes;
    }
    return boxes;
  };
  EXPECT_EQ(count_boxes_before("   P2 "), 0);
  EXPECT_EQ(count_boxes_before("   P3 "), 1);  // used in equations 1 and 3
  EXPECT_EQ(count_boxes_before("   P4 "), 3);  // and twice more at the third use
}

TEST_F(PriorInformation, ScalesTheStatisticByTheSetsVarianceMultiplier) {
  restart_listing();
  RunContext run;
  // Set before prepare, which creates the set group; the multiplier and the symbols are filled in
  // once that group exists.
  run.NSETS = 1;
  prepare(run, {"PR1 1.0 = HK STAT 0.5 1 5"});
  run.VARMULT(1) = 4.0f;
  run.ISYMBOL(1) = 1;
  // The plot symbol 5 at the end of the equation ties it to set 1, and so to the multiplier 4.
  run.IPLOTSYM(1, 1) = 5;
  read(run, 2);
  ASSERT_EQ(run.IERR, 0) << listing();
  EXPECT_NEAR(run.WTPRM(1), 1.0f, 1e-6);  // standard deviation 0.5 x sqrt(4)
  // The rebuilt equation carries the scaled statistic, 1.0 and not the 0.5 of the input.
  EXPECT_EQ(rtrim(read_lines("copy.pes").at(0)),
            "PR1 1.0000000D+00 = HK STAT 1.0000000D+00      1      5");
  EXPECT_EQ(
      listing_tail(1).at(0),
      "   PR1           1.000        1.000      HK           0.5000        1.000        1       "
      "5");
}

TEST_F(PriorInformation, RebuildsEquationsKeepingCoefficientWordsWhole) {
  prepare(ctx, {"PR14 0.5 = 1.00000000E-01 * HK - VK STAT 0.1 1 5"});
  read(ctx, 2);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_FLOAT_EQ(ctx.PRM(1, 1), 0.1f);
  // A lone minus sign before a name stands for the coefficient -1.
  EXPECT_FLOAT_EQ(ctx.PRM(2, 1), -1.0f);
  const auto copy = read_lines("copy.pes");
  ASSERT_EQ(copy.size(), 1u);
  // Copied lines are filled with blanks to 300 columns, so the text is trimmed before it is
  // compared.
  EXPECT_EQ(copy[0].size(), 300u);
  // The estimate and the statistic are rewritten in D form, while the coefficient keeps the
  // spelling of the input.
  EXPECT_EQ(rtrim(copy[0]),
            "PR14 5.0000000D-01 = 1.00000000E-01 * HK - VK STAT 1.0000000D-01      1      5");
}

TEST_F(PriorInformation, WarnsOfAVerySmallVariance) {
  // With flag 0 the statistic is the variance itself, so 1.0E-24 lies below the limit of 1.0E-23.
  // This only warns, and IERR stays 0.
  prepare(ctx, {"PS 1.0 = HK STAT 1.0E-24 0 5"});
  read(ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_EQ(
      listing_tail(5),
      (std::vector<std::string>{
          "", " WARNING: THE VARIANCE CALCULATED FOR EQUATION \"PS        \" IS  1.0000E-24",
          " SUCH SMALL VARIANCES CAN LEAD TO COMPUTATIONAL PROBLEMS.",
          " TRY TO REDEFINE THE PARAMETER(S) SUCH THAT THE VARIANCE IS", " AT LEAST  1.0000E-23"}));
}

}  // namespace
}  // namespace kestraview::sensitivity
