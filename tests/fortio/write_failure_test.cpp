// Failed writes: a disk that fills up is seen at the write, the flush or the
// close where it shows, kept with its unit, handed once to the handler, and
// never taken for a completed file. /dev/full stands for a full disk beside
// the runtime's own test hook.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "fortio/test_hooks.h"
#include "tests/fortio/scratch_dir.h"

namespace kestraview::fortio {
namespace {

// Makes writes fail on purpose and checks at which call the failure shows, what the handler is
// told and what is left on disk. A test sets the hook to a number of bytes still accepted, with an
// error number and a file if needed, and then writes; small records stay in the buffer, so their
// failure shows only at the flush or the close. The handler set by SetUp gathers the reports in
// seen_. Hook and handler outlive a test, so TearDown resets both before it closes the units still
// open.
class WriteFailureTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    on_write_failure([this](const WriteFailure& f) { seen_.push_back(f); });
  }
  void TearDown() override {
    // The order matters: with the hook off, the units closed by the base class can write normally,
    // and with the handler gone, nothing calls back into a fixture about to be destroyed.
    testing::stop_failing_writes();
    on_write_failure(nullptr);
    ScratchDirTest::TearDown();
  }
  std::vector<WriteFailure> seen_;
};

TEST_F(WriteFailureTest, AFullDiskShowsAtTheCloseOfBufferedOutputAndOnce) {
  ASSERT_EQ(open(10, path("a.txt"), Status::New), kIoOk);
  // Five more bytes are accepted, so of "first record" and what follows only "first" reaches the
  // file.
  testing::fail_writes_after(5);
  // The records fit the buffer: the writes succeed, the failure comes at the close.
  EXPECT_EQ(write_line(10, "first record"), kIoOk);
  EXPECT_EQ(write_line(10, "second record"), kIoOk);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(close(10), kIoError);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].unit, 10);
  EXPECT_EQ(seen_[0].file, path("a.txt"));
  EXPECT_EQ(seen_[0].error, ENOSPC);
  EXPECT_EQ(get("a.txt"), "first");  // what the disk took
}

// The earlier content goes too, so nothing under the name can be taken for the result of this run.
// The report gives the name the file was opened with, not the temporary one.
TEST_F(WriteFailureTest, AReplacedFileThatFailsLeavesNeitherName) {
  put("a.txt", "earlier run\n");
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  testing::fail_writes_after(5);
  EXPECT_EQ(write_line(10, "first record"), kIoOk);
  EXPECT_EQ(close(10), kIoError);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].file, path("a.txt"));
  EXPECT_FALSE(std::filesystem::exists(path("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(path("a.txt.kvtmp")));
}

TEST_F(WriteFailureTest, AFailureIsKeptWithItsUnitAndReportedAtTheFlush) {
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(open(11, path("b.txt"), Status::Replace), kIoOk);
  // Limits the failure to one file, given by its final name although the bytes go to the temporary
  // one. Unit 11 writes on unharmed.
  testing::fail_writes_after(0, EIO, path("a.txt"));
  EXPECT_EQ(write_line(10, "lost"), kIoOk);
  EXPECT_EQ(write_line(11, "kept"), kIoOk);
  EXPECT_EQ(flush(10), kIoError);
  EXPECT_EQ(write_error(10), EIO);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].error, EIO);
  // Later writes do nothing and say so; the close fails without a second report.
  testing::stop_failing_writes();
  // The hook is off and the disk would take the record, but the unit stays failed: a record
  // written now would follow a gap.
  EXPECT_EQ(write_line(10, "after"), kIoError);
  EXPECT_EQ(close(10), kIoError);
  EXPECT_EQ(seen_.size(), 1u);
  // The helper returns an empty string for a missing file too, and a failed replaced file leaves
  // none under its name.
  EXPECT_EQ(get("a.txt"), "");
  // The other file is not touched by it.
  EXPECT_EQ(close(11), kIoOk);
  EXPECT_EQ(get("b.txt"), "kept\n");
}

TEST_F(WriteFailureTest, LargeWritesFailAtTheWriteAndUnformattedRecordsToo) {
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  testing::fail_writes_after(1000);
  const std::string big(300 * 1024, 'x');  // more than the buffer holds
  EXPECT_EQ(write_line(10, big), kIoError);
  EXPECT_EQ(seen_.size(), 1u);
  close(10);

  OpenSpec binary;
  binary.file = path("b.bin");
  binary.status = Status::Replace;
  binary.form = Form::Unformatted;
  ASSERT_EQ(open(12, binary), kIoOk);
  // Setting the hook again replaces both the count and the error number. The record of 8 bytes
  // fits the buffer, so it fails at the close and not at the write.
  testing::fail_writes_after(0, EFBIG);
  EXPECT_EQ(write_record(12, std::vector<char>(8, 'r')), kIoOk);
  EXPECT_EQ(close(12), kIoError);
  // The count of two also shows that closing unit 10 after its failed write gave no further
  // report.
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].error, EFBIG);
}

// With no bytes accepted, writing the pending record would fail; kIoOk and an empty seen_ show
// that it was dropped instead.
TEST_F(WriteFailureTest, RemovingAFileDropsItsPendingOutputWithoutAReport) {
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  testing::fail_writes_after(0);
  EXPECT_EQ(write_line(10, "never written"), kIoOk);
  EXPECT_EQ(close_delete(10), kIoOk);
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(file_exists(path("a.txt")));
}

