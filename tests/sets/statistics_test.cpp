// Matching of result values to entries, the parameter correlation matrix and
// the composite scaled sensitivities.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sets/sets.h"
#include "tests/sets/listing.h"

namespace kestraview::sets {
namespace {

using kestraview::testing::Capture;

// Checks the matching of result values to entries, the correlation matrix and the composite scaled
// sensitivities against values worked out by hand, by plain reference sums or from stored model
// output. A test takes a context with neutral defaults from stats_context, overwrites the weights,
// sensitivities, flags and names that matter to it, and calls the routine. Indices start at 1, and
// sensitivities are addressed as (parameter, entry). A covariance matrix of flows has to pass
// through SPRD1SEN1WT, which turns it into weights in the context, before sensitivities are
// computed. Tests that go through a listing routine connect unit 98 with Capture before the call
// and read the lines afterwards.
std::string data(const char* name) { return std::string(KV_TEST_DATA) + "/sets/" + name; }

/// A context of `nd` entries and `npe` estimated parameters (listed = estimated, value 1, BSCAL 1).
RunContext stats_context(int nd, int npe, int rows = 0, int mpr = 0) {
  // The counts are set before the group that goes with them is created, and elements are filled in
  // after that. Keep this order when adding a field.
  RunContext ctx;
  ctx.NSETS = 1;
  ctx.NPLIST = ctx.NPE = npe;
  // The dimension stays at least 1 when there are no parameters; MPRDIM below does the same for a
  // context without prior equations.
  ctx.NPDIM = std::max(1, npe);
  ctx.create_parameter_group();
  for (int p = 1; p <= npe; ++p) {
    ctx.IPPTR(p) = p;
    ctx.PARNAMU(p) = "PAR" + std::to_string(p);
    ctx.BFINAL(p) = 1.0f;
    ctx.BSCAL(p) = 1.0f;
  }
  ctx.MPR = mpr;
  ctx.MPRDIM = std::max(1, mpr);
  ctx.create_prior_group();
  ctx.ND = nd;
  // The prior equations take the places after the ND entries. With nd = 4 and mpr = 2, NTOT is 6
  // and the equations are named OBS5 and OBS6.
  ctx.NTOT = nd + mpr;
  ctx.create_entry_group(rows);
  // By default everything is a calibration head with plot symbol 1. Weights and sensitivities are
  // left to the test, and a flow needs both another OBSTYP and its row of the weight matrix in
  // IWTROW.
  for (int i = 1; i <= ctx.NTOT; ++i) {
    ctx.OBSNAM(i) = "OBS" + std::to_string(i);
    ctx.OBSFLG(i) = 'O';
    ctx.OBSTYP(i) = "HEADS";
    ctx.IPLOT(i) = 1;
  }
  return ctx;
}

// ---- composite scaled sensitivities --------------------------------------------

/// The tc1 model: 32 heads and 3 river flows with the sensitivities, weights
/// and final parameter values of one MODFLOW-2000 run, and the composite
/// scaled sensitivities it wrote into "._sc".
struct Tc1 {
  // The context holds the inputs of the computation, while names and css hold the expected output
  // in the order of the file.
  RunContext ctx;
  std::vector<std::string> names;
  std::vector<double> css;

