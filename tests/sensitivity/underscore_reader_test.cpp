/*
 * Checks SPRD1OBS1US from the outside: a test writes result files under a base name in a scratch
 * folder, fills a RunContext, calls the reader with mode 1, 2 or 4, and compares the context
 * arrays, the error flag and the listing text with expected values. Mode 1 covers the observation
 * files, mode 2 adds the sensitivities, and mode 4 takes the calibrated values. Predictions occupy
 * the first NPRED entries and observations follow, so observation k is entry NPRED + k. The
 * context has to be sized before its entries and parameters are named, because sizing creates
 * those arrays. The last test exercises the pairing of results with entries directly, without
 * files.
 */
#include <algorithm>
// The underscore-file reader on the result files of MODFLOW-2000 1.19.01.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "sensitivity/underscore.h"
#include "tests/sensitivity/underscore_test_support.h"

namespace kestraview::sensitivity {
namespace {

namespace fs = std::filesystem;
using testing_support::Listing;
using testing_support::ScratchFolder;
using testing_support::lines_of;
using testing_support::read_text;
using testing_support::size_context;
using testing_support::write_text;

// The order is that of the columns in the "._su" header, and SENS uses it as its first index. The
// array counts from 0 and PARNAM from 1, hence the k - 1 wherever the two meet: PARNAM(6) is
// element 5, HK_1.
const char* const kTc1Parameters[] = {"WELLS_TR", "RCH_ZONE_1", "RCH_ZONE_2", "RIVERS", "SS_1",
                                      "HK_1",     "VERT_K_CB",  "SS_2",       "HK_2"};

// Holds what one call of the reader needs: the folder, the listing, the context and the two output
// arguments. The two set-up methods copy the files first, since the entry names are then read from
// the copied "._os" files.
class UnderscoreReader : public ::testing::Test {
 protected:
  // The folder takes the name of the running test, which keeps the files of different tests in
  // this fixture apart. The test info exists by now because googletest builds the fixture inside
  // the running test.
  UnderscoreReader() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                       listing_(scratch_.path() / "KESTRAVIEW.OUT") {}

  // Gives the stem of a case, to which the reader adds "._os", "._su" and the other suffixes;
  // file() takes a name with its suffix already on it.
  std::string base(const std::string& name) const { return (scratch_.path() / name).string(); }
  std::string file(const std::string& name) const { return (scratch_.path() / name).string(); }

  /// tc3 as the predictions-only case, tc1 as the observations-only case, no sensitivities.
  void observations_of_tc3_and_tc1() {
    scratch_.copy_case("tc3", "PR_m");
    scratch_.copy_case("tc1", "OB_m");
    // 38 predictions and 35 observations make 73 entries, so the first observation is entry 39,
    // the number given to name_entries below. Zero parameters are enough for mode 1.
    size_context(ctx_, 38, 35, 0);
    testing_support::name_entries(ctx_, file("PR_m._os"), 1, 'P');
    testing_support::name_entries(ctx_, file("OB_m._os"), 39, 'O');
    ctx_.PREBASE = base("PR_m");
    ctx_.OBSBASE = base("OB_m");
  }

  /// tc1 as both cases, with its nine parameters.
  void sensitivities_of_tc1() {
    scratch_.copy_case("tc1", "PR_m");
    scratch_.copy_case("tc1", "OB_m");
    // Both cases have 35 records, so record n of the observations-only case is entry 35 + n: the
    // first is 36 and the last 70.
    size_context(ctx_, 35, 35, 9);
    for (int k = 1; k <= 9; ++k) ctx_.PARNAM(k) = kTc1Parameters[k - 1];
    testing_support::name_entries(ctx_, file("PR_m._os"), 1, 'P');
    testing_support::name_entries(ctx_, file("OB_m._os"), 36, 'O');
    ctx_.PREBASE = base("PR_m");
    ctx_.OBSBASE = base("OB_m");
  }

