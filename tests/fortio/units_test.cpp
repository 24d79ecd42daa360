// The unit table: opening with each status and its failures, records of text
// files, positioning, the lowest free unit and unformatted records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "tests/fortio/scratch_dir.h"

namespace kestraview::fortio {
namespace {

namespace fs = std::filesystem;

// Drives the unit table through real files: each test opens files in the scratch folder on
// numbered units, reads, writes or repositions them, and compares the returned status and the
// bytes left on disk. The units belong to the whole process, not to a test, so one may stay open
// at the end of a test only because the fixture closes all units before it removes the folder.
// Output is buffered and a replaced file takes its name only at the close, so the checks of a
// file's content come after a flush, a rewind or a close. Setup steps use ASSERT_EQ where the rest
// of the test depends on them.
class UnitsTest : public ScratchDirTest {
 protected:
  // Reads from where the unit stands, not from the start, so a test that wants the whole file
  // again rewinds first. The unit is left at its end.
  static std::vector<std::string> lines(int unit) {
    std::vector<std::string> out;
    std::string line;
    int ios = 0;
    while ((ios = read_line(unit, line)) == kIoOk) out.push_back(line);
    // The loop stops on a failed read as well as at the end; without this check an error would
    // pass for a shorter file.
    EXPECT_EQ(ios, kIoEnd);
    return out;
  }
};

using Lines = std::vector<std::string>;

// 0, 100 and -3 lie outside the numbers a unit can have and simply count as not connected; 7 could
// be opened but nothing has done so.
TEST_F(UnitsTest, StandardUnitsArePreconnected) {
  EXPECT_TRUE(is_connected(kStdin));
  EXPECT_TRUE(is_connected(kStdout));
  EXPECT_FALSE(is_connected(0));
  EXPECT_FALSE(is_connected(100));
  EXPECT_FALSE(is_connected(-3));
  EXPECT_FALSE(is_connected(7));
}

// The iostat is what open must return; whether the unit is connected and what the file holds
// afterwards are worked out from it in the loop.
struct OpenCase {
  const char* name;
  Status status;
  bool file_there;
  int iostat;
};

TEST_F(UnitsTest, OpenStatusDecidesOnExistingAndMissingFiles) {
  const OpenCase cases[] = {
      {"old, exists", Status::Old, true, kIoOk},
      {"old, missing", Status::Old, false, kIoError},
      {"new, missing", Status::New, false, kIoOk},
      {"new, exists", Status::New, true, kIoError},
      {"replace, exists", Status::Replace, true, kIoOk},
      {"replace, missing", Status::Replace, false, kIoOk},
      {"unknown, exists", Status::Unknown, true, kIoOk},
      {"unknown, missing", Status::Unknown, false, kIoOk},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one name and one unit. Without the removal "old, missing" would find the
    // file that "old, exists" left behind.
    fs::remove(path("f.txt"));
    if (c.file_there) put("f.txt", "kept\n");
    EXPECT_EQ(open(10, path("f.txt"), c.status), c.iostat);
    EXPECT_EQ(is_connected(10), c.iostat == kIoOk);
    // While the unit is open, "new, missing" already shows a file under the name, but "replace,
    // missing" shows none.
    if (c.iostat == kIoOk) {
      EXPECT_EQ(unit_file(10), path("f.txt"));
      // A replaced file reaches its name at the close: until then the name keeps what it had.
      EXPECT_EQ(file_exists(path("f.txt")), c.status != Status::Replace || c.file_there);
    }
    // After a refused open the unit is not connected and this does nothing. After Status::Replace
    // it is the step that gives the file its name, so the content is compared only below it.
    close(10);
    // "(none)" keeps a missing file apart from an empty one. "old, missing" expects "(none)",
    // "new, missing" an empty file, "replace, exists" an empty file because the earlier content is
    // gone, and "new, exists" still "kept" because a refused open leaves the file alone.
    const std::string expected =
        !c.file_there ? (c.iostat == kIoOk ? "" : "(none)")
                      : (c.status == Status::Replace ? "" : "kept\n");
    EXPECT_EQ(file_exists(path("f.txt")) ? get("f.txt") : "(none)", expected);
  }
}

// Only one thing is wrong in each open: a.txt exists, so 0 and 100 can fail on the unit number
// alone, and the last open fails because missing parent folders are not created. Unit 10 must come
// out of the three failures on it unconnected.
TEST_F(UnitsTest, OpenRefusesBadUnitsDirectoriesAndNames) {
  put("a.txt", "x\n");
  EXPECT_EQ(open(0, path("a.txt"), Status::Old), kIoError);
  EXPECT_EQ(open(100, path("a.txt"), Status::Old), kIoError);
  EXPECT_EQ(open(10, dir_.string(), Status::Old), kIoError);
  EXPECT_EQ(open(10, "", Status::Unknown), kIoError);
  EXPECT_EQ(open(10, path("no/such/dir/f"), Status::Replace), kIoError);
  EXPECT_FALSE(is_connected(10));
}

// A replaced file is written under its temporary name and renamed over its
// own name at a close without error; a file that fails or is deleted leaves
// neither name; a link of its name is replaced, never written through.
TEST_F(UnitsTest, AReplacedFileReachesItsNameOnlyWhenItIsComplete) {
  put("f.txt", "old\n");
  ASSERT_EQ(open(10, path("f.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(write_line(10, "new"), kIoOk);
  // The flush brings the record to disk, but into the temporary file; whoever reads f.txt still
  // gets the earlier content until the close.
  ASSERT_EQ(flush(10), kIoOk);
  EXPECT_EQ(get("f.txt"), "old\n");
  EXPECT_EQ(get("f.txt.kvtmp"), "new\n");
  // The unit is found by the name it was opened with, although its bytes are still in the
  // temporary file.
  EXPECT_EQ(file_unit(path("f.txt")), 10);
  EXPECT_EQ(close(10), kIoOk);
  EXPECT_EQ(get("f.txt"), "new\n");
  EXPECT_FALSE(fs::exists(path("f.txt.kvtmp")));
  EXPECT_EQ(temporary_name(path("f.txt")), path("f.txt.kvtmp"));

  // STATUS='DELETE' takes what stood under the name before too.
  ASSERT_EQ(open(10, path("f.txt"), Status::Replace), kIoOk);
  write_line(10, "cut");
  EXPECT_EQ(close_delete(10), kIoOk);
  EXPECT_FALSE(fs::exists(path("f.txt")));
  EXPECT_FALSE(fs::exists(path("f.txt.kvtmp")));
}

// Three links are laid out: one to a file in the same folder, one to a file in another folder, and
// one waiting under a temporary name. The outputs must end as plain files and the files linked to
// must keep their bytes.
TEST_F(UnitsTest, AReplacedFileNeverWritesThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#endif
  put("input.dat", "input\n");
  fs::create_directories(dir_ / "outside");
  put("outside/far.dat", "far\n");
  fs::create_symlink(path("input.dat"), path("out.txt"));
  fs::create_symlink(path("outside/far.dat"), path("far.txt"));
  // A link, or a file, left under the temporary name is removed, not followed.
  fs::create_symlink(path("outside/far.dat"), path("tmp.txt.kvtmp"));
  // tmp.txt does not exist beforehand; its link stands at tmp.txt.kvtmp, so this pass tests the
  // temporary name and the other two the final one.
  for (const char* name : {"out.txt", "far.txt", "tmp.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(open(10, path(name), Status::Replace), kIoOk);
    ASSERT_EQ(write_line(10, "result"), kIoOk);
    ASSERT_EQ(close(10), kIoOk);
    EXPECT_FALSE(fs::is_symlink(path(name)));
    EXPECT_EQ(get(name), "result\n");
  }
  // Had a write followed one of the links, its target would now read "result".
  EXPECT_EQ(get("input.dat"), "input\n");
  EXPECT_EQ(get("outside/far.dat"), "far\n");
}

// Status::Growing writes under the final name from the start, so a flushed record can be read
// there before the close. The link standing under that name gives way to a plain file, which is
// why input.dat keeps its content.
TEST_F(UnitsTest, AGrowingFileIsCreatedAfreshInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#endif
  put("input.dat", "input\n");
  fs::create_symlink(path("input.dat"), path("list.out"));
  ASSERT_EQ(open(10, path("list.out"), Status::Growing), kIoOk);
  ASSERT_EQ(write_line(10, "line"), kIoOk);
  ASSERT_EQ(flush(10), kIoOk);
  EXPECT_FALSE(fs::is_symlink(path("list.out")));
  EXPECT_EQ(get("list.out"), "line\n");  // watched while it grows
  close(10);
  EXPECT_EQ(get("input.dat"), "input\n");
}

// Both refusals come at the open, before a record is written that could not be put under its name
// later. In the first case a folder holds the name, in the second unit 11 has the file open.
TEST_F(UnitsTest, AReplacedFileRefusesAFolderOrAFileInUseOfItsName) {
  fs::create_directories(dir_ / "dir.txt");
  EXPECT_EQ(open(10, path("dir.txt"), Status::Replace), kIoError);
  EXPECT_FALSE(fs::exists(path("dir.txt.kvtmp")));
  put("held.txt", "held\n");
  ASSERT_EQ(open(11, path("held.txt"), Status::Old), kIoOk);
  EXPECT_EQ(open(10, path("held.txt"), Status::Replace), kIoError);
  EXPECT_FALSE(is_connected(10));
}

// A UTF-8 byte-order mark is skipped at the start of the file only, by the
// record, list-directed and formatted readers alike, and again after a rewind.
TEST_F(UnitsTest, AByteOrderMarkStartsNoRecord) {
  const std::string bom = "\xEF\xBB\xBF";
  // Only the mark at offset 0 is skipped. The second one begins the second record, where it is
  // data and comes back as part of the record.
  put("bom.txt", bom + "12 3.5\n" + bom + "x\n");
  ASSERT_EQ(open(10, path("bom.txt"), Status::Old), kIoOk);
  EXPECT_EQ(lines(10), (Lines{"12 3.5", bom + "x"}));
  ASSERT_EQ(rewind(10), kIoOk);
  int n = 0;
  float r = 0.0f;
  ASSERT_EQ(lread(10, n, r), kIoOk);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(r, 3.5f);
  ASSERT_EQ(rewind(10), kIoOk);
  // I2 takes exactly two columns, so a mark left in place would fill the field and push 12 out of
  // it.
  ASSERT_EQ(fread(10, "(I2)", n), kIoOk);
  EXPECT_EQ(n, 12);
}

TEST_F(UnitsTest, ExistingFileWithoutWritePermissionIsStillRead) {
  put("ro.txt", "data\n");
  fs::permissions(path("ro.txt"), fs::perms::owner_read);
  // Windows removes no read-only file: the folder's removal needs the permission back.
  struct Writable {
    std::string file;
    // Runs on every way out of the test body, the early returns of GTEST_SKIP and ASSERT_EQ
    // included, and so before TearDown removes the folder.
    ~Writable() { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); }
  } writable{path("ro.txt")};
  // Opening to append tries the write permission without changing a byte. If it succeeds, the mode
  // does not bind this process and the test could show nothing.
  if (std::ofstream(path("ro.txt"), std::ios::app)) GTEST_SKIP() << "permissions do not bind here (superuser)";
  OpenSpec options;
  options.file = path("ro.txt");
  options.status = Status::Old;
  ASSERT_EQ(open(16, options), kIoOk);
  EXPECT_EQ(write_line(16, "x"), kIoError);
  // The refused write must not move the position: reading still begins with the first record.
  EXPECT_EQ(lines(16), (Lines{"data"}));
  close(16);
}

// Trailing blanks are padding and not part of the name, so unit_file reports the trimmed form. A
// name of blanks alone names no file.
TEST_F(UnitsTest, FileNamesAreTrimmed) {
  put("a.txt", "x\n");
  EXPECT_TRUE(file_exists(path("a.txt") + "   "));
  EXPECT_FALSE(file_exists(path("b.txt")));
  EXPECT_FALSE(file_exists("   "));
  ASSERT_EQ(open(11, path("a.txt") + "  ", Status::Old), kIoOk);
  EXPECT_EQ(unit_file(11), path("a.txt"));
}

TEST_F(UnitsTest, OneFileIsConnectedToOneUnitOnly) {
  put("a.txt", "x\n");
  ASSERT_EQ(open(11, path("a.txt"), Status::Old), kIoOk);
  // Unit 12 is free; the refusal rests on the file, which unit 11 holds.
  EXPECT_EQ(open(12, path("a.txt"), Status::Old), kIoError);
  EXPECT_FALSE(is_connected(12));
  // Reopening on the same unit closes it first.
  EXPECT_EQ(open(11, path("a.txt"), Status::Old), kIoOk);
}

// The answer is -1 whenever no unit holds the file, whether it is closed, missing or has a blank
// name; a missing file is no error here.
TEST_F(UnitsTest, FileUnitFindsTheFileUnderAnySpelling) {
  put("a.txt", "x\n");
  put("b.txt", "x\n");
  EXPECT_EQ(file_unit(path("a.txt")), -1);
  ASSERT_EQ(open(14, path("a.txt"), Status::Old), kIoOk);
  EXPECT_EQ(file_unit(path("a.txt")), 14);
  // This spells the folder followed by /././a.txt and two blanks, which a plain comparison with
  // the opened name would miss.
  EXPECT_EQ(file_unit(path(".") + "/./a.txt  "), 14);
  EXPECT_EQ(file_unit(path("b.txt")), -1);
  EXPECT_EQ(file_unit(path("missing.txt")), -1);
  EXPECT_EQ(file_unit("   "), -1);
  ASSERT_EQ(close(14), kIoOk);
  EXPECT_EQ(file_unit(path("a.txt")), -1);
}

// The close implied by the second open must be a full one: first.txt is a replaced file, so its
// record shows under that name only if the buffer was written out and the file renamed.
TEST_F(UnitsTest, OpeningAConnectedUnitClosesItFirst) {
  ASSERT_EQ(open(12, path("first.txt"), Status::Replace), kIoOk);
  ASSERT_EQ(write_line(12, "one"), kIoOk);
  ASSERT_EQ(open(12, path("second.txt"), Status::Replace), kIoOk);
  EXPECT_EQ(get("first.txt"), "one\n");
  EXPECT_EQ(unit_file(12), path("second.txt"));
}

// A call that the action of the unit forbids returns the same kIoError as a call on a unit that is
// not connected, so the status alone does not tell the two apart.
TEST_F(UnitsTest, ActionLimitsWhatAUnitDoes) {
  put("a.txt", "x\n");
  ASSERT_EQ(open(13, path("a.txt"), Status::Old), kIoOk);  // READ
  EXPECT_EQ(write_line(13, "no"), kIoError);
  OpenSpec options;
  options.file = path("w.txt");
  options.status = Status::Replace;
  options.action = Action::Write;
  ASSERT_EQ(open(14, options), kIoOk);
  std::string line;
  EXPECT_EQ(read_line(14, line), kIoError);
  EXPECT_EQ(read_line(15, line), kIoError);  // not connected
  EXPECT_EQ(write_line(15, "x"), kIoError);
}

// A line feed ends a record, and a carriage return belongs to the end only directly before it;
// elsewhere it is data, as blanks are. Text after the last line feed is a record of its own, but
// nothing follows a final line feed: no bytes give no record, while a single line feed gives one
// empty record.
TEST_F(UnitsTest, RecordsWithoutLineEnds) {
  struct Case {
    const char* bytes;
    Lines records;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\n\r\n  \n", {"a", "", "  "}},
      {"in\rside\n", {"in\rside"}},
      {"", {}},
      {"\n", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    put("r.txt", c.bytes);
    ASSERT_EQ(open(20, path("r.txt"), Status::Old), kIoOk);
    EXPECT_EQ(lines(20), c.records);
    std::string line;
    EXPECT_EQ(read_line(20, line), kIoEnd);  // still at the end
    close(20);
  }
}

// The file has 700000 + 1 + 300001 + 1 + 1 = 1000004 bytes. The letters and lengths differ, so a
// stretch lost or repeated while a record is pieced together shows in the comparison, and the
// final "c" shows that the position is right after them.
TEST_F(UnitsTest, LongRecordsCrossTheReadBuffer) {
  std::string a(700000, 'a');
  std::string b(300001, 'b');
  put("long.txt", a + "\n" + b + "\nc");
  ASSERT_EQ(open(21, path("long.txt"), Status::Old), kIoOk);
  EXPECT_EQ(lines(21), (Lines{a, b, "c"}));
}

// Reading by read_line serves as the reference; read_records must give the same records and leave
// the unit where read_line can carry on.
TEST_F(UnitsTest, RecordsReadManyAtATimeAreThoseReadOneByOne) {
  const std::string bom = "\xEF\xBB\xBF", crossing(300000, 'x');
  const std::string files[] = {
      bom + "12 3.5\r\n" + bom + "x\na\r\n\r\n  \nin\rside\nlast",
      "a\nb\nc\nd\ne\nf\n",
      crossing + "\n" + crossing + "\n" + crossing + "\r\n" + "y",
      "",
      "\n\n",
  };
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.substr(0, 40));
    put("r.txt", bytes);
    ASSERT_EQ(open(20, path("r.txt"), Status::Old), kIoOk);
    const Lines one_by_one = lines(20);
    ASSERT_EQ(rewind(20), kIoOk);
    // Two at a time, then one by read_line, then the rest at once.
    Lines got;
    std::string text;
    std::vector<std::size_t> ends;
    // Appends one batch to got. The text holds the records end to end without their line ends, and
    // ends holds the offset just past each one. Both are emptied first because the loop counts
    // from the start of the text.
    const auto take = [&](std::size_t wanted) {
      text.clear();
      ends.clear();
      const int ios = read_records(20, wanted, text, ends);
      // The begin offset takes the end of the record just cut before r moves on: text "ab" with
      // ends {1, 2} gives "a" and "b". An empty record is an end equal to the one before, so ends
      // {0, 0} give two empty records.
      for (std::size_t r = 0, begin = 0; r < ends.size(); begin = ends[r++]) got.push_back(text.substr(begin, ends[r] - begin));
      return ios;
    };
    const int first = take(2);
    // kIoOk means that the number asked for was reached, even if nothing is left after it: the
    // file of two line feeds holds exactly two records and still gives kIoOk.
    EXPECT_EQ(first, one_by_one.size() >= 2 ? kIoOk : kIoEnd);
    std::string line;
    // With the second file this must deliver "c", the record after the two taken as a batch.
    if (first == kIoOk && read_line(20, line) == kIoOk) got.push_back(line);
    // No file has 1000 records, so the end is met, but the records before it are still handed over
    // along with kIoEnd: "d", "e" and "f" for the second file.
    EXPECT_EQ(take(1000), kIoEnd);
    EXPECT_EQ(got, one_by_one);
    EXPECT_EQ(take(1), kIoEnd);  // still at the end
    close(20);
  }
}

TEST_F(UnitsTest, WrittenRecordsReachTheFileOnClose) {
  ASSERT_EQ(open(22, path("out.txt"), Status::New), kIoOk);
  // These records come to about 1.29 million bytes, so the buffer has to be written out several
  // times before the close.
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(write_line(22, "record " + std::to_string(i)), kIoOk);
  ASSERT_EQ(write_line(22, ""), kIoOk);
  EXPECT_EQ(close(22), kIoOk);
  const std::string text = get("out.txt");
  EXPECT_EQ(text.substr(0, 18), "record 0\nrecord 1\n");
  // "record 99999" has 12 characters and its line feed makes 13; the 14th is the line feed of the
  // empty record.
  EXPECT_EQ(text.substr(text.size() - 14), "record 99999\n\n");
}

TEST_F(UnitsTest, FlushAndCloseAll) {
  ASSERT_EQ(open(23, path("a.txt"), Status::New), kIoOk);
  ASSERT_EQ(open(98, path("b.txt"), Status::Replace), kIoOk);
  write_line(23, "a");
  write_line(98, "b");
  // Only unit 23 is flushed; b.txt gets its name and content from close_all_units, which leaves
  // the standard units connected.
  flush(23);
  EXPECT_EQ(get("a.txt"), "a\n");
  close_all_units();
  EXPECT_EQ(get("b.txt"), "b\n");
  EXPECT_FALSE(is_connected(23));
  EXPECT_FALSE(is_connected(98));
  EXPECT_TRUE(is_connected(kStdin));
  EXPECT_TRUE(is_connected(kStdout));
}

TEST_F(UnitsTest, WritingAfterReadingEndsTheFileThere) {
  put("rw.txt", "one\ntwo\nthree\n");
  ASSERT_EQ(open(24, path("rw.txt"), Status::Unknown), kIoOk);
  std::string line;
  ASSERT_EQ(read_line(24, line), kIoOk);
  // The position is after "one", so this record takes the place of "two" and becomes the last:
  // "three" is cut off, not kept behind it.
  ASSERT_EQ(write_line(24, "TWO"), kIoOk);
  EXPECT_EQ(read_line(24, line), kIoEnd);
  ASSERT_EQ(rewind(24), kIoOk);
  EXPECT_EQ(lines(24), (Lines{"one", "TWO"}));
}

TEST_F(UnitsTest, WrittenFileReadBackAfterRewind) {
  ASSERT_EQ(open(25, path("w.txt"), Status::Replace), kIoOk);
  write_line(25, "alpha");
  write_line(25, "beta");
  // The file is still open under its temporary name; the rewind has to make the buffered records
  // readable without a close.
  ASSERT_EQ(rewind(25), kIoOk);
  EXPECT_EQ(lines(25), (Lines{"alpha", "beta"}));
  ASSERT_EQ(write_line(25, "gamma"), kIoOk);  // after the end: appended
  ASSERT_EQ(rewind(25), kIoOk);
  EXPECT_EQ(lines(25), (Lines{"alpha", "beta", "gamma"}));
}

TEST_F(UnitsTest, RewindStartsAgain) {
  put("a.txt", "1\n2\n");
  ASSERT_EQ(open(26, path("a.txt"), Status::Old), kIoOk);
  EXPECT_EQ(lines(26), (Lines{"1", "2"}));
  ASSERT_EQ(rewind(26), kIoOk);
  EXPECT_EQ(lines(26), (Lines{"1", "2"}));
  // Rewinding a unit that is not connected is an error, whereas closing one is not.
  EXPECT_EQ(rewind(27), kIoError);
}

TEST_F(UnitsTest, BackspaceReReadsTheLastRecord) {
  put("b.txt", "# comment\n\n 3 0 0 0\n 1 2 3 4\nlast");
  ASSERT_EQ(open(30, path("b.txt"), Status::Old), kIoOk);
  std::string line;
  EXPECT_EQ(backspace(30), kIoOk);  // at the start: nothing happens
  ASSERT_EQ(read_line(30, line), kIoOk);
  ASSERT_EQ(read_line(30, line), kIoOk);
  ASSERT_EQ(read_line(30, line), kIoOk);
  ASSERT_EQ(backspace(30), kIoOk);
  ASSERT_EQ(read_line(30, line), kIoOk);
  EXPECT_EQ(line, " 3 0 0 0");
  // The unit stands after the third record, so two steps put it before the second. That one is
  // empty but counts as a record.
  ASSERT_EQ(backspace(30), kIoOk);
  ASSERT_EQ(backspace(30), kIoOk);
  ASSERT_EQ(read_line(30, line), kIoOk);
  EXPECT_EQ(line, "");
  EXPECT_EQ(lines(30), (Lines{" 3 0 0 0", " 1 2 3 4", "last"}));
  // After the end of file: the first step back leaves the endfile record,
  // the second reaches the last record (here one without a line feed).
  ASSERT_EQ(backspace(30), kIoOk);
  EXPECT_EQ(read_line(30, line), kIoEnd);
  // The read above ran into the end again, so two steps are needed once more: one back over the
  // endfile record and one to before "last".
  ASSERT_EQ(backspace(30), kIoOk);
  ASSERT_EQ(backspace(30), kIoOk);
  ASSERT_EQ(read_line(30, line), kIoOk);
  EXPECT_EQ(line, "last");
}

TEST_F(UnitsTest, BackspaceOverWrittenRecords) {
  ASSERT_EQ(open(31, path("w.txt"), Status::Replace), kIoOk);
  write_line(31, "one");
  write_line(31, "two");
  // Steps back over a record that may still be in the buffer, and the unit then turns from writing
  // to reading.
  ASSERT_EQ(backspace(31), kIoOk);
  std::string line;
  ASSERT_EQ(read_line(31, line), kIoOk);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(backspace(32), kIoError);
}

TEST_F(UnitsTest, LowestFreeUnit) {
  EXPECT_EQ(lowest_free_unit(1, 95), 1);
  ASSERT_EQ(open(1, path("u1"), Status::Replace), kIoOk);
  EXPECT_EQ(lowest_free_unit(1, 95), 2);
  for (int u = 2; u <= 95; ++u) {
    // These two are connected already; opening a file on them would redirect them.
    if (u == kStdin || u == kStdout) continue;
    ASSERT_EQ(open(u, path("u" + std::to_string(u)), Status::Replace), kIoOk) << u;
  }
  EXPECT_EQ(lowest_free_unit(1, 95), -1);
  EXPECT_EQ(lowest_free_unit(1, 99), 96);
  close(40);
  EXPECT_EQ(lowest_free_unit(1, 95), 40);
  // Unit 40 is free but below the lower bound. The next range holds only units that are taken,
  // which gives -1 as well.
  EXPECT_EQ(lowest_free_unit(41, 95), -1);
  EXPECT_EQ(lowest_free_unit(5, 6), -1);
}

// A file opened on a standard unit replaces the stream only for a time: closing it brings the
// stream back instead of leaving the unit unconnected. The empty unit_file tells the stream from a
// file.
TEST_F(UnitsTest, StandardUnitsReconnectAndComeBack) {
  ASSERT_EQ(open(kStdout, path("console.txt"), Status::Replace), kIoOk);
  EXPECT_EQ(unit_file(kStdout), path("console.txt"));
  write_line(kStdout, "to the file");
  close_all_units();
  EXPECT_EQ(get("console.txt"), "to the file\n");
  EXPECT_TRUE(is_connected(kStdout));
  EXPECT_EQ(unit_file(kStdout), "");

  put("keyboard.txt", "model.nam\n");
  ASSERT_EQ(open(kStdin, path("keyboard.txt"), Status::Old), kIoOk);
  EXPECT_EQ(lines(kStdin), (Lines{"model.nam"}));
  ASSERT_EQ(close(kStdin), kIoOk);
  EXPECT_TRUE(is_connected(kStdin));
  EXPECT_EQ(unit_file(kStdin), "");
  EXPECT_EQ(write_line(kStdin, "x"), kIoError);  // standard input again
}

TEST_F(UnitsTest, CloseDeleteRemovesTheFile) {
  ASSERT_EQ(open(33, path("gone.txt"), Status::New), kIoOk);
  write_line(33, "x");
  EXPECT_EQ(close_delete(33), kIoOk);
  EXPECT_FALSE(file_exists(path("gone.txt")));
  EXPECT_EQ(close(33), kIoOk);  // not connected: nothing to do
}

// No file name is set, and unit_file has none to report, yet the unit can be written, rewound and
// read like another.
TEST_F(UnitsTest, ScratchFileHasNoName) {
  OpenSpec options;
  options.status = Status::Scratch;
  ASSERT_EQ(open(34, options), kIoOk);
  EXPECT_EQ(unit_file(34), "");
  write_line(34, "temporary");
  ASSERT_EQ(rewind(34), kIoOk);
  EXPECT_EQ(lines(34), (Lines{"temporary"}));
}

// The access keeps its default, which puts length markers around each record; the stream test
// changes it after the call.
OpenSpec unformatted(const std::string& file, Status status) {
  OpenSpec options;
  options.file = file;
  options.status = status;
  options.form = Form::Unformatted;
  return options;
}

TEST_F(UnitsTest, UnformattedRecordsRoundTrip) {
  ASSERT_EQ(open(40, unformatted(path("u.bin"), Status::Replace)), kIoOk);
  const std::vector<char> a{'a', 'b', 'c'};
  const std::vector<char> big(300000, 'z');
  ASSERT_EQ(write_record(40, a), kIoOk);
  ASSERT_EQ(write_record(40, std::vector<char>{}), kIoOk);
  ASSERT_EQ(write_record(40, big), kIoOk);
  // The refused line must leave no bytes behind: the reading below meets the end straight after
  // the big record.
  EXPECT_EQ(write_line(40, "text"), kIoError);
  ASSERT_EQ(close(40), kIoOk);
  // Each record stands between two copies of its length, four bytes with the lowest first: "abc"
  // takes 4 + 3 + 4 = 11 and the empty record 4 + 0 + 4 = 8, together 19. The count is passed
  // because the string would otherwise stop at the first zero byte.
  EXPECT_EQ(get("u.bin").substr(0, 19), std::string("\x03\0\0\0abc\x03\0\0\0\0\0\0\0\0\0\0\0", 19));

  ASSERT_EQ(open(40, unformatted(path("u.bin"), Status::Old)), kIoOk);
  std::vector<char> rec;
  ASSERT_EQ(read_record(40, rec), kIoOk);
  EXPECT_EQ(rec, a);
  ASSERT_EQ(read_record(40, rec), kIoOk);
  EXPECT_TRUE(rec.empty());
  ASSERT_EQ(read_record(40, rec), kIoOk);
  EXPECT_EQ(rec, big);
  EXPECT_EQ(read_record(40, rec), kIoEnd);
  // As with text, the first step only leaves the end of file; the second goes to before the big
  // record.
  ASSERT_EQ(backspace(40), kIoOk);
  ASSERT_EQ(backspace(40), kIoOk);
  ASSERT_EQ(read_record(40, rec), kIoOk);
  EXPECT_EQ(rec, big);
  ASSERT_EQ(backspace(40), kIoOk);
  ASSERT_EQ(backspace(40), kIoOk);
  ASSERT_EQ(read_record(40, rec), kIoOk);
  EXPECT_TRUE(rec.empty());
  std::string line;
  EXPECT_EQ(read_line(40, line), kIoError);
}

TEST_F(UnitsTest, DamagedUnformattedRecordsAreErrors) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // "data cut" announces 8 bytes and has 3; "trailer differs" says 3 in front and 4 behind; the
  // last case announces 2147483647 bytes and has 3. Its literal is split because a, b and c are
  // hex digits and would be read into the escape.
  const Case cases[] = {
      {"marker cut", std::string("\x03\0", 2)},
      {"data cut", std::string("\x08\0\0\0abc", 7)},
      {"trailer missing", std::string("\x03\0\0\0abc", 7)},
      {"trailer differs", std::string("\x03\0\0\0abc\x04\0\0\0", 11)},
      {"length beyond the file", std::string("\xff\xff\xff\x7f" "abc", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("bad.bin", c.bytes);
    ASSERT_EQ(open(41, unformatted(path("bad.bin"), Status::Old)), kIoOk);
    std::vector<char> rec;
    // A file that stops inside a record gives kIoError and not kIoEnd, which is kept for an end
    // between records.
    EXPECT_EQ(read_record(41, rec), kIoError);
    close(41);
  }
}

TEST_F(UnitsTest, StreamAccessWritesBareBytes) {
  OpenSpec options = unformatted(path("s.bin"), Status::Unknown);
  options.access = Access::Stream;
  ASSERT_EQ(open(42, options), kIoOk);
  ASSERT_EQ(write_record(42, std::vector<char>{'x', 'y'}), kIoOk);
  // Stream access writes no length markers, so there is no record boundary to step back to. The
  // file holds 2 bytes where a marked record would take 10.
  EXPECT_EQ(backspace(42), kIoError);
  ASSERT_EQ(close(42), kIoOk);
  EXPECT_EQ(get("s.bin"), "xy");
}

}  // namespace
}  // namespace kestraview::fortio
