#include "tests/test_temp.h"
#include "analysis/uncertainty_run.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../util/unit_capture.h"
#include "analysis/figures.h"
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
  ctx.OBSBASE = base;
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
  for (const char* suffix : {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc", "_influence.csv", "_dfbetas.csv"})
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


// The DFBETAS table: every figure while small (auto, all), those above
// 2/sqrt(n) (large), or none; the influence table always.
TEST(PredictionUncertaintyRun, DfbetasTableSelections) {
  using Table = RunContext::DfbetasTable;
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_dfbetas_table_case").string();
  const char* const kFiles[] = {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc", "_influence.csv", "_dfbetas.csv"};
  // Six heads, one of them (H6) far off the others' line, and a prediction.
  const double x[7][2] = {{1, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 1}, {3, 3}, {1, 0}};
  const float r[7] = {0.1f, -0.2f, 0.15f, -0.1f, 0.05f, 2.5f, 0.0f};
  const auto records = [&](Table table) {
    for (const char* suffix : kFiles) std::filesystem::remove(base + suffix);
    RunContext ctx;
    fill_run(ctx, base);
    ctx.ND = ctx.NTOT = 7;
    ctx.create_entry_group(0);
    for (int i = 1; i <= 7; ++i) {
      ctx.OBSNAM(i) = i < 7 ? "H" + std::to_string(i) : std::string("P1");
      ctx.OBSTYP(i) = "HEADS";
      ctx.OBSFLG(i) = i < 7 ? 'C' : 'P';
      ctx.IPLOT(i) = i < 7 ? 1 : 3;
      ctx.HWT(i) = 1.0f;
      ctx.RESV(i) = ctx.WRES(i) = r[i - 1];
      for (int k = 1; k <= 2; ++k) ctx.SENS(k, i) = x[i - 1][k - 1];
    }
    ctx.SIMV(7) = 5.0f;
    ctx.STAT(7) = 0.5f;
    ctx.ISTATFLG(7) = 1;
    ctx.dfbetas_table = table;
    CapturedUnit listing(ctx.IOUTP);
    int IERR = 0;
    write_prediction_uncertainty(IERR, ctx);
    EXPECT_EQ(IERR, 0);
    EXPECT_TRUE(std::filesystem::exists(base + "_influence.csv"));
    std::vector<std::string> lines;
    std::stringstream ss(file_text(base + "_dfbetas.csv"));
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    if (!lines.empty()) lines.erase(lines.begin());  // the column heads
    return std::make_pair(std::filesystem::exists(base + "_dfbetas.csv"), lines);
  };
  const auto [all_written, all] = records(Table::All);
  ASSERT_TRUE(all_written);
  ASSERT_EQ(all.size(), 12u);  // six data, two parameters
  EXPECT_EQ(records(Table::Automatic).second, all);
  // The figures above 2/sqrt(6), in order.
  std::vector<std::string> expected;
  for (const std::string& r : all)
    if (std::fabs(std::strtod(r.substr(r.rfind(',') + 1).c_str(), nullptr)) > 2.0 / std::sqrt(6.0))
      expected.push_back(r);
  EXPECT_GE(expected.size(), 1u);  // the fixture has figures on both sides of the threshold
  EXPECT_LT(expected.size(), all.size());
  EXPECT_EQ(records(Table::Large).second, expected);
  EXPECT_FALSE(records(Table::None).first);
  for (const char* suffix : kFiles) std::filesystem::remove(base + suffix);
}

// The worth of each datum to each prediction in full: text while small (or
// asked for), float32 .npy with its rows' and columns' names when asked for,
// or not at all; each datum's largest worth is kept whichever is written.
TEST(PredictionUncertaintyRun, WorthTableFormats) {
  using Table = RunContext::WorthTable;
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_worth_table_PR_case").string();
  const char* const kFiles[] = {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc", "._pwo.npy",
                                "_pwo_rows.csv", "_pwo_columns.csv", "_influence.csv", "_dfbetas.csv"};
  const float h1 = static_cast<float>(100.0 * (std::sqrt(3.0) - 1.0));
  struct Case {
    Table table;
    bool text, npy;
  } cases[] = {{Table::Automatic, true, false}, {Table::Text, true, false}, {Table::Binary, false, true},
               {Table::None, false, false}};
  for (const Case& c : cases) {
    for (const char* suffix : kFiles) std::filesystem::remove(base + suffix);
    RunContext ctx;
    fill_run(ctx, base);
    ctx.OBSBASE = base;  // the calibration diagnostics' tables, beside the others
    ctx.worth_table = c.table;
    CapturedUnit listing(ctx.IOUTP);
    AnalysisFigures kept;
    int IERR = 0;
    write_prediction_uncertainty(IERR, ctx, &kept);
    ASSERT_EQ(IERR, 0);
    const int table = static_cast<int>(c.table);
    EXPECT_EQ(std::filesystem::exists(base + "._pwo"), c.text) << table;
    EXPECT_EQ(listing.text().find("IS NOT WRITTEN TO") == std::string::npos, c.text) << table;
    EXPECT_EQ(std::filesystem::exists(base + "._pwo.npy"), c.npy) << table;
    // H1, H2, H3 in order; without H1 s_z grows by sqrt(3), the prediction's only one.
    ASSERT_EQ(kept.largest_worth.size(), 3u) << table;
    EXPECT_EQ(kept.row_entry[static_cast<std::size_t>(kept.largest_worth[0].row)], 1);
    EXPECT_EQ(kept.largest_worth[0].prediction, 0);
    EXPECT_NEAR(kept.largest_worth[0].percent, 100.0 * (std::sqrt(3.0) - 1.0), 1e-9);
    if (!c.npy) continue;
    const std::string npy = file_text(base + "._pwo.npy");
    ASSERT_GE(npy.size(), 10u);
    EXPECT_EQ(npy.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const std::size_t header = static_cast<unsigned char>(npy[8]) + 256u * static_cast<unsigned char>(npy[9]);
    EXPECT_EQ((10 + header) % 64, 0u);
    EXPECT_NE(npy.find("'descr': '<f4', 'fortran_order': False, 'shape': (3, 1), }"), std::string::npos);
    EXPECT_EQ(npy[10 + header - 1], '\n');
    ASSERT_EQ(npy.size(), 10 + header + 3 * sizeof(float));
    float figures[3];
    std::memcpy(figures, npy.data() + 10 + header, sizeof figures);
    EXPECT_FLOAT_EQ(figures[0], h1);
    EXPECT_TRUE(std::isnan(figures[1]) || figures[1] >= 0.0f);
    EXPECT_EQ(file_text(base + "_pwo_rows.csv"),
              "row,datum,plot_symbol,set\n0,\"H1\",1,\"WELLS\"\n1,\"H2\",1,\"WELLS\"\n2,\"H3\",2,\"RIVER\"\n");
    EXPECT_EQ(file_text(base + "_pwo_columns.csv"), "column,prediction,plot_symbol,set\n0,\"P1\",3,\"FUTURE\"\n");
  }
  for (const char* suffix : kFiles) std::filesystem::remove(base + suffix);
}

/// Many head observations (calibration data) and a few predictions, with
/// sensitivities of four parameters that vary from datum to datum.
void fill_many(RunContext& ctx, const std::string& base, int data, int predictions) {
  ctx.NSETS = 2;
  ctx.create_set_group();
  ctx.SETNAM(1) = "HEADS";
  ctx.SETNAM(2) = "FUTURE";
  for (int s = 1; s <= 2; ++s) {
    ctx.ISETTYPE(s) = s;
    ctx.ISYMBOL(s) = 1;
    ctx.IPLOTSYM(s, 1) = s;
  }
  ctx.NPLIST = ctx.NPE = ctx.NPDIM = 4;
  ctx.create_parameter_group();
  for (int k = 1; k <= 4; ++k) {
    ctx.PARNAMU(k) = "P" + std::to_string(k);
    ctx.IPPTR(k) = k;
  }
  ctx.ND = ctx.NTOT = data + predictions;
  ctx.create_entry_group(0);
  for (int i = 1; i <= ctx.ND; ++i) {
    const bool prediction = i > data;
    ctx.OBSNAM(i) = (prediction ? "Z" : "H") + std::to_string(i);
    ctx.OBSTYP(i) = "HEADS";
    ctx.OBSFLG(i) = prediction ? 'P' : 'C';
    ctx.IPLOT(i) = prediction ? 2 : 1;
    ctx.HWT(i) = 1.0f + static_cast<float>(i % 7);
    ctx.RESV(i) = 0.01f * static_cast<float>(i % 13 - 6);
    for (int k = 1; k <= 4; ++k) ctx.SENS(k, i) = std::sin(0.37 * i * k) + (k == i % 4 + 1 ? 2.0 : 0.0);
    if (prediction) {
      ctx.SIMV(i) = 10.0f;
      ctx.STAT(i) = 0.5f;
      ctx.ISTATFLG(i) = 1;
    }
  }
  ctx.PREBASE = base;
  ctx.OBSBASE = base;
}

// The worth files, each datum's largest worth and the diagnostics tables are
// the same for any number of threads.
TEST(PredictionUncertaintyRun, WorthFilesAreTheSameForAnyNumberOfThreads) {
  using Table = RunContext::WorthTable;
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_worth_threads_PR_case").string();
  const char* const kFiles[] = {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc", "._pwo.npy",
                                "_pwo_rows.csv", "_pwo_columns.csv", "_influence.csv", "_dfbetas.csv"};
  // 40 predictions share chunks of 128 data; 300 take smaller chunks, each thread's figures bounded.
  const std::pair<int, int> sizes[] = {{6000, 40}, {1500, 300}};
  for (const auto& [data, predictions] : sizes)
  for (Table table : {Table::Text, Table::Binary}) {
    std::string first_pwo, first_npy, first_influence, first_dfbetas;
    std::vector<double> first_largest;
    for (int threads : {1, 3, 8}) {
      RunContext ctx;
      fill_many(ctx, base, data, predictions);  // enough figures a batch for the threads to share
      ctx.threads = threads;
      ctx.worth_table = table;
      CapturedUnit listing(ctx.IOUTP);
      AnalysisFigures kept;
      int IERR = 0;
      write_prediction_uncertainty(IERR, ctx, &kept);
      ASSERT_EQ(IERR, 0);
      std::vector<double> largest;
      for (const auto& w : kept.largest_worth) {
        largest.push_back(w.percent);
        largest.push_back(w.prediction);
        largest.push_back(w.row);
      }
      ASSERT_EQ(kept.largest_worth.size(), static_cast<std::size_t>(data));
      const std::string pwo = table == Table::Text ? file_text(base + "._pwo") : std::string();
      const std::string npy = table == Table::Binary ? file_text(base + "._pwo.npy") : std::string();
      const std::string influence = file_text(base + "_influence.csv");
      const std::string dfbetas = file_text(base + "_dfbetas.csv");
      if (threads == 1) {
        first_pwo = pwo;
        first_npy = npy;
        first_largest = largest;
        first_influence = influence;
        first_dfbetas = dfbetas;
        EXPECT_GT(influence.size(), static_cast<std::size_t>(data) * 20u);
        EXPECT_GT(dfbetas.size(), static_cast<std::size_t>(data) * 4u * 20u);
        EXPECT_GT(pwo.size() + npy.size(), static_cast<std::size_t>(data) * predictions * 4u);
      } else {
        EXPECT_EQ(pwo == first_pwo, true) << threads << " threads";
        EXPECT_EQ(npy == first_npy, true) << threads << " threads";
        EXPECT_EQ(largest, first_largest) << threads << " threads";
        EXPECT_EQ(influence == first_influence, true) << threads << " threads";
        EXPECT_EQ(dfbetas == first_dfbetas, true) << threads << " threads";
      }
    }
  }
  for (const char* suffix : kFiles) std::filesystem::remove(base + suffix);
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
  for (const char* suffix : {"._pun", "._pws", "._ppc", "._ppr", "._pwo", "._pwc", "_influence.csv", "_dfbetas.csv"})
    std::filesystem::remove(base + suffix);
}

}  // namespace
}  // namespace kestraview::analysis