  explicit Tc1(bool covariance_matrix) : ctx(stats_context(35, 9, 3)) {
    read_parameters();
    read_sensitivities();
    read_weights(covariance_matrix);
    std::ifstream sc(data("tc1._sc"));
    std::string name;
    // Name and value are read as a pair, so names[p] and css[p] belong together; reading ends at
    // the first pair that cannot be read. The test checks that nine arrived.
    for (double v; sc >> name >> v;) names.push_back(name), css.push_back(v);
  }
  void read_parameters() {
    std::ifstream sen(data("tc1.sen"));
    std::string line;
    // Two heading lines come before the parameters.
    std::getline(sen, line), std::getline(sen, line);
    for (int p = 1; p <= 9; ++p) {
      std::getline(sen, line);
      std::istringstream in(line);
      std::string name;
      int isens = 0, ln = 0;
      float b = 0, bl = 0, bu = 0, bscal = 0;
      in >> name >> isens >> ln >> b >> bl >> bu >> bscal;
      // Of the numbers on the line, the log flag and BSCAL are kept. The parameter value read here
      // is dropped, because the scaling uses the final value from the second file.
      ctx.LN(p) = ln;
      ctx.BSCAL(p) = bscal;
      ctx.PARNAMU(p) = name;
    }
    std::ifstream fin(data("tc1_final._b"));
    std::getline(fin, line);
    // Rows are tied to parameters by position, and the name read here is not compared. Both files
    // therefore have to list the nine parameters in the same order.
    for (int p = 1; p <= 9; ++p) {
      std::getline(fin, line);
      std::istringstream in(line);
      std::string name;
      int a = 0, c = 0;
      float b = 0;
      in >> name >> a >> c >> b;
      ctx.BFINAL(p) = b;
    }
  }
  void read_sensitivities() {
    std::ifstream su(data("tc1._su"));
    std::string line;
    std::getline(su, line);
    for (int i = 1; i <= 35; ++i) {
      std::getline(su, line);
      std::istringstream in(line);
      std::string name;
      int plot = 0;
      in >> name >> plot;
      ctx.OBSNAM(i) = name;
      ctx.IPLOT(i) = plot;
      // The file has one line per entry with the parameters across, so the parameter index runs
      // fastest while reading.
      for (int p = 1; p <= 9; ++p) in >> ctx.SENS(p, i);
    }
  }
  void read_weights(bool covariance_matrix) {
    std::ifstream wt(data("tc1._wt"));
    std::string word;
    int n = 0;
    wt >> word >> n;
    for (int i = 1; i <= 35; ++i) {
      float w = 0;
      wt >> w;
      // Entries 1 to 32 are heads, each with its own weight in HWT. The last three are flows,
      // whose weights stand on the diagonal of the weight matrix: entry 33 goes to row 1, entry 35
      // to row 3.
      if (i <= 32) {
        ctx.HWT(i) = w;
        continue;
      }
      const int k = i - 32;
      ctx.OBSTYP(i) = "RIVER";
      ctx.IWTROW(i) = k;
      // In matrix form the diagonal holds the variance, 1 / w, so that the inversion in
      // SPRD1SEN1WT gives w back: a weight of 4 is stored as 0.25 and returns as 4. Otherwise the
      // weight is stored directly.
      ctx.XWTQ(k, k) = covariance_matrix ? 1.0f / w : w;
    }
    ctx.WMROW = ctx.WMCOL = 3;
    ctx.IWTMAT = covariance_matrix ? 1 : 0;
  }
};

TEST(CompositeScaledSensitivities, ReproduceTheModelsOwnForTc1) {
  // Both ways of giving the flow weights describe the same problem and must lead to the same nine
  // values. The matrix form needs the inversion first; running it on plain weights would turn them
  // into their reciprocals.
  for (const bool covariance_matrix : {false, true}) {
    Tc1 tc1(covariance_matrix);
    if (covariance_matrix) {
      Capture listing(98);
      int ierr = 0;
      SPRD1SEN1WT(ierr, tc1.ctx, 32);
      ASSERT_EQ(ierr, 0);
    }
    const CssResult r = composite_scaled_sensitivities(tc1.ctx, 32);
    ASSERT_EQ(r.css.size(), 9u);
    ASSERT_EQ(tc1.css.size(), 9u);
    for (std::size_t p = 0; p < 9; ++p) {
      EXPECT_EQ(tc1.ctx.PARNAMU(static_cast<int>(p) + 1).str(), tc1.names[p]);
      // The tolerance is relative, one part in 100000, so that large and small values are held to
      // the same number of digits.
      EXPECT_NEAR(r.css[p], tc1.css[p], 1e-5 * tc1.css[p]) << tc1.names[p] << (covariance_matrix ? " (matrix)" : "");
    }
  }
}

TEST(CompositeScaledSensitivities, FullWeightMatrixUsesItsSymmetricSquareRoot) {
  // Two correlated flow observations and no heads: CSS^2 x n = b^2 s' W s with W
  // the inverse of the covariance matrix, which no entry-wise square root gives.
  RunContext ctx = stats_context(2, 2, 2);
  // Both entries become flows in rows 1 and 2, which leaves no heads; hence the head count of 0 in
  // the calls below.
  for (int i = 1; i <= 2; ++i) ctx.OBSTYP(i) = "RIVER", ctx.IWTROW(i) = i;
  ctx.WMROW = ctx.WMCOL = 2;
  ctx.IWTMAT = 1;
  // The determinant is 2 x 2 - 1 x 1 = 3, so the inverse has 2/3 on the diagonal and +1/3 beside
  // it. The negative covariance turns into a positive cross weight.
  ctx.XWTQ(1, 1) = 2.0f, ctx.XWTQ(2, 1) = -1.0f, ctx.XWTQ(1, 2) = -1.0f, ctx.XWTQ(2, 2) = 2.0f;
  ctx.SENS(1, 1) = 1.0, ctx.SENS(1, 2) = 2.0;   // parameter 1
  ctx.SENS(2, 1) = 3.0, ctx.SENS(2, 2) = -1.0;  // parameter 2
  ctx.BFINAL(2) = -4.0f;                        // scaled by |b| = 4
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1WT(ierr, ctx, 0);
  ASSERT_EQ(ierr, 0);
  // W = [[2/3, 1/3], [1/3, 2/3]].
  auto quad = [](double a, double b) { return (2 * a * a + 2 * a * b + 2 * b * b) / 3.0; };
  const CssResult r = composite_scaled_sensitivities(ctx, 0);
  ASSERT_EQ(r.css.size(), 2u);
  // quad(1, 2) = (2 + 4 + 8) / 3 = 14/3, and half of it under the root gives about 1.528. quad(3,
  // -1) is also 14/3, so the second parameter differs from the first just by the factor |b| = 4,
  // about 6.110.
  EXPECT_NEAR(r.css[0], std::sqrt(quad(1, 2) / 2), 1e-6);
  EXPECT_NEAR(r.css[1], 4 * std::sqrt(quad(3, -1) / 2), 1e-5);
}

TEST(CompositeScaledSensitivities, OnlyCalibrationEntriesOfTheMatrixCount) {
  // A prediction correlated with the observation: the weight of the
  // observation is that of its own variance, as in the observations-only case.
  RunContext ctx = stats_context(2, 1, 2);
  for (int i = 1; i <= 2; ++i) ctx.OBSTYP(i) = "DRAIN", ctx.IWTROW(i) = i;
  // The flag takes the entry out of the sum and NPRED takes it out of the divisor, which becomes 2
  // - 1 = 1. The two have to agree.
  ctx.OBSFLG(2) = 'P';
  ctx.NPRED = 1;
  ctx.WMROW = ctx.WMCOL = 2;
  ctx.IWTMAT = 1;
  // Inverting the whole matrix would give the observation a weight of 1/3 and a result of about
  // 1.73. Its own variance of 4 gives the weight 1/4 and the expected 1.5. The sensitivity of 100
  // makes any share of the prediction obvious.
  ctx.XWTQ(1, 1) = 4.0f, ctx.XWTQ(2, 1) = 1.0f, ctx.XWTQ(1, 2) = 1.0f, ctx.XWTQ(2, 2) = 1.0f;
  ctx.SENS(1, 1) = 3.0, ctx.SENS(1, 2) = 100.0;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1WT(ierr, ctx, 0);
  ASSERT_EQ(ierr, 0);
  const CssResult r = composite_scaled_sensitivities(ctx, 0);
  ASSERT_EQ(r.css.size(), 1u);
  EXPECT_NEAR(r.css[0], 3.0 / 2.0, 1e-6);  // sqrt(9 / 4 / 1)
}

TEST(CompositeScaledSensitivities, ScalingValuesAndHeads) {
  // Before scaling, the one head gives 0.5 x sqrt(4) = 1, so the expected value is the scale
  // factor itself. It is |b|, but at least BSCAL: 0.5 is raised to 2, while -3 with BSCAL 2 stays
  // at 3. For a log-transformed parameter the factor is 1, whatever its value.
  struct Row {
    const char* name;
    int ln;
    float b, bscal;
    double expected;  // one head, weight 4, sensitivity 0.5
  };
  const std::vector<Row> rows = {
      {"value 2", 0, 2.0f, 1.0f, 2.0},
      {"log-transformed", 1, 2.0f, 1.0f, 1.0},
      {"raised to BSCAL", 0, 0.5f, 2.0f, 2.0},
      {"negative value", 0, -3.0f, 2.0f, 3.0},
  };
  for (const auto& row : rows) {
    RunContext ctx = stats_context(1, 1);
    ctx.HWT(1) = 4.0f;
    ctx.SENS(1, 1) = 0.5;
    ctx.LN(1) = row.ln, ctx.BFINAL(1) = row.b, ctx.BSCAL(1) = row.bscal;
    const CssResult r = composite_scaled_sensitivities(ctx, 1);
    ASSERT_EQ(r.css.size(), 1u) << row.name;
    EXPECT_NEAR(r.css[0], row.expected, 1e-12) << row.name;
  }
}

TEST(CompositeScaledSensitivities, PredictionsAndOmittedEntriesStayOut) {
  RunContext ctx = stats_context(3, 1);
  for (int i = 1; i <= 3; ++i) ctx.HWT(i) = 1.0f, ctx.SENS(1, i) = 2.0;
  ctx.OBSFLG(2) = 'P', ctx.OBSFLG(3) = 'X';
  // The divisor is ND + MPR - NPRED - NOMIT = 3 - 1 - 1 = 1, so these counts must match the flags.
  // One head gives sqrt(4 / 1) = 2; dropping the other two from the sum but not from the divisor
  // would give sqrt(4 / 3) = 1.155.
  ctx.NPRED = 1, ctx.NOMIT = 1;
  const CssResult r = composite_scaled_sensitivities(ctx, 3);
  ASSERT_EQ(r.css.size(), 1u);
  EXPECT_NEAR(r.css[0], 2.0, 1e-12);
}

TEST(CompositeScaledSensitivities, EachPriorEquationIsOneMoreObservation) {
  // One head (weight 1, sensitivity 1) and two equations: 2 x b1 with weight 9
  // (WTPRM 3), and 0.5 x b1 + 0.5 x b2 with weight 4 (WTPRM 2).
  RunContext ctx = stats_context(1, 2, 0, 2);
  ctx.HWT(1) = 1.0f;
  ctx.SENS(1, 1) = 1.0, ctx.SENS(2, 1) = 0.0;
  // WTPRM is the square root of the weight, and PRM is addressed as (parameter, equation). The
  // first equation adds (2 x 3)^2 = 36 to parameter 1, the second adds (0.5 x 2)^2 = 1 to both
  // parameters. The divisor is one head plus two equations.
  ctx.PRM(1, 1) = 2.0f, ctx.WTPRM(1) = 3.0f;
  ctx.PRM(1, 2) = 0.5f, ctx.PRM(2, 2) = 0.5f, ctx.WTPRM(2) = 2.0f;
  const CssResult r = composite_scaled_sensitivities(ctx, 1);
  ASSERT_EQ(r.css.size(), 2u);
  EXPECT_NEAR(r.css[0], std::sqrt((1.0 + 36.0 + 1.0) / 3), 1e-6);
  EXPECT_NEAR(r.css[1], std::sqrt(1.0 / 3), 1e-6);
}

TEST(CompositeScaledSensitivities, NoValueWithoutCalibrationEntries) {
  RunContext ctx = stats_context(2, 1);
  ctx.OBSFLG(1) = ctx.OBSFLG(2) = 'P';
  // With two entries that are both predictions the divisor is 2 - 2 = 0. The heading is still
  // written, followed by a note in place of the values.
  ctx.NPRED = 2;
  ctx.PARNAMU(1) = "HK_1";
  Capture listing(98);
  SPRD1SEN1CSS1(ctx, 2);
  EXPECT_EQ(listing.lines(),
            (std::vector<std::string>{"", " COMPOSITE SCALED SENSITIVITIES FOR ALL MEMBERS OF", " CALIBRATION SETS", "",
                                      " COMPOSITE SCALED SENSITIVITIES: NO CALIBRATION OBSERVATIONS OR PRIOR "
                                      "INFORMATION (ND + MPR - NPRED - NOMIT = 0): NOT DEFINED"}));
}

TEST(CompositeScaledSensitivities, Listing) {
  RunContext ctx = stats_context(1, 1, 0, 1);
  ctx.HWT(1) = 4.0f;
  ctx.SENS(1, 1) = 0.5;
  ctx.BFINAL(1) = 2.0f;
  ctx.PARNAMU(1) = "HK_1";  // one head and one prior equation (coefficient 0): divisor 2
  Capture listing(98);
  SPRD1SEN1CSS1(ctx, 1);
  const auto lines = listing.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], " CALIBRATION SETS - INCLUDING PRIOR INFORMATION");
  // The scaled sensitivity is 0.5 x 2 x 2 = 2, and with the divisor 2 the result is sqrt(4 / 2).
  // The ending 54 rather than 56 is that of sqrt(2) in single precision.
  EXPECT_EQ(lines[4], " HK_1         1.41421354");
}

