// Variance multipliers, weights from statistics and the finishing of the
// weight matrix of the head-dependent flow and advective-transport entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "tests/sets/listing.h"

namespace kestraview::sets {
namespace {

using kestraview::testing::Capture;

/// Set table: set 1 symbols {1, 7} mult 4; set 2 symbol {3} mult 9; set 3 symbols {3, 5} mult 2.
struct SetTableFixture {
  int NSETS = 3;
  // Each array is sized for three sets and filled with its second value, then reached with indices
  // from 1.
  Array1<float> VARMULT{3, 1.0f};
  Array2<int> IPLOTSYM{3, 20, kNotSupplied};
  Array1<int> ISYMBOL{3, 1};
  SetTableFixture() {
    VARMULT(1) = 4.0f, VARMULT(2) = 9.0f, VARMULT(3) = 2.0f;
    ISYMBOL(1) = 2, IPLOTSYM(1, 1) = 1, IPLOTSYM(1, 2) = 7;
    // ISYMBOL(2) is not set here because its fill value of 1 already says that set 2 has one
    // symbol. A second symbol in this row would need the count raised as well.
    IPLOTSYM(2, 1) = 3;
    ISYMBOL(3) = 2, IPLOTSYM(3, 1) = 3, IPLOTSYM(3, 2) = 5;
  }
};

// The multiplier applies to the variance, so a standard deviation takes its square root: with
// multiplier 4, a variance of 0.5 becomes 2.0 and a standard deviation of 0.5 becomes 1.0. Flags
// 10 to 12 scale like 0 to 2 and must come back unchanged.
TEST(VarianceMultiplier, ScalesByTheFirstMatchingSet) {
  struct Row {
    const char* name;
    int plot, flag;
    float stat, expected;
    int flag_after;
  };
  // Symbol 3 stands in sets 2 and 3 and must take 9 from set 2, not 2 from set 3. Symbol 5 is
  // found only in set 3, which shows that the search goes past the earlier sets; symbol 42 is in
  // none, so its statistic stays as it was.
  const std::vector<Row> rows = {
      {"variance", 7, 0, 0.5f, 2.0f, 0},
      {"standard deviation", 7, 1, 0.5f, 1.0f, 1},
      {"coefficient of variation", 7, 2, 0.1f, 0.4f, 2},
      {"flag 11 kept", 7, 11, 0.5f, 1.0f, 11},
      {"flag 10 kept", 1, 10, 0.5f, 2.0f, 10},
      {"flag 12 kept", 1, 12, 0.1f, 0.4f, 12},
      {"first of two sets", 3, 0, 1.0f, 9.0f, 0},
      {"in no set", 42, 0, 0.5f, 0.5f, 0},
      {"only the later set", 5, 1, 1.0f, std::sqrt(2.0f), 1},
  };
  SetTableFixture t;
  for (const auto& row : rows) {
    Capture listing(98);
    // ierr starts at 7 so that the check for 0 passes only if the call itself clears it.
    int ierr = 7, flag = row.flag;
    float stat = row.stat;
    SPRD1SETS1VM(ierr, stat, flag, t.VARMULT, t.NSETS, "obs.hob", row.plot, t.IPLOTSYM, t.ISYMBOL, 98);
    EXPECT_EQ(ierr, 0) << row.name;
    EXPECT_FLOAT_EQ(stat, row.expected) << row.name;
    EXPECT_EQ(flag, row.flag_after) << row.name;
    EXPECT_TRUE(listing.lines().empty()) << row.name;
  }
}

// The statistic is checked before the flag: the row with -2.0 and flag 7 gives one message, ierr
// 1, and leaves both values alone. An illegal flag alone is no error: it becomes 0 and the
// statistic is then scaled as a variance, 0.5 * 4 = 2.0.
TEST(VarianceMultiplier, IllegalStatisticAndFlag) {
  struct Row {
    const char* name;
    float stat;
    int flag;
    int ierr;
    float stat_after;
    int flag_after;
    std::vector<std::string> listing;
  };
  const std::vector<Row> rows = {
      {"zero statistic", 0.0f, 0, 1, 0.0f, 0, {"obs.hob: ILLEGAL STATISTIC VALUE:  0.00000    "}},
      {"negative statistic, illegal flag", -2.0f, 7, 1, -2.0f, 7, {"obs.hob: ILLEGAL STATISTIC VALUE: -2.00000    "}},
      {"illegal flag", 0.5f, 7, 0, 2.0f, 0, {"obs.hob: ILLEGAL STAT-FLAG      7  - ADJUSTED TO 0"}},
      {"flag 13", 0.5f, 13, 0, 2.0f, 0, {"obs.hob: ILLEGAL STAT-FLAG     13  - ADJUSTED TO 0"}},
  };
  SetTableFixture t;
  for (const auto& row : rows) {
    Capture listing(98);
    int ierr = 0, flag = row.flag;
    float stat = row.stat;
    // The file name is passed with trailing blanks, while the expected messages have the colon
    // right after "obs.hob", so the call has to trim it.
    SPRD1SETS1VM(ierr, stat, flag, t.VARMULT, t.NSETS, "obs.hob   ", 1, t.IPLOTSYM, t.ISYMBOL, 98);
    EXPECT_EQ(ierr, row.ierr) << row.name;
    EXPECT_FLOAT_EQ(stat, row.stat_after) << row.name;
    EXPECT_EQ(flag, row.flag_after) << row.name;
    std::vector<std::string> expected;
    // The expected texts keep the blanks that follow a number in its output field. They are cut
    // here because the captured lines are compared without trailing blanks.
    for (auto line : row.listing) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      expected.push_back(line);
    }
    EXPECT_EQ(listing.lines(), expected) << row.name;
  }
}

// The weight is 1 / (variance * evfac), with the variance formed from the statistic first. A
// standard deviation of 0.5 with factor 4 gives 1 / (0.25 * 4) = 1; a coefficient of 0.1 on an
// observed 20 or -20 gives 1 / (2 * 2) = 0.25, as squaring drops the sign.
TEST(WeightFromStatistic, Weights) {
  struct Row {
    const char* name;
    int flag;
    float stat, evfac, obs, expected;
  };
  const std::vector<Row> rows = {
      {"variance", 0, 4.0f, 1.0f, 3.0f, 0.25f},
      {"standard deviation", 1, 2.0f, 1.0f, 3.0f, 0.25f},
      {"coefficient of variation", 2, 0.1f, 1.0f, 20.0f, 0.25f},
      {"negative observed value", 2, 0.1f, 1.0f, -20.0f, 0.25f},
      {"error-variance factor", 0, 4.0f, 2.0f, 0.0f, 0.125f},
      {"standard deviation and factor", 1, 0.5f, 4.0f, 0.0f, 1.0f},
  };
  for (const auto& row : rows) {
    // Both outputs start at values that no row expects, so an output left unwritten fails the
    // test.
    int ierr = 9;
    float w = -1.0f;
    UWTCALC(ierr, row.obs, row.flag, row.stat, row.evfac, w, 3, 98);
    EXPECT_EQ(ierr, 0) << row.name;
    EXPECT_FLOAT_EQ(w, row.expected) << row.name;
  }
}

// An observed zero is refused only with flag 2, where the variance would be zero, and -0.0 counts
// as zero. A standard deviation of 1e-30 is positive, but its weight of 1e60 is far above the
// float limit of about 3.4e38. Flag 11, which SPRD1SETS1VM accepts, stops here.
TEST(WeightFromStatistic, StopsWithoutAWeight) {
  struct Row {
    const char* name;
    int flag;
    float stat, evfac, obs;
    std::vector<std::string> listing;
  };
  const std::vector<Row> rows = {
      {"coefficient of variation of zero", 2, 0.1f, 1.0f, 0.0f,
       {"", " OBSERVATION     12 EQUALS ZERO, THE STATISTIC CAN NOT BE A",
        " COEFFICIENT OF VARIATION (ISTAT=2) -- STOP EXECUTION (UWTCALC)"}},
      {"coefficient of variation of minus zero", 2, 0.1f, 1.0f, -0.0f,
       {"", " OBSERVATION     12 EQUALS ZERO, THE STATISTIC CAN NOT BE A",
        " COEFFICIENT OF VARIATION (ISTAT=2) -- STOP EXECUTION (UWTCALC)"}},
      {"zero variance", 0, 0.0f, 1.0f, 1.0f,
       {"", " FOR OBS     12 STATISTIC RELATED TO WEIGHT < OR =0", " -- STOP EXECUTION (UWTCALC)", ""}},
      {"negative variance", 0, -1.0f, 1.0f, 1.0f,
       {"", " FOR OBS     12 STATISTIC RELATED TO WEIGHT < OR =0", " -- STOP EXECUTION (UWTCALC)", ""}},
      {"weight beyond single precision", 1, 1.0e-30f, 1.0f, 1.0f,
       {"", " FOR OBS     12 STATISTIC RELATED TO WEIGHT < OR =0", " -- STOP EXECUTION (UWTCALC)", ""}},
      {"flag 11", 11, 1.0f, 1.0f, 1.0f,
       {"", " FOR OBS     12 STAT-FLAG     11 IS NOT 0, 1 OR 2: NO WEIGHT CAN BE FORMED",
        " -- STOP EXECUTION (UWTCALC)", ""}},
      {"flag -1", -1, 1.0f, 1.0f, 1.0f,
       {"", " FOR OBS     12 STAT-FLAG     -1 IS NOT 0, 1 OR 2: NO WEIGHT CAN BE FORMED",
        " -- STOP EXECUTION (UWTCALC)", ""}},
  };
  for (const auto& row : rows) {
    Capture listing(98);
    int ierr = 0;
    float w = 0.0f;
    // The 12 is the observation number that the messages print, and 98 is the unit that Capture
    // listens on. ierr must be set before the throw, since it is checked afterwards.
    EXPECT_THROW(UWTCALC(ierr, row.obs, row.flag, row.stat, row.evfac, w, 12, 98), fortio::ProgramStop)
        << row.name;
    EXPECT_EQ(ierr, 1) << row.name;
    EXPECT_EQ(listing.lines(), row.listing) << row.name;
  }
}

/// A context with `rows` flow entries after `heads` head entries, each flow entry mapped to its row.
RunContext flow_context(int heads, int rows) {
  RunContext ctx;
  ctx.ND = heads + rows;
  ctx.NTOT = ctx.ND;
  ctx.create_entry_group(rows);
  for (int i = 1; i <= heads; ++i) ctx.OBSTYP(i) = "HEADS", ctx.OBSFLG(i) = 'O';
  for (int k = 1; k <= rows; ++k) {
    // Flow entries follow the heads, so entry and matrix row differ by `heads`: with one head,
    // entry 2 belongs to row 1.
    const int i = heads + k;
    ctx.OBSTYP(i) = "RIVER";
    ctx.OBSFLG(i) = 'O';
    // The refusal messages quote this name and the type above, so the texts expected in
    // RefusesACovarianceMatrixWithoutInverse depend on both.
    ctx.OBSNAM(i) = "RIV" + std::to_string(k);
    ctx.IWTROW(i) = k;
  }
  ctx.WMROW = ctx.WMCOL = rows;
  return ctx;
}

// Values come out column by column, the same order in which the tests fill XWTQ from `cov`, so the
// two lists compare element by element.
std::vector<float> used_part(const RunContext& ctx, int n) {
  std::vector<float> out;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) out.push_back(ctx.XWTQ(i, j));
  return out;
}

