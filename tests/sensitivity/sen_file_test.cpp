/*
 * Checks the reading of a SEN file in two passes and the writing of a new one with calibrated
 * values. SPRD1SEN1AL reads the header and gives NPLIST, the caller then sizes and creates the
 * parameter group, and SPRD1SEN1RP fills it from the parameter lines and closes the file; that
 * order is fixed, as the second pass stores into arrays the first one only measures. SPRD1SEN1WR
 * later combines the stored table with BFINAL into a PE_ file. Failures show in two ways: IERR of
 * 1 with a listing message, or a ProgramStop thrown from the file layer.
 */
#include "sensitivity/sen_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sen_fixture.h"

namespace kestraview::sensitivity {
namespace {

using testing::SenFixture;
namespace fs = std::filesystem;

class SenFile : public SenFixture {
 protected:
  /// Both passes, with the parameter group created between them as block 200 does.
  void read_sen(RunContext& c, const std::string& name) {
    cite_sen(c, name);
    SPRD1SEN1AL(c.IERR, c);
    ASSERT_EQ(c.IERR, 0) << listing();
    // At least 1, so the arrays have an element even when the file lists no parameters.
    c.NPDIM = std::max(1, c.NPLIST);
    c.create_parameter_group();
    SPRD1SEN1RP(c.IERR, c);
    ASSERT_EQ(c.IERR, 0) << listing();
  }
  void read_sen(const std::string& name) { read_sen(ctx, name); }
};

// Expected values in the column order of a parameter line: name, ISENS, LN, start value, lower and
// upper value, scale.
struct Parameter {
  const char* name;
  int isens, ln;
  float b, bl, bu, bscal;
};

void expect_table(const RunContext& ctx, const std::vector<Parameter>& expected) {
  ASSERT_EQ(ctx.NPLIST, static_cast<int>(expected.size()));
  for (int i = 1; i <= ctx.NPLIST; ++i) {
    const Parameter& p = expected[static_cast<std::size_t>(i - 1)];
    // Chars<10> brings the expected name to the stored width, so both sides are compared with
    // their padding and with upper and lower case kept.
    EXPECT_EQ(ctx.PARNAM(i).view(), Chars<10>(p.name).view()) << i;
    EXPECT_EQ(ctx.ISENS(i), p.isens) << p.name;
    EXPECT_EQ(ctx.LN(i), p.ln) << p.name;
    EXPECT_FLOAT_EQ(ctx.B(i), p.b) << p.name;
    EXPECT_FLOAT_EQ(ctx.BL(i), p.bl) << p.name;
    EXPECT_FLOAT_EQ(ctx.BU(i), p.bu) << p.name;
    EXPECT_FLOAT_EQ(ctx.BSCAL(i), p.bscal) << p.name;
  }
}

TEST_F(SenFile, ReadsTheParameterTableOfTc1) {
  copy_fixture("tc1.sen");
  read_sen("tc1.sen");
  EXPECT_EQ(ctx.ISENALL, 0);
  // The items of the two header lines that have no array or unit of their own are kept as read, so
  // that the new file can repeat them.
  EXPECT_EQ(ctx.sen_line1_item3, -40);
  EXPECT_EQ(ctx.sen_line1_item4, 9);
  EXPECT_EQ(ctx.sen_line2_item1, 0);
  EXPECT_EQ(ctx.ISENSU, 0);
  EXPECT_EQ(ctx.ISENPU, 0);
  EXPECT_EQ(ctx.sen_line2_item4, 0);
  expect_table(ctx, {{"WELLS_TR", 1, 0, -1.1f, -1.4f, -0.8f, 1.0E-3f},
                     {"RCH_ZONE_1", 1, 0, 63.072f, 30.0f, 80.0f, 1.0E-2f},
                     {"RCH_ZONE_2", 1, 0, 31.536f, 20.0f, 60.0f, 1.0E-2f},
                     {"RIVERS", 1, 1, 1.2E-3f, 1.2E-4f, 1.2E-2f, 1.0E-6f},
                     {"SS_1", 1, 1, 1.3E-3f, 1.3E-4f, 1.3E-2f, 1.0E-6f},
                     {"HK_1", 1, 1, 3.0E-4f, 3.0E-5f, 3.0E-3f, 1.0E-7f},
                     {"VERT_K_CB", 1, 1, 1.0E-7f, 1.0E-8f, 1.0E-6f, 1.0E-10f},
                     {"SS_2", 1, 1, 2.0E-4f, 2.0E-5f, 2.0E-3f, 1.0E-7f},
                     {"HK_2", 1, 1, 4.0E-5f, 4.0E-6f, 4.0E-4f, 1.0E-8f}});
  EXPECT_EQ(ctx.NPE, 9);
  // All nine parameters have ISENS 1, so the k-th one with sensitivities is simply parameter k.
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(ctx.IPPTR(k), k);
  EXPECT_FALSE(fortio::is_connected(25));  // the second pass closes the file
}

TEST_F(SenFile, ReadsTheParameterTableOfTc3KeepingTheCaseOfNames) {
  copy_fixture("tc3.sen");
  read_sen("tc3.sen");
  EXPECT_EQ(ctx.sen_line1_item3, -36);
  EXPECT_EQ(ctx.sen_line1_item4, 12);
  expect_table(ctx, {{"WQ_1", 1, 0, 45.0f, 40.0f, 50.0f, 1.0E-2f},
                     {"WQ_2", 1, 0, 420.0f, 320.0f, 520.0f, 1.0E-1f},
                     {"WQ_3", 1, 0, -97000.0f, -110000.0f, -90000.0f, 1.0E2f},
                     {"WQ_4", 1, 0, -51000.0f, -61000.0f, -41000.0f, 1.0E2f},
                     {"RCH_ZONE_1", 1, 0, 0.4E-3f, 0.4E-4f, 0.4E-2f, 1.0E-6f},
                     {"RCH_ZONE_2", 1, 0, -0.2E-3f, -0.2E-2f, -0.2E-4f, 1.0E-6f},
                     {"RCH_ZONE_3", 1, 0, 0.17E-3f, 0.17E-4f, 0.17E-2f, 1.0E-6f},
                     {"rivers", 1, 1, 0.8E-1f, 0.7E-1f, 0.9E-1f, 1.0E-4f},
                     {"HK_1", 1, 1, 70.0f, 40.0f, 100.0f, 1.0E-2f},
                     {"HK_2", 1, 1, 420.0f, 320.0f, 520.0f, 1.0E-1f},
                     {"HK_3", 1, 1, 15.0f, 10.0f, 20.0f, 1.0E-2f},
                     {"CONS_HEADS", 1, 0, 1.0f, 0.1f, 10.0f, 1.0E-2f}});
  EXPECT_EQ(ctx.NPE, 12);
}

TEST_F(SenFile, SkipsBlankAndIndentedCommentLinesBeforeTheHeader) {
  // Before the header, blank lines and comments are skipped even when indented. Among the
  // parameter lines the test has a column-1 comment and a blank line, and neither counts towards
  // NPLIST = 2.
  write_file("a.sen",
             "\n   # indented comment\n#comment\n   \n 2 0 0 0\n 0 7 3 0\n"
             "# column-1 comment between parameter lines\n\nA 1 0 1.0 0.5 2.0 0.1\n"
             "B 0 1 3.0\n");
  read_sen("a.sen");
  EXPECT_EQ(ctx.ISENSU, 7);
  EXPECT_EQ(ctx.ISENPU, 3);
  // A value missing at the end of a line reads as 0.
  expect_table(ctx, {{"A", 1, 0, 1.0f, 0.5f, 2.0f, 0.1f}, {"B", 0, 1, 3.0f, 0.0f, 0.0f, 0.0f}});
}

TEST_F(SenFile, SelectsTheParametersWithSensitivitiesByIsenall) {
  // With ISENALL 0 the nonzero flags 1, 0, 2 give NPE = 2, and IPPTR points to parameters 1 and 3
  // with 0 in the rest. With 1 each flag becomes 1, even the 2 of P3. With -1 flags and pointers
  // are all 0.
  struct Case {
    int isenall;
    int npe;
    std::vector<int> isens, ipptr;
    // False for a negative ISENALL: the names and values of the parameter lines then stay unset,
    // although NPLIST is still 3.
    bool lines_read;
  } cases[] = {
      {0, 2, {1, 0, 2}, {1, 3, 0}, true},
      // Every parameter gets sensitivities, and its line is still read.
      {1, 3, {1, 1, 1}, {1, 2, 3}, true},
      {-1, 0, {0, 0, 0}, {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    RunContext run;
    write_file("m.sen", " 3 " + std::to_string(c.isenall) +
                            " 0 0\n 0 0 0 0\nP1 1 0 1.0\nP2 0 0 2.0\nP3 2 1 3.0\n");
    read_sen(run, "m.sen");
    EXPECT_EQ(run.NPE, c.npe) << c.isenall;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(run.ISENS(k), c.isens[static_cast<std::size_t>(k - 1)]) << c.isenall;
      EXPECT_EQ(run.IPPTR(k), c.ipptr[static_cast<std::size_t>(k - 1)]) << c.isenall;
    }
    EXPECT_EQ(run.PARNAM(3) == "P3", c.lines_read) << c.isenall;
    EXPECT_FLOAT_EQ(run.B(2), c.lines_read ? 2.0f : 0.0f) << c.isenall;
  }
}

TEST_F(SenFile, ReportsMalformedFilesWithTheirMessages) {
  // The count 3 is not more than the lines that follow it, so the first pass accepts that file and
  // the second meets its end after A and B. The count 2000000000 is refused in the first pass,
  // before arrays of that size would be created.
  struct Case {
    const char* what;
    const char* text;
    // Tells which pass must report the error; the second one runs only when the first has
    // succeeded.
    bool first_pass_fails;
    std::vector<std::string> tail;  // last lines of the listing
  } cases[] = {
      {"comment line between the header lines",
       " 1 0 0 0\n# comment\n 0 0 0 0\nA 1 0 1.\n",
       true,
       {" ERROR READING SEN FILE", "", "STOP EXECUTION (SPRD1SEN1AL)"}},
      {"only comments",
       "# one\n\n  # two\n",
       true,
       {" ERROR READING SEN FILE", "", "STOP EXECUTION (SPRD1SEN1AL)"}},
      {"fewer parameter lines than NPLIST",
       " 3 0 0 0\n 0 0 0 0\nA 1 0 1.\n\nB 1 0 2.\n",
       false,
       {"", " UNEXPECTED END TO SEN FILE - STOPPING", " ERROR READING SEN FILE", "",
        "STOP EXECUTION (SPRD1SEN1RP)"}},
      {"negative NPLIST",
       " -2 0 0 0\n 0 0 0 0\n",
       true,
       {" NPLIST =     -2 IN SEN FILE m.sen MUST NOT BE NEGATIVE", "STOP EXECUTION (SPRD1SEN1AL)"}},
      {"garbled NPLIST, more than the lines that follow",
       " 2000000000 0 0 0\n 0 0 0 0\nA 1 0 1.\n",
       true,
       {"", " NPLIST = 2000000000 IN m.sen IS MORE THAN THE 2 LINES THAT FOLLOW IT - STOPPING",
        "STOP EXECUTION (SPRD1SEN1AL)"}},
  };
  for (const auto& c : cases) {
    restart_listing();
    RunContext run;
    write_file("m.sen", c.text);
    cite_sen(run, "m.sen");
    SPRD1SEN1AL(run.IERR, run);
    if (!c.first_pass_fails) {
      ASSERT_EQ(run.IERR, 0) << c.what;
      // Repeats the step between the passes here, because read_sen would fail the test on the IERR
      // that is expected.
      run.NPDIM = std::max(1, run.NPLIST);
      run.create_parameter_group();
      SPRD1SEN1RP(run.IERR, run);
    }
    EXPECT_EQ(run.IERR, 1) << c.what;
    const auto lines = listing_lines();
    // Guards the iterator below, which would lie before the start of a shorter listing.
    ASSERT_GE(lines.size(), c.tail.size()) << c.what;
    const std::vector<std::string> tail(lines.end() - static_cast<long>(c.tail.size()),
                                        lines.end());
    EXPECT_EQ(tail, c.tail) << c.what;
  }
}

TEST_F(SenFile, AMissingFileIsReportedWithItsName) {
  cite_sen("missing.sen");
  SPRD1SEN1AL(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  // The name fills a field of 100 characters: 11 for missing.sen and 89 blanks.
  EXPECT_EQ(listing(), "ERROR OPENING FILE missing.sen" + std::string(89, ' ') + ".\n");
}

TEST_F(SenFile, TheEndOfTheFileInsideTheHeaderStopsTheProgram) {
  write_file("m.sen", " 3 0 0 0\n");
  cite_sen("m.sen");
  // The end of the file between the two header lines is not returned in IERR; it arrives as an
  // exception that carries the exit status and the console text.
  try {
    SPRD1SEN1AL(ctx.IERR, ctx);
    FAIL() << "no stop";
  } catch (const fortio::ProgramStop& stop) {
    EXPECT_NE(stop.status(), 0);
    EXPECT_NE(stop.console().find("UNEXPECTED END OF FILE ON UNIT 25"), std::string::npos);
  }
  EXPECT_NE(listing().find(" UNEXPECTED END OF FILE ON UNIT 25"), std::string::npos);
}

TEST_F(SenFile, AParameterLineWithABlankBeforeTheHashIsData) {
  // Only a "#" in column 1 starts a comment here. Behind a blank it is read as the parameter name,
  // and the next word, "not", fails as the integer ISENS.
  write_file("m.sen", " 1 0 0 0\n 0 0 0 0\n # not a comment\n");
  cite_sen("m.sen");
  SPRD1SEN1AL(ctx.IERR, ctx);
  ctx.NPDIM = 1;
  ctx.create_parameter_group();
  try {
    SPRD1SEN1RP(ctx.IERR, ctx);
    FAIL() << "no stop";
  } catch (const fortio::ProgramStop& stop) {
    EXPECT_NE(stop.status(), 0);
  }
  EXPECT_NE(listing().find(" FILE UNIT   25 : ERROR CONVERTING \"not\" TO AN INTEGER IN LINE:"),
            std::string::npos)
      << listing();
}

// ---- the new SEN file -----------------------------------------------------------

constexpr const char* kSmallSen =
    "# small SEN file\n"
    "  3  0 -40 3\n"
    "  0  0  0  0\n"
    "'kx'  1  0  2.0   0.5    10.0  1.0E-3\n"
    "HK_1  0  1  0.5   1.0E-7 100.0 0.5\n"
    "RCH   2  0  -1.1  -2.0   0.0   1.0E-3\n";

// Starts from a small file already read through both passes, so a test needs to change just one
// thing before calling SPRD1SEN1WR.
class NewSenFile : public SenFile {
 protected:
  void SetUp() override {
    SenFile::SetUp();
    fs::create_directories("data");
    write_file("data/small.sen", kSmallSen);
    read_sen("data/small.sen");
    // The values cover three situations: kx moves from 2.0 to 2.5, HK_1 ends on its lower value,
    // and RCH keeps its start value.
    const float calibrated[] = {2.5f, 1.0E-7f, -1.1f};
    for (int i = 1; i <= 3; ++i) {
      ctx.BFINAL(i) = calibrated[i - 1];
      // SPRD1SEN1WR compares these names with PARNAM in order before it uses the values, so by
      // default they agree.
      ctx.PARNAMU(i) = ctx.PARNAM(i);
    }
  }
};

TEST_F(NewSenFile, CarriesTheCalibratedValues) {
  EXPECT_EQ(ctx.NPE, 2);
  // HK_1 has ISENS 0, so the second parameter with sensitivities is the third in the list.
  EXPECT_EQ(ctx.IPPTR(2), 3);
  SPRD1SEN1WR(ctx.IERR, ctx);
  ASSERT_EQ(ctx.IERR, 0) << listing();
  EXPECT_EQ(ctx.FNSENPAR.trimmed(), "data/PE_small.sen");
  // Values take 12 characters each with as many digits as fit, which shows the single-precision
  // form: -1.1 becomes -1.100000024. Only the start values change; flags, limits and scales are
  // those of the input, and kx loses its quotes.
  const auto lines = read_lines("data/PE_small.sen");
  const std::vector<std::string> expected = {
      "# KESTRA-VIEW PRODUCED THIS  OPTIMIZED SENSITIVITY FILE data/PE_small.sen",
      "     3     0   -40     3",
      "     0     0     0     0",
      "        kx    1    0 2.5000000000 .50000000000 10.000000000 .00100000005",
      "      HK_1    0    1 1.0000000E-7 1.0000000E-7 100.00000000 .50000000000",
      "       RCH    2    0 -1.100000024 -2.000000000 0.0000000000 .00100000005",
  };
  // Has to hold before the loop indexes expected with positions from lines.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(rtrim(lines[k]), expected[k]) << k;
    if (k >= 3) {
      EXPECT_EQ(lines[k].size(), 200u) << k;  // parameter lines fill 200 columns
    }
  }
  // The file name sits in a field of 200 characters: 17 of its own and 183 blanks.
  EXPECT_EQ(listing(), "   WRITING OPTIMAL PARAMETERS TO SENFILE: data/PE_small.sen" +
                           std::string(183, ' ') + "\n");
}

TEST_F(NewSenFile, StopsAtTheFirstParameterWhoseNameDoesNotMatch) {
  // "k*" fits kx, so the first parameter passes and HK_2 against HK_1 is the first mismatch.
  ctx.PARNAMU(1) = "k*";  // a pattern matches
  ctx.PARNAMU(2) = "HK_2";
  fortio::flush(ctx.IOUTP);
  SPRD1SEN1WR(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  EXPECT_FALSE(fs::exists("data/PE_small.sen"));  // no incomplete file is left
  const auto lines = listing_lines();
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"", " ERROR MATCHING PARAMETERS - STOPPING",
                                            "STOP EXECUTION (SPRD1SEN1WR)"}));
}

TEST_F(NewSenFile, NeverReplacesAnInputFileOfTheModel) {
  // The new name is built by putting PE_ before small.sen, so it can coincide with a file the
  // model already reads. The routine must compare it with the input names before opening it, or
  // the user's text would be lost.
  ctx.FNAMES[slot::PES] = "data/PE_small.sen";  // an unlucky name of the user's PES file
  write_file("data/PE_small.sen", "user's file\n");
  SPRD1SEN1WR(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  EXPECT_EQ(read_file("data/PE_small.sen"), "user's file\n");
  const auto lines = listing_lines();
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(
      tail,
      (std::vector<std::string>{
          "",
          " NEW FILE data/PE_small.sen WOULD REPLACE THE INPUT FILE data/PE_small.sen - STOPPING",
          "STOP EXECUTION (SPRD1SEN1WR)"}));
}

TEST_F(NewSenFile, AValueTheNumberWriterCannotWriteNamesItsParameter) {
  // A single-precision value this small is subnormal and has few digits left, which is why the
  // message shows 9.9999461E-41. The message has to name both the parameter and which of its
  // values failed.
  ctx.BL(2) = 1.0E-40f;  // beyond the exponent range of the writer
  SPRD1SEN1WR(ctx.IERR, ctx);
  EXPECT_EQ(ctx.IERR, 1);
  const auto lines = listing_lines();
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "",
                      " ERROR: THE LOWER VALUE OF PARAMETER \"HK_1\",  9.9999461E-41, CANNOT BE "
                      "WRITTEN TO data/PE_small.sen",
                      "STOP EXECUTION (SPRD1SEN1WR)"}));
}

}  // namespace
}  // namespace kestraview::sensitivity