// ---- correlation matrix ----------------------------------------------------------

TEST(CorrelationMatrix, IndependentParametersGiveTheIdentity) {
  RunContext ctx = stats_context(2, 2);
  // Each head is sensitive to one parameter, so the coefficient matrix is diagonal with 4 and 1.
  // The unequal weights must cancel when the inverse is scaled to a unit diagonal.
  ctx.HWT(1) = 4.0f, ctx.HWT(2) = 1.0f;
  ctx.SENS(1, 1) = 1.0, ctx.SENS(2, 2) = 1.0;
  const CorrelationResult r = correlation_matrix(ctx, 2, 1.0f);
  ASSERT_EQ(r.correlation.rows(), 2u);
  EXPECT_DOUBLE_EQ(r.correlation(1, 1), 1.0);
  EXPECT_DOUBLE_EQ(r.correlation(2, 2), 1.0);
  EXPECT_DOUBLE_EQ(r.correlation(1, 2), 0.0);
  EXPECT_DOUBLE_EQ(r.correlation(2, 1), 0.0);
}

/// Correlation of two parameters from the coefficient matrix [[a, c], [c, d]].
double correlation_of(double a, double c, double d) { return -c / std::sqrt(a * d); }

TEST(CorrelationMatrix, HeadsFlowsAndPriorInformation) {
  // Heads: s = (1, 1) weight 2 and (1, -1) weight 1. Flow rows (mapped to
  // entries 4 and 3, not NHWT + k): weights 3 and 5. Prior: 2 x b1, weight 4
  // (WTPRM 2) and 0.5 b1 + 0.5 b2, weight 1.
  RunContext ctx = stats_context(4, 2, 2, 2);
  ctx.HWT(1) = 2.0f, ctx.HWT(2) = 1.0f;
  ctx.SENS(1, 1) = 1, ctx.SENS(2, 1) = 1, ctx.SENS(1, 2) = 1, ctx.SENS(2, 2) = -1;
  ctx.OBSTYP(3) = ctx.OBSTYP(4) = "GHB";
  // The rows are crossed on purpose: weight row 1 belongs to entry 4 and row 2 to entry 3. Code
  // that took the flows in entry order would pair the weights 3 and 5 with the wrong
  // sensitivities.
  ctx.IWTROW(4) = 1, ctx.IWTROW(3) = 2;
  ctx.WMROW = ctx.WMCOL = 2;
  ctx.XWTQ(1, 1) = 3.0f, ctx.XWTQ(2, 2) = 5.0f;
  ctx.SENS(1, 4) = 1, ctx.SENS(2, 4) = 2;  // row 1
  ctx.SENS(1, 3) = 0, ctx.SENS(2, 3) = 1;  // row 2
  ctx.PRM(1, 1) = 2.0f, ctx.WTPRM(1) = 2.0f;
  ctx.PRM(1, 2) = 0.5f, ctx.PRM(2, 2) = 0.5f, ctx.WTPRM(2) = 1.0f;
  // Terms stand in the order heads, flows, prior, with zero terms left out. This gives a = 22.25,
  // c = 7.25 and d = 20.25, and a correlation of about -0.342.
  const double a = 2 + 1 + 3 + 16 + 0.25, c = 2 - 1 + 6 + 0.25, d = 2 + 1 + 12 + 5 + 0.25;
  const CorrelationResult r = correlation_matrix(ctx, 2, 3.0f);
  ASSERT_EQ(r.correlation.rows(), 2u);
  EXPECT_NEAR(r.correlation(2, 1), correlation_of(a, c, d), 1e-12);
  EXPECT_NEAR(r.correlation(1, 2), correlation_of(a, c, d), 1e-12);
  EXPECT_NEAR(r.prior(1, 1), 16.25, 1e-6);
  EXPECT_NEAR(r.prior(2, 1), 0.25, 1e-6);
  EXPECT_NEAR(r.prior(2, 2), 0.25, 1e-6);
  // The prior contribution is kept in the lower triangle, so the element above the diagonal stays
  // 0 although the matrix is symmetric.
  EXPECT_EQ(r.prior(1, 2), 0.0);
  EXPECT_TRUE(r.error_variance_defined);
  EXPECT_FLOAT_EQ(static_cast<float>(r.error_variance), 3.0f / 4.0f);  // 4 + 2 - 2 degrees of freedom
}

