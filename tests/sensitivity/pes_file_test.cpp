/*
 * Drives the two-pass PES reader over two fixtures and short inline files, then checks the
 * context, the listing and the PE_ copy. SPRD1PES1AL sizes the problem and closes its unit, the
 * caller creates the array groups from those sizes, and SPRD1PES1RP reads the file again to fill
 * them and, unless MAX-ITER is already zero, writes the copy. The prepare helper does all up to
 * the second pass, which the tests then call themselves. The later tests feed malformed or oddly
 * laid out files and check which pass reports them and how.
 */
#include "sensitivity/pes_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sen_fixture.h"
#include "sensitivity/sen_file.h"

namespace kestraview::sensitivity {
namespace {

using testing::SenFixture;
namespace fs = std::filesystem;

class PesFile : public SenFixture {
 protected:
  /// The SEN file and the first pass of the PES file, with every array group
  /// created as blocks 200 and 300 create them (no sets, no observations).
  void prepare(RunContext& c, const std::string& sen, const std::string& pes) {
    cite_sen(c, sen);
    cite_pes(c, pes);
    SPRD1SEN1AL(c.IERR, c);
    // NPDIM is set before the group is created and stays at one or more even when no parameter is
    // listed; the group in turn has to exist before SPRD1SEN1RP fills it.
    c.NPDIM = std::max(1, c.NPLIST);
    c.create_parameter_group();
    SPRD1SEN1RP(c.IERR, c);
    ASSERT_EQ(c.IERR, 0) << listing();
    SPRD1PES1AL(c.IERR, c);
    ASSERT_EQ(c.IERR, 0) << listing();
    c.create_prior_group();
    c.create_set_group();
    // Prior entries stand after the ND observations in the entry arrays, so these need room for
    // both: 0 + 0 + 6 for tc3.
    c.NTOT = c.ND + c.IPR + c.MPR;
    c.create_entry_group(0);
  }
  void prepare(const std::string& sen, const std::string& pes) { prepare(ctx, sen, pes); }
  /// The listing lines from the first one equal to `first` on.
  std::vector<std::string> listing_from(const std::string& first) {
    const auto lines = listing_lines();
    const auto start = std::find(lines.begin(), lines.end(), first);
    // When the heading is missing, start is the end and the result is empty, so the comparison
    // fails rather than reading past the listing.
    return std::vector<std::string>(start, lines.end());
  }
};

TEST_F(PesFile, FirstPassSizesTc1AndTc3) {
  struct Case {
    const char* sen;
    const char* pes;
    // tc1 has no equations, yet its mprdim is 1: the dimension is raised to one while mpr keeps
    // the true count of 0.
    int maxiter, mpr, mprdim, npesln;
  } cases[] = {{"tc1.sen", "tc1.pes", 10, 0, 1, 12}, {"tc3.sen", "tc3.pes", 15, 6, 6, 27}};
  for (const auto& c : cases) {
    RunContext run;
    copy_fixture(c.sen);
    copy_fixture(c.pes);
    cite_pes(run, c.pes);
    SPRD1PES1AL(run.IERR, run);
    EXPECT_EQ(run.IERR, 0) << c.pes;
    EXPECT_EQ(run.MAXITER, c.maxiter) << c.pes;
    EXPECT_EQ(run.IPR, 0) << c.pes;
    EXPECT_EQ(run.MPR, c.mpr) << c.pes;
    EXPECT_EQ(run.MPRDIM, c.mprdim) << c.pes;
    EXPECT_EQ(run.NPESLN, c.npesln) << c.pes;
    // The second pass opens the file again on unit 26, so the first must not leave it connected.
    EXPECT_FALSE(fortio::is_connected(26)) << c.pes;
  }
}

TEST_F(PesFile, Tc3CopyHasMaxIterZeroVerbatimLinesAndRebuiltEquations) {
  copy_fixture("tc3.sen");
  copy_fixture("tc3.pes");
  prepare("tc3.sen", "tc3.pes");
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_EQ(ctx.NPRIOR, 6);
  // The source has one more line ahead of its control lines than the copy, so copy line k comes
  // from source line k + 1, as with copy[2] and source[3].
  const auto source = read_lines("tc3.pes");
  const auto copy = read_lines("PE_tc3.pes");
  // The fixture's MAX-ITER of 15 becomes 0. The reals go through single precision and print as the
  // nearest float, so 1E-05 appears as 9.99999975E-06.
  const std::vector<std::string> expected = {
      "# KESTRA-VIEW PRODUCED THIS  \"MAX-ITER=0\" .PES FILE PE_tc3.pes",
      "           0   2.00000000       9.99999975E-06   9.99999975E-05",
      source[3],
      "   2   0   0",
      source[5],
      "   0   0   6",
      "EQ-Q_3 -9.7000000D+04 = WQ_3 STAT 1.9400000D+03      1      9",
      "EQ-Q_4 -5.1000000D+04 = WQ_4 STAT 1.0200000D+03      1      9",
      "EQ-HK_2 4.2000000D+02 = HK_2 STAT 8.8000000D-02     11      9",
      "EQ-RCH_1 3.9999999D-04 = RCH_ZONE_1 STAT 1.2000000D-04      1      9",
      "EQ-RCH_3 1.7000000D-04 = RCH_ZONE_3 STAT 5.0999999D-05      1      9",
      "EQ-KRB_1 7.9999998D-02 = RIVERS STAT 8.0444999D-03      1      9",
  };
  ASSERT_EQ(copy.size(), expected.size());
  for (std::size_t k = 0; k < copy.size(); ++k) EXPECT_EQ(rtrim(copy[k]), rtrim(expected[k])) << k;
  // Lines 2 and 4 are copied whole, as 300-character records.
  EXPECT_EQ(copy[2].size(), 300u);
  EXPECT_EQ(copy[2].substr(0, source[3].size()), source[3]);
  EXPECT_EQ(listing_from("   EQUATIONS OF PRIOR INFORMATION ON PARAMETERS"),
            (std::vector<std::string>{
                "   EQUATIONS OF PRIOR INFORMATION ON PARAMETERS",
                "",
                "    EQUATION     PRIOR      ----EQUATION TERMS-----                STAT*       "
                "STAT-   PLOT",
                "      NAME      ESTIMATE    COEFFICIENT  PARAMETER      STAT       VMULT       "
                "FLAG   SYMBOL",
                "   ----------  -----------  -----------  ----------  -----------  ----------  "
                "------  ------",
                "   EQ-Q_3      -9.7000E+04    1.000      WQ_3          1940.        1940.        "
                "1       9",
                "   EQ-Q_4      -5.1000E+04    1.000      WQ_4          1020.        1020.        "
                "1       9",
                "   EQ-HK_2       420.0        1.000      HK_2         8.8000E-02   8.8000E-02   "
                "11       9",
                "   EQ-RCH_1     4.0000E-04    1.000      RCH_ZONE_1   1.2000E-04   1.2000E-04    "
                "1       9",
                "   EQ-RCH_3     1.7000E-04    1.000      RCH_ZONE_3   5.1000E-05   5.1000E-05    "
                "1       9",
                "   EQ-KRB_1     8.0000E-02    1.000      RIVERS       8.0445E-03   8.0445E-03    "
                "1       9",
                "",
                "   PES FILE tc3.pes READ - OK",
                "   \"MAX-ITER=0\" PES FILE PE_tc3.pes WRITTEN - OK",
            }));
  // Searched for on its own because it stands above the heading at which listing_from starts.
  EXPECT_NE(listing().find("   (NOTE: \"OMIT\" NOT ACTIVATED FOR PRIOR IN KESTRAVIEW VERSION-1)\n"),
            std::string::npos);
}

TEST_F(PesFile, Tc3PriorEntriesCoefficientsAndWeights) {
  copy_fixture("tc3.sen");
  copy_fixture("tc3.pes");
  prepare("tc3.sen", "tc3.pes");
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  struct Row {
    const char* name;
    int parameter;  // position in the SEN file
    // The weight held is one over the standard deviation, not over the variance. For EQ-HK_2 the
    // variance is 5.3019 x 0.007744 = 0.04106, its root 0.2026 and the inverse 4.935; for EQ-KRB_1
    // S/P is 0.10056, the variance 0.010061 and the inverse root 9.970.
    float prior, weight;
  } rows[] = {
      {"EQ-Q_3", 3, -97000.0f, 1.0f / 1940.0f},
      {"EQ-Q_4", 4, -51000.0f, 1.0f / 1020.0f},
      // log-transformed, STAT-FLAG 11: variance (ln 10)^2 x 0.088^2
      {"EQ-HK_2", 10, 420.0f, 4.93516541f},
      {"EQ-RCH_1", 5, 0.0004f, 8333.334f},
      {"EQ-RCH_3", 7, 1.7E-4f, 1.0f / 5.1E-5f},
      // log-transformed, STAT-FLAG 1: variance ln(1 + S^2/P^2)
      {"EQ-KRB_1", 8, 0.08f, 9.96974277f},
  };
  for (int i = 1; i <= 6; ++i) {
    const Row& r = rows[i - 1];
    EXPECT_EQ(ctx.OBSNAM(ctx.ND + i).trimmed(), r.name);
    EXPECT_EQ(ctx.PESWK2(i).trimmed(), r.name);
    EXPECT_EQ(ctx.IPLOT(ctx.ND + i), 9);
    // Column i holds the coefficients in rows 1 to NPLIST and the prior estimate in the row after
    // them. The estimate stays as given, 420, even for the log-transformed HK_2.
    EXPECT_FLOAT_EQ(ctx.PRM(ctx.NPLIST + 1, i), r.prior) << r.name;
    // Each equation here has a single term with coefficient 1, so a term put in a wrong or second
    // row shows up as a value where 0 is expected.
    for (int j = 1; j <= ctx.NPLIST; ++j)
      EXPECT_EQ(ctx.PRM(j, i), j == r.parameter ? 1.0f : 0.0f) << r.name << " " << j;
    // The tolerance scales with the weight because the weights run from about 0.0005 to 19608, too
    // wide for one absolute bound.
    EXPECT_NEAR(ctx.WTPRM(i), r.weight, 1e-5 * r.weight) << r.name;
  }
}

TEST_F(PesFile, Tc1CopyEndsAfterTheControlLines) {
  copy_fixture("tc1.sen");
  copy_fixture("tc1.pes");
  prepare("tc1.sen", "tc1.pes");
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_EQ(ctx.NPRIOR, 0);
  const auto source = read_lines("tc1.pes");
  const auto copy = read_lines("PE_tc1.pes");
  // With no equations the copy is its heading and the five control lines, with MAX-ITER changed
  // from 10 to 0.
  const std::vector<std::string> expected = {
      "# KESTRA-VIEW PRODUCED THIS  \"MAX-ITER=0\" .PES FILE PE_tc1.pes",
      "           0   2.00000000       9.99999978E-03   0.00000000",
      rtrim(source[3]),
      "   6   0   0",
      rtrim(source[5]),
      "   0   0   0",
  };
  ASSERT_EQ(copy.size(), expected.size());
  for (std::size_t k = 0; k < copy.size(); ++k) EXPECT_EQ(rtrim(copy[k]), expected[k]) << k;
  const auto lines = listing_lines();
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "   (NOTE: \"OMIT\" NOT ACTIVATED FOR PRIOR IN KESTRAVIEW VERSION-1)", "",
                      "   PES FILE tc1.pes READ - OK",
                      "   \"MAX-ITER=0\" PES FILE PE_tc1.pes WRITTEN - OK"}));
}

