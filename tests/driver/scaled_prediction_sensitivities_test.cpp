// Scaled prediction sensitivities: the parameter value by its magnitude (a
// log-transformed parameter, whose sensitivity is already with respect to
// ln b, by 1), the divisor of the statistic-scaled one the prediction's
// standard deviation, the values of each prediction found by name and plot
// symbol, UNDEF where a quotient has no divisor.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/model_run.h"
#include "sensitivity/prediction_files.h"

namespace kestraview::driver {
namespace {

// Compared exactly, with no tolerance, because it is a marker value and not a computed result.
constexpr float kUndef = sensitivity::kUndefinedValue;

/// One prediction (entry 2, result position 1, column 1) and three parameters.
class ScaledPredictionSensitivities : public ::testing::Test {
 protected:
  ScaledPredictionSensitivities() {
    ctx_.RUNTYPE = 2;
    ctx_.ND = ctx_.NTOT = 2;
    ctx_.NPLIST = ctx_.NPE = ctx_.NPDIM = 3;
    ctx_.create_parameter_group();
    ctx_.create_entry_group(0);
    const float b[] = {-150.0f, 0.5f, 5.0e-4f};
    const float bscal[] = {1.0f, 2.0f, 1.0e-6f};
    const int ln[] = {0, 0, 1};
    for (int k = 1; k <= 3; ++k) {
      ctx_.IPPTR(k) = k;
      ctx_.ISENS(k) = 1;
      ctx_.B(k) = b[k - 1];
      ctx_.BSCAL(k) = bscal[k - 1];
      ctx_.LN(k) = ln[k - 1];
      ctx_.BFINAL(k) = 2.0f * b[k - 1];
      ctx_.SENS(k, 1) = 0.1 * k;
    }
    ctx_.OBSFLG(1) = 'C';
    ctx_.OBSFLG(2) = 'P';
    ctx_.STAT(2) = 0.25f;  // a variance: standard deviation 0.5
    ctx_.ISTATFLG(2) = 0;
    ctx_.OBSV(1) = 4.0f;
    ctx_.SIMV(1) = 5.0f;
  }
  void compute() { scaled_prediction_sensitivities(ctx_, {0, 0, 1}); }
  RunContext ctx_;
};

TEST_F(ScaledPredictionSensitivities, ScaleByTheMagnitudeRaisedToBscalAndLogTransformedByOne) {
  compute();
  EXPECT_EQ(ctx_.SPP.cols(), 1u);  // one column per prediction
  const double b[] = {150.0, 2.0, 1.0};  // |-150|; 0.5 raised to BSCAL 2; log-transformed: 1
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const double s = 0.01 * b[k - 1] * 0.1 * k;
    EXPECT_NEAR(ctx_.SPP(k, 1), 100.0 / 4.0 * s, 1e-6 * std::fabs(25.0 * s));
    EXPECT_NEAR(ctx_.SPR(k, 1), 100.0 / 5.0 * s, 1e-6 * std::fabs(20.0 * s));
    EXPECT_NEAR(ctx_.SPS(k, 1), 100.0 / 0.5 * s, 1e-6 * std::fabs(200.0 * s));
  }
}

TEST_F(ScaledPredictionSensitivities, CalibratedValuesAfterACalibration) {
  // After a calibration BFINAL is scaled: |2 * -150| = 300 gives 7.5, where B would give 3.75.
  ctx_.RUNTYPE = 3;
  ctx_.MAXITER = 5;
  compute();
  EXPECT_NEAR(ctx_.SPP(1, 1), 25.0 * 0.01 * 300.0 * 0.1, 1e-4);
}

TEST_F(ScaledPredictionSensitivities, StatisticDivisorByStatFlag) {
  const struct {
    int flag;
    float stat;
    double divisor;  // 0: UNDEF
  } rows[] = {{0, 0.25f, 0.5},          // a variance: its square root
              {0, 2.0f, std::sqrt(2.0)},  //
              {1, 0.5f, 0.5},             // a standard deviation as it is
              {2, 0.5f, 0.5 * 5.0},       // a coefficient of variation of the simulated value
              {7, 0.5f, 0.0},             // no such flag
              {1, 0.0f, 0.0},             //
              {0, -1.0f, 0.0}};           // no standard deviation of a negative variance
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flag);
    ctx_.ISTATFLG(2) = r.flag;
    ctx_.STAT(2) = r.stat;
    compute();
    if (r.divisor == 0.0) {
      EXPECT_EQ(ctx_.SPS(1, 1), kUndef);
    } else {
      EXPECT_NEAR(ctx_.SPS(1, 1), 100.0 / r.divisor * 0.01 * 150.0 * 0.1, 1e-5 * ctx_.SPS(1, 1));
    }
  }
}

TEST_F(ScaledPredictionSensitivities, ZeroValuesAndMissingResultsGiveUndef) {
  ctx_.OBSV(1) = 0.0f;
  compute();
  EXPECT_EQ(ctx_.SPP(1, 1), kUndef);
  EXPECT_NE(ctx_.SPR(1, 1), kUndef);
  // With flag 2 SIMV is also a factor of the SPS divisor, so one zero leaves both quotients
  // undefined.
  ctx_.SIMV(1) = 0.0f;
  ctx_.ISTATFLG(2) = 2;
  compute();
  EXPECT_EQ(ctx_.SPR(2, 1), kUndef);
  EXPECT_EQ(ctx_.SPS(2, 1), kUndef);
  scaled_prediction_sensitivities(ctx_, {0, 0, 0});  // the prediction has no results
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(ctx_.SPP(k, 1), kUndef);
    EXPECT_EQ(ctx_.SPR(k, 1), kUndef);
    EXPECT_EQ(ctx_.SPS(k, 1), kUndef);
  }
}

}  // namespace
}  // namespace kestraview::driver