TEST(CorrelationMatrix, OmittedHeadsAndZeroWeightsStayOut) {
  // An omitted head, and a candidate (a datum not yet collected), add nothing.
  for (const char flag : {'X', kCandidateClass}) {
    RunContext ctx = stats_context(3, 2);
    ctx.HWT(1) = 1.0f, ctx.HWT(2) = 1.0f, ctx.HWT(3) = 1.0f;
    ctx.SENS(1, 1) = 1, ctx.SENS(2, 2) = 1;
    ctx.SENS(1, 3) = 1, ctx.SENS(2, 3) = 1;
    ctx.OBSFLG(3) = flag;
    const CorrelationResult r = correlation_matrix(ctx, 3, 1.0f);
    // If the third head counted, its sensitivities (1, 1) would make the matrix [[2, 1], [1, 2]]
    // and the correlation -0.5 instead of 0.
    EXPECT_NEAR(r.correlation(2, 1), 0.0, 1e-15) << flag;
    if (flag == kCandidateClass) {
      // Three entries less two parameters less one candidate leave no degree of freedom.
      EXPECT_EQ(r.notes, (std::vector<std::string>{
                             "THE ERROR VARIANCE IS NOT DEFINED: ND + MPR + IPR - NPE - NOMIT - NCAND = 0"}));
    }
  }
}

// The columns are shared out among the threads; each element keeps its order
// of summation, so the matrix is the same to the last bit for any number.
TEST(CorrelationMatrix, SameForAnyNumberOfThreads) {
  RunContext ctx = stats_context(203, 13);
  for (int i = 1; i <= 203; ++i) {
    // The weights run from 0.25 to 6.25. Thirteen columns cannot be split evenly among 2, 3 or 8
    // threads, so the shares differ in size.
    ctx.HWT(i) = 0.25f + static_cast<float>(i % 7);
    for (int p = 1; p <= 13; ++p) ctx.SENS(p, i) = std::sin(0.37 * i * p + p) * (1.0 + 0.01 * i);
  }
  ctx.OBSFLG(17) = 'X';
  ctx.threads = 1;
  // The result on one thread is the reference, and the others are compared with it by exact
  // equality, not within a tolerance.
  const CorrelationResult serial = correlation_matrix(ctx, 203, 1.0f);
  ASSERT_EQ(serial.correlation.rows(), 13u);
  for (int threads : {2, 3, 8}) {
    ctx.threads = threads;
    const CorrelationResult r = correlation_matrix(ctx, 203, 1.0f);
    EXPECT_EQ(r.correlation.vec(), serial.correlation.vec()) << threads;
  }
}