TEST_F(PesFile, MaxIterZeroWritesNoCopy) {
  write_file("s.sen", " 1 0 0 0\n 0 0 0 0\nHK 1 0 1.0\n");
  write_file("z.pes",
             "# comment\n 0 2.0 0.01 0.0\nline two\n 1 0 2\nline four\n 0 0 1\n"
             "PR1 1.0 = HK STAT 0.1 1 5\n");
  prepare("s.sen", "z.pes");
  // MAX-ITER is already 0 in this file, so the mode asks for reading alone, and the listing ends
  // without the WRITTEN line.
  EXPECT_EQ(pes_mode(ctx.MAXITER), kPesNoCopy);
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_FALSE(fs::exists("PE_z.pes"));
  // STAT-FLAG 1 gives STAT as a standard deviation, so 0.1 leads to 1 / 0.1 = 10.
  EXPECT_NEAR(ctx.WTPRM(1), 10.0f, 1e-5);
  const auto lines = listing_lines();
  EXPECT_EQ(lines.back(), "   PES FILE z.pes READ - OK");
}

TEST_F(PesFile, CopyKeepsNameListAndWritesWideFieldsWhenNeeded) {
  write_file("s.sen", " 2 0 0 0\n 0 0 0 0\nHk_1 1 0 1.0\nVK 1 0 1.0\n");
  write_file("w.pes", "#c\n 5 2.0 0.01 0.0\nline two\n 1 -1000 2\nline four\n 2 0 0\nhk_1 HK_1\n");
  prepare("s.sen", "w.pes");
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  const auto copy = read_lines("PE_w.pes");
  ASSERT_EQ(copy.size(), 8u);
  EXPECT_EQ(rtrim(copy[1]), "           0   2.00000000       9.99999978E-03   0.00000000");
  EXPECT_EQ(rtrim(copy[2]), "line two");
  // -1000 does not fit the usual four columns, so its field grows and still keeps a blank in
  // front; the neighbours stay four wide.
  EXPECT_EQ(copy[3], "   1 -1000   2");
  EXPECT_EQ(rtrim(copy[4]), "line four");
  EXPECT_EQ(copy[5], "   2   0   0");
  // Both spellings match the parameter Hk_1, so the lookup ignores case and accepts a name listed
  // twice, and the copy keeps each as typed, on a line of its own.
  EXPECT_EQ(rtrim(copy[6]), " hk_1");
  EXPECT_EQ(rtrim(copy[7]), " HK_1");
}

