#include "state/run_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "tests/test_temp.h"

namespace kestraview {
namespace {

std::string file_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string scratch(const std::string& name) { return (testing::test_temp_directory() / name).string(); }

/// A state with the figures and names a search reads back exactly: names
/// with blanks, '%' and bytes beyond ASCII, floats without a short decimal
/// form, -0, the largest and smallest figures, a sparse weight matrix.
std::unique_ptr<RunContext> sample() {
  auto ctx = std::make_unique<RunContext>();
  RunContext& c = *ctx;
  c.ND = 3;
  c.NTOT = 4;
  c.NPE = 2;
  c.MF2KCOM = "/opt/my models/mf2k %1 \xc3\xa9";
  c.FNAMES[slot::SEN] = "  ../data/tc1.sen";
  c.FNEW[2][slot::OBS] = "PR_tc1.obs";
  c.time_limit_seconds = 0.1;
  c.PPR_REDUCTION = std::nextafter(0.1, 1.0);
  c.OBSNAM.assign(4);
  c.OBSNAM(1) = "head 1";
  c.OBSNAM(4) = "%20";
  c.OBSFLG.assign(4, 'C');
  c.OBSFLG(2) = 'P';
  c.OBSFLG(3) = '\xff';
  c.HWT.assign(4);
  c.HWT(1) = 0.1f;
  c.HWT(2) = -0.0f;
  c.HWT(3) = std::numeric_limits<float>::max();
  c.HWT(4) = std::numeric_limits<float>::denorm_min();
  c.XWTQ.create(3);
  c.XWTQ(1, 3) = 1.0f / 3.0f;
  c.SENS.assign(2, 4, 1.5);  // filled afresh by each reading of a model run: its size only
  c.PRM.assign(3, 1, 0.0f);
  c.nonlinear = true;  // not part of the state
  return ctx;
}

TEST(RunState, ReadsBackEveryFigureAndNameExactly) {
  const auto written = sample();
  const std::string file = scratch("exact.state");
  ASSERT_TRUE(write_run_state(*written, file));
  auto read = std::make_unique<RunContext>();
  ASSERT_EQ(read_run_state(*read, file), "");
  EXPECT_EQ(read->ND, 3);
  EXPECT_EQ(read->MF2KCOM.view(), written->MF2KCOM.view());
  EXPECT_EQ(read->FNAMES[slot::SEN].view(), written->FNAMES[slot::SEN].view());
  EXPECT_EQ(read->FNEW[2][slot::OBS].view(), written->FNEW[2][slot::OBS].view());
  EXPECT_EQ(read->time_limit_seconds, 0.1);
  EXPECT_EQ(read->PPR_REDUCTION, written->PPR_REDUCTION);
  ASSERT_EQ(read->OBSNAM.size(), 4u);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(read->OBSNAM(i).view(), written->OBSNAM(i).view()) << i;
    EXPECT_EQ(read->OBSFLG(i), written->OBSFLG(i)) << i;
    EXPECT_EQ(std::signbit(read->HWT(i)), std::signbit(written->HWT(i))) << i;
    EXPECT_EQ(read->HWT(i), written->HWT(i)) << i;
  }
  EXPECT_EQ(read->XWTQ.n, 3);
  EXPECT_EQ(read->XWTQ.a.vec(), written->XWTQ.a.vec());
  EXPECT_EQ(read->SENS.rows(), 2u);
  EXPECT_EQ(read->SENS.cols(), 4u);
  EXPECT_EQ(read->SENS(1, 1), 0.0);
  EXPECT_FALSE(read->nonlinear);
  // Read and written again, the file is the same to the byte.
  const std::string again = scratch("again.state");
  ASSERT_TRUE(write_run_state(*read, again));
  EXPECT_EQ(file_text(again), file_text(file));
}

// A file that is not whole, or whose items were changed, is refused with
// where it goes wrong, never read in part as a state.
TEST(RunState, RefusesADamagedFileSayingWhere) {
  const std::string good = scratch("good.state");
  ASSERT_TRUE(write_run_state(*sample(), good));
  const std::string text = file_text(good);
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"cut short", text.substr(0, text.size() / 2), "IT IS INCOMPLETE (NO END LINE)"},
      {"another heading", "KESTRAVIEW RUN STATE 0" + text.substr(text.find('\n')), "IT IS NO RUN STATE OF THIS VERSION"},
      {"an item renamed", [&] {
         std::string t = text;
         t.replace(t.find("\nND "), 4, "\nNX ");
         return t;
       }(), "ITEM ND IS MISSING"},
      {"a figure damaged", [&] {
         std::string t = text;
         t.replace(t.find("\nTIME_LIMIT ") + 12, 1, "y");
         return t;
       }(), "ITEM TIME_LIMIT IS DAMAGED"},
      {"a list too long", [&] {
         std::string t = text;
         t.replace(t.find("\nHWT 4\n"), 7, "\nHWT 3\n");
         return t;
       }(), "ITEM HWT IS DAMAGED"},
  };
  for (const Case& c : cases) {
    const std::string file = scratch("damaged.state");
    write_file(file, c.text);
    auto ctx = std::make_unique<RunContext>();
    EXPECT_NE(read_run_state(*ctx, file).find(c.reason), std::string::npos)
        << c.what << ": " << read_run_state(*ctx, file);
  }
  auto ctx = std::make_unique<RunContext>();
  EXPECT_EQ(read_run_state(*ctx, scratch("none.state")), "IT CANNOT BE OPENED");
}

}  // namespace
}  // namespace kestraview