// The head sums are taken in tiles of rows and columns over chunks of entries;
// each element must still be the plain sum, entry after entry, to the last bit
// (with more than 4096 entries taken: the plain sums of ranges of 4096, added
// range after range): sizes on and beside the tiles', chunks' and ranges'
// edges, values of many magnitudes, entries that take no part, on one thread
// and on several.
TEST(CorrelationMatrix, HeadSumsAreThoseOfAddingOneEntryAtATime) {
  // The fixed seed makes a failure repeatable. The check does not rest on particular numbers,
  // since the plain sums are formed from the same values.
  std::mt19937 random(20261221);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  struct Size {
    int npe, nd;
  };
  std::vector<Size> sizes;
  for (const int npe : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 17, 31, 40})
    for (const int nd : {1, 63, 64, 65, 203}) sizes.push_back({npe, nd});
  // Ranges count the entries taken, not the entry numbers. Of 4700 entries about 3700 take part,
  // so the sum stays within one range; of 9000 about 7100 take part, which fills one range and
  // starts a second.
  for (const int npe : {3, 13})
    for (const int nd : {4700, 9000}) sizes.push_back({npe, nd});
  for (const auto& [npe, nd] : sizes) {
    RunContext ctx = stats_context(nd, npe);
    for (int i = 1; i <= nd; ++i) {
      // The weight exponent is cut to -10 to 10 and the value made non-negative, while
      // sensitivities span 2**-30 to 2**30. With such a spread, adding in another order usually
      // changes the last bits.
      ctx.HWT(i) = static_cast<float>(std::ldexp(std::fabs(mantissa(random)), exponent(random) / 3));
      for (int p = 1; p <= npe; ++p) ctx.SENS(p, i) = std::ldexp(mantissa(random), exponent(random));
      // The three patterns scatter entries that take no part among the others: omitted, candidate,
      // and of a type other than heads. Gaps thus fall at varying places within the chunks.
      if (i % 11 == 5) ctx.OBSFLG(i) = 'X';
      if (i % 13 == 7) ctx.OBSFLG(i) = kCandidateClass;
      if (i % 17 == 3) ctx.OBSTYP(i) = "RIVER";
    }
    Array2<double> plain(static_cast<std::size_t>(npe), static_cast<std::size_t>(npe), 0.0);
    for (int p = 1; p <= npe; ++p) {
      for (int q = p; q <= npe; ++q) {
        // c collects the finished ranges and range is the one being filled.
        double c = 0.0, range = 0.0;
        int taken = 0;
        for (int i = 1; i <= nd; ++i) {
          if (ctx.OBSTYP(i) != "HEADS" || ctx.OBSFLG(i) == 'X' || ctx.OBSFLG(i) == kCandidateClass) continue;
          // The two sensitivities are multiplied first and the weight comes last. Another grouping
          // rounds differently and would break the exact comparison.
          const double product = ctx.SENS(q, i) * ctx.SENS(p, i);
          const double term = product * static_cast<double>(ctx.HWT(i));
          range = range + term;
          // Splitting into ranges applies below 256 parameters; the sizes here go up to 40, so it
          // is in force throughout.
          if (++taken % 4096 == 0 && npe < 256) {
            c = c + range;
            range = 0.0;
          }
        }
        // The last, partly filled range is added here. With fewer than 4096 entries taken c is
        // still 0, and the result is the single plain sum. Both triangles are filled because whole
        // matrices are compared.
        plain(q, p) = plain(p, q) = c + range;
      }
    }
    for (const int threads : {1, 3}) {
      ctx.threads = threads;
      Array2<double> tiled(static_cast<std::size_t>(npe), static_cast<std::size_t>(npe), 0.0);
      add_head_sums(ctx, npe, tiled);
      EXPECT_EQ(tiled.vec(), plain.vec()) << npe << " parameters, " << nd << " entries, " << threads << " threads";
    }
  }
}

TEST(CorrelationMatrix, OneParameterAndUndefinedErrorVariance) {
  RunContext ctx = stats_context(1, 1);
  ctx.HWT(1) = 1.0f, ctx.SENS(1, 1) = 2.0;
  // One entry and one parameter leave no degree of freedom. That rules out the error variance, but
  // the correlation of 1 is still given.
  const CorrelationResult r = correlation_matrix(ctx, 1, 0.0f);
  ASSERT_EQ(r.correlation.rows(), 1u);
  EXPECT_EQ(r.correlation(1, 1), 1.0);
  EXPECT_FALSE(r.error_variance_defined);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"THE ERROR VARIANCE IS NOT DEFINED: ND + MPR + IPR - NPE - NOMIT = 0"}));
}

TEST(CorrelationMatrix, SingularCoefficientMatrixGivesANote) {
  // Collinear sensitivities, and a parameter that no entry is sensitive to
  // (its zero diagonal is not scaled up to a usable pivot of 1).
  struct Case {
    double s1, s2;
    // The note names the parameter whose pivot fails. For sensitivities 1 and 2 the matrix is [[3,
    // 6], [6, 12]], and eliminating PAR1 leaves 12 - 36 / 3 = 0 at PAR2. For 0 and 2 the first
    // diagonal element is already 0.
    const char* parameter;
  } cases[] = {{1.0, 2.0, "PAR2"}, {0.0, 2.0, "PAR1"}};
  for (const Case& c : cases) {
    // Three entries leave one degree of freedom, so no second note about the error variance
    // appears.
    RunContext ctx = stats_context(3, 2);
    for (int i = 1; i <= 3; ++i) ctx.HWT(i) = 1.0f, ctx.SENS(1, i) = c.s1, ctx.SENS(2, i) = c.s2;
    const CorrelationResult r = correlation_matrix(ctx, 3, 1.0f);
    EXPECT_TRUE(r.correlation.empty()) << c.parameter;
    EXPECT_EQ(r.notes, (std::vector<std::string>{std::string("THE COEFFICIENT MATRIX IS SINGULAR OR NEARLY SO AT PARAMETER ") +
                                                 c.parameter + ": NO CORRELATION MATRIX"}));
  }
}