// The weights are the inverse of the covariance matrix. For {2, 1, 1, 2} the determinant is 3,
// which gives 2/3 on the diagonal and -1/3 beside it.
TEST(WeightMatrix, CovariancesBecomeWeights) {
  struct Row {
    const char* name;
    int n;
    std::vector<float> cov;
    std::vector<float> weights;
  };
  const std::vector<Row> rows = {
      {"one by one", 1, {4.0f}, {0.25f}},
      {"diagonal", 2, {4.0f, 0.0f, 0.0f, 16.0f}, {0.25f, 0.0f, 0.0f, 0.0625f}},
      {"correlated", 2, {2.0f, 1.0f, 1.0f, 2.0f}, {2.0f / 3, -1.0f / 3, -1.0f / 3, 2.0f / 3}},
  };
  for (const auto& row : rows) {
    RunContext ctx = flow_context(1, row.n);
    // With IWTMAT at 1 the matrix is taken as covariances and inverted; the diagonal test below
    // leaves it unset and gets its values back unchanged.
    ctx.IWTMAT = 1;
    for (int j = 1; j <= row.n; ++j)
      for (int i = 1; i <= row.n; ++i) ctx.XWTQ(i, j) = row.cov[static_cast<std::size_t>((j - 1) * row.n + i - 1)];
    Capture listing(98);
    int ierr = 0;
    // The last argument equals the number of head entries given to flow_context, here and in the
    // tests below.
    SPRD1SEN1WT(ierr, ctx, 1);
    EXPECT_EQ(ierr, 0) << row.name;
    const std::vector<float> got = used_part(ctx, row.n);
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], row.weights[k], 1e-7) << row.name << " " << k;
    ASSERT_EQ(ctx.XWTCOV.n, row.n) << row.name;
    EXPECT_EQ(ctx.XWTCOV.a.vec(), row.cov) << row.name << ": the covariances are kept";
    const auto lines = listing.lines();
    // This must stop the test when it fails, because the index size() - 3 below is unsigned and
    // would wrap on a shorter listing.
    ASSERT_GE(lines.size(), 2u + row.n);
    EXPECT_EQ(lines[1], "   COVARIANCES FOR HEAD-DEPENDENT FLOW OBS") << row.name;
    EXPECT_EQ(lines[lines.size() - 3], "   PROCESSED WEIGHTS FOR HEAD OBS") << row.name;
    EXPECT_EQ(lines.back(), "   PROCESSED WEIGHT MATRIX FOR HEAD-DEP. AND ADV OBS") << row.name;
  }
}

