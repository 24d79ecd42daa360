// The model under control on Windows, where model_control_test.cpp (fork,
// kill, POSIX signals, /proc) cannot run: the program's end as reported, the
// whole job ended at the time limit, Ctrl-C as SIGINT, the locks between runs,
// and a whole run with a hanging model. Built for Windows only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fortio/stop.h"
#include "platform/platform.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::platform {
namespace {

using e2e::Scratch;

// Reads whitespace-separated numbers up to the end of the file or the first word that is not one.
// A file that does not exist gives an empty list, so callers check the size before they loop over
// it.
std::vector<long> pids_in(const std::string& file) {
  std::vector<long> pids;
  std::ifstream in(file);
  long pid = 0;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

/// Whether process `pid` has ended, waiting up to two seconds.
bool process_gone(long pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  // A process handle becomes signalled when its process ends. The wait allows for a process that
  // is still shutting down; one that outlasts the two seconds gives false.
  const bool ended = ::WaitForSingleObject(h, 2000) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

TEST(WindowsProgramEnd, ExitStatusCrashAndTimeLimitAreToldApart) {
  Scratch s("ends");
  std::filesystem::current_path(s.path());
  e2e::Model model;
  model.write_all();
  testing::set_environment("KV_STANDIN_FAIL", "die");
  const ProgramResult died = run_program(KV_STANDIN, "model.nam", s.file("die.out"));
  testing::set_environment("KV_STANDIN_FAIL", "exit");
  const ProgramResult failed = run_program(KV_STANDIN, "model.nam", s.file("exit.out"));
  testing::set_environment("KV_STANDIN_FAIL", "");
  // Windows does not delete a folder that is a process's current one, so the test steps out before
  // the scratch folder goes out of scope.
  std::filesystem::current_path(std::filesystem::temp_directory_path());

  EXPECT_EQ(died.end, ProgramEnd::Signalled);
  EXPECT_EQ(describe_end(died, 0), "ENDED BY SIGNAL 11 (SIGSEGV)");
  // 0xC0000005 is the Windows access violation. It is reported as signal 11, so the words for a
  // crash are those of a POSIX segmentation fault.
  EXPECT_EQ(died.error, "ended by exception 0xC0000005 (SIGSEGV)");
  EXPECT_EQ(failed.end, ProgramEnd::Exited);
  EXPECT_EQ(failed.exit_status, 2);
}

TEST(WindowsProgramEnd, AtTheTimeLimitTheProgramAndWhatItStartedAreEnded) {
  Scratch s("group");
  const std::string pid_file = s.file("pids");
  testing::set_environment("KV_STANDIN_FAIL", "hang");
  testing::set_environment("KV_STANDIN_PID_FILE", pid_file);
  // The progress callback holds this list by reference, so it is declared before the options and
  // outlives the run.
  std::vector<double> calls;
  // Seconds enough for wine, on a busy machine, to start the stand-in's child.
  RunOptions options{4.0, [&](double elapsed) { calls.push_back(elapsed); }, {}};
  const ProgramResult r = run_program(KV_STANDIN, "no-such.nam", s.file("hang.out"), options);
  testing::set_environment("KV_STANDIN_FAIL", "");
  testing::set_environment("KV_STANDIN_PID_FILE", "");
  EXPECT_EQ(r.end, ProgramEnd::TimeLimit);
  EXPECT_GE(r.elapsed_seconds, 4.0);
  EXPECT_LT(r.elapsed_seconds, 15.0);
  ASSERT_GE(calls.size(), 1u) << "progress about once a second";
  ASSERT_LE(calls.size(), 4u);
  // Call k, counted from 0, comes no earlier than k + 1 seconds into the run: the third call has k
  // = 2 and an elapsed time of at least 3.0.
  for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_GE(calls[k], static_cast<double>(k + 1));
  const std::vector<long> pids = pids_in(pid_file);
  // Asserted rather than expected, because with an empty list the loop below would pass without
  // checking a single process.
  ASSERT_EQ(pids.size(), 2u) << "the stand-in and its child";
  for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST(WindowsInterrupt, CtrlCIsSigintAndEndsTheRunningProgram) {
  if (::GetConsoleWindow() == nullptr) GTEST_SKIP() << "no console here to send Ctrl-C through";
  Scratch s("interrupt");
  // Installed before the sender starts: without a handler the event would end the test program
  // too, since group 0 reaches all processes that share the console.
  install_interrupt_handlers();
  testing::set_environment("KV_STANDIN_FAIL", "hang");
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  });
  // The limit of 5 seconds bounds the wait when the event does not arrive; the run then ends with
  // TimeLimit and the test is skipped.
  const ProgramResult r = run_program(KV_STANDIN, "x.nam", s.file("out"), {5.0, {}, {}});
  // Joined before the first return below, since destroying a thread that is still joinable
  // terminates the program.
  sender.join();
  testing::set_environment("KV_STANDIN_FAIL", "");
  if (r.end == ProgramEnd::TimeLimit) GTEST_SKIP() << "no console here to send Ctrl-C through";
  EXPECT_EQ(r.end, ProgramEnd::Interrupted);
  EXPECT_EQ(interrupt_signal(), 2);
  EXPECT_EQ(describe_end(r, 0), "INTERRUPTED BY SIGNAL 2 (SIGINT)");
  // The interrupt stays pending until clear_interrupt, so a further program is refused at the
  // start and does not run on after Ctrl-C.
  EXPECT_FALSE(run_program(KV_STANDIN, "x", s.file("out2")).started) << "no program after an interrupt";
  clear_interrupt();
}

TEST(WindowsFileLocks, OneHolderAtATimeAndALockFileThatCannotBeMadeIsAFailure) {
  Scratch s("locks");
  const std::string file = s.file("OB_KESTRAVIEW.lock");
  {
    FileLock first = try_lock_file(file);
    ASSERT_EQ(first.status, LockStatus::Locked) << first.error;
    // The second attempt comes from the same process, so the lock must also exclude its own
    // process and not only others.
    EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
    // Moving hands the lock over without a gap: the file is still busy afterwards, and it is free
    // only once the block has ended.
    FileLock moved = std::move(first);
    EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
  }
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Locked) << "released with its holder";
  EXPECT_TRUE(std::filesystem::exists(file));
  // The parent folder does not exist, so the lock file cannot be created. That must read as Failed
  // with a reason, not as Busy, which would suggest another holder.
  const FileLock missing = try_lock_file(s.file("no-such-folder/KESTRAVIEW.lock"));
  EXPECT_EQ(missing.status, LockStatus::Failed);
  EXPECT_FALSE(missing.error.empty());
}

TEST(WindowsWholeRun, AHangingModelIsEndedAtTheTimeLimitAndTheRunFails) {
  Scratch s("whole");
  std::filesystem::current_path(s.path());
  e2e::Model model;
  model.write_all();
  e2e::write_text("keyboard.txt", "");
  const std::string pid_file = s.file("model.pids");
  testing::set_environment("KV_STANDIN_FAIL", "hang");
  testing::set_environment("KV_STANDIN_PID_FILE", pid_file);
  testing::set_environment("KESTRAVIEW_MODFLOW", KV_STANDIN);
  const int status = testing::run_in_shell(
      {s.path().string(), KV_KESTRAVIEW, "--time-limit 4 model.kvn", "keyboard.txt", "console.txt", "console.txt"});
  testing::set_environment("KV_STANDIN_FAIL", "");
  testing::set_environment("KV_STANDIN_PID_FILE", "");
  testing::set_environment("KESTRAVIEW_MODFLOW", "");
  // Read before the current folder changes, because the listing is opened by its relative name.
  const std::string listing = e2e::read_text("KESTRAVIEW.OUT");
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  EXPECT_EQ(status, fortio::kExitModelFailure) << listing;
  // The 4 given with --time-limit must come back in the listing, which shows that the option
  // reached the model's run.
  EXPECT_NE(listing.find(" MODFLOW ENDED: TIME LIMIT OF 4 SECONDS PASSED\n"), std::string::npos) << listing;
  const std::vector<long> pids = pids_in(pid_file);
  ASSERT_EQ(pids.size(), 2u);
  for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
}

}  // namespace
}  // namespace kestraview::platform