TEST(CorrelationMatrix, InverseFromTheEliminatedMatrix) {
  // The elimination of SPRD1SEN1COR followed by SPES1GAU1IN inverts a symmetric matrix.
  const int n = 4;
  const double m[4][4] = {{4, 1, 0.5, 0}, {1, 3, 0.2, 0.1}, {0.5, 0.2, 2, 0.3}, {0, 0.1, 0.3, 1}};
  Array2<double> C(n, n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) C(i, j) = m[i - 1][j - 1];
  // The loop stops at n - 1: the earlier diagonal elements end as reciprocals of their pivots,
  // while C(n, n) remains the pivot itself. SPES1GAU1IN is given the matrix in this form.
  for (int k = 1; k <= n - 1; ++k) {
    const double r = 1.0 / C(k, k);
    for (int j = k + 1; j <= n; ++j) {
      const double t = r * C(j, k);
      // Only the lower triangle is updated, from the unscaled column k. In the first step t = 0.25
      // x 1 for j = 2, so C(2, 2) becomes 3 - 0.25 = 2.75.
      for (int i = j; i <= n; ++i) C(i, j) -= t * C(i, k);
    }
    C(k, k) = r;
  }
  SPES1GAU1IN(n, C);
  // The inverse stands in the lower triangle (the only part read afterwards).
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i < j; ++i) C(i, j) = C(j, i);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      // The product is formed with the untouched m, as C has been overwritten by its inverse.
      for (int k = 1; k <= n; ++k) s += m[i - 1][k - 1] * C(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
}

TEST(CorrelationMatrix, MissingResultsAreListed) {
  RunContext ctx = stats_context(3, 1);
  ctx.OBSFLG(3) = 'X';  // omitted and missing: not reported
  ctx.OBSNAMU(1) = "OBS1", ctx.IPLOTU(1) = 1;
  ctx.OBSNAMS(1) = "OBS1", ctx.IPLOTS(1) = 1;
  // OBS2 stands among the OBSNAMS names but not among the OBSNAMU names. That is enough to end
  // with ierr = 1 before any matrix is listed.
  ctx.OBSNAMS(2) = "OBS2", ctx.IPLOTS(2) = 1;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1COR(ierr, ctx, 3, 1.0f);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(listing.lines(), (std::vector<std::string>{" OBS2        O", "",
                                                        "   THE FOLLOWING OBS/PRIOR/PRED WERE NOT FOUND IN",
                                                        "   THE \"OBS\" UNDERSCORE FILES PRODUCED BY MF2K",
                                                        "   OBS2", "",
                                                        " ENTRIES WITHOUT RESULTS IN THE \"OBS\" UNDERSCORE FILES - "
                                                        "STOPPING (SPRD1SEN1COR)"}));
}

TEST(CorrelationMatrix, Listing) {
  RunContext ctx = stats_context(3, 2);  // one degree of freedom
  ctx.HWT(1) = 4.0f, ctx.HWT(2) = 1.0f;
  ctx.SENS(1, 1) = 1.0, ctx.SENS(2, 1) = 1.0, ctx.SENS(2, 2) = 1.0;
  for (int i = 1; i <= 3; ++i) {
    // Each entry has to be found in both name lists, or the routine stops as in the test above.
    ctx.OBSNAMU(i) = ctx.OBSNAMS(i) = ctx.OBSNAM(i);
    ctx.IPLOTU(i) = ctx.IPLOTS(i) = 1;
  }
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1COR(ierr, ctx, 2, 2.0f);
  EXPECT_EQ(ierr, 0);
  // C = [[4, 4], [4, 5]]: the correlation is -4 / sqrt(4 x 5) = -0.894.
  const auto lines = listing.lines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[1], "   ALL OBS/PRIOR/PRED LISTED IN THE MF2K FILES WERE");
  EXPECT_EQ(lines[2], "   FOUND IN \"OBS\" UNDERSCORE FILES PRODUCED BY MF2K");
  EXPECT_EQ(lines[5], "   FOUND IN \"SEN\" UNDERSCORE FILES PRODUCED BY MF2K");
  EXPECT_EQ(lines[7], " COMBINED CORRELATION MATRIX");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "            PAR1       PAR2");
  // The dotted line is 10 characters plus 11 per column, so 32 for two parameters.
  EXPECT_EQ(lines[10], " " + std::string(32, '.'));
  EXPECT_EQ(lines[11], " PAR1         1.00     -0.894");
  EXPECT_EQ(lines[12], " PAR2       -0.894       1.00");
}

// ---- matching ------------------------------------------------------------------

TEST(Matching, ValuesMoveToTheirEntries) {
  // Entries A, B (omitted), C; the result files hold C then A.
  RunContext ctx = stats_context(3, 1);
  ctx.OBSNAM(1) = "A", ctx.OBSNAM(2) = "B", ctx.OBSNAM(3) = "C";
  ctx.OBSFLG(2) = 'X';
  ctx.NOMIT = 1;
  // Result 1 belongs to entry 3 and result 2 to entry 1. The omitted entry B has no result and is
  // not counted as missing.
  ctx.OBSNAMU(1) = "C", ctx.IPLOTU(1) = 1, ctx.SIMV(1) = 30.0f, ctx.WRES(1) = 3.5f, ctx.SENS(1, 1) = 0.3;
  ctx.OBSNAMU(2) = "A", ctx.IPLOTU(2) = 1, ctx.SIMV(2) = 10.0f, ctx.WRES(2) = 1.5f, ctx.SENS(1, 2) = 0.1;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1SORT(ierr, ctx, 3);
  EXPECT_EQ(ierr, 0);
  // Place 2 held the result of A before the move. Since B has no result, it must end at 0 and not
  // keep that leftover value.
  EXPECT_EQ(ctx.SIMV.vec(), (std::vector<float>{10.0f, 0.0f, 30.0f}));
  EXPECT_EQ(ctx.WRES.vec(), (std::vector<float>{1.5f, 0.0f, 3.5f}));
  EXPECT_EQ(std::vector<double>(ctx.SENS.vec().begin(), ctx.SENS.vec().end()), (std::vector<double>{0.1, 0.0, 0.3}));
  EXPECT_EQ(listing.lines(), (std::vector<std::string>{"", " MATCHING DATA READ FROM UNDERSCORE FILES WITH NAMES/PLOT-SYMBOLS AS",
                                                        " READ FROM \"OBS\" FILES."}));
}