  // Members are built in this order and destroyed in reverse. The folder must come before the
  // listing, whose path is taken from it, and the listing closes its unit before the folder object
  // goes.
  ScratchFolder scratch_;
  Listing listing_;
  RunContext ctx_;
  int ierr_ = 0;
  float sswr_ = 0.0f;
};

// Goes through mode 1 completely: single records of both cases, the sum of squares, and the exact
// sequence of listing lines.
TEST_F(UnderscoreReader, ReadsFiveColumnObservationFilesOfBothCasesRecordByRecord) {
  observations_of_tc3_and_tc1();
  SPRD1OBS1US(ierr_, 1, ctx_, sswr_);
  ASSERT_EQ(ierr_, 0);
  struct Row {
    int i;
    const char* name;
    int plot;
    float sim, obs, wsim, wobs, res, wres;
  };
  // Entries 1 and 38 are the ends of the prediction case; 40 and 73 are the second and last
  // records of the observation case. The residual is observed minus simulated, 69.22 - 68.057 =
  // 1.163 in the first row. In the second row the weighted residual, -0.0607, is not the
  // difference of the weighted values, 0.79758 - 0.80245 = -0.0049, so it can't be checked by
  // subtracting them.
  const Row rows[] = {
      {1, "head-1", 1, 68.05700f, 69.22000f, 68.05700f, 69.22000f, 1.163002f, 1.163002f},
      {38, "EQ-KRB_1", 9, -2.519636f, -2.525729f, 0.8024533f, 0.7975794f, -0.6092310E-02f, -0.6073876E-01f},
      {40, "1.1", 1, -0.8392334E-04f, -0.2899933E-01f, -0.1678467E-02f, -0.5799866f, -0.2891541E-01f, -0.5783081f},
      {73, "TR12", 2, -2.249775f, -2.200000f, -10.71321f, -10.47619f, 0.4977512E-01f, 0.2370244f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ctx_.OBSNAMU(r.i), r.name);
    EXPECT_EQ(ctx_.IPLOTU(r.i), r.plot);
    // The tolerance is relative for large values and absolute near zero: about 6.9E-4 for 68.057,
    // but 1E-5 for -0.839E-4, where a purely relative bound would be far tighter than needed.
    EXPECT_NEAR(ctx_.SIMV(r.i), r.sim, 1e-5 * (1 + std::fabs(r.sim)));
    EXPECT_NEAR(ctx_.OBSV(r.i), r.obs, 1e-5 * (1 + std::fabs(r.obs)));
    EXPECT_NEAR(ctx_.WSIM(r.i), r.wsim, 1e-5 * (1 + std::fabs(r.wsim)));
    EXPECT_NEAR(ctx_.WOBS(r.i), r.wobs, 1e-5 * (1 + std::fabs(r.wobs)));
    EXPECT_NEAR(ctx_.RESV(r.i), r.res, 1e-5 * (1 + std::fabs(r.res)));
    EXPECT_NEAR(ctx_.WRES(r.i), r.wres, 1e-5 * (1 + std::fabs(r.wres)));
  }
  // The expected sum of squares is worked out separately from the two "._w" files. std::stod stops
  // after the first number of a line, which is the weighted residual, and leaves the plot symbol
  // and name unread. The sum runs over predictions and observations together.
  double expected = 0.0;
  for (const char* w : {"PR_m._w", "OB_m._w"}) {
    for (const auto& line : lines_of(read_text(file(w)))) {
      const double v = std::stod(line);
      expected += v * v;
    }
  }
  EXPECT_NEAR(sswr_, expected, 1e-4 * expected);
  const auto lines = lines_of(listing_.text());
  // The whole listing is compared, so the order counts: six files of the prediction case, the same
  // six of the observation case, then the closing line. A further line or a changed order of
  // reading fails here.
  const std::vector<std::string> want = {
      "   FILE " + file("PR_m._os") + " READ - OK", "   FILE " + file("PR_m._ww") + " READ - OK",
      "   FILE " + file("PR_m._ws") + " READ - OK", "   FILE " + file("PR_m._r") + " READ - OK",
      "   FILE " + file("PR_m._w") + " READ - OK",  "   FILE " + file("PR_m._nm") + " READ - OK",
      "   FILE " + file("OB_m._os") + " READ - OK", "   FILE " + file("OB_m._ww") + " READ - OK",
      "   FILE " + file("OB_m._ws") + " READ - OK", "   FILE " + file("OB_m._r") + " READ - OK",
      "   FILE " + file("OB_m._w") + " READ - OK",  "   FILE " + file("OB_m._nm") + " READ - OK",
      "   ALL OBSERVATION UNDERSCORE FILES READ - OK"};
  EXPECT_EQ(lines, want);
}

TEST_F(UnderscoreReader, FourColumnFilesOfOlderVersionsStillRead) {
  observations_of_tc3_and_tc1();
  std::string four;
  // The name field is twelve characters wide and ends at column 51, so cutting there removes the
  // fifth column and leaves the first four whole.
  for (const auto& line : lines_of(read_text(file("OB_m._os")))) four += line.substr(0, 51) + "\n";
  write_text(file("OB_m._os"), four);
  SPRD1OBS1US(ierr_, 1, ctx_, sswr_);
  ASSERT_EQ(ierr_, 0);
  // Entry 41 is the third record of the observation case, 39 + 2. Checking a record beyond the
  // first shows that the reader moves on correctly from line to line without the fifth column.
  EXPECT_EQ(ctx_.OBSNAMU(41), "1.12");
  EXPECT_NEAR(ctx_.OBSV(41), -0.1289978f, 1e-6);
}

// The expected values come from fortio::lread_internal on the same text, so the test demands
// agreement with that routine and not with typed-in numbers. The forms include a repeat count
// (2*100.1747 fills both simulated and observed), an exponent without its letter (1.001747+2 is
// 100.1747), quoted names, and a slash that ends the record.
TEST_F(UnderscoreReader, ObservationRecordsOfEveryFormReadAsTheListDirectedReadReadsThem) {
  // The first record of tc1's "._os" and "._r" (entry 1.0, plot symbol 1) in
  // the usual form and in forms that only the list-directed READ takes apart.
  const char* const os_records[] = {
      "   100.1747        101.8040         1  1.0              0.000000    ",
      "\t100.1747\t101.8040\t1\t1.0",
      "100.1747,101.8040,1,1.0",
      "  +100.1747  1.018040E2  +1  '1.0'",
      "  100.1747D0  101.8040q0   1   \"1.0\"  more, words / here",
      "  1001747E-4  101.804  1  1.0/",
      "  2*100.1747  1  1.0  0.000000",
      "  1.001747+2  .101804E+03  0001  1.0",
  };
  const char* const r_records[] = {"   1.629303         1  1.0         ", "1.629303,1,1.0",
                                   "\t+1.629303\t1\t1.0", "1.629303d0 1 '1.0'"};
  for (std::size_t v = 0; v < std::size(os_records); ++v) {
    const std::string os = os_records[v];
    // There are eight forms of the first file and four of the second, so the remainder uses each
    // "._r" form twice: v = 5 takes form 1.
    const std::string r = r_records[v % std::size(r_records)];
    SCOPED_TRACE(os + " | " + r);
    float sim = 0.0f, obs = 0.0f, res = 0.0f;
    int plot = 0, rplot = 0;
    Chars<12> name, rname;
    ASSERT_EQ(fortio::lread_internal(os, sim, obs, plot, name), fortio::kIoOk);
    ASSERT_EQ(fortio::lread_internal(r, res, rplot, rname), fortio::kIoOk);
    // Copying again on each pass restores the files that the pass before had changed; copy_case
    // overwrites existing files. It must come before the texts are read for editing.
    observations_of_tc3_and_tc1();
    const std::string os_text = read_text(file("OB_m._os"));
    const std::string r_text = read_text(file("OB_m._r"));
    // The text kept from the fixture starts at the first line feed, so only the first record is
    // replaced and the new one needs no line end of its own.
    write_text(file("OB_m._os"), os + os_text.substr(os_text.find('\n')));
    write_text(file("OB_m._r"), r + r_text.substr(r_text.find('\n')));
    ierr_ = 0;
    SPRD1OBS1US(ierr_, 1, ctx_, sswr_);
    ASSERT_EQ(ierr_, 0);
    // Exact equality is intended: the reader may take a quicker path for the usual layout, but it
    // has to arrive at the same float as the general routine.
    EXPECT_EQ(ctx_.SIMV(39), sim);
    EXPECT_EQ(ctx_.OBSV(39), obs);
    EXPECT_EQ(ctx_.RESV(39), res);
    EXPECT_EQ(ctx_.IPLOTU(39), plot);
    EXPECT_EQ(ctx_.OBSNAMU(39), name);
    EXPECT_EQ(ctx_.OBSNAMU(39), "1.0");
  }
}

TEST_F(UnderscoreReader, SensitivityFieldsOfEveryFormReadAsTheFormattedReadReadsThem) {
  // Records of entry 1.0 whose nine G14.7 fields are written as MODFLOW-2000
  // writes them and in other forms that the formatted READ takes.
  const std::vector<std::vector<std::string>> rows = {
      // as written, 13 digits, powers of ten at the edge of the exact ones
      {" 0.1985797E-01", "-0.8836090E-01", " 1.290376     ", "  0.000000    ", " -0.000000    ",
       " 0.1234567E+05", "12345.67890123", " -1.234567E+22", " 0.9999999E-22"},
      // the usual layout at the edges of its quick conversion
      {" 0.1234567    ", "-0.1234567    ", " 0.0000000E+00", " 0.1234567E+29", " 0.1234567E-15",
       " 0.1234567E+30", " 0.1234567E-0 ", "-0.9999999E+07", "-0.0000000    "},
      // lower-case e, one exponent digit, large powers, no digit on one side of the point
      {" 0.1234567e-01", " 0.1234567E-1 ", "  9.999999E-30", " 0.1234567E-23", "   .5         ",
       "   5.         ", "  1.E2        ", "-0.1749821    ", " 0.12345678901"},
      // no point (seven decimals implied), exponents without E, D, a plus, a blank inside
      {"     7        ", "    12345678  ", " 0.1234567-100", "   1.5D-01    ", "  +1.5        ",
       "  1.0 E-01    ", "  1E2         ", " 0.7836575E-04", " 0.2328306E-09"},
      // one field without a point among fields as written
      {" 0.1985797E-01", "     7        ", " 1.290376     ", "  0.000000    ", " 0.1234567E+05",
       " 0.7836575E-04", "-0.1749821    ", " 0.2068043E-02", "  0.000000    "},
  };
  // Column 1 is blank, 2 to 13 hold the name, 14 is blank, 15 to 20 hold the plot symbol, and then
  // each value takes a blank and 14 columns. The record started below has exactly those first 20
  // characters.
  constexpr std::string_view kRecord = "(1X,A12,1X,I6,500(1X,G14.7))";
  for (const auto& fields : rows) {
    std::string record = " 1.0               1";
    for (const std::string& f : fields) {
      // Fields are found by column, so one of 13 or 15 characters would shift all that follow it
      // in the record and the comparison would test something else.
      ASSERT_EQ(f.size(), 14u) << f;
      record += " " + f;
    }
    SCOPED_TRACE(record);
    Chars<12> name;
    int plot = 0;
    std::vector<double> want(9);
    std::span<double> values(want);
    ASSERT_EQ(fortio::fread_internal(record, kRecord, name, plot, values),
              fortio::kIoOk);
    sensitivities_of_tc1();
    const std::string su = read_text(file("OB_m._su"));
    // The first record begins after the header's line feed. The remainder is cut at the line feed
    // that ends this record, so the header and the later records stay as they were while the first
    // one is exchanged.
    const std::size_t header_end = su.find('\n') + 1;
    const std::string rest = su.substr(su.find('\n', header_end));
    write_text(file("OB_m._su"), su.substr(0, header_end) + record + rest);
    ierr_ = 0;
    SPRD1OBS1US(ierr_, 2, ctx_, sswr_);
    ASSERT_EQ(ierr_, 0);
    for (int k = 1; k <= 9; ++k) {
      SCOPED_TRACE(fields[static_cast<std::size_t>(k - 1)]);
      const double got = ctx_.SENS(k, 36);
      // Comparing bytes also tells -0.0 from 0.0, which == treats as equal. The rows contain
      // negative zeros, so a reader that dropped the sign would fail here.
      EXPECT_EQ(std::memcmp(&got, &want[static_cast<std::size_t>(k - 1)], sizeof got), 0)
          << got << " != " << want[static_cast<std::size_t>(k - 1)];
    }
  }
}

TEST_F(UnderscoreReader, ReadsSensitivitiesAndParameterNames) {
  sensitivities_of_tc1();
  SPRD1OBS1US(ierr_, 2, ctx_, sswr_);
  ASSERT_EQ(ierr_, 0);
  // PARNAMU holds the names found by the reader, PARNAM those given by the set-up. Both must have
  // the same order, or a sensitivity would be credited to the wrong parameter.
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(ctx_.PARNAMU(k), kTc1Parameters[k - 1]);
  EXPECT_EQ(ctx_.OBSNAMS(4), "2.0");
  EXPECT_EQ(ctx_.IPLOTS(70), 2);
  // SENS takes the parameter first and the entry second. Entry 4 lies in the prediction case,
  // while 39 and 70 are records 4 and 35 of the observation case, so both files and the offset
  // between them are covered.
  EXPECT_NEAR(ctx_.SENS(2, 4), 0.2740512, 1e-7);
  EXPECT_NEAR(ctx_.SENS(6, 39), -23.25099, 1e-5);
  EXPECT_NEAR(ctx_.SENS(9, 70), 0.3450768E-01, 1e-9);
  const std::string text = listing_.text();
  EXPECT_NE(text.find("   READING UNDERSCORES FOR   70 OBS-PRED-PRIOR\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n   READING UNDERSCORES FOR    9 PARAMETERS\n"), std::string::npos);
  EXPECT_NE(text.find("   FILE " + file("PR_m._su") + " READ - OK\n   FILE " + file("OB_m._su") +
                      " READ - OK\n   ALL SENSITIVITY UNDERSCORE FILES READ - OK\n"),
            std::string::npos);
}

// The model writes the records of its files in the order of the entries, and
// the reader pairs them that way first; records in another order are paired
// by name all the same, and a name listed twice is said.
TEST_F(UnderscoreReader, SensitivityRecordsInAnotherOrderFollowTheirNames) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice);
    sensitivities_of_tc1();
    std::vector<std::string> su = lines_of(read_text(file("OB_m._su")));
    std::reverse(su.begin() + 1, su.end());  // the header stays first
    // After the reversal su[1] is the former last record, and the back is the former first one.
    // Overwriting the back therefore lists one name twice and leaves another entry without a
    // record, while the count stays at 35.
    if (twice) su.back() = su[1];            // the last record names the entry of the first once more
    std::string text;
    for (const std::string& line : su) text += line + "\n";
    write_text(file("OB_m._su"), text);
    SPRD1OBS1US(ierr_, 2, ctx_, sswr_);
    if (twice) {
      EXPECT_EQ(ierr_, 1);
      std::string name = su[1].substr(1, 12);
      name.erase(name.find_last_not_of(' ') + 1);
      name.erase(0, name.find_first_not_of(' '));
      const std::string said = listing_.text();
      // The header is record 1, so the 35th sensitivity record is reported as record 36. It is the
      // second use of the name that is refused, since the first has already claimed the only
      // matching entry.
      EXPECT_NE(said.find("RECORD 36 IS " + name + " (PLOT SYMBOL "), std::string::npos) << said;
      EXPECT_NE(said.find("WHICH IS NO ENTRY OF THE CASE (OR IS LISTED TOO OFTEN)"), std::string::npos);
      continue;
    }
    ASSERT_EQ(ierr_, 0) << listing_.text();
    // Sensitivities and observation values must describe the same entry at the same index,
    // whatever the order of records in their files.
    EXPECT_EQ(ctx_.OBSNAMS(39), ctx_.OBSNAMU(39));
    EXPECT_NEAR(ctx_.SENS(6, 39), -23.25099, 1e-5);
    EXPECT_NEAR(ctx_.SENS(9, 70), 0.3450768E-01, 1e-9);
    EXPECT_EQ(ctx_.IPLOTS(70), 2);
    listing_.restart();
  }
}

