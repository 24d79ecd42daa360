// The platform layer on its own: a program's end as reported (exit status,
// signal, time limit, interrupt), the whole process group ended, the progress
// calls, and the locks between runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/e2e_support.h"

namespace kestraview::platform {
namespace {

using e2e::Scratch;

/// The process ids a stand-in wrote to its pid file.
std::vector<long> pids_in(const std::string& file) {
  std::vector<long> pids;
  std::ifstream in(file);
  long pid = 0;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

/// Whether process `pid` is gone (or only a zombie, which runs nothing),
/// waiting up to two seconds for its parent to reap it.
bool process_gone(long pid) {
  for (int k = 0; k < 200; ++k) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word, state;
    stat >> word >> word >> state;
    if (state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProgramEnd, ExitStatusSignalAndTimeLimitAreToldApart) {
  Scratch s("ends");
  std::filesystem::current_path(s.path());
  e2e::Model model;
  model.write_all();
  ::setenv("KV_STANDIN_FAIL", "die", 1);
  const ProgramResult died = run_program(KV_STANDIN, "model.nam", s.file("die.out"));
  ::setenv("KV_STANDIN_FAIL", "exit", 1);
  const ProgramResult failed = run_program(KV_STANDIN, "model.nam", s.file("exit.out"));
  ::unsetenv("KV_STANDIN_FAIL");
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  const ProgramResult limited = run_program("sleep", "30", s.file("sleep.out"), {0.3, {}});
  const ProgramResult missing = run_program(s.file("no-such-program"), "x", s.file("none.out"));

  EXPECT_EQ(died.end, ProgramEnd::Signalled);
  EXPECT_EQ(died.signal, SIGKILL);
  EXPECT_EQ(describe_end(died, 0), "ENDED BY SIGNAL 9 (SIGKILL)");
  EXPECT_NE(e2e::read_text(s.file("die.out")).find("Normal termination of MODFLOW-2000"), std::string::npos);
  EXPECT_EQ(failed.end, ProgramEnd::Exited);
  EXPECT_EQ(failed.exit_status, 2);
  EXPECT_EQ(describe_end(failed, 0), "EXIT STATUS 2");
  EXPECT_EQ(limited.end, ProgramEnd::TimeLimit);
  EXPECT_GE(limited.elapsed_seconds, 0.3);
  EXPECT_LT(limited.elapsed_seconds, 10.0);
  EXPECT_EQ(describe_end(limited, 0.3), "TIME LIMIT OF 0.3 SECONDS PASSED");
  EXPECT_EQ(describe_end(limited, 1800), "TIME LIMIT OF 1800 SECONDS PASSED");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.end, ProgramEnd::NotStarted);
}

TEST(ProgramEnd, AtTheTimeLimitTheProgramAndWhatItStartedAreEnded) {
  Scratch s("group");
  const std::string pid_file = s.file("pids");
  ::setenv("KV_STANDIN_FAIL", "hang", 1);
  ::setenv("KV_STANDIN_PID_FILE", pid_file.c_str(), 1);
  const ProgramResult r = run_program(KV_STANDIN, "no-such.nam", s.file("hang.out"), {1.0, {}});
  ::unsetenv("KV_STANDIN_FAIL");
  ::unsetenv("KV_STANDIN_PID_FILE");
  EXPECT_EQ(r.end, ProgramEnd::TimeLimit);
  const std::vector<long> pids = pids_in(pid_file);
  ASSERT_EQ(pids.size(), 2u) << "the stand-in and its child";
  for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST(ProgramEnd, ProgressIsReportedAboutOnceASecondWhileTheProgramRuns) {
  Scratch s("progress");
  std::vector<double> calls;
  RunOptions options;
  options.progress = [&](double elapsed) { calls.push_back(elapsed); };
  const ProgramResult r = run_program("sleep", "2.5", s.file("out"), options);
  EXPECT_EQ(r.end, ProgramEnd::Exited);
  ASSERT_GE(calls.size(), 1u);
  ASSERT_LE(calls.size(), 3u);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_GE(calls[k], static_cast<double>(k + 1));
    EXPECT_LT(calls[k], r.elapsed_seconds);
  }
}

TEST(Interrupt, ASignalEndsTheRunningProgramAndIsRecorded) {
  Scratch s("interrupt");
  install_interrupt_handlers();
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(::getpid(), SIGTERM);
  });
  const ProgramResult r = run_program("sleep", "30", s.file("out"));
  sender.join();
  EXPECT_EQ(r.end, ProgramEnd::Interrupted);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(interrupt_signal(), SIGTERM);
  EXPECT_LT(r.elapsed_seconds, 10.0);
  EXPECT_EQ(describe_end(r, 0), "INTERRUPTED BY SIGNAL 15 (SIGTERM)");
  // Once interrupted, no further program is started.
  const ProgramResult next = run_program("true", "x", s.file("out2"));
  EXPECT_FALSE(next.started);
  EXPECT_EQ(next.end, ProgramEnd::Interrupted);
  clear_interrupt();
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
}

TEST(SignalName, NamesTheCommonSignals) {
  EXPECT_EQ(signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signal_name(1000), "SIGNAL 1000");
}

TEST(FileLocks, OneHolderAtATimeAndTheLockEndsWithItsHolder) {
  Scratch s("locks");
  const std::string file = s.file("OB_KESTRAVIEW.lock");
  {
    FileLock first = try_lock_file(file);
    ASSERT_EQ(first.status, LockStatus::Locked) << first.error;
    EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
    FileLock moved = std::move(first);
    EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
  }
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Locked) << "released with its holder";

  // A process that holds the lock and is killed leaves nothing that blocks.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    FileLock held = try_lock_file(file);
    const char c = held.status == LockStatus::Locked ? 'L' : 'x';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'L');
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Locked);
  EXPECT_TRUE(std::filesystem::exists(file)) << "the lock file itself stays";
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FileLocks, ALockFileThatCannotBeCreatedIsAFailureNamedAsSuch) {
  Scratch s("locks2");
  const FileLock lock = try_lock_file(s.file("no-such-folder/KESTRAVIEW.lock"));
  EXPECT_EQ(lock.status, LockStatus::Failed);
  EXPECT_FALSE(lock.error.empty());
}

}  // namespace
}  // namespace kestraview::platform