TEST(Matching, ValuesMoveInPlaceAlongChainsAndCycles) {
  // simv serves both as the expected values and as the list of result numbers that each entry
  // should receive.
  struct Row {
    const char* name;
    std::vector<std::string> entries, results;
    std::vector<float> simv;
  };
  // Result u holds SIMV = u and sensitivities u/10 and u/100.
  const std::vector<Row> rows = {
      {"one cycle of three, one entry in place", {"A", "B", "C", "D"}, {"B", "C", "A", "D"}, {3, 1, 2, 4}},
      {"two cycles", {"A", "B", "C", "D", "E"}, {"B", "A", "D", "E", "C"}, {2, 1, 5, 3, 4}},
      {"a result taken by two entries of one name, one result unmatched",
       {"A", "A", "B", "C"}, {"C", "A", "B", "X"}, {2, 2, 3, 1}},
  };
  for (const auto& row : rows) {
    const int n = static_cast<int>(row.entries.size());
    RunContext ctx = stats_context(n, 2);
    for (int i = 1; i <= n; ++i) {
      ctx.OBSNAM(i) = row.entries[static_cast<std::size_t>(i - 1)];
      ctx.OBSNAMU(i) = row.results[static_cast<std::size_t>(i - 1)], ctx.IPLOTU(i) = 1;
      // Each result carries its own number, so the value found in an entry tells where it came
      // from. In the third case entry 1 receives result 2 while entry 4 still needs result 1, so
      // an element must not be overwritten before it has been passed on.
      ctx.SIMV(i) = static_cast<float>(i);
      ctx.SENS(1, i) = i / 10.0, ctx.SENS(2, i) = i / 100.0;
    }
    Capture listing(98);
    int ierr = 0;
    SPRD1SEN1SORT(ierr, ctx, 2);
    EXPECT_EQ(ierr, 0) << row.name;
    EXPECT_EQ(ctx.SIMV.vec(), row.simv) << row.name;
    for (int i = 1; i <= n; ++i) {
      const double u = row.simv[static_cast<std::size_t>(i - 1)];
      EXPECT_DOUBLE_EQ(ctx.SENS(1, i), u / 10.0) << row.name << " entry " << i;
      EXPECT_DOUBLE_EQ(ctx.SENS(2, i), u / 100.0) << row.name << " entry " << i;
    }
  }
}

TEST(Matching, PlotSymbolDecides) {
  RunContext ctx = stats_context(2, 1);
  ctx.OBSNAM(1) = ctx.OBSNAM(2) = "SAME";
  ctx.IPLOT(1) = 1, ctx.IPLOT(2) = 2;
  // The two results come in the opposite order of the entries and share one name. By name alone
  // each entry would match both; the plot symbol leaves one match each and swaps the values.
  ctx.OBSNAMU(1) = "SAME", ctx.IPLOTU(1) = 2, ctx.OBSV(1) = 2.0f;
  ctx.OBSNAMU(2) = "SAME", ctx.IPLOTU(2) = 1, ctx.OBSV(2) = 1.0f;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1SORT(ierr, ctx, 3);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ctx.OBSV.vec(), (std::vector<float>{1.0f, 2.0f}));
}

TEST(Matching, Failures) {
  struct Row {
    const char* name;
    bool duplicate, adv_mismatch;
    std::vector<std::string> tail;
  };
  const std::vector<Row> rows = {
      {"entry given twice", true, false,
       {"", "     4    2    0", "", " ERROR MATCHING SENSITIVITIES WITH OBSERVATIONS AS READ FROM \"OBS\" FILES", "",
        "", " ERROR SORTING SENSTIVITIES - STOPPING (SENSORT)"}},
      {"second coordinate differs", false, true,
       {"", " ERROR MATCHING ADV OBSERVATIONS READ FROM UNDERSCORES WITH THOSE READ FROM ORIGINAL \"OBS\" FILES", "",
        "", " ERROR SORTING SENSTIVITIES - STOPPING (SENSORT)"}},
  };
  for (const auto& row : rows) {
    RunContext ctx = stats_context(2, 1);
    ctx.OBSNAM(1) = ctx.OBSNAM(2) = "P1";
    ctx.OBSNAMU(1) = ctx.OBSNAMU(2) = "P1";
    ctx.IPLOTU(1) = ctx.IPLOTU(2) = 1;
    ctx.SIMV(1) = 5.0f;
    if (row.adv_mismatch) {
      ctx.OBSTYP(1) = ctx.OBSTYP(2) = "ADV";
      // The coordinates of an advective point are matched in succession. The first finds P1, but
      // the result that follows is P2, so the pair does not hold together.
      ctx.OBSNAMU(2) = "P2";
    }
    // Two entries of one name and symbol each match two such results. That makes 4 matches where 2
    // are expected, which are the first two numbers in the listing.
    if (row.duplicate) ctx.OBSTYP(1) = ctx.OBSTYP(2) = "HEADS";
    Capture listing(98);
    int ierr = 0;
    SPRD1SEN1SORT(ierr, ctx, 2);
    EXPECT_EQ(ierr, 1) << row.name;
    const auto lines = listing.lines();
    ASSERT_GE(lines.size(), row.tail.size()) << row.name;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(row.tail.size()), lines.end()), row.tail)
        << row.name;
    // A failed matching must leave the arrays as they were read, with no values partly moved.
    EXPECT_EQ(ctx.SIMV(1), 5.0f) << row.name << ": unsorted contents kept";
  }
}