TEST_F(PesFile, ACopyOfALongNameKeepsTheWholeName) {
  const std::string folder(70, 'f');
  fs::create_directories(folder);
  const std::string pes = folder + "/model-with-a-long-name.pes";  // 97 characters
  write_file("s.sen", " 1 0 0 0\n 0 0 0 0\nHK 1 0 1.0\n");
  write_file(pes, " 3 2.0 0.01 0.0\nline two\n 1 0 2\nline four\n 0 0 0\n");
  prepare("s.sen", pes);
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  // PE_ goes before the file part and the folder stays, which makes the name 100 characters long.
  EXPECT_EQ(copy_name(ctx), folder + "/PE_model-with-a-long-name.pes");
  EXPECT_TRUE(fs::exists(copy_name(ctx)));
  EXPECT_EQ(read_lines(copy_name(ctx))[0],
            "# KESTRA-VIEW PRODUCED THIS  \"MAX-ITER=0\" .PES FILE " + copy_name(ctx));
}

TEST_F(PesFile, ReportsMalformedFiles) {
  struct Case {
    const char* what;
    const char* pes;
    // Tells which pass has to report the error, and so whether the groups are built and the second
    // pass run.
    bool first_pass_fails;
    std::vector<std::string> tail;
  } cases[] = {
      {"full weight matrix",
       " 3 2.0 0.01 0.0\nl2\n 1 0 2\nl4\n 0 1 0\n",
       true,
       {"", " IPR > 0 INDICATES A FULL WEIGHT MATRIX IS USED FOR PRIOR INFORMATION.",
        " THIS OPTION IS NOT ACTIVATED IN THIS VERSION OF KESTRAVIEW.", " STOPPING (SPRD1PES1AL)",
        "", " ERROR ENCOUNTERED WITH PES FILE m.pes - STOPPING", "STOP EXECUTION (SPRD1PES1AL)"}},
      {"negative MPR",
       " 3 2.0 0.01 0.0\nl2\n 1 0 2\nl4\n 0 0 -1\n",
       true,
       {"", " NPNG, IPR AND MPR OF PES FILE m.pes MUST NOT BE NEGATIVE:      0      0     -1", "",
        " ERROR ENCOUNTERED WITH PES FILE m.pes - STOPPING", "STOP EXECUTION (SPRD1PES1AL)"}},
      {"garbled MPR, more than the lines that follow",
       " 3 2.0 0.01 0.0\nl2\n 1 0 2\nl4\n 0 0 2000000000\nHK 1.0 = 1.0*HK 1 0.1 1\n",
       true,
       {"", " MPR = 2000000000 IN m.pes IS MORE THAN THE 1 LINES THAT FOLLOW IT - STOPPING", "",
        " ERROR ENCOUNTERED WITH PES FILE m.pes - STOPPING", "STOP EXECUTION (SPRD1PES1AL)"}},
      {"name not a parameter",
       " 3 2.0 0.01 0.0\nl2\n 1 0 2\nl4\n 1 0 0\nhk_9\n",
       false,
       {"", " ERROR: PARAMETER NAME \"HK_9      \" NOT DEFINED",
        " -- STOP EXECUTION (SPRD1PES1RP)"}},
  };
  // The huge MPR is caught by comparing it with the one line that follows, in the first pass and
  // so before an array is created from it.
  for (const auto& c : cases) {
    // Each case starts a new listing, or its tail could match lines of the case before.
    restart_listing();
    RunContext run;
    write_file("s.sen", " 1 0 0 0\n 0 0 0 0\nHK 1 0 1.0\n");
    write_file("m.pes", c.pes);
    cite_pes(run, "m.pes");
    SPRD1PES1AL(run.IERR, run);
    if (!c.first_pass_fails) {
      ASSERT_EQ(run.IERR, 0) << c.what;
      run.IERR = 0;
      // The SEN file is cited and read only now: the first PES pass needs nothing from it, while
      // the second looks names up among its parameters.
      cite_sen(run, "s.sen");
      SPRD1SEN1AL(run.IERR, run);
      run.NPDIM = std::max(1, run.NPLIST);
      run.create_parameter_group();
      SPRD1SEN1RP(run.IERR, run);
      run.create_prior_group();
      run.create_set_group();
      run.NTOT = run.MPR;
      run.create_entry_group(0);
      SPRD1PES1RP(pes_mode(run.MAXITER), run.IERR, run);
    }
    EXPECT_EQ(run.IERR, 1) << c.what;
    const auto lines = listing_lines();
    ASSERT_GE(lines.size(), c.tail.size()) << c.what;
    const std::vector<std::string> tail(lines.end() - static_cast<long>(c.tail.size()),
                                        lines.end());
    EXPECT_EQ(tail, c.tail) << c.what;
    EXPECT_FALSE(fortio::is_connected(26)) << c.what;
  }
}

