// The prediction underscore files "._spp", "._spr" and "._sps".
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "sensitivity/prediction_files.h"
#include "tests/sensitivity/underscore_test_support.h"

namespace kestraview::sensitivity {
namespace {

using testing_support::Listing;
using testing_support::ScratchFolder;
using testing_support::lines_of;
using testing_support::read_text;
using testing_support::size_context;

// Checks the writer of the three prediction files by running it in a scratch folder and reading
// its output back as text. The fixture holds three entries, of which the middle one is flagged 'C'
// and gets no record. A test sizes and fills SPP, SPR and SPS, calls write(), then compares ierr_,
// the files under PREBASE or the listing. Two tests build a context of their own, because they
// need more parameters or entries than the shared one has.
class PredictionFiles : public ::testing::Test {
 protected:
  PredictionFiles() : scratch_("predfiles"), listing_(scratch_.path() / "KESTRAVIEW.OUT") {
    size_context(ctx_, 2, 1, 2);
    ctx_.PARNAMU(1) = "HK";
    ctx_.PARNAMU(2) = "VK";
    const char* names[] = {"P1", "OBS1", "P2"};
    const char flags[] = {'P', 'C', 'P'};
    const int plots[] = {3, 1, 12};
    for (int i = 1; i <= 3; ++i) {
      ctx_.OBSNAM(i) = names[i - 1];
      ctx_.OBSFLG(i) = flags[i - 1];
      ctx_.IPLOT(i) = plots[i - 1];
    }
    ctx_.PREBASE = (scratch_.path() / "PR_m").string();
  }
  std::vector<std::string> lines(const char* suffix) {
    return lines_of(read_text(scratch_.path() / (std::string("PR_m") + suffix)));
  }
  // SPP, SPR and SPS must have been given their size before this call: the constructor leaves that
  // to each test.
  void write() {
    SPRD1PRED1WR(ierr_, ctx_.ND, ctx_.NPE, ctx_.SPP, ctx_.SPR, ctx_.SPS, ctx_.OBSFLG, ctx_.PREBASE, ctx_.PARNAMU,
                 ctx_.IPLOT, ctx_.OBSNAM, ctx_.IOUTP, PRESUF);
  }

