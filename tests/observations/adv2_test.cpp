/*
 * Splits advective-transport observation files into an observations file and a predictions file,
 * and reads the layer arrays such files contain. A text goes through two passes: SPRD1ADV2AL
 * counts the particles, points and entries, create_entry_group makes room for them, and
 * SPRD1ADV2RP reads the file again, fills the entries and weights in the run context and writes
 * the OB_ and PR_ files. That order is fixed, because the second pass relies on the counts of the
 * first. The later tests skip the split and call read_real_array directly on small files, checking
 * the values, the status and the listing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "observations/observations.h"
#include "observations/u2drel.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::lines_of;

// The header promises 2 particles and 3 points. Two layers and the confining bed take three
// porosity arrays, given here in three forms: constant, internal and from a file. A particle line
// starts with its number of points, and the last number of a point line is what the sets select
// by. The closing 0 means that no full weight matrix follows.
constexpr const char* kAdvFile =
    "# adv test\n"
    "2 3 0 1 1 0.5 1.25 extra\n"
    "CONSTANT 0.3\n"
    "INTERNAL 1.0 (3F5.2) 0\n"
    " 0.10 0.20 0.30\n"
    " 0.40 0.50 0.60\n"
    "OPEN/CLOSE por2.dat 1.0 (FREE) 0\n"
    "1 1 1 1 0.5 0.5 0.5\n"
    "p1 1 1 2 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 1000.0 1\n"
    "2 1 2 2 0.5 0.5 0.5\n"
    "p2 1 2 2 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 2000.0 2\n"
    "p3 1 2 3 0.1 0.2 0.3 10.0 1 20.0 1 5.0 1 3000.0 3\n"
    "0\n";

class Adv2Test : public testing::ScratchTest {
 protected:
  // The base class goes first, as it prepares the context and the scratch files used here. Tests
  // that need another grid change it before they call split.
  void SetUp() override {
    testing::ScratchTest::SetUp();
    ctx.NLAY = 2;
    ctx.NROW = 2;
    ctx.NCOL = 3;
    ctx.LAYCBD[0] = 1;  // a confining bed under layer 1
    ctx.LAYCBD[1] = 0;
    write_file("por2.dat", "0.25 0.25 0.25\n0.25 0.25 0.25\n");
  }
  // Runs both passes on one text. ADV is the only observation type here, so NTOT is simply ND. The
  // assertion leaves only this helper: if sizing fails, the second pass is skipped and the member
  // ierr keeps its earlier value. The local IERR belongs to the first pass, the member to the
  // second.
  void split(const std::string& text) {
    write_file("t.adv", text);
    ctx.FNAMES[slot::ADV2] = "t.adv";
    ctx.IUNIT[slot::ADV2] = 24;
    int IERR = 0;
    SPRD1ADV2AL(IERR, ctx.ND, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
    ASSERT_EQ(IERR, 0);
    ctx.NTOT = ctx.ND;
    ctx.create_entry_group(ctx.KTDIM * ctx.NTT2);
    SPRD1ADV2RP(ierr, nobs, npred, nomit, ctx.NPTH, ctx.NTT2, ctx.KTDIM, ctx);
  }
  int ierr = -1, nobs = 0, npred = 0, nomit = 0;
};

TEST_F(Adv2Test, SizingPassCountsCoordinateEntries) {
  write_file("t.adv", kAdvFile);
  ctx.FNAMES[slot::ADV2] = "t.adv";
  ctx.IUNIT[slot::ADV2] = 24;
  // ND starts at 4 to show that the pass adds to it: 4 + 3 points x 3 coordinates = 13. The other
  // counts are set afresh.
  int IERR = 0, ND = 4, NPTH = 0, NTT2 = 0, KTDIM = 0;
  SPRD1ADV2AL(IERR, ND, NPTH, NTT2, KTDIM, ctx);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(NPTH, 2);
  EXPECT_EQ(NTT2, 3);
  EXPECT_EQ(KTDIM, 3);
  EXPECT_EQ(ND, 13);
  // With a single layer the vertical coordinate is dropped, leaving two per point.
  ctx.NLAY = 1;
  SPRD1ADV2AL(IERR, ND, NPTH, NTT2, KTDIM, ctx);
  EXPECT_EQ(KTDIM, 2);
}

TEST_F(Adv2Test, PointsSplitWithPorosityArraysAndWeights) {
  // Points numbered 2 become predictions and those numbered 3 are left out. Number 1 is in no set
  // and is treated as an observation.
  use_sets({{"PREDS", 2, 4.0f, {2}}, {"LEFTOUT", 0, 1.0f, {3}}});
  split(kAdvFile);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nobs, 3);
  EXPECT_EQ(npred, 3);
  EXPECT_EQ(nomit, 3);
  // The arrays are written anew: the uniform por2.dat becomes a CONSTANT record, and the internal
  // array is turned to free format. The header counts only the particle and the point that remain.
  EXPECT_EQ(lines_of("OB_t.adv"),
            (std::vector<std::string>{
                "# adv test", "# KESTRA-VIEW PRODUCED THIS ADV FILE FOR OBSERVATIONS",
                "     1     1     0     1     1 0.5 1.25 extra", "CONSTANT   0.3000000    ",
                "INTERNAL   1.0  (FREE)    -1", "  0.1000000      0.2000000      0.3000000    ",
                "  0.4000000      0.5000000      0.6000000    ", "CONSTANT   0.2500000    ",
                "            1    1    1    1  0.5000000      0.5000000      0.5000000    ",
                " p1              1    1    2  0.1000000      0.2000000      0.3000000       "
                "10.00000        1   20.00000        1   5.000000        1   1000.000        1",
                "           0"}));
  // The second particle had two points, but p3 is left out, so its line now says 1. The statistics
  // of p2 are standard deviations and the set's factor 4 applies to variances, so they double: 10
  // becomes 20, 20 becomes 40 and 5 becomes 10.
  EXPECT_EQ(lines_of("PR_t.adv"),
            (std::vector<std::string>{
                "# adv test", "# KESTRA-VIEW PRODUCED THIS ADV FILE FOR PREDICTIONS",
                "     1     1     0     1     1 0.5 1.25 extra", "CONSTANT   0.3000000    ",
                "INTERNAL   1.0  (FREE)    -1", "  0.1000000      0.2000000      0.3000000    ",
                "  0.4000000      0.5000000      0.6000000    ", "CONSTANT   0.2500000    ",
                "            1    1    2    2  0.5000000      0.5000000      0.5000000    ",
                " p2              1    2    2  0.1000000      0.2000000      0.3000000       "
                "20.00000        1   40.00000        1   10.00000        1   2000.000        2",
                "           0"}));
  // Three points with three entries each, in the order of the file: p1 has 1 to 3, p2 has 4 to 6
  // and the omitted p3 has 7 to 9.
  EXPECT_EQ(ctx.NENTRY, 9);
  EXPECT_EQ(ctx.OBSTYP(4), "ADV");
  EXPECT_EQ(ctx.OBSNAM(4), "p2");
  EXPECT_EQ(ctx.OBSFLG(4), 'P');
  EXPECT_FLOAT_EQ(ctx.STAT(5), 40.0f);
  // The weight matrix covers observations and predictions, not the omitted entries, hence 6 of the
  // 9.
  EXPECT_EQ(ctx.WMROW, 6);
  EXPECT_EQ(ctx.WMCOL, 6);
  // A weight is the inverse square of the standard deviation: 1 / 10² for entry 1 and 1 / 40² for
  // entry 5, whose 20 was doubled.
  EXPECT_NEAR(ctx.XWTQ(1, 1), 0.01f, 1e-7);
  EXPECT_NEAR(ctx.XWTQ(5, 5), 1.0f / 1600.0f, 1e-9);
  EXPECT_EQ(ctx.IWTROW(6), 6);
  // Entry 7 belongs to the omitted point, and 0 marks that it has no row in the matrix.
  EXPECT_EQ(ctx.IWTROW(7), 0);
  EXPECT_EQ(listing().back(), "   IPRED > 0: WRITTEN NEW ADV FILES - OK");
}

TEST_F(Adv2Test, FullWeightMatrixIsMirroredScaledAndPlaced) {
  // One layer without a confining bed needs one porosity array and gives two entries per point, so
  // the matrix is 4 by 4.
  ctx.NLAY = 1;
  ctx.LAYCBD[0] = 0;
  use_sets({{"PREDS", 2, 4.0f, {2}}});
  split("1 2 0 1 -1 0.5 1.0\nCONSTANT 0.3\n2 1 1 1 0.5 0.5 0.5\n"
        "a 1 1 1 0.1 0.2 0.3 1.0 1 1.0 1 1.0 1 10.0 1\n"
        "b 1 1 1 0.1 0.2 0.3 1.0 1 1.0 1 1.0 1 20.0 2\n"
        "1\n(4F6.1) 3\n"
        "   4.0   1.0   0.0   0.5\n"
        "   9.0  -9.0   0.0   0.0\n"
        "   9.0   9.0  -2.0   1.0\n"
        "   9.0   9.0   9.0   3.0\n");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ctx.IWTMAT, 1);
  // Only the upper triangle is used; the 9.0 entries below the diagonal are decoys that must not
  // appear. Negative diagonal values lose their sign. The block of b is multiplied by 4, so -2
  // becomes 8 and 3 becomes 12. A term between a and b takes the square root of both factors, 0.5
  // x 2 = 1.
  const float expected[4][4] = {
      {4, 1, 0, 1}, {1, 9, 0, 0}, {0, 0, 8, 4}, {1, 0, 4, 12}};
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(ctx.XWTQ(i, j), expected[i - 1][j - 1], 1e-5);
  // The observations file gets the upper left 2 by 2 block and the predictions file the lower
  // right one. The print code 3 is carried over from the input.
  const auto ob = lines_of("OB_t.adv");
  ASSERT_GE(ob.size(), 3u);
  EXPECT_EQ(ob[ob.size() - 3], " '(2E16.8)'          3");
  EXPECT_EQ(ob[ob.size() - 2], "  0.40000000E+01  0.10000000E+01");
  EXPECT_EQ(ob.back(), "  0.10000000E+01  0.90000000E+01");
  EXPECT_EQ(lines_of("PR_t.adv").back(), "  0.40000000E+01  0.12000000E+02");
}

TEST_F(Adv2Test, BadInputGivesItsMessageAndFails) {
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"1 1 0 1 0 0.5 1.0\nCONSTANT 0.3\n",
       " KTREV NEEDS TO BE EQUAL TO -1 OR 1.  STOP EXECUTION (READADV)"},
      {"1 1 0 1 1 0.5 1.0\nPARAMETER POR1\n",
       " POROSITY OF LAYER    1 IN t.adv IS GIVEN BY A PARAMETER, WHICH IS NOT SUPPORTED - "
       "STOPPING"},
      {"1 1 0 1 1 0.5 1.0\nCONSTANT 0.3\nCONSTANT 0.3\nCONSTANT 0.3\n0 1 1 1 0.5 0.5 0.5\n",
       " NPNT MUST BE LARGER THAN 0"},
      {"1 1 0 1 1 0.5 1.0\nCONSTANT 0.3\nCONSTANT 0.3\nCONSTANT 0.3\n1 1 1 1 0.5 0.5 0.5\n"
       "a 1 1 1 0.1 0.2 0.3 1.0 2 1.0 1 1.0 1 10.0 1\n",
       " POINT a OF t.adv: STAT-FLAG 2 (COEFFICIENT OF VARIATION) IS NOT ALLOWED FOR A POSITION "
       "- STOPPING"},
      {"1 1 0 1 1 0.5 1.0\nCONSTANT 0.3\nCONSTANT 0.3\nCONSTANT 0.3\n1 1 1 1 0.5 0.5 0.5\n",
       " ERROR PROCESSING ADV FILE t.adv"},
  };
  for (const Case& c : cases) {
    // Reopening starts the listing empty, so a message of the previous case cannot satisfy this
    // one.
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    fortio::close(24);
    // The sizing pass adds to ND, so the counters must go back to 0 or the cases would pile up.
    ctx.NENTRY = 0;
    ctx.WMROW = ctx.WMCOL = 0;
    ctx.ND = ctx.NTOT = 0;
    split(c.text);
    EXPECT_EQ(ierr, 1) << c.text;
    const auto lst = listing();
    bool found = false;
    for (const auto& l : lst) found = found || l == c.message;
    EXPECT_TRUE(found) << c.text << "\n" << (lst.empty() ? "" : lst.back());
    EXPECT_FALSE(std::filesystem::exists("OB_t.adv"));
  }
}

TEST_F(Adv2Test, ArrayControlRecordsRead) {
  struct Case {
    const char* text;
    std::vector<float> values;
  } cases[] = {
      {"CONSTANT 2.5\n", {2.5, 2.5, 2.5, 2.5, 2.5, 2.5}},
      {"INTERNAL 2.0 (FREE) 0\n1 2 3\n4 5 6\n", {2, 4, 6, 8, 10, 12}},
      {"INTERNAL 0.0 (3F4.1) 0\n 1.0 2.0 3.0\n 4.0 5.0 6.0\n", {1, 2, 3, 4, 5, 6}},
      {"EXTERNAL 40 1.0 (FREE) 0\n", {7, 7, 7, 8, 8, 8}},
      {"         0       1.5\n", {1.5, 1.5, 1.5, 1.5, 1.5, 1.5}},
      {"        40       1.0(FREE)                       0\n", {7, 7, 7, 8, 8, 8}},
  };
  write_file("ext.dat", "7 7 7\n8 8 8\n");
  for (const Case& c : cases) {
    // Opening unit 40 again puts it back at its first line, since an earlier case may have read it
    // to the end.
    fortio::close(40);
    ASSERT_EQ(fortio::open(40, "ext.dat", fortio::Status::Old), 0);
    write_file("arr.dat", c.text);
    fortio::close(41);
    ASSERT_EQ(fortio::open(41, "arr.dat", fortio::Status::Old), 0);
    // Filled with -1, which no case expects, so an element that was not read shows up.
    std::vector<float> a(6, -1.0f);
    EXPECT_EQ(read_real_array(a, "POROSITY", 2, 3, 1, 41, 0, kUnitListing), ArrayStatus::Ok)
        << c.text;
    EXPECT_EQ(a, c.values) << c.text;
  }
}

TEST_F(Adv2Test, BinaryArraysReadThroughOpenClose) {
  fortio::OpenSpec options;
  options.file = "por.bin";
  options.status = fortio::Status::Replace;
  options.form = fortio::Form::Unformatted;
  ASSERT_EQ(fortio::open(43, options), 0);
  // The array is preceded by a header record of 44 bytes. Blanks are enough here, because the
  // reader passes over it to the values.
  std::vector<char> header(44, ' ');
  ASSERT_EQ(fortio::write_record(43, header), 0);
  const std::vector<float> values = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  std::vector<char> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  ASSERT_EQ(fortio::write_record(43, bytes), 0);
  // The file must be closed before OPEN/CLOSE opens it by name for reading.
  fortio::close(43);
  write_file("arr.dat", "OPEN/CLOSE por.bin 2.0 (BINARY) 0\n");
  ASSERT_EQ(fortio::open(41, "arr.dat", fortio::Status::Old), 0);
  std::vector<float> a(6, 0.0f);
  ASSERT_EQ(read_real_array(a, "POROSITY", 2, 3, 1, 41, kUnitListing, kUnitListing),
            ArrayStatus::Ok);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(a[i], 2.0f * values[i]);
  const auto lst = listing();
  ASSERT_GE(lst.size(), 2u);
  EXPECT_EQ(lst[lst.size() - 2], "           POROSITY                 FOR LAYER   1");
  EXPECT_EQ(lst.back(), " READING BINARY ON UNIT    1");
}

// A unit of the name files is not open when the arrays are read (those files
// are opened only to prove that they exist): the message says so, for the
// free and the fixed control record, the lowest integer included.
TEST_F(Adv2Test, AnArrayOnAUnitThatIsNotOpenIsNamedSo) {
  struct Case {
    const char* text;
    const char* unit;
  } cases[] = {
      {"EXTERNAL 60 1.0 (FREE) 0\n", "         60"},
      {"        60       1.0(FREE)                       0\n", "         60"},
      {"-2147483648       1.0\n", "        100"},
  };
  for (const Case& c : cases) {
    // A fresh listing for each case, because the whole listing is compared below and not just
    // searched.
    fortio::close(kUnitListing);
    ASSERT_EQ(fortio::open(kUnitListing, "KESTRAVIEW.OUT", fortio::Status::Growing), 0);
    write_file("arr.dat", c.text);
    fortio::close(41);
    ASSERT_EQ(fortio::open(41, "arr.dat", fortio::Status::Old), 0);
    std::vector<float> a(6, 0.0f);
    EXPECT_EQ(read_real_array(a, "POROSITY", 2, 3, 1, 41, 0, kUnitListing), ArrayStatus::Error) << c.text;
    EXPECT_EQ(listing(), (std::vector<std::string>{
                             "",
                             std::string(" POROSITY FOR LAYER   1 IS TO BE READ ON UNIT ") + c.unit +
                                 ", WHICH IS NOT OPEN",
                             " (AN ARRAY OF THE OBSERVATION PROCESS IS READ INTERNAL OR FROM OPEN/CLOSE) - "
                             "STOPPING"}))
        << c.text;
  }
}

TEST_F(Adv2Test, UnreadableControlRecordIsReported) {
  // 4x stands in the unit field and is no number. The message repeats the record after one extra
  // blank.
  write_file("arr.dat", "        4x       1.0\n");
  ASSERT_EQ(fortio::open(41, "arr.dat", fortio::Status::Old), 0);
  std::vector<float> a(6, 0.0f);
  EXPECT_EQ(read_real_array(a, "POROSITY", 2, 3, 2, 41, 0, kUnitListing), ArrayStatus::Error);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "",
                           " ERROR READING ARRAY CONTROL RECORD FOR POROSITY                 FOR "
                           "LAYER   2:",
                           "         4x       1.0"}));
}

TEST_F(Adv2Test, ArrayWrittenBackReadsTheSameValues) {
  const std::vector<float> a = {0.123456789f, 0.2f, 0.3f, 1.0e-5f, 5.0f, 6.25f};
  ASSERT_EQ(fortio::open(42, "back.dat", fortio::Status::Replace), 0);
  // The writer takes columns before rows, 3 and 2, while the reader below takes rows before
  // columns, 2 and 3.
  ASSERT_EQ(ULAPRWC1(a, 3, 2, 1, 42, 0, "POROSITY"), 0);
  fortio::close(42);
  ASSERT_EQ(fortio::open(42, "back.dat", fortio::Status::Old), 0);
  std::vector<float> b(6, 0.0f);
  ASSERT_EQ(read_real_array(b, "POROSITY", 2, 3, 1, 42, 0, kUnitListing), ArrayStatus::Ok);
  // The tolerance is relative because the text holds about seven digits: 0.123456789 comes back as
  // 0.1234568.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], 1e-6f * a[i]);
}

}  // namespace
}  // namespace kestraview::observations
