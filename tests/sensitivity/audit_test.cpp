// Listing order and texts of the prior-information reader, checked line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sen_fixture.h"
#include "sensitivity/prior.h"
#include "sensitivity/sen_file.h"

namespace kestraview::sensitivity {
namespace {

using testing::SenFixture;

constexpr int kPesUnit = 26;

class PriorListingOrder : public SenFixture {
 protected:
  /// Parameters HK and VK, two entries before the prior ones, the equations in p.pes.
  void read(const std::vector<std::string>& equations) {
    ctx.NPLIST = 2;
    ctx.NPDIM = 2;
    ctx.create_parameter_group();
    ctx.PARNAM(1) = "HK";
    ctx.PARNAM(2) = "VK";
    ctx.MPR = static_cast<int>(equations.size());
    ctx.MPRDIM = ctx.MPR;
    ctx.NPESLN = ctx.MPR + 1;
    ctx.create_prior_group();
    ctx.create_set_group();
    ctx.ND = 2;
    ctx.NTOT = ctx.ND + ctx.MPR;
    ctx.create_entry_group(0);
    std::string text;
    for (const auto& e : equations) text += e + "\n";
    write_file("p.pes", text);
    ASSERT_EQ(fortio::open(kPesUnit, "p.pes", fortio::Status::Old), 0);
    SPRD1PES1PI(1.0f, -1, kPesUnit, 1, "p.pes", ctx.IERR, ctx);
  }
};

// The row comes first, then the STAT-FLAG check; the further terms are listed
// only for an equation whose flag is accepted.
TEST_F(PriorListingOrder, AnInvalidStatFlagStopsBeforeTheFurtherTerms) {
  read({"PR2 2.0 = 0.5 * HK + 0.5 * VK STAT 0.1 11 5"});
  EXPECT_EQ(ctx.IERR, 1);
  const auto lines = listing_lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()),
            (std::vector<std::string>{
                "   PR2           2.000       0.5000      HK           0.1000       0.1000       "
                "11       5",
                "",
                " *** ERROR: PRIOR-INFORMATION EQUATION \"PR2       \" USES AN INVALID VALUE OF",
                " STAT-FLAG (STAT-FLAG =    11).  FOR AN EQUATION CONTAINING PARAMETERS",
                " THAT ARE NOT LOG-TRANSFORMED, STAT-FLAG MUST BE 0, 1, OR 2.",
                " -- STOP EXECUTION (SPRD1PES1PI)"}))
      << listing();
}

// The grid-sensitivity file of a case is cited between apostrophes when its
// name holds a blank, so that MODFLOW-2000 reads it as one word.
class GridSensitivityCitation : public SenFixture {};

TEST_F(GridSensitivityCitation, AFileNameWithABlankStandsInApostrophes) {
  ctx.ISENSU = 40;
  ctx.NNAMLIN = 1;
  ctx.NAMLIN[1] = "data(binary) 40 '../out/my grid.bin'";
  EXPECT_TRUE(grid_sensitivity_lines(ctx));
  EXPECT_EQ(ctx.GSOBSLN.trimmed(), "DATA(BINARY)  40 '../out/OB_my grid.bin'");
  EXPECT_EQ(ctx.GSPRELN.trimmed(), "DATA(BINARY)  40 '../out/PR_my grid.bin'");
  EXPECT_EQ(ctx.GSPARLN.trimmed(), "DATA(BINARY)  40 '../out/PE_my grid.bin'");
}

}  // namespace
}  // namespace kestraview::sensitivity