TEST(WeightMatrix, DiagonalWeightsStayAndNothingOutsideTheUsedPart) {
  RunContext ctx = flow_context(0, 3);
  ctx.WMROW = ctx.WMCOL = 2;  // the third row belongs to an omitted entry
  ctx.XWTQ(1, 1) = 0.5f, ctx.XWTQ(2, 2) = 8.0f;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1WT(ierr, ctx, 0);
  EXPECT_EQ(ierr, 0);
  // Three rows are read although only two are in use, so that a value written into row or column 3
  // would show.
  EXPECT_EQ(used_part(ctx, 3), (std::vector<float>{0.5f, 0, 0, 0, 8.0f, 0, 0, 0, 0}));
  EXPECT_EQ(ctx.XWTCOV.n, 0);
  EXPECT_EQ(listing.lines(), (std::vector<std::string>{"", "   PROCESSED WEIGHT MATRIX FOR HEAD-DEP. AND ADV OBS"}));
}

TEST(WeightMatrix, WeightRowsOfAMixedMatrixStayWeights) {
  // Row 1: a package with a weight of 4; rows 2-3: a package with covariances.
  RunContext ctx = flow_context(0, 3);
  ctx.IWTMAT = 1;
  // IWTDIAG marks row 1 as already holding a weight: its 4 must stay 4 and not become 0.25, while
  // rows 2 and 3 are inverted as a block of their own.
  ctx.IWTDIAG(1) = 1;
  ctx.XWTQ(1, 1) = 4.0f;
  ctx.XWTQ(2, 2) = 2.0f, ctx.XWTQ(3, 2) = 1.0f, ctx.XWTQ(2, 3) = 1.0f, ctx.XWTQ(3, 3) = 2.0f;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1WT(ierr, ctx, 0);
  ASSERT_EQ(ierr, 0);
  const std::vector<float> expected = {4.0f, 0, 0, 0, 2.0f / 3, -1.0f / 3, 0, -1.0f / 3, 2.0f / 3};
  const std::vector<float> got = used_part(ctx, 3);
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-6) << k;
}