// A large observations-only case (several batches of records read side by
// side, the next read while one is converted; the "._su" records of one
// length read side by side where they stand in the file, and from a record of
// another length on one after another): every value read as record by
// record, for any number of threads and with either line end; a fault far
// into a file is said with its record, the records before it keep their
// values and those after it are not read.
TEST_F(UnderscoreReader, ManySensitivityRecordsReadAsOneByOneAndAFaultFarInIsSaidWithItsRecord) {
  constexpr int kData = 40000;
  // Gives a value that differs for each pair of record and parameter, so a value stored in the
  // wrong place shows up. For k = 1 and p = 1 the digits are 1000000 + 10 and the exponent is 1 +
  // 2 % 5 = 3, giving " 0.1000010E-03". The result has 14 characters, as the column layout
  // requires.
  const auto field = [](int k, int p) {
    char text[32];
    std::snprintf(text, sizeof text, " 0.%07dE-%02d", 1000000 + (k * 9 + p) % 9000000, 1 + (k + p) % 5);
    return std::string(text);
  };
  const auto name = [](int k) { return "E" + std::to_string(k); };
  const auto padded = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // Writes all seven files of the observation case. The numbers select one record to spoil, and 0
  // selects none because k starts at 1. A damaged record has its leading blank replaced by "#" and
  // keeps its length; a misnamed one differs in "._r" and "._w" only; a longer one gets two
  // trailing blanks. Only "._su" takes the given line end.
  const auto write_case = [&](int damaged, int misnamed = 0, const char* line_end = "\n", int longer = 0) {
    std::string os, ww, r, su = " OBSERVATION  SYMBOL ";
    for (const char* p : kTc1Parameters) su += " " + padded(p, 14);
    su += "\n";
    for (int k = 1; k <= kData; ++k) {
      os += "   1.5   2.5   1  " + name(k) + "   0.5\n";
      ww += "   1.5   2.5   1  " + name(k) + "\n";
      r += "   -1.0   1  " + (k == misnamed ? "X" + std::to_string(k) : name(k)) + "\n";
      std::string record = " " + padded(name(k), 12) + "      1";
      // Record 7777 carries a field without a decimal point in its third value, so one record in
      // the middle of the file departs from the usual number layout while keeping the usual
      // length.
      for (int p = 1; p <= 9; ++p) record += " " + (k == 7777 && p == 3 ? std::string("     7        ") : field(k, p));
      su += (k == damaged ? "#" + record.substr(1) : record) + (k == longer ? "  " : "") + line_end;
    }
    for (const char* suffix : {"._os", "._nm"}) write_text(file(std::string("OB_m") + suffix), os);
    for (const char* suffix : {"._ww", "._ws"}) write_text(file(std::string("OB_m") + suffix), ww);
    for (const char* suffix : {"._r", "._w"}) write_text(file(std::string("OB_m") + suffix), r);
    write_text(file("OB_m._su"), su);
  };
  // The context of tc1's 35 predictions and the data, read on `threads` threads.
  const auto prepare = [&](RunContext& ctx, int threads) {
    // The entry names are read back from the "._os" files, so write_case must have run, and the
    // tc1 files must have been copied, before this is called.
    size_context(ctx, 35, kData, 9);
    for (int p = 1; p <= 9; ++p) ctx.PARNAM(p) = kTc1Parameters[p - 1];
    testing_support::name_entries(ctx, file("PR_m._os"), 1, 'P');
    testing_support::name_entries(ctx, file("OB_m._os"), 36, 'O');
    ctx.PREBASE = base("PR_m");
    ctx.OBSBASE = base("OB_m");
    ctx.threads = threads;
  };
  scratch_.copy_case("tc1", "PR_m");
  struct Form {
    const char* line_end;
    int longer;  // the record of two blanks more
  };
  std::vector<double> first;
  // The single-threaded run comes first because its values are the reference for the other four.
  // These vary the line end and the place of the longer record: in the middle, and as the last one
  // of the file.
  for (const auto& [threads, form] : {std::pair{1, Form{"\n", 0}}, std::pair{4, Form{"\n", 0}},
                                      std::pair{4, Form{"\r\n", 0}}, std::pair{4, Form{"\n", 23456}},
                                      std::pair{4, Form{"\r\n", 40000}}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, record " + std::to_string(form.longer) + " longer");
    write_case(0, 0, form.line_end, form.longer);
    RunContext ctx;
    prepare(ctx, threads);
    int ierr = 0;
    float sswr = 0.0f;
    SPRD1OBS1US(ierr, 2, ctx, sswr);
    ASSERT_EQ(ierr, 0) << threads;
    // Looks at the first and last records, two neighbours further in, and the record with the
    // unusual field. Expected values are read one field at a time by the formatted read.
    for (int k : {1, 4096, 4097, 7777, kData}) {
      EXPECT_EQ(ctx.OBSNAMS(35 + k), name(k));
      for (int p = 1; p <= 9; ++p) {
        const std::string text = k == 7777 && p == 3 ? std::string("     7        ") : field(k, p);
        double want = 0.0;
        ASSERT_EQ(fortio::fread_internal(text, "(G14.7)", want), fortio::kIoOk);
        EXPECT_EQ(ctx.SENS(p, 35 + k), want) << k << " " << p;
      }
    }
    // Takes the complete array, 9 values for each of 40035 entries, so that records outside the
    // samples above are compared between the runs as well.
    const std::vector<double> read(ctx.SENS.vec().begin(), ctx.SENS.vec().end());
    if (threads == 1) first = read;
    else EXPECT_EQ(read == first, true);
  }
  // Record 20000 commented out: record 20001 of the file (its header is record 1).
  write_case(20000);
  RunContext ctx;
  prepare(ctx, 4);
  int ierr = 0;
  float sswr = 0.0f;
  SPRD1OBS1US(ierr, 2, ctx, sswr);
  EXPECT_EQ(ierr, 1);
  const std::string text = listing_.text();
  EXPECT_NE(text.find("RECORD 20001 IS NOT A WHOLE SENSITIVITY RECORD\n RECORDS EXPECTED:    40000   RECORDS FOUND:    19999"),
            std::string::npos)
      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  // The parameter index runs fastest in the stored array, so the first value of entry i stands at
  // (i - 1) * 9. Entry 35 + 19999 = 20034 gives 20033 * 9 = 180297. This is the last record before
  // the fault and must have kept its value.
  EXPECT_EQ(ctx.SENS(1, 35 + 19999), first[static_cast<std::size_t>(35 + 19999 - 1) * 9]);
  EXPECT_EQ(ctx.OBSNAMS(35 + 19999), name(19999));
  // From the damaged record onwards the entries keep the zero and blank they were created with,
  // including those that another thread might have converted ahead of the fault.
  for (int k : {20000, 20001, 24000, kData}) {
    EXPECT_EQ(ctx.SENS(1, 35 + k), 0.0) << k;
    EXPECT_TRUE(ctx.OBSNAMS(35 + k).blank()) << k;
  }
  // A record of "._r" far in names another entry than "._os" does.
  write_case(0, 30000);
  RunContext misnamed;
  prepare(misnamed, 4);
  // text() closed the listing unit, so it has to be opened again before the reader writes its next
  // report.
  listing_.restart();
  SPRD1OBS1US(ierr, 2, misnamed, sswr);
  EXPECT_EQ(ierr, 1);
  const std::string said = listing_.text();
  // "._r" has no header line, so the record number equals k here, unlike the 20001 for k = 20000
  // in "._su". The 29999 records before the mismatch count as found.
  EXPECT_NE(said.find("RECORD 30000 IS X30000 (PLOT SYMBOL 1), NOT E30000 (PLOT SYMBOL 1) AS IN "), std::string::npos)
      << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
  EXPECT_NE(said.find("RECORDS EXPECTED:    40000   RECORDS FOUND:    29999"), std::string::npos);
  EXPECT_EQ(misnamed.RESV(35 + 29999), -1.0f);
}

// Removes one head from the six observation files but leaves it in "._su", so the two kinds of
// file no longer match line by line and only pairing by name can bring them together.
TEST_F(UnderscoreReader, SensitivitiesFollowTheirNamesWhenADryHeadIsMissingFromTheObservationFiles) {
  sensitivities_of_tc1();
  for (const char* s : {"._os", "._ww", "._ws", "._r", "._w", "._nm"}) {
    std::string kept;
    for (const auto& line : lines_of(read_text(file(std::string("OB_m") + s)))) {
      // The blanks around the name keep the search from matching inside longer numbers or names.
      if (line.find(" 2.0 ") == std::string::npos) kept += line + "\n";
    }
    write_text(file(std::string("OB_m") + s), kept);
  }
  SPRD1OBS1US(ierr_, 2, ctx_, sswr_);
  ASSERT_EQ(ierr_, 0) << listing_.text();
  // Head 2.0 was record 4, entry 35 + 4 = 39. Without it the later results move up by one, so 2.1
  // takes position 39, TR12 moves from 70 to 69, and position 70 is left blank with plot symbol
  // -1.
  EXPECT_EQ(ctx_.OBSNAMU(39), "2.1");
  EXPECT_EQ(ctx_.OBSNAMS(39), "2.1");
  EXPECT_NEAR(ctx_.SENS(1, 39), 0.3137719E-01, 1e-9);
  EXPECT_NEAR(ctx_.SENS(9, 69), 0.3450768E-01, 1e-9);  // TR12 moved up with its values
  EXPECT_EQ(ctx_.OBSNAMU(69), "TR12");
  EXPECT_TRUE(ctx_.OBSNAMU(70).blank());
  EXPECT_EQ(ctx_.IPLOTU(70), -1);
  EXPECT_EQ(ctx_.OBSNAMS(70), "2.0");  // the dry head's row is kept, at the position left over
  // The dry head counts as omitted from here on.
  EXPECT_EQ(ctx_.OBSFLG(39), 'X');
  EXPECT_EQ(ctx_.NOMIT, 1);
  EXPECT_EQ(ctx_.NOBS, 34);
  EXPECT_EQ(ctx_.NPRED, 35);
  EXPECT_NE(listing_.text().find(" WARNING: NO VALUE FROM THE OBSERVATIONS-ONLY CASE FOR 2.0 (PLOT SYMBOL 1): A HEAD IN "
                                 "A DRY CELL, LEFT OUT OF EVERY STATISTIC\n"),
            std::string::npos);
}

// Mode 4 needs the parameter names and PESBASE only; no entries are named and no prediction or
// observation case is present.
TEST_F(UnderscoreReader, CalibratedValuesComeFromTheLastIteration) {
  scratch_.copy_case("tc1", "PE_m");
  size_context(ctx_, 35, 35, 9);
  for (int k = 1; k <= 9; ++k) ctx_.PARNAM(k) = kTc1Parameters[k - 1];
  ctx_.PESBASE = base("PE_m");
  SPRD1OBS1US(ierr_, 4, ctx_, sswr_);
  ASSERT_EQ(ierr_, 0);
  EXPECT_NEAR(ctx_.BFINAL(1), -1.07408f, 1e-5);
  EXPECT_NEAR(ctx_.BFINAL(2), 34.1209f, 1e-4);
  EXPECT_NEAR(ctx_.BFINAL(9), 0.482349E-04f, 1e-10);
  const std::string text = listing_.text();
  EXPECT_NE(text.find("   - USING VALUES FROM ITERATION NO:    7\n   - PARAMETER: WELLS_TR    VALUE: -1.0740"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   ALL PARAMETER-ESTIMATION UNDERSCORE FILES READ - OK"), std::string::npos);
}

TEST_F(UnderscoreReader, AnEstimationThatDidNotConvergeGivesItsFinalEstimates) {
  size_context(ctx_, 1, 1, 2);
  ctx_.PARNAM(1) = "HK";
  ctx_.PARNAM(2) = "VK";
  ctx_.PESBASE = base("PE_m");
  // The first block holds the starting values 1.0 and 2.0, the second the final estimates 1.5 and
  // 2.5, and the last heading has no lines after it. The expected results can thus come only from
  // the middle block.
  write_text(file("PE_m._b"),
             " PARAMETER-VALUE SET    1:\n"
             "HK            1    1    1.00000        0.10000        10.0000       0.100000E-02\n"
             "VK            1    0    2.00000        0.10000        10.0000       0.100000E-02\n"
             " FINAL PARAMETER ESTIMATES:\n"
             "HK            1    1    1.50000        0.10000        10.0000       0.100000E-02\n"
             "VK            1    0    2.50000        0.10000        10.0000       0.100000E-02\n"
             " PARAMETER-VALUE SET    2:\n");
  SPRD1OBS1US(ierr_, 4, ctx_, sswr_);
  ASSERT_EQ(ierr_, 0);
  EXPECT_FLOAT_EQ(ctx_.BFINAL(1), 1.5f);
  EXPECT_FLOAT_EQ(ctx_.BFINAL(2), 2.5f);
  EXPECT_NE(listing_.text().find(
                "   PARAMETER ESTIMATION DID NOT CONVERGE - USING \"FINAL PARAMETER ESTIMATES\"\n"),
            std::string::npos);
}

/// "._b" without its last PARAMETER-VALUE SET, heading and all.
std::string without_last_block(const std::string& b) {
  // Cuts from the last heading to the end. If there is no heading, rfind returns npos and substr
  // gives back the whole text unchanged.
  return b.substr(0, b.rfind(" PARAMETER-VALUE SET"));
}

// The calibrated values are checked against MODFLOW-2000's second record of
// the same estimation, "._pa": on the real model's files of the recorded tc1,
// tc2 and tc3 jobs they agree; a "._b" that lost its last block (or kept only
// the starting values) gives an earlier iteration, and the calibration case
// fails as an incomplete result (exit status 3).
TEST_F(UnderscoreReader, ACalibrationCutAtTheEndOfABlockDisagreesWithTheEstimatesFile) {
  const fs::path jobs = fs::path(KV_TEST_DATA) / "mf2k-jobs";
  for (const char* job : {"tc1", "tc2", "tc3"}) {
    const fs::path recorded = jobs / job / "recorded";
    fs::path pe;
    for (const auto& entry : fs::directory_iterator(recorded)) {
      // The name of the folder depends on the job, so it is found by its prefix. The same name is
      // also the stem of the files inside it.
      if (entry.is_directory() && entry.path().filename().string().rfind("PE_", 0) == 0) pe = entry.path();
    }
    ASSERT_FALSE(pe.empty()) << job;
    const std::string stem = pe.filename().string();
    const std::string b = read_text((pe / (stem + "._b")).string());
    // The parameters, in the order of the blocks.
    std::vector<std::string> names;
    // Skips the first heading and collects names up to the next one. A name ends at the first
    // blank of its line, and the number of names later sizes the context.
    std::istringstream first(b.substr(b.find('\n') + 1));
    for (std::string line; std::getline(first, line) && line.rfind(" PARAMETER-VALUE SET", 0) != 0;) {
      names.push_back(line.substr(0, line.find(' ')));
    }
    // The search starts at 1 because the first heading stands at position 0; it finds the second
    // heading, and the text before that is the block of starting values.
    const std::string first_block = b.substr(0, b.find(" PARAMETER-VALUE SET", 1));
    const struct {
      const char* what;
      std::string b;
      int ierr;
    } rows[] = {{"as the model wrote it", b, 0},
                {"without its last block", without_last_block(b), 1},
                {"with the starting values only", first_block, 1}};
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(job) + " " + row.what);
      RunContext ctx;
      size_context(ctx, 1, 1, static_cast<int>(names.size()));
      for (std::size_t k = 0; k < names.size(); ++k) ctx.PARNAM(static_cast<int>(k) + 1) = names[k];
      ctx.PESBASE = base("PE_m");
      write_text(file("PE_m._b"), row.b);
      // The estimates file stays complete in all three rows while "._b" is shortened, so a
      // disagreement can only come from the cut. Overwriting is needed because the rows share one
      // folder.
      fs::copy_file(pe / (stem + "._pa"), file("PE_m._pa"), fs::copy_options::overwrite_existing);
      Listing listing(scratch_.path() / "listing_cut.out");
      int ierr = 0;
      SPRD1OBS1US(ierr, 4, ctx, sswr_);
      EXPECT_EQ(ierr, row.ierr) << listing.text();
      if (row.ierr == 0) continue;
      // The error flag alone does not tell the kinds of failure apart; the status in the context
      // marks this one as a failure of the model run.
      EXPECT_EQ(ctx.error_status, fortio::kExitModelFailure);
      EXPECT_NE(listing.text().find("INCOMPLETE RESULTS OF THE CALIBRATION CASE IN FILE " + file("PE_m._pa")),
                std::string::npos)
          << listing.text();
      EXPECT_NE(listing.text().find(") IS NOT THE VALUE TAKEN FROM " + file("PE_m._b") + " (PARAMETER-VALUE SET "),
                std::string::npos)
          << listing.text();
    }
  }
}

// Covers an empty file, a file without a heading, and a block that ends after HK although VK is
// also expected. All three must give the same message.
TEST_F(UnderscoreReader, AParameterFileWithoutParameterLinesIsAnUnexpectedEnd) {
  const std::vector<std::string> contents = {
      "",
      " SOME OTHER TEXT\nHK  1  1  1.0\n",
      " PARAMETER-VALUE SET    1:\nHK            1    1    1.00000\n",  // cut in the middle of a block
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    RunContext ctx;
    size_context(ctx, 1, 1, 2);
    ctx.PARNAM(1) = "HK";
    ctx.PARNAM(2) = "VK";
    ctx.PESBASE = base("PE_m");
    write_text(file("PE_m._b"), content);
    Listing listing(scratch_.path() / "listing2.out");
    int ierr = 0;
    SPRD1OBS1US(ierr, 4, ctx, sswr_);
    EXPECT_EQ(ierr, 1);
    const std::string text = listing.text();
    EXPECT_NE(text.find("\n UNEXPECTED END TO PARAMETER FILE " + file("PE_m._b") + "\n"), std::string::npos);
    // Mode 4 reports this failure in its own words, without the general closing text that the
    // bad-input tests below require for modes 1 and 2.
    EXPECT_EQ(text.find("ERROR READING UNDERSCORE FILES"), std::string::npos);
  }
}

/// A change to the fixture files that the reader must refuse.
struct BadResult {
  const char* title;
  // Passed on as the second argument of SPRD1OBS1US: 1 for observation files, 2 for sensitivities
  // too.
  int mode;
  const char* file;  // file changed; nullptr: none
  const char* content;  // new content; nullptr: file removed
  // Put into the context after sizing, so 0 means no predictions in a context whose arrays still
  // have room for 35.
  int npred;
  // An empty text is found at position 0 of any listing, so such a row checks only the error flag,
  // the closing report and the input files.
  const char* message;  // extra listing text expected (may be empty)
};

class UnderscoreReaderBadInput : public ::testing::TestWithParam<BadResult> {};

TEST_P(UnderscoreReaderBadInput, FailsWithTheReportAndLeavesEveryInputFileUntouched) {
  const BadResult& bad = GetParam();
  // The mode and a hash of the title separate the folders of the cases without putting the blanks
  // and dots of the title into a path.
  ScratchFolder scratch(std::string("bad_") + std::to_string(bad.mode) + "_" +
                        std::to_string(std::hash<std::string>()(bad.title) % 100000));
  scratch.copy_case("tc1", "PR_m");
  scratch.copy_case("tc1", "OB_m");
  const auto path = [&](const std::string& name) { return (scratch.path() / name).string(); };
  if (bad.file != nullptr) {
    if (bad.content == nullptr) {
      std::filesystem::remove(path(bad.file));
    } else {
      write_text(path(bad.file), bad.content);
    }
  }
  // The snapshot is taken after the row's change and before the listing is created, so it holds
  // just the input files in the state the reader meets them.
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
    before.emplace_back(e.path().string(), read_text(e.path()));
  }
  RunContext ctx;
  size_context(ctx, 35, 35, 9);
  for (int k = 1; k <= 9; ++k) ctx.PARNAM(k) = kTc1Parameters[k - 1];
  // The names come from the original data and not from the scratch copies, because a row may have
  // emptied or garbled the "._os" file there.
  testing_support::name_entries(ctx, std::filesystem::path(KV_TEST_DATA) / "underscore" / "tc1._os", 1, 'P');
  testing_support::name_entries(ctx, std::filesystem::path(KV_TEST_DATA) / "underscore" / "tc1._os", 36, 'O');
  ctx.NPRED = bad.npred;
  ctx.PREBASE = path("PR_m");
  ctx.OBSBASE = path("OB_m");
  int ierr = 0;
  float sswr = 0.0f;
  std::string text;
  {
    // The listing lives in its own block: its text is copied out first, then the unit is closed
    // before the checks below.
    Listing listing(scratch.path() / "listing.txt");
    SPRD1OBS1US(ierr, bad.mode, ctx, sswr);
    text = listing.text();
  }
  EXPECT_EQ(ierr, 1);
  EXPECT_NE(text.find(bad.message), std::string::npos) << text;
  EXPECT_NE(text.find("\n ERROR READING UNDERSCORE FILES - STOPPING\n\n CHECK .GLO AND/OR .LST FILES FOR "
                      "ERRORS IN THE MF2K RUN\nSTOP EXECUTION (SPRD1OBS1US)\n"),
            std::string::npos)
      << text;
  for (const auto& [name, content] : before) EXPECT_EQ(read_text(name), content) << name;
}

