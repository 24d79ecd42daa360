/*
 * Cuts two good package files short at steps of 23 bytes and runs a reader's sizing and reading
 * passes on each piece. The loop in the fixture writes the piece, calls the test's lambda and
 * accepts success, an IERR or a program stop, but no OB_ or PR_ file after either failure. Each
 * lambda resets the counts, runs the first pass, sizes the entry group from its results and runs
 * the second.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "observations/observations.h"
#include "tests/observations/test_support.h"

namespace kestraview::observations {
namespace {

using testing::data_file;

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Every cut of a package file either reads or fails with IERR = 1 (or an
/// input-error stop), and never leaves a new file behind when it fails.
class TruncatedFileTest : public testing::ScratchTest {
 protected:
  template <class Split>
  void cut_everywhere(const std::string& fixture, const std::string& name, Split split) {
    const std::string text = text_of(data_file(fixture));
    for (std::size_t cut = 0; cut < text.size(); cut += 23) {
      write_file(name, text.substr(0, cut));
      // A cut that reads well may leave both files behind, so they go before the next one;
      // otherwise the checks after a failure would find the earlier cut's output.
      std::filesystem::remove("OB_" + name);
      std::filesystem::remove("PR_" + name);
      ctx.NENTRY = 0;
      int IERR = 0;
      bool stopped = false;
      try {
        IERR = split();
      } catch (const fortio::ProgramStop& stop) {
        stopped = true;
        EXPECT_NE(stop.status(), 0);
      }
      // A stop thrown in the middle of a pass can leave unit 22 open, and the next cut needs it
      // for the same name.
      fortio::close(22);
      if (IERR != 0 || stopped) {
        EXPECT_FALSE(std::filesystem::exists("OB_" + name)) << cut;
        EXPECT_FALSE(std::filesystem::exists("PR_" + name)) << cut;
      }
    }
  }
};

TEST_F(TruncatedFileTest, HeadFile) {
  use_sets({{"PREDS", 2, 4.0f, {2}}});
  cut_everywhere("tc1_split.ohd", "cut.ohd", [&] {
    int IERR = 0;
    ctx.NH = ctx.ND = ctx.NHTOT = 0;
    ctx.FNAMES[slot::HOB] = "cut.ohd";
    SPRD1HOB1AL(IERR, ctx.FNAMES[slot::HOB], 22, ctx.NH, ctx.MOBS, ctx.MAXM, ctx.NHTOT,
                ctx.MOBSDIM, ctx.NHDIM, ctx.ND, ctx.NLINES, ctx);
    if (IERR != 0) return IERR;
    ctx.NTOT = ctx.ND;
    ctx.create_entry_group(0);
    int no = 0, np = 0, nx = 0, nw = 0;
    SPRD1HOB1RP(IERR, no, np, nx, ctx.FNAMES[slot::HOB], 22, nw, ctx);
    return IERR;
  });
}

TEST_F(TruncatedFileTest, RiverFile) {
  use_sets({{"PREDS", 2, 4.0f, {5}}});
  cut_everywhere("tc1_split.orv", "cut.orv", [&] {
    int IERR = 0, NQ = 0, NQC = 0, NQT = 0;
    ctx.ND = 0;
    ctx.WMROW = ctx.WMCOL = 0;
    ctx.FNAMES[slot::RVOB] = "cut.orv";
    SPRD1OB1AL(IERR, 22, ctx.FNAMES[slot::RVOB], NQ, NQC, NQT, ctx.ND, ctx);
    if (IERR != 0) return IERR;
    ctx.NTOT = ctx.ND;
    ctx.create_entry_group(NQT);
    int no = 0, np = 0, nx = 0, ip = 0;
    SPRD1OB1RP(IERR, 22, no, np, nx, ctx.FNAMES[slot::RVOB], 5, NQ, NQC, NQT, ip, ctx);
    return IERR;
  });
}

}  // namespace
}  // namespace kestraview::observations