TEST_F(PesFile, ACommentAmongTheControlLinesShiftsThem) {
  // The fifth line read (here the fourth control line) is taken for NPNG, IPR, MPR.
  write_file("m.pes", " 3 2.0 0.01 0.0\nl2\n# comment\n 1 0 2\n 0 0 1\n 0 0 4\n");
  cite_pes("m.pes");
  SPRD1PES1AL(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 0);
  // The fifth line is 0 0 1; the 4 on the sixth is not taken, and that one line is enough to
  // satisfy MPR = 1.
  EXPECT_EQ(ctx.MPR, 1);
}

TEST_F(PesFile, AFileThatEndsBeforeItsFifthLineFailsInTheSecondPass) {
  write_file("s.sen", " 1 0 0 0\n 0 0 0 0\nHK 1 0 1.0\n");
  write_file("m.pes", " 3 2.0 0.01 0.0\nl2\n 1 0 2\n");
  prepare("s.sen", "m.pes");
  // The early end is no error to the first pass; the second throws ProgramStop instead of setting
  // IERR.
  EXPECT_EQ(ctx.IERR, 0);
  try {
    SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
    FAIL() << "no stop";
  } catch (const fortio::ProgramStop& stop) {
    EXPECT_NE(stop.status(), 0);
    EXPECT_NE(stop.console().find("UNEXPECTED END OF FILE ON UNIT 26"), std::string::npos);
  }
}