  // The order of these members matters: listing_ is opened on a path inside scratch_, so the
  // folder has to be constructed first and destroyed last.
  ScratchFolder scratch_;
  Listing listing_;
  RunContext ctx_;
  // Starts at 1 so that a 0 after write() shows the writer set it.
  int ierr_ = 1;
};

TEST_F(PredictionFiles, HeaderAndOneRecordPerPredictionInEachFile) {
  // Rows are parameters and columns count predictions, not entries: P2 is entry 3 but its values
  // stand in column 2.
  for (auto* a : {&ctx_.SPP, &ctx_.SPR, &ctx_.SPS}) a->assign(2, 2, 0.0f);  // two predictions
  ctx_.SPP(1, 1) = 0.5f;
  ctx_.SPP(2, 1) = -2.0f;
  ctx_.SPR(1, 2) = 1.0f;
  ctx_.SPS(2, 2) = 3.0e20f;
  write();
  ASSERT_EQ(ierr_, 0);
  for (const char* suffix : {"._spp", "._spr", "._sps"}) {
    const auto file = lines(suffix);
    ASSERT_EQ(file.size(), 3u) << suffix;
    EXPECT_EQ(file[0], "PREDICTION  SYMBOL    HK           VK         ");
    EXPECT_EQ(file[0].size(), 46u);
    EXPECT_EQ(file[1].size(), 518u);
    EXPECT_EQ(file[1].substr(0, 17), "P1              3");
    EXPECT_EQ(file[2].substr(0, 17), "P2             12");
  }
  // The name and symbol fill 17 characters and each value here takes 12, a blank included: 17 + 2
  // * 12 = 41.
  EXPECT_EQ(lines("._spp")[1].substr(0, 41), "P1              3 .5000000000 -2.00000000");
  // UNDEF must have at least four blanks before it. If the word were missing, both searches would
  // give npos, and npos + 4 wraps round to 3, so the check would still fail.
  EXPECT_EQ(lines("._sps")[2].find("UNDEF"), lines("._sps")[2].find("    UNDEF") + 4);
}

TEST_F(PredictionFiles, ValuesOutsideTheSinglePrecisionRangeAreUndef) {
  struct Row {
    float value;
    bool undef;
  };
  // The limits are not symmetric: 1.0e20f is still written as a number, while -1.0e20f is already
  // UNDEF.
  const Row rows[] = {{3.0e20f, true}, {-1.0e20f, true}, {1.0e20f, false}, {kUndefinedValue, true}, {0.0f, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    const float values[] = {r.value};
    const std::string text = prediction_value_text(values, 1);
    EXPECT_EQ(text == "     UNDEF", r.undef) << text;
    // The leading blank keeps a value apart from the one before it in the record.
    EXPECT_EQ(text[0], ' ');
  }
}

TEST_F(PredictionFiles, AValueTextLongerThan500CharactersIsKept) {
  RunContext ctx;
  size_context(ctx, 1, 0, 60);
  ctx.OBSFLG(1) = 'P';
  ctx.OBSNAM(1) = "P";
  for (auto* a : {&ctx.SPP, &ctx.SPR, &ctx.SPS}) a->assign(60, 1, 0.0f);
  for (int k = 1; k <= 60; ++k) {
    ctx.PARNAMU(k) = "K" + std::to_string(k);
    ctx.SPP(k, 1) = -1.234567e-5f * static_cast<float>(k);
  }
  ctx.PREBASE = (scratch_.path() / "PR_w").string();
  int ierr = 1;
  SPRD1PRED1WR(ierr, ctx.ND, ctx.NPE, ctx.SPP, ctx.SPR, ctx.SPS, ctx.OBSFLG, ctx.PREBASE, ctx.PARNAMU, ctx.IPLOT,
               ctx.OBSNAM, ctx.IOUTP, PRESUF);
  ASSERT_EQ(ierr, 0);
  const auto file = lines_of(read_text(scratch_.path() / "PR_w._spp"));
  ASSERT_EQ(file.size(), 2u);
  EXPECT_GT(file[1].size(), 518u);
  std::size_t tokens = 0;
  // Character 17 is the blank before the first value, so counting starts at 18; a value is counted
  // where a nonblank follows a blank.
  for (std::size_t p = 18; p < file[1].size(); ++p) {
    if (file[1][p] != ' ' && file[1][p - 1] == ' ') ++tokens;
  }
  EXPECT_EQ(tokens, 60u);
}

// Many predictions: their records are formed in runs on the worker threads
// and written in order, the same bytes for any number of threads.
TEST_F(PredictionFiles, ManyPredictionsGiveTheSameFilesOnAnyNumberOfThreads) {
  RunContext ctx;
  size_context(ctx, 203, 5, 7);
  for (int i = 1; i <= 208; ++i) {
    ctx.OBSNAM(i) = "E" + std::to_string(i);
    // Entries 3, 44, 85, 126, 167 and 208 become 'C', which leaves 202 predictions; from entry 4
    // on, entry and column numbers differ.
    ctx.OBSFLG(i) = i % 41 == 3 ? 'C' : 'P';
    ctx.IPLOT(i) = i % 9;
  }
  int predictions = 0;
  for (int i = 1; i <= 208; ++i) predictions += ctx.OBSFLG(i) == 'P' ? 1 : 0;
  for (auto* a : {&ctx.SPP, &ctx.SPR, &ctx.SPS}) a->assign(7, static_cast<std::size_t>(predictions), 0.0f);
  // The powers of two run from -18 to 34, so the values vary widely in size yet stay far below the
  // UNDEF limit.
  for (int p = 1; p <= predictions; ++p)
    for (int k = 1; k <= 7; ++k) ctx.SPP(k, p) = ctx.SPR(k, p) = ctx.SPS(k, p) = std::ldexp(1.0f + 0.01f * p, k * 7 - 25 + p % 11);
  std::string first;
  // One thread has to come first, as its files are the reference for the other runs.
  for (const int threads : {1, 3, 8}) {
    util::ThreadPool pool(threads);
    ctx.PREBASE = (scratch_.path() / ("PR_" + std::to_string(threads))).string();
    int ierr = 1;
    SPRD1PRED1WR(ierr, 208, 7, ctx.SPP, ctx.SPR, ctx.SPS, ctx.OBSFLG, ctx.PREBASE, ctx.PARNAMU, ctx.IPLOT, ctx.OBSNAM,
                 ctx.IOUTP, PRESUF, threads > 1 ? &pool : nullptr);
    ASSERT_EQ(ierr, 0);
    std::string files;
    for (const char* suffix : {"._spp", "._spr", "._sps"})
      files += read_text(scratch_.path() / ("PR_" + std::to_string(threads) + suffix));
    if (threads == 1) {
      first = files;
      // Three files, each a header and 202 records, make 609 lines.
      EXPECT_EQ(lines_of(first).size(), 3u * (1u + static_cast<std::size_t>(predictions)));
    } else {
      EXPECT_EQ(files, first) << threads;
    }
  }
}

TEST_F(PredictionFiles, AFileThatCannotBeOpenedIsReported) {
  for (auto* a : {&ctx_.SPP, &ctx_.SPR, &ctx_.SPS}) a->assign(2, 2, 0.0f);
  // Opening a file does not create its folder, so the first of the three, "._spp", already fails
  // and is the one named in the listing.
  ctx_.PREBASE = (scratch_.path() / "no_such_folder" / "PR_m").string();
  write();
  EXPECT_EQ(ierr_, 1);
  // The file and the system's reason are named.
  EXPECT_EQ(listing_.text(),
            "ERROR OPENING NEW PREDICTION UNDERSCORE FILES\n"
            " FILE " + (scratch_.path() / "no_such_folder" / "PR_m").string() + "._spp - NO SUCH FILE OR DIRECTORY\n\n"
            " ERROR WRITING NEW PREDICTION UNDERSCORE FILES - (SPRD1PRED1WR)\n");
}

}  // namespace
}  // namespace kestraview::sensitivity
