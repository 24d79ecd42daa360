// Figures of the per-set statistics, checked against single-precision sums.
#include "tests/test_temp.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "tests/sets/listing.h"

namespace kestraview::sets {
namespace {

using kestraview::testing::Capture;

/// One calibration set (plot symbol 1) whose three members have the simulated
/// values given; everything else is 0.
struct OneSet {
  RunContext ctx;
  std::string dir;

  explicit OneSet(const float (&sim)[3]) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = (::kestraview::testing::test_temp_directory() / ("kv_sets_audit_" + std::string(info->name()))).string();
    std::filesystem::create_directories(dir);
    ctx.OBSBASE = dir + "/OB_run1";
    ctx.PREBASE = dir + "/PR_run1";
    ctx.NSETS = 1;
    ctx.create_set_group();
    ctx.SETNAM(1) = "HEADS";
    ctx.ISETTYPE(1) = 1;
    ctx.ISYMBOL(1) = 1;
    ctx.IPLOTSYM(1, 1) = 1;
    ctx.ND = ctx.NTOT = 3;
    ctx.NPE = 1;
    ctx.create_entry_group(0);
    const char* names[] = {"H1", "H2", "H3"};
    for (int i = 1; i <= 3; ++i) {
      ctx.OBSNAM(i) = names[i - 1];
      ctx.IPLOT(i) = 1;
      ctx.SIMV(i) = ctx.WSIM(i) = ctx.RESV(i) = ctx.WRES(i) = sim[i - 1];
    }
  }
  ~OneSet() { std::filesystem::remove_all(dir); }
};

// The sums are single-precision reals: 2**24 + 1 + 1 stays 2**24 when added
// in turn, so the mean is 2**24 x (1/3) = 5592405.5 in single precision, not
// the 5592406.5 of a double-precision sum.
TEST(SetStatisticsPrecision, SumsAreSinglePrecision) {
  OneSet f({16777216.0f, 1.0f, 1.0f});
  Capture listing(98);
  int ierr = 0;
  SPRD1SETS1SM(ierr, f.ctx, 1);
  ASSERT_EQ(ierr, 0);
  for (int c : {3, 6, 9, 14}) EXPECT_EQ(f.ctx.SETSTATS(1, c), 5592405.5f) << "column " << c;
  // Squares: 2**48 + 1 + 1 stays 2**48.
  EXPECT_EQ(f.ctx.SETSTATS(1, 15), 281474976710656.0f);
  EXPECT_EQ(f.ctx.SETSTATS(1, 16), 281474976710656.0f / 2.0f);
}


// An omitted entry (flag 'X') whose plot symbol a calibration set lists is
// simulated in no case: it is no member, neither in the files nor in the
// statistics.
TEST(SetStatisticsPrecision, OmittedEntriesAreNoMembers) {
  OneSet f({1.0f, 2.0f, 3.0f});
  for (int i = 1; i <= 3; ++i) f.ctx.OBSFLG(i) = 'O';
  f.ctx.OBSFLG(2) = 'X';
  f.ctx.NPE = 0;
  Capture listing(98);
  int ierr = 0;
  SPRD1SETS1SM(ierr, f.ctx, 1);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(f.ctx.ISETNUM.vec(), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(kestraview::testing::read_lines(f.dir + "/OB_run1._obo"),
            (std::vector<std::string>{
                "  SETNAM    SETNUM      PLOTSYMBOL   OBSNAME      UNWEIGHTED    UNWEIGHTED",
                "                                                  SIMULATED     OBSERVATION",
                "                                                  EQUIVALENT",
                " HEADS            1           1    H1                  1.0000        0.0000",
                " HEADS            1           1    H3                  3.0000        0.0000"}));
  EXPECT_EQ(f.ctx.SETSTATS(1, 3), 2.0f);    // mean of 1 and 3
  EXPECT_EQ(f.ctx.SETSTATS(1, 11), 2.0f);   // two positive weighted residuals
  EXPECT_EQ(f.ctx.SETSTATS(1, 15), 10.0f);  // 1 + 9
  EXPECT_EQ(f.ctx.SETSTATS(1, 16), 5.0f);   // over two members
}

// A failed matching names the entries that found no values (a head that went
// dry is left out of the observation results).
TEST(MatchingReport, NamesTheEntriesWithoutValues) {
  RunContext ctx;
  ctx.NPLIST = ctx.NPE = ctx.NPDIM = 1;
  ctx.create_parameter_group();
  ctx.MPRDIM = 1;
  ctx.create_prior_group();
  ctx.ND = ctx.NTOT = 4;
  ctx.create_entry_group(0);
  const char* names[] = {"head-1", "head-6", "head-10", "head-11"};
  for (int i = 1; i <= 4; ++i) {
    ctx.OBSNAM(i) = names[i - 1];
    ctx.OBSFLG(i) = 'O';
    ctx.OBSTYP(i) = "HEADS";
    ctx.IPLOT(i) = 1;
  }
  ctx.OBSFLG(4) = 'X';  // omitted: expected in no result file
  ctx.NOMIT = 1;
  ctx.OBSNAMU(1) = "head-1";
  ctx.OBSNAMU(2) = "head-10";
  ctx.IPLOTU(1) = ctx.IPLOTU(2) = 1;
  Capture listing(98);
  int ierr = 0;
  SPRD1SEN1SORT(ierr, ctx, 3);
  EXPECT_EQ(ierr, 1);
  const auto lines = listing.lines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 10, lines.end()),
            (std::vector<std::string>{
                "", "     2    3    1", "",
                " ERROR MATCHING SENSITIVITIES WITH OBSERVATIONS AS READ FROM \"OBS\" FILES", "",
                " NO VALUES IN THE UNDERSCORE FILES FOR (NAME, PLOT-SYMBOL):", "   head-6              1", "", "",
                " ERROR SORTING SENSTIVITIES - STOPPING (SENSORT)"}));
}

}  // namespace
}  // namespace kestraview::sets