TEST_F(PesFile, ABlankFirstLineIsTheFirstControlLine) {
  write_file("m.pes", "# comment\n\n 3 2.0 0.01 0.0\n 1 0 2\nl4\n 0 0 2\nPR1\nPR2\n");
  cite_pes("m.pes");
  SPRD1PES1AL(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 0);
  // The 3 stands on the second control line here, and the blank line read for MAX-ITER yields 0.
  EXPECT_EQ(ctx.MAXITER, 0);
  EXPECT_EQ(ctx.MPR, 2);  // the fifth control line is the sixth line of the file
}

TEST_F(PesFile, AFailedEquationLeavesNoCopy) {
  write_file("s.sen", " 1 0 0 0\n 0 0 0 0\nHK 1 0 1.0\n");
  write_file("m.pes", " 3 2.0 0.01 0.0\nl2\n 1 0 2\nl4\n 0 0 1\nPR1 1.0 = VK STAT 0.1 1 5\n");
  prepare("s.sen", "m.pes");
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  // MAX-ITER is 3, so a copy was due; VK is not in the SEN file, and the failed equation must
  // leave neither the copy nor an open unit.
  EXPECT_FALSE(fs::exists("PE_m.pes"));
  EXPECT_EQ(listing_lines().back(), "STOP EXECUTION (SPRD1PES1RP)");
  EXPECT_FALSE(fortio::is_connected(26));
}

