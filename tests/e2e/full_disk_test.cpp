// A disk that fills up during a run, at every stage of it: through the I/O
// runtime's test hook (the run in this process, the model stand-in writing
// freely) and, where this test may mount one, on a small tmpfs with the built
// program. Whichever file the disk refuses, the run ends with the error exit,
// names the file and the system's reason on the console, removes the file
// (the listing keeps what it holds) and leaves no name file citing a file
// that is not there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "fortio/test_hooks.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::e2e {
namespace {

constexpr const char* kNormalEnd = "NORMAL TERMINATION OF KESTRA-VIEW";
constexpr const char* kErrorEnd = "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT";
constexpr const char* kWriteError = " ERROR WRITING FILE ";

/// Runs the program in this process, in the current folder, with its console in a file.
Outcome run_here(const std::string& name_file) { return run_in_this_process({name_file}); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The file named by the console's write-error line ("" when none).
std::string failed_file(const std::string& console) {
  const std::size_t at = console.find(kWriteError);
  if (at == std::string::npos) return {};
  const std::size_t from = at + std::string(kWriteError).size();
  return console.substr(from, console.find(" - ", from) - from);
}

/// Input files cited by the run cases' name files that do not exist.
std::vector<std::string> missing_citations() {
  static const std::set<std::string> kInputs = {"OBS", "HOB", "RVOB", "ADV2", "SEN", "PES", "DIS", "BAS6"};
  std::vector<std::string> missing;
  for (const char* nam : {"OB_run1.NAM", "PR_run1.NAM", "PE_run1.NAM"}) {
    for (const std::string& line : lines_of(read_text(nam))) {
      std::stringstream words(line);
      std::string type, unit, file;
      if (!(words >> type >> unit >> file) || kInputs.count(type) == 0) continue;
      if (!fs::exists(file)) missing.push_back(std::string(nam) + " cites " + file);
    }
  }
  return missing;
}

class FullDisk : public ::testing::Test {
 protected:
  FullDisk() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
    model_.maxiter = 5;  // every file of a run: a calibration, both other cases, all results
    model_.flows = true;
    model_.prior = true;
    model_.fill();
  }
  ~FullDisk() override {
    fortio::testing::stop_failing_writes();
    fs::current_path(fs::temp_directory_path());
  }
  void fresh_folder() {
    for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove_all(entry.path());
    for (const auto& [name, text] : model_.files) write_text(name, text);
  }

  Scratch scratch_;
  Model model_;
};

TEST_F(FullDisk, AFailedWriteAnywhereInTheRunEndsItWithTheErrorExitAndNamesTheFile) {
  fresh_folder();
  const std::int64_t before = fortio::testing::bytes_written();
  const Outcome full = run_here("model.kvn");
  ASSERT_EQ(full.status, 0) << full.console << full.listing;
  const std::int64_t total = fortio::testing::bytes_written() - before;
  ASSERT_GT(total, 1000);

  // Budgets spread over the whole run, the very end included (the listing's last flush).
  // The report comes last and is most of the bytes (its chart library): the
  // steps cover the run before it, and a few fall into it.
  const auto report = static_cast<std::int64_t>(fs::file_size("KESTRAVIEW.html") + fs::file_size("KESTRAVIEW.json"));
  const std::int64_t before_report = total - report;
  ASSERT_GT(before_report, 1000);
  std::vector<std::int64_t> budgets;
  constexpr int kSteps = 90;
  for (int k = 0; k < kSteps; ++k) budgets.push_back(before_report * k / kSteps);
  for (int k = 1; k < 4; ++k) budgets.push_back(before_report + report * k / 4);
  for (std::int64_t short_by : {1, 20, 200}) budgets.push_back(total - short_by);
  std::set<std::string> failed_files;
  for (const std::int64_t budget : budgets) {
    SCOPED_TRACE("disk full after " + std::to_string(budget) + " of " + std::to_string(total) + " bytes");
    fresh_folder();
    fortio::testing::fail_writes_after(budget);
    const Outcome out = run_here("model.kvn");
    fortio::testing::stop_failing_writes();
    EXPECT_EQ(out.status, 1) << out.console;
    EXPECT_FALSE(has(out.console, kNormalEnd)) << out.console;
    EXPECT_TRUE(has(out.console, kErrorEnd)) << out.console;
    const std::string file = failed_file(out.console);
    ASSERT_FALSE(file.empty()) << out.console;
    EXPECT_TRUE(has(out.console, "NO SPACE LEFT ON DEVICE")) << out.console;
    failed_files.insert(file);
    if (file == "KESTRAVIEW.OUT") {
      EXPECT_TRUE(has(out.console, "THE LISTING FILE KEEPS WHAT IT HOLDS")) << out.console;
    } else {
      EXPECT_FALSE(fs::exists(file)) << file;  // the listing, on the same disk, may not hold the message
    }
    EXPECT_EQ(missing_citations(), std::vector<std::string>{});
  }
  // The sweep met the case files, the results and the listing alike.
  EXPECT_GE(failed_files.size(), 8u);
  EXPECT_TRUE(failed_files.count("KESTRAVIEW.OUT"));
  EXPECT_TRUE(failed_files.count("PR_run1._pun"));
  EXPECT_TRUE(failed_files.count("KESTRAVIEW.html"));
}

TEST_F(FullDisk, AResultFileThatCannotBeWrittenIsNamedAndRemoved) {
  struct Case {
    const char* file;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"PR_run1._spp", ENOSPC, "NO SPACE LEFT ON DEVICE"},
      {"OB_run1._obw", EIO, "INPUT/OUTPUT ERROR"},
      {"PR_run1._ppc", EFBIG, "FILE TOO LARGE"},
      {"OB_model.hob", ENOSPC, "NO SPACE LEFT ON DEVICE"},
      {"PE_model.sen", ENOSPC, "NO SPACE LEFT ON DEVICE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fresh_folder();
    fortio::testing::fail_writes_after(0, c.error, c.file);
    const Outcome out = run_here("model.kvn");
    fortio::testing::stop_failing_writes();
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(has(out.console, std::string(kWriteError) + c.file + " - " + c.reason)) << out.console;
    EXPECT_TRUE(has(out.listing, std::string(kWriteError) + c.file + " - " + c.reason)) << out.listing;
    EXPECT_TRUE(has(out.listing, "THE INCOMPLETE FILE IS DELETED - STOPPING (KESTRAVIEW)"));
    EXPECT_FALSE(fs::exists(c.file));
    EXPECT_FALSE(has(out.console, kNormalEnd));
    EXPECT_EQ(missing_citations(), std::vector<std::string>{});
  }
}

/// A tmpfs of `kilobytes` mounted on `dir` for the life of the object, when this process may.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, int kilobytes) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST_F(FullDisk, OnASmallTmpfsTheBuiltProgramNeverEndsNormallyWithoutItsFiles) {
  // The sizes of the disk: from too small for the inputs' copies to enough for everything.
  std::vector<std::string> ends;
  bool normal_seen = false;
  // (The report inlines its chart library: a whole run needs about a megabyte more.)
  for (int kilobytes = 40; kilobytes <= 1600 && !normal_seen; kilobytes += kilobytes < 400 ? 12 : 60) {
    SCOPED_TRACE(std::to_string(kilobytes) + " kB");
    const fs::path disk_dir = scratch_.path() / ("disk" + std::to_string(kilobytes));
    SmallDisk disk(disk_dir, kilobytes);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    fs::current_path(disk_dir);
    bool copied = true;
    for (const auto& [name, text] : model_.files) {
      write_text(name, text);
      copied = copied && fs::file_size(name) == text.size();
    }
    if (!copied) {
      fs::current_path(scratch_.path());
      continue;
    }
    const Outcome out = run_kestraview("model.kvn");
    // The console of the run lives on the same disk: what it holds may be cut.
    if (out.status == 0) {
      normal_seen = true;
      EXPECT_TRUE(has(out.listing, "PREDICTIVE ANALYSIS COMPLETE"));
      for (const char* f : {"PR_run1._pun", "PR_run1._spp", "OB_run1._obw", "PR_run1._prr"}) {
        EXPECT_GT(fs::file_size(f), 0u) << f;
      }
    } else {
      EXPECT_NE(out.status, 0);
      EXPECT_FALSE(has(out.console, kNormalEnd)) << out.console;
      for (const char* f : {"PR_run1._pun", "PR_run1._pws", "PR_run1._ppc", "OB_run1._obw", "PR_run1._prr"}) {
        if (fs::exists(f)) {
          EXPECT_GT(fs::file_size(f), 0u) << f;
        }
      }
      EXPECT_EQ(missing_citations(), std::vector<std::string>{});
      // A model that failed on the full disk: the console says the disk is full.
      if (has(out.listing, "MODFLOW OUTPUT IN")) {
        EXPECT_TRUE(has(out.console, " THE DISK THAT HOLDS THE CASE'S FILES IS FULL (")) << out.console;
      }
    }
    ends.push_back(std::to_string(kilobytes) + "kB:" + std::to_string(out.status));
    fs::current_path(scratch_.path());
  }
  std::string sizes;
  for (const std::string& e : ends) sizes += " " + e;
  EXPECT_TRUE(normal_seen) << "no disk size was enough:" << sizes;
  EXPECT_GE(ends.size(), 3u) << "too few disk sizes failed:" << sizes;
}

}  // namespace
}  // namespace kestraview::e2e