TEST(Matching, AdvectiveTransportCoordinatesFollowEachOther) {
  RunContext ctx = stats_context(4, 1);
  ctx.OBSNAM(1) = "H1";
  ctx.OBSNAM(2) = ctx.OBSNAM(3) = "PT";
  ctx.OBSTYP(2) = ctx.OBSTYP(3) = "ADV";
  ctx.OBSNAM(4) = "H2";
  const char* order[] = {"PT", "PT", "H2", "H1"};
  // For ADV entries a repeated name is no duplicate: entries 2 and 3 take the consecutive results
  // 1 and 2 in order. H1 takes result 4 and H2 result 3.
  for (int u = 1; u <= 4; ++u) ctx.OBSNAMU(u) = order[u - 1], ctx.IPLOTU(u) = 1, ctx.SIMV(u) = static_cast<float>(u);
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1SORT(ierr, ctx, 2);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ctx.SIMV.vec(), (std::vector<float>{4.0f, 1.0f, 2.0f, 3.0f}));
}

TEST(CorrelationMatrix, MoreThanElevenParametersContinueOnFurtherLines) {
  const int n = 12;
  // Entry 13 has no sensitivities; it supplies the one degree of freedom. The other twelve each
  // determine one parameter, so the expected matrix is the identity.
  RunContext ctx = stats_context(n + 1, n);
  for (int i = 1; i <= n + 1; ++i) {
    ctx.HWT(i) = 1.0f;
    ctx.OBSNAMU(i) = ctx.OBSNAMS(i) = ctx.OBSNAM(i);
    ctx.IPLOTU(i) = ctx.IPLOTS(i) = 1;
    if (i <= n) ctx.SENS(i, i) = 1.0;
  }
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1COR(ierr, ctx, n + 1, 1.0f);
  ASSERT_EQ(ierr, 0);
  const auto lines = listing.lines();
  // Nine lines come before the labels, then two label lines and the dotted line, then two lines
  // for each of the 12 parameters: 36 in all.
  ASSERT_EQ(lines.size(), 9u + 3u + 2u * n);
  std::string labels1(12, ' ');
  for (int p = 1; p <= 11; ++p) {
    std::string name = "PAR" + std::to_string(p);
    // Labels are padded to 11 characters except the last on the line, whose trailing blanks
    // Capture removes.
    labels1 += name + std::string(p < 11 ? 11 - name.size() : 0, ' ');
  }
  EXPECT_EQ(lines[9], labels1);
  EXPECT_EQ(lines[10], std::string(12, ' ') + "PAR12");
  // The width is 10 + 11 x 11 = 131; the twelfth column continues below and does not widen the
  // line.
  EXPECT_EQ(lines[11], " " + std::string(131, '.'));
  EXPECT_EQ(lines[12].substr(0, 23), " PAR1         1.00     ");
  EXPECT_EQ(lines[12].size(), 11u + 11u * 11u - 4u);  // 11 values, the last one's trailing blanks trimmed
  EXPECT_EQ(lines[13], std::string(11, ' ') + "   0.00");
  EXPECT_EQ(lines.back(), std::string(11, ' ') + "   1.00");
}

TEST(CorrelationMatrix, PriorContributionIsListed) {
  RunContext ctx = stats_context(2, 2, 0, 1);
  ctx.HWT(1) = 1.0f, ctx.HWT(2) = 1.0f;
  ctx.SENS(1, 1) = 1.0, ctx.SENS(2, 2) = 1.0;
  for (int i = 1; i <= 2; ++i) {
    ctx.OBSNAMU(i) = ctx.OBSNAMS(i) = ctx.OBSNAM(i);
    ctx.IPLOTU(i) = ctx.IPLOTS(i) = 1;
  }
  // The equation b1 - b2 with WTPRM 2 has the weight 4 and contributes 4 on the diagonal and -4
  // beside it.
  ctx.PRM(1, 1) = 1.0f, ctx.PRM(2, 1) = -1.0f, ctx.WTPRM(1) = 2.0f;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1COR(ierr, ctx, 2, 1.0f);
  ASSERT_EQ(ierr, 0);
  const auto lines = listing.lines();
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[7], " PRIOR INFO CONTRIBUTION TO COEFFICIENT MATRIX");
  EXPECT_EQ(lines[11], " PAR1         4.00      -4.00");
  // The listing shows the upper triangle although the matrix holds the lower one: row PAR1, column
  // PAR2 prints the element (2, 1), and the unfilled half appears as 0.00.
  EXPECT_EQ(lines[12], " PAR2         0.00       4.00");
}

TEST(CorrelationMatrix, FullWeightMatrixOfFlows) {
  // Weights W = [[2, 1], [1, 2]] on two flow rows: C = X' W X with X the
  // sensitivities of the rows (rows: (1, 0) and (1, 1)).
  RunContext ctx = stats_context(2, 2, 2);
  for (int i = 1; i <= 2; ++i) ctx.OBSTYP(i) = "DRAIN", ctx.IWTROW(i) = i;
  ctx.WMROW = ctx.WMCOL = 2;
  ctx.IWTMAT = 1;
  // SPRD1SEN1WT is not called here, so these elements are taken as weights as they stand, without
  // inversion. The off-diagonal 1 matters: without it the matrix would be [[4, 2], [2, 2]] and the
  // correlation -0.707 instead of -0.866.
  ctx.XWTQ(1, 1) = 2.0f, ctx.XWTQ(1, 2) = 1.0f, ctx.XWTQ(2, 1) = 1.0f, ctx.XWTQ(2, 2) = 2.0f;
  ctx.SENS(1, 1) = 1, ctx.SENS(2, 1) = 0;
  ctx.SENS(1, 2) = 1, ctx.SENS(2, 2) = 1;
  // X' W X = [[6, 3], [3, 2]].
  const CorrelationResult r = correlation_matrix(ctx, 0, 1.0f);
  ASSERT_EQ(r.correlation.rows(), 2u);
  EXPECT_NEAR(r.correlation(2, 1), correlation_of(6, 3, 2), 1e-7);
}

}  // namespace
}  // namespace kestraview::sets