TEST_F(PesFile, TheCopyNeverReplacesAnInputFile) {
  write_file("s.sen", " 1 0 0 0\n 0 0 0 0\nHK 1 0 1.0\n");
  write_file("m.pes", " 3 2.0 0.01 0.0\nl2\n 1 0 2\nl4\n 0 0 0\n");
  write_file("PE_m.pes", "user's file\n");
  prepare("s.sen", "m.pes");
  // Citing the name under another slot makes it an input of the case, and the copy of m.pes would
  // get this same name.
  ctx.FNAMES[slot::HOB] = "PE_m.pes";
  SPRD1PES1RP(pes_mode(ctx.MAXITER), ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  // The content is compared, not just the existence, since a file opened for replacement would
  // lose its text.
  EXPECT_EQ(read_file("PE_m.pes"), "user's file\n");
  const auto lines = listing_lines();
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "", " NEW FILE PE_m.pes WOULD REPLACE THE INPUT FILE PE_m.pes - STOPPING", "",
                      " ERROR ENCOUNTERED WITH PES FILE m.pes - STOPPING"}));
}

TEST_F(PesFile, AMissingFileIsReported) {
  cite_pes("none.pes");
  SPRD1PES1AL(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  EXPECT_EQ(listing_lines(),
            (std::vector<std::string>{"ERROR OPENING EXISTING MODFLOW .PES FILE none.pes.", "",
                                      " ERROR ENCOUNTERED WITH PES FILE none.pes - STOPPING",
                                      "STOP EXECUTION (SPRD1PES1AL)"}));
}

}  // namespace
}  // namespace kestraview::sensitivity