TEST(WeightMatrix, RefusesACovarianceMatrixWithoutInverse) {
  struct Row {
    const char* name;
    int n;
    std::vector<float> cov;
    std::string label_line, eigen_line, name_line;
  };
  // The indefinite matrix has eigenvalues 3 and -1. In the last one, rows 2 and 3 are equal, so
  // the eigenvalues are 0, 1 and 2 and the message names the first of the two, RIV2. Its
  // eigenvalue line is left empty, which skips that check, as a computed zero may print with
  // rounding error.
  const std::vector<Row> rows = {
      {"zero variance", 1, {0.0f}, " THE VARIANCE-COVARIANCE MATRIX OF THE RIVER OBSERVATIONS IS NOT POSITIVE",
       " DEFINITE (SMALLEST EIGENVALUE  0.0000E+00): IT HAS NO WEIGHT MATRIX.",
       " CHECK THE VARIANCES AND COVARIANCES OF OBSERVATION RIV1"},
      {"indefinite", 2, {1.0f, 2.0f, 2.0f, 1.0f},
       " THE VARIANCE-COVARIANCE MATRIX OF THE RIVER OBSERVATIONS IS NOT POSITIVE",
       " DEFINITE (SMALLEST EIGENVALUE -1.0000E+00): IT HAS NO WEIGHT MATRIX.",
       " CHECK THE VARIANCES AND COVARIANCES OF OBSERVATION RIV1"},
      {"singular in the second row", 3, {1, 0, 0, 0, 1, 1, 0, 1, 1},
       " THE VARIANCE-COVARIANCE MATRIX OF THE RIVER OBSERVATIONS IS NOT POSITIVE", "",
       " CHECK THE VARIANCES AND COVARIANCES OF OBSERVATION RIV2"},
  };
  for (const auto& row : rows) {
    RunContext ctx = flow_context(0, row.n);
    ctx.IWTMAT = 1;
    for (int j = 1; j <= row.n; ++j)
      for (int i = 1; i <= row.n; ++i) ctx.XWTQ(i, j) = row.cov[static_cast<std::size_t>((j - 1) * row.n + i - 1)];
    Capture listing(98);
    int ierr = 0;
    SPRD1SEN1WT(ierr, ctx, 0);
    // Unlike UWTCALC, this call reports the stop through ierr and returns, so the listing can be
    // read without catching anything.
    EXPECT_EQ(ierr, 1) << row.name;
    const auto lines = listing.lines();
    ASSERT_GE(lines.size(), 4u) << row.name;
    // The message lines are counted from the end, so whatever is listed before them does not
    // matter.
    EXPECT_EQ(lines[lines.size() - 4], row.label_line) << row.name;
    if (!row.eigen_line.empty()) {
      EXPECT_EQ(lines[lines.size() - 3], row.eigen_line) << row.name;
    }
    EXPECT_EQ(lines[lines.size() - 2], row.name_line) << row.name;
    EXPECT_EQ(lines.back(), " -- STOP EXECUTION (SPRD1SEN1WT)") << row.name;
  }
}

}  // namespace
}  // namespace kestraview::sets