// BadResult stores only the pointer from c_str(), so this string and the next must last as long as
// the tests run and must not be changed. As a file content it is a header with no records after
// it.
const std::string kHeader =
    " OBSERVATION  SYMBOL  WELLS_TR       RCH_ZONE_1     RCH_ZONE_2     RIVERS         SS_1           "
    "HK_1           VERT_K_CB      SS_2           HK_2      \n";
// Differs from the header above in the third parameter alone, RCH_ZONE_9 for RCH_ZONE_2, so the
// expected message can name exactly that one.
const std::string kRenamedHeader =
    " OBSERVATION  SYMBOL  WELLS_TR       RCH_ZONE_1     RCH_ZONE_9     RIVERS         SS_1           "
    "HK_1           VERT_K_CB      SS_2           HK_2      \n";

// The generated test names use the position of the row, Case0 to Case7, so inserting a row
// renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(
    Results, UnderscoreReaderBadInput,
    ::testing::Values(
        BadResult{"missing ._nm", 1, "PR_m._nm", nullptr, 35, ""},
        BadResult{"empty ._os", 1, "PR_m._os", "", 35, ""},
        BadResult{"garbled ._os", 1, "OB_m._os",
                  "   100.1747        101.8040         1  1.0              0.000000\n"
                  "   NOT-A-NUMBER    ???   x  garbled\n",
                  35, ""},
        BadResult{"short record in ._r", 1, "OB_m._r", "   1.629303\n", 35, ""},
        BadResult{"missing ._su", 2, "OB_m._su", nullptr, 35, ""},
        BadResult{"._su cut after its header", 2, "OB_m._su", kHeader.c_str(), 35, ""},
        BadResult{"._su names disagree", 2, "PR_m._su", kRenamedHeader.c_str(), 35,
                  "\n PARAMETER RCH_ZONE_9 IN "},
        BadResult{"no predictions", 1, nullptr, nullptr, 0,
                  "\n NO PREDICTIONS FOR UNDERSCORE ROUTINE - STOPPING\n"}),
    [](const ::testing::TestParamInfo<BadResult>& info) { return "Case" + std::to_string(info.index); });