TEST_F(WriteFailureTest, DevFullFailsAtTheClose) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OpenSpec options;
  options.file = "/dev/full";
  // Status::Old opens the device itself, while Status::Replace would write to a temporary file
  // beside it. The ENOSPC then comes from the system and not from the hook.
  options.status = Status::Old;
  options.action = Action::Write;
  ASSERT_EQ(open(10, options), kIoOk);
  EXPECT_EQ(write_line(10, "x"), kIoOk);
  EXPECT_EQ(close(10), kIoError);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].error, ENOSPC);
}

TEST_F(WriteFailureTest, CloseAllUnitsReportsWhatItCouldNotComplete) {
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(open(11, path("b.txt"), Status::Replace), kIoOk);
  EXPECT_EQ(write_line(10, "a"), kIoOk);
  EXPECT_EQ(write_line(11, "b"), kIoOk);
  testing::fail_writes_after(0, ENOSPC, path("b.txt"));
  // One file that fails does not keep the others from being completed, but the result speaks for
  // all of them.
  EXPECT_EQ(close_all_units(), kIoError);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].file, path("b.txt"));
  EXPECT_EQ(get("a.txt"), "a\n");
}

TEST_F(WriteFailureTest, AHandlerThatThrowsEndsTheWriteAndIsNotCalledFromWithinItself) {
  int calls = 0;
  // Takes the place of the handler from SetUp. It refers to a local variable, which is safe to
  // leave behind only because TearDown removes the handler before it closes units.
  on_write_failure([&](const WriteFailure&) {
    ++calls;
    write_line(11, "a message about it");  // fails too: no second call from here
    flush(11);
    throw ProgramStop(kExitError);
  });
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(open(11, path("b.txt"), Status::Replace), kIoOk);
  testing::fail_writes_after(0);
  write_line(10, "x");
  // The exception passes through flush to its caller. The flush of unit 11 inside the handler
  // failed as well, yet the count stays at 1.
  EXPECT_THROW(flush(10), ProgramStop);
  EXPECT_EQ(calls, 1);
  // The message's own failure is still told when its file is closed.
  EXPECT_THROW(close(11), ProgramStop);
  EXPECT_EQ(calls, 2);
}

TEST_F(WriteFailureTest, DiscardOpenOutputRemovesOnlyNewFilesStillOpen) {
  put("input.txt", "input\n");
  ASSERT_EQ(open(10, path("input.txt"), Status::Old), kIoOk);
  ASSERT_EQ(open(11, path("listing.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(open(12, path("half.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(open(13, path("done.txt"), Status::Replace), kIoOk);
  write_line(11, "listing");
  write_line(12, "half");
  write_line(13, "done");
  EXPECT_EQ(close(13), kIoOk);
  // The argument is the unit to spare, so the listing stays open and is completed by the later
  // close. Unit 10 holds a file that existed before, unit 13 is already closed under its final
  // name, and so only half.txt is removed.
  discard_open_output(11);
  EXPECT_FALSE(file_exists(path("half.txt")));
  EXPECT_TRUE(is_connected(10));
  EXPECT_TRUE(is_connected(11));
  EXPECT_EQ(close_all_units(), kIoOk);
  EXPECT_EQ(get("input.txt"), "input\n");
  EXPECT_EQ(get("listing.txt"), "listing\n");
  EXPECT_EQ(get("done.txt"), "done\n");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(WriteFailureTest, FindRecordReadsBackWhatWasWrittenSinceAPosition) {
  ASSERT_EQ(open(10, path("listing.txt"), Status::Replace), kIoOk);
  write_line(10, " ERROR IN AN EARLIER BLOCK");
  // Taken after the first record, so that the search leaves out its "ERROR"; of the two matches
  // behind the mark the nearer one is returned.
  const std::int64_t mark = position(10);
  write_line(10, " PROGRESS");
  write_line(10, " ERROR HERE");
  write_line(10, " ERROR LATER");
  auto error = [](std::string_view r) { return r.find("ERROR") != std::string_view::npos; };
  EXPECT_EQ(find_record(10, mark, error).value_or("(none)"), " ERROR HERE");
  // From the present end there is nothing to search, and the result is empty, not an error.
  EXPECT_EQ(find_record(10, position(10), error).value_or("(none)"), "(none)");
  // The unit writes on where it stood.
  write_line(10, "last");
  EXPECT_EQ(close(10), kIoOk);
  EXPECT_EQ(get("listing.txt"), " ERROR IN AN EARLIER BLOCK\n PROGRESS\n ERROR HERE\n ERROR LATER\nlast\n");
}

TEST_F(WriteFailureTest, TheHookCountsTheBytesWrittenToFiles) {
  // Other tests in the same process may have written before, so only the difference counts: five
  // characters and a line feed make 6. The close comes first because buffered bytes are not
  // counted until they are written.
  const std::int64_t before = testing::bytes_written();
  ASSERT_EQ(open(10, path("a.txt"), Status::Replace), kIoOk);
  write_line(10, "12345");
  close(10);
  EXPECT_EQ(testing::bytes_written() - before, 6);
}

}  // namespace
}  // namespace kestraview::fortio
