#include "tests/test_temp.h"
#include "analysis/uncertainty_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../util/unit_capture.h"
#include "fortio/fortio.h"
#include "sets/sets.h"

namespace kestraview::analysis {

using sets::kCandidateClass;
using sets::kCandidateSetType;
namespace {

using util::testing::CapturedUnit;
using util::testing::file_text;

/// The hand-worked case of the computation as a run: three head observations in
/// two calibration sets, one head prediction, two parameters.
void fill_run(RunContext& ctx, const std::string& base) {
  ctx.NSETS = 4;
  ctx.create_set_group();
  const char* names[] = {"WELLS", "RIVER", "FUTURE", "NEWWELLS"};
  const int types[] = {1, 1, 2, kCandidateSetType};
  for (int s = 1; s <= 4; ++s) {
    ctx.SETNAM(s) = names[s - 1];
    ctx.ISETTYPE(s) = types[s - 1];
    ctx.ISYMBOL(s) = 1;
    ctx.IPLOTSYM(s, 1) = s;
  }
  ctx.NPLIST = ctx.NPE = ctx.NPDIM = 2;
  ctx.create_parameter_group();
  ctx.PARNAMU(1) = "HK";
  ctx.PARNAMU(2) = "RCH";
  ctx.IPPTR(1) = 1;
  ctx.IPPTR(2) = 2;
  ctx.ND = ctx.NTOT = 5;
  ctx.create_entry_group(0);
  const double x[5][2] = {{1, 0}, {0, 1}, {1, 1}, {1, 0}, {1, 0}};
  const float r[5] = {0.1f, -0.2f, 0.3f, 0.0f, 0.0f};
  const int plot[5] = {1, 1, 2, 3, 4};
  const char* obs[5] = {"H1", "H2", "H3", "P1", "C1"};
  const char flags[5] = {'C', 'C', 'C', 'P', kCandidateClass};
  for (int i = 1; i <= 5; ++i) {
    ctx.OBSNAM(i) = obs[i - 1];
    ctx.OBSTYP(i) = "HEADS";
    ctx.OBSFLG(i) = flags[i - 1];
    ctx.IPLOT(i) = plot[i - 1];
    ctx.HWT(i) = 1.0f;
    ctx.RESV(i) = r[i - 1];
    for (int k = 1; k <= 2; ++k) ctx.SENS(k, i) = x[i - 1][k - 1];
  }
  ctx.SIMV(4) = 5.0f;
  ctx.STAT(4) = 0.5f;  // a standard deviation: weight 4
  ctx.ISTATFLG(4) = 1;
  ctx.PREBASE = base;
}

TEST(PredictionUncertaintyRun, ListingSectionAndFiles) {
  const std::string base =
      (::kestraview::testing::test_temp_directory() / "kv_uncertainty_run_PR_case").string();
  RunContext ctx;
  fill_run(ctx, base);
  CapturedUnit listing(ctx.IOUTP);
  int IERR = 0;
  write_prediction_uncertainty(IERR, ctx);
  ASSERT_EQ(IERR, 0);
  const std::string text = listing.text();
  if (std::getenv("KV_SHOW")) std::fputs(text.c_str(), stdout);
  EXPECT_NE(text.find(" LINEAR UNCERTAINTY OF PREDICTIONS "), std::string::npos) << text;
  EXPECT_NE(text.find("DEGREES OF FREEDOM.........................:        1"), std::string::npos)
      << text;

  const double sz = std::sqrt(0.14 * 2.0 / 3.0);
  const std::string pun = file_text(base + "._pun");
  EXPECT_NE(pun.find(fortio::fformat("(1X,1P,E12.5)", sz)), std::string::npos) << pun;
  EXPECT_NE(pun.find(" P1                 3    FUTURE"), std::string::npos) << pun;
  // One prediction: the simultaneous limits are the individual ones, at the end of the record.
  EXPECT_NE(pun.find("  SPI-UPPER  "), std::string::npos) << pun;
  const std::string ci_high = fortio::fformat("(1X,1P,E12.5)", 5.0 + 12.7062047 * sz);
  EXPECT_EQ(pun.find(ci_high), pun.rfind(ci_high) - 14 * 4) << pun;
  EXPECT_NE(text.find("95-PERCENT SIMULTANEOUS (SCHEFFE) INTERVALS FOR THE      1 PREDICTIONS"),
            std::string::npos)
      << text;
  // The worth of RIVER (the third observation) is the increase of s_z without it;
  // WELLS alone cannot determine both parameters: UNDEF.
  const std::string pws = file_text(base + "._pws");
  EXPECT_NE(pws.find(fortio::fformat("(1X,1P,E12.5)", 100.0 * (std::sqrt(0.14) / sz - 1.0))),
            std::string::npos)
      << pws;
  EXPECT_NE(pws.find("UNDEF"), std::string::npos) << pws;
  // Without H1, A = [[1,1],[1,2]] and s_z grows by sqrt(3); the candidate C1
  // (x = (1, 0), weight 1) gives A + e1 e1^T: s_z falls to sqrt(0.14 * 2/5).
  const std::string pwo = file_text(base + "._pwo");
  EXPECT_NE(pwo.find(" H1                 1    WELLS       " +
                     fortio::fformat("(1X,1P,E12.5)", 100.0 * (std::sqrt(3.0) - 1.0))),
            std::string::npos)
      << pwo;
  const std::string decrease =
      fortio::fformat("(1X,1P,E12.5)", 100.0 * (1.0 - std::sqrt(0.14 * 0.4) / sz));
  const std::string pwc = file_text(base + "._pwc");
  EXPECT_NE(pwc.find(" C1                 4    NEWWELLS    " + decrease), std::string::npos) << pwc;
  EXPECT_NE(text.find("      1  C1                    4   NEWWELLS    " +
                      fortio::fformat("(1X,1P,E12.5)", std::sqrt(0.14 * 0.4)) + decrease),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      1  H1                    1   WELLS       "), std::string::npos) << text;
  EXPECT_NE(pws.find("NEWWELLS"), std::string::npos) << pws;
  const std::string ppc = file_text(base + "._ppc");
  EXPECT_NE(ppc.find("HK"), std::string::npos) << ppc;
  EXPECT_NE(ppc.find(fortio::fformat("(1X,1P,E12.5)", 100.0)), std::string::npos) << ppc;
  // The parameter-prediction statistic beside the contribution: HK's standard
  // deviation lowered by 10 percent lowers that of P1 (HK itself) by 10 percent.
  const std::string ppr = file_text(base + "._ppr");
  EXPECT_NE(ppr.find(" P1          " + fortio::fformat("(1X,1P,E12.5)", 10.0)), std::string::npos) << ppr;
  EXPECT_NE(text.find("PARAMETER-PREDICTION (PPR) STATISTIC OF EACH PREDICTION"), std::string::npos) << text;
  EXPECT_NE(text.find("STD-DEV LOWERED BY  10.000 PERCENT"), std::string::npos) << text;
  for (const char* suffix : {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc"})
    std::filesystem::remove(base + suffix);
}

// A candidate's coefficient of variation applies to its simulated value: its
// reader's weight (from the value in the file) is scaled by (y / z)^2.
TEST(PredictionUncertaintyRun, CandidateWeightsFollowTheirStatistics) {
  struct Case {
    int statflag;
    float observed, simulated;
    double weight;  // expected
  } cases[] = {{1, 2.0f, 4.0f, 1.0}, {2, 2.0f, 4.0f, 0.25}, {12, 3.0f, 1.0f, 9.0}};
  for (const Case& c : cases) {
    RunContext ctx;
    fill_run(ctx, "unused");
    ctx.ISTATFLG(5) = c.statflag;
    ctx.OBSV(5) = c.observed;
    ctx.SIMV(5) = c.simulated;
    const UncertaintyInput in = gather_uncertainty_input(ctx);
    const UncertaintyResult r = compute_uncertainty(in);
    ASSERT_EQ(r.candidate_worth.size(), 1u);
    // A + w e1 e1^T with A = [[2,1],[1,2]]: (A^-1)_11 = 2 / (3 + 2w).
    const double q = 2.0 / (3.0 + 2.0 * c.weight), q0 = 2.0 / 3.0;
    EXPECT_NEAR(*r.candidate_worth[0].by_prediction[0], 100.0 * (1.0 - std::sqrt(q / q0)), 1e-5)
        << c.statflag;
  }
}

// A flow prediction in a group with a variance-covariance matrix takes its
// error variance from the matrix, as the model does (it reads the statistic on
// the prediction's line and ignores it there); one of a package without a
// matrix takes it from its statistic.
TEST(PredictionUncertaintyRun, APredictionInACovarianceBlockTakesItsVarianceFromTheBlock) {
  struct Case {
    int diagonal;   // IWTDIAG of its row: 1 a package without a matrix
    double weight;  // expected weight of the prediction
  } cases[] = {{0, 1.0 / 0.09}, {1, 4.0}};
  for (const Case& c : cases) {
    RunContext ctx;
    fill_run(ctx, "unused");
    ctx.OBSTYP(4) = "DRN";
    ctx.XWTQ.create(1);
    ctx.WMROW = 1;
    ctx.IWTROW(4) = 1;
    ctx.IWTDIAG.assign(1, c.diagonal);
    if (c.diagonal == 0) {
      ctx.XWTCOV.create(1);
      ctx.XWTCOV(1, 1) = 0.09f;  // the block's variance; the statistic says 0.25
      ctx.XWTQ(1, 1) = 1.0f / 0.09f;
    } else {
      ctx.XWTQ(1, 1) = 4.0f;
    }
    const UncertaintyInput in = gather_uncertainty_input(ctx);
    ASSERT_EQ(in.predictions.size(), 1u);
    ASSERT_TRUE(in.predictions[0].weight.has_value());
    EXPECT_NEAR(*in.predictions[0].weight, c.weight, 1e-5 * c.weight) << c.diagonal;
    const UncertaintyResult r = compute_uncertainty(in);
    const double sz = std::sqrt(0.14 * 2.0 / 3.0);
    const double sp = std::sqrt(sz * sz + 0.14 / c.weight);
    EXPECT_NEAR(*r.predictions[0].pi_high, 5.0 + 12.7062047 * sp, 1e-4) << c.diagonal;
  }
}

// Without any figure (a singular coefficient matrix), the worth files still
// have a record of UNDEF figures for every datum, the Scheffe values are
// printed, and no parameter is ranked.
TEST(PredictionUncertaintyRun, ASingularMatrixLeavesRecordsOfUndefinedFigures) {
  const std::string base =
      (::kestraview::testing::test_temp_directory() / "kv_uncertainty_run_PR_singular").string();
  RunContext ctx;
  fill_run(ctx, base);
  for (int i = 1; i <= 5; ++i) ctx.SENS(1, i) = ctx.SENS(2, i) = 1.0;
  CapturedUnit listing(ctx.IOUTP);
  int IERR = 0;
  write_prediction_uncertainty(IERR, ctx);
  ASSERT_EQ(IERR, 0);
  const std::string text = listing.text();
  EXPECT_EQ(text.find("SCHEFFE CRITICAL VALUE, CONFIDENCE (D =     1):         UNDEF"), std::string::npos) << text;
  EXPECT_NE(text.find("SCHEFFE CRITICAL VALUE, CONFIDENCE (D =     1): "), std::string::npos) << text;
  EXPECT_NE(text.find(" P1            (NO FIGURE FOR THIS PREDICTION)"), std::string::npos) << text;
  const std::string pwo = file_text(base + "._pwo");
  for (const char* name : {" H1 ", " H2 ", " H3 "}) EXPECT_NE(pwo.find(name), std::string::npos) << pwo;
  EXPECT_NE(pwo.find(" H3                 2    RIVER               UNDEF"), std::string::npos) << pwo;
  const std::string pwc = file_text(base + "._pwc");
  EXPECT_NE(pwc.find(" C1                 4    NEWWELLS            UNDEF"), std::string::npos) << pwc;
  for (const char* suffix : {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc"})
    std::filesystem::remove(base + suffix);
}

}  // namespace
}  // namespace kestraview::analysis