// Two entries share the name H1 and differ in plot symbol, two are both ADV with symbol 4, and
// GONE has no result. This covers telling entries apart by symbol, taking equal ones in order, and
// an entry left without values.
TEST(ResultPairing, EntriesFindTheirValuesByNameAndPlotSymbolInOrder) {
  RunContext ctx;
  size_context(ctx, 0, 5, 0);
  const char* entries[] = {"H1", "ADV", "ADV", "H1", "GONE"};
  const int plots[] = {1, 4, 4, 2, 1};
  const char flags[] = {'C', 'O', 'O', 'P', 'X'};
  for (int i = 1; i <= 5; ++i) {
    ctx.OBSNAM(i) = entries[i - 1];
    ctx.IPLOT(i) = plots[i - 1];
    ctx.OBSFLG(i) = flags[i - 1];
  }
  const char* results[] = {"h1", "ADV", "H1", "ADV"};  // names compare without regard to case
  const int rplots[] = {2, 4, 1, 4};
  for (int u = 1; u <= 4; ++u) {
    ctx.OBSNAMU(u) = results[u - 1];
    ctx.IPLOTU(u) = rplots[u - 1];
    ctx.SIMV(u) = 10.0f * u;
  }
  const std::vector<int> position = pair_results_with_entries(ctx);
  // Element 0 is unused because entries count from 1, and a 0 elsewhere means no result. Entry 1
  // (H1, symbol 1) finds result 3, the two ADV entries take results 2 and 4 in turn, and entry 4
  // (H1, symbol 2) finds result 1, written "h1".
  EXPECT_EQ(position, (std::vector<int>{0, 3, 2, 4, 1, 0}));
  order_results_by_entry(ctx);
  // Result u was given the value 10 * u, so the value shows where it came from: entry 1 now holds
  // 30 from result 3. Entry 5 has no result and gets zero, a blank name and plot symbol -1 instead
  // of keeping leftovers.
  EXPECT_FLOAT_EQ(ctx.SIMV(1), 30.0f);
  EXPECT_FLOAT_EQ(ctx.SIMV(2), 20.0f);
  EXPECT_FLOAT_EQ(ctx.SIMV(3), 40.0f);
  EXPECT_FLOAT_EQ(ctx.SIMV(4), 10.0f);
  EXPECT_FLOAT_EQ(ctx.SIMV(5), 0.0f);
  EXPECT_EQ(ctx.OBSNAMU(4), "h1");
  EXPECT_TRUE(ctx.OBSNAMU(5).blank());
  EXPECT_EQ(ctx.IPLOTU(5), -1);
}

}  // namespace
}  // namespace kestraview::sensitivity
