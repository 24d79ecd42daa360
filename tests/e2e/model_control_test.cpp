// The model under control and runs kept apart. The platform layer on its
// own: a program's end as reported (exit status, signal, time limit,
// interrupt), the whole process group ended, the progress calls, the locks.
// Then whole runs of kestraview with the stand-in: a hanging model and the
// time limit, a model that dies or fails, signals to kestraview, two runs in
// one folder, runs in sibling folders, and a killed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fortio/stop.h"
#include "platform/platform.h"
#include "tests/e2e/e2e_support.h"

// POSIX leaves it to the program to declare this variable. KestraviewRun copies the inherited
// environment from it.
extern char** environ;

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
  // 200 tries of 10 ms make up the two seconds. The wait is needed because a killed process stays
  // visible until it has been reaped.
  for (int k = 0; k < 200; ++k) {
    // Signal 0 delivers nothing; the call just tests whether the process can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word, state;
    // The line begins like "1234 (name) Z", so the third word is the state. This holds as long as
    // the program's name has no blank in it.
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
  const ProgramResult limited = run_program("sleep", "30", s.file("sleep.out"), {0.3, {}, {}});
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

TEST(ProgramEnd, IsToldEvenWhenTheStarterOfKestraviewIgnoredSigchld) {
  Scratch s("sigchld");
  ::signal(SIGCHLD, SIG_IGN);  // inherited through exec from a careless parent
  // While SIGCHLD is ignored, the system discards the status of ended children and waitpid()
  // fails. Status 1 from "false" can therefore come back only if run_program() copes with the
  // inherited setting.
  const ProgramResult r = run_program("false", "x", s.file("out"));
  ::signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ(r.end, ProgramEnd::Exited) << r.error;
  EXPECT_EQ(r.exit_status, 1);
}

TEST(ProgramEnd, AtTheTimeLimitTheProgramAndWhatItStartedAreEnded) {
  Scratch s("group");
  const std::string pid_file = s.file("pids");
  ::setenv("KV_STANDIN_FAIL", "hang", 1);
  ::setenv("KV_STANDIN_PID_FILE", pid_file.c_str(), 1);
  const ProgramResult r = run_program(KV_STANDIN, "no-such.nam", s.file("hang.out"), {1.0, {}, {}});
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
  // Collects the elapsed times by reference, so calls has to outlive the run.
  options.progress = [&](double elapsed) { calls.push_back(elapsed); };
  const ProgramResult r = run_program("sleep", "2.5", s.file("out"), options);
  EXPECT_EQ(r.end, ProgramEnd::Exited);
  ASSERT_GE(calls.size(), 1u);
  // A sleep of 2.5 seconds gives about two calls. The range from 1 to 3 allows for a busy machine.
  ASSERT_LE(calls.size(), 3u);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    // Call k may not come before second k + 1: the first at 1.0 or later, the second at 2.0 or
    // later.
    EXPECT_GE(calls[k], static_cast<double>(k + 1));
    EXPECT_LT(calls[k], r.elapsed_seconds);
  }
}

TEST(Interrupt, ASignalEndsTheRunningProgramAndIsRecorded) {
  Scratch s("interrupt");
  // Must come before the sender starts, since the default action of SIGTERM would end the test
  // program itself.
  install_interrupt_handlers();
  // The delay lets run_program() start the sleep first, so that the signal arrives while a program
  // is running.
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
  // The end is Interrupted although nothing was started, so callers must look at started to know
  // whether the program ran at all.
  EXPECT_FALSE(next.started);
  EXPECT_EQ(next.end, ProgramEnd::Interrupted);
  // The recorded signal lasts until it is cleared. Without this, each later run_program() in this
  // process would be refused, and the handlers would stay installed for the tests that follow.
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
  // A number without a known name still gives a usable text.
  EXPECT_EQ(signal_name(1000), "SIGNAL 1000");
}

TEST(FileLocks, OneHolderAtATimeAndTheLockEndsWithItsHolder) {
  Scratch s("locks");
  const std::string file = s.file("OB_KESTRAVIEW.lock");
  {
    // The inner block sets the lifetime of the lock, which is released when its owner goes out of
    // scope at the closing brace.
    FileLock first = try_lock_file(file);
    ASSERT_EQ(first.status, LockStatus::Locked) << first.error;
    // A second try is refused even within the same process. Classic fcntl() record locks would let
    // it through, because they belong to the process and not to the holder.
    EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
    // Moving hands the lock over, and the object moved from must not release it. The next check
    // would find the file free if it did.
    FileLock moved = std::move(first);
    EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
  }
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Locked) << "released with its holder";

  // A process that holds the lock and is killed leaves nothing that blocks.
  int ready[2];
  // The pipe carries one byte from the child to the parent, which tells that the attempt to lock
  // is over and how it went. No sleep is needed to keep the two in step.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    FileLock held = try_lock_file(file);
    const char c = held.status == LockStatus::Locked ? 'L' : 'x';
    (void)!::write(ready[1], &c, 1);
    // The child must never return into gtest, where it would go on running tests as a second copy.
    // It keeps held alive until SIGKILL, which runs no destructor.
    for (;;) ::pause();
  }
  char c = 0;
  // Blocks until the child has reported, so the check for Busy below cannot run ahead of the
  // child's lock.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'L');
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Busy);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The system drops the lock when the holder's last descriptor closes at its death. Reaping the
  // child first makes sure that this has happened.
  EXPECT_EQ(try_lock_file(file).status, LockStatus::Locked);
  EXPECT_TRUE(std::filesystem::exists(file)) << "the lock file itself stays";
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FileLocks, ALockFileThatCannotBeCreatedIsAFailureNamedAsSuch) {
  Scratch s("locks2");
  const FileLock lock = try_lock_file(s.file("no-such-folder/KESTRAVIEW.lock"));
  // Failed is kept apart from Busy, because a missing folder is no sign of another run.
  EXPECT_EQ(lock.status, LockStatus::Failed);
  EXPECT_FALSE(lock.error.empty());
}

// ---------------------------------------------------------------------------
// Whole runs.

namespace fs = std::filesystem;

/// A run of kestraview started in `folder` without waiting for it: its console
/// output goes to `console`; `env` is added to the environment (with the
/// stand-in as the model); with `keyboard` its standard input is a pipe that
/// stays open and silent, else /dev/null.
class KestraviewRun {
 public:
  KestraviewRun(const fs::path& folder, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
      const std::string& console = "kestraview.console", bool keyboard = false)
      : console_((folder / console).string()), listing_((folder / "KESTRAVIEW.OUT").string()) {
    // Everything the child needs is built before fork(), since allocating memory after it is not
    // async-signal-safe.
    std::vector<std::string> words = {KV_KESTRAVIEW};
    words.insert(words.end(), args.begin(), args.end());
    std::map<std::string, std::string> vars = env;
    vars["KESTRAVIEW_MODFLOW"] = KV_STANDIN;
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // An inherited entry is compared by the part before its '='. Leaving out those that are
      // replaced keeps a name from appearing twice in the child's environment.
      if (vars.count(entry.substr(0, entry.find('='))) == 0) envs.push_back(entry);
    }
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    // These arrays point into the strings of words and envs, so neither vector may change before
    // execve(). Both arrays must end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = folder.string();
    int in[2] = {-1, -1};
    if (keyboard && ::pipe(in) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls from here to exec
      // The console path is opened after this change of folder, so the folder has to be absolute
      // for parent and child to mean the same file. Status 127 marks a child that did not get as
      // far as running kestraview.
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      // The file is truncated, so a test that starts several runs with the same console name reads
      // just the latest one's output.
      const int out = ::open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int input = keyboard ? in[0] : ::open("/dev/null", O_RDONLY);
      if (out < 0 || input < 0) ::_exit(127);
      ::dup2(input, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (keyboard) {
      ::close(in[0]);
      // Keeping the write end open makes a read at the prompt wait. If it were closed on all
      // sides, kestraview would see the end of its input.
      keyboard_ = in[1];
    }
  }
  ~KestraviewRun() {
    // Ends a run that a failed assertion left behind and reaps it. The test on pid_ matters,
    // because kill() with -1 would signal every process this user may reach.
    if (pid_ > 0 && status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (keyboard_ >= 0) ::close(keyboard_);
  }
  KestraviewRun(const KestraviewRun&) = delete;
  KestraviewRun& operator=(const KestraviewRun&) = delete;

  pid_t pid() const { return pid_; }
  // Reaches kestraview alone and not its model, so the tests can see whether kestraview passes the
  // end on.
  void signal(int s) const { ::kill(pid_, s); }
  /// Waits (at most 60 s) for the run to end: its exit status, or -n after signal n.
  int wait() {
    // A process can be reaped just once, so later calls return the stored status.
    if (status_ != kRunning) return status_;
    for (int k = 0; k < 6000; ++k) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // Exit statuses run from 0 to 255 and signals become small negative numbers, so a run
        // killed by SIGKILL gives -9.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "kestraview did not end";
    // Still kRunning at this point, which leaves it to the destructor to kill and reap the run.
    return status_;
  }
  std::string console() const { return e2e::read_text(console_); }
  std::string listing() const { return e2e::read_text(listing_); }

 private:
  // Lies outside the exit statuses and the negated signal numbers, so it cannot be mistaken for a
  // real end.
  static constexpr int kRunning = -1000;
  std::string console_;
  std::string listing_;
  pid_t pid_ = -1;
  int status_ = kRunning;
  int keyboard_ = -1;
};

/// Waits (at most 30 s) until `file` holds `count` process ids; returns them.
std::vector<long> wait_for_pids(const std::string& file, std::size_t count) {
  for (int k = 0; k < 3000; ++k) {
    const std::vector<long> pids = pids_in(file);
    // More ids than asked for are accepted too, so a caller may wait for the model alone with a
    // count of 1.
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no process ids in " << file;
  // The failure is recorded but does not stop the test, so callers that index into the list must
  // check it first.
  return {};
}

/// Waits (at most 30 s) until `file` holds `text`.
bool wait_for_text(const std::string& file, const std::string& text) {
  for (int k = 0; k < 3000; ++k) {
    if (e2e::read_text(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An empty part is found in any text, which the table of SiblingScenarios relies on for runs
// without a refusal.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WholeRun : public ::testing::Test {
 protected:
  WholeRun() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    // Has to come before write_all(), which puts the model into the working folder.
    fs::current_path(scratch_.path());
    model_.write_all();
  }
  ~WholeRun() override { fs::current_path(fs::temp_directory_path()); }
  std::string pid_file() const { return scratch_.file("model.pids"); }

  Scratch scratch_;
  e2e::Model model_;
};

TEST_F(WholeRun, AHangingModelIsEndedAtTheTimeLimitWithEverythingItStarted) {
  KestraviewRun run(scratch_.path(), {"--time-limit", "1", "model.kvn"},
          {{"KV_STANDIN_FAIL", "hang"}, {"KV_STANDIN_PID_FILE", pid_file()}});
  // The time limit counts as a failure of the model and not as an error of kestraview itself.
  EXPECT_EQ(run.wait(), fortio::kExitModelFailure);
  const std::string message =
      " MODFLOW FAILED IN THE OBSERVATIONS-ONLY CASE (OB_run1.NAM): TIME LIMIT OF 1 SECONDS PASSED\n"
      " MODFLOW AND EVERY PROCESS IT STARTED WERE ENDED\n";
  EXPECT_TRUE(has(run.listing(), " MODFLOW ENDED: TIME LIMIT OF 1 SECONDS PASSED\n")) << run.listing();
  EXPECT_TRUE(has(run.listing(), message)) << run.listing();
  EXPECT_TRUE(has(run.console(), message)) << run.console();
  EXPECT_FALSE(has(run.listing(), "PREDICTIONS-ONLY CASE  ")) << "no case after the failed one";
  const std::vector<long> pids = pids_in(pid_file());
  ASSERT_EQ(pids.size(), 2u);
  for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST_F(WholeRun, AModelThatFailsFailsItsCaseWithTheModelFailureStatusAndItsEndIsNamed) {
  const struct {
    const char* mode;
    const char* end;        // the listing's line of the model's end
    const char* message;    // the failure, on the listing and the console
    bool normal_line_named; // the normal-termination line it printed is named
  } rows[] = {
      {"die", " MODFLOW ENDED: ENDED BY SIGNAL 9 (SIGKILL)\n",
       " MODFLOW FAILED IN THE OBSERVATIONS-ONLY CASE (OB_run1.NAM): ENDED BY SIGNAL 9 (SIGKILL)\n", true},
      {"exit", " MODFLOW ENDED: EXIT STATUS 2\n",
       " MODFLOW FAILED IN THE OBSERVATIONS-ONLY CASE (OB_run1.NAM): EXIT STATUS 2\n", true},
      {"stop", " MODFLOW ENDED: EXIT STATUS 0\n",
       " MODFLOW DID NOT REPORT \"Normal termination of MODFLOW-2000\" - THE CASE DID NOT RUN TO ITS END\n",
       false},
  };
  // The first two modes print the line of success and then fail, while "stop" ends with status 0
  // but without that line. Status and line must both be right for a case to count as run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    KestraviewRun run(scratch_.path(), {"model.kvn"}, {{"KV_STANDIN_FAIL", row.mode}});
    EXPECT_EQ(run.wait(), fortio::kExitModelFailure);
    const std::string listing = run.listing();
    EXPECT_TRUE(has(listing, row.end)) << listing;
    EXPECT_TRUE(has(listing, row.message)) << listing;
    const std::string named =
        " MODFLOW REPORTED \"Normal termination of MODFLOW-2000\" IN OB_run1.console BEFORE IT FAILED: ITS "
        "RESULTS ARE NOT USED\n";
    // Compares both ways: the note has to be there when the line was printed and absent when it
    // was not.
    EXPECT_EQ(has(listing, named), row.normal_line_named) << listing;
    if (row.normal_line_named) {
      EXPECT_TRUE(has(run.console(), row.message)) << run.console();
      // After such an end the result files must not even be read, so no complaint about them may
      // appear.
      EXPECT_FALSE(has(listing, "ERROR READING MODFLOW UNDERSCORE FILES")) << listing;
    }
    EXPECT_TRUE(has(listing, "ERROR RUNNING MODFLOW CASE - 500 BLOCK - STOPPING (KESTRAVIEW)")) << listing;
    EXPECT_FALSE(has(run.console(), "NORMAL TERMINATION")) << run.console();
  }
}

TEST_F(WholeRun, AnInterruptEndsTheModelWithEverythingItStartedAndTheRun) {
  const struct {
    int sig;
    bool whole_job;  // sent to the model too, first, as a batch system or a terminal does
  } rows[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(signal_name(row.sig) + (row.whole_job ? " to the whole job" : ""));
    // The file of the previous row would satisfy wait_for_pids() at once with old ids, and the
    // signal could then arrive before the new model hangs.
    fs::remove(pid_file());
    KestraviewRun run(scratch_.path(), {"model.kvn"},
                      {{"KV_STANDIN_FAIL", "hang"}, {"KV_STANDIN_PID_FILE", pid_file()}});
    const std::vector<long> pids = wait_for_pids(pid_file(), 2);
    if (row.whole_job) {
      // The model may now die of the signal before kestraview receives its own. The run must still
      // be reported as interrupted, not as a failed model.
      for (long pid : pids) ::kill(static_cast<pid_t>(pid), row.sig);
    }
    run.signal(row.sig);
    // The exit status carries the signal's number on top of a fixed base, so a calling script can
    // tell which signal ended the run.
    EXPECT_EQ(run.wait(), fortio::kExitSignalBase + row.sig);
    const std::string line = " RUN INTERRUPTED BY SIGNAL " + std::to_string(row.sig) + " (" +
                             signal_name(row.sig) + ") - STOPPING (KESTRAVIEW)\n";
    EXPECT_TRUE(has(run.listing(), line)) << run.listing();
    EXPECT_TRUE(has(run.console(), line)) << run.console();
    EXPECT_FALSE(has(run.listing(), "MODFLOW FAILED")) << "an interrupt, not a failed model";
    for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

TEST_F(WholeRun, AnInterruptAtThePromptEndsTheRun) {
  // Without arguments kestraview asks for the name of the input. The open, silent pipe keeps it
  // waiting there, whereas /dev/null would end its input at once.
  KestraviewRun run(scratch_.path(), {}, {}, "kestraview.console", true);
  ASSERT_TRUE(wait_for_text(scratch_.file("kestraview.console"), "ENTER THE NAME")) << run.console();
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(), fortio::kExitSignalBase + SIGINT);
  EXPECT_TRUE(has(run.console(), " RUN INTERRUPTED BY SIGNAL 2 (SIGINT)")) << run.console();
}

TEST_F(WholeRun, ASecondRunInTheFolderIsRefusedBeforeItWritesAndTheFirstIsUnharmed) {
  KestraviewRun first(scratch_.path(), {"model.kvn"}, {{"KV_STANDIN_SLOW", "0.5"}, {"KV_STANDIN_PID_FILE", pid_file()}});
  wait_for_pids(pid_file(), 1);  // the first run's model has started
  // The listing as it stands while the first model runs, to be compared once the second run has
  // been refused.
  const std::string listing_before = first.listing();
  // Needs a console file of its own, because the default name would truncate the output of the
  // first run.
  KestraviewRun second(scratch_.path(), {"model.kvn"}, {}, "second.console");
  EXPECT_EQ(second.wait(), fortio::kExitError);
  EXPECT_TRUE(has(second.console(),
                  " KESTRAVIEW.OUT IS BEING WRITTEN BY ANOTHER RUN OF KESTRAVIEW IN THIS FOLDER\n"
                  " (IT HOLDS THE LOCK ON KESTRAVIEW.lock) - STOPPING (KESTRAVIEW)\n"))
      << second.console();
  // Only the beginning is compared, since the first run may have added lines in the meantime.
  EXPECT_EQ(first.listing().substr(0, listing_before.size()), listing_before) << "the second run wrote nothing";
  EXPECT_EQ(first.wait(), fortio::kExitNormal) << first.console();
  const std::string listing = first.listing();
  // The first and the last match are at the same place only if the heading does not occur twice.
  EXPECT_EQ(listing.find("KESTRAVIEW VERSION 1"), listing.rfind("KESTRAVIEW VERSION 1")) << "one run's listing";
  EXPECT_TRUE(has(first.console(), "NORMAL TERMINATION OF KESTRA-VIEW"));
}

// A batch system that kills an overrunning job sends SIGKILL: the model and
// what it started die with the run, hold none of its locks, and a rerun
// started at once runs.
TEST_F(WholeRun, AModelDiesWithARunKilledOutrightAndARerunStartedAtOnceRuns) {
  KestraviewRun killed(scratch_.path(), {"model.kvn"}, {{"KV_STANDIN_FAIL", "hang"}, {"KV_STANDIN_PID_FILE", pid_file()}});
  const std::vector<long> pids = wait_for_pids(pid_file(), 2);
  killed.signal(SIGKILL);  // no chance to end its model
  EXPECT_EQ(killed.wait(), -SIGKILL);
  ASSERT_FALSE(pids.empty());
  for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  KestraviewRun next(scratch_.path(), {"model.kvn"}, {});
  EXPECT_EQ(next.wait(), fortio::kExitNormal) << next.console();
  EXPECT_TRUE(fs::exists("KESTRAVIEW.lock")) << "the lock file stays and blocks nothing";
}

// A process the model starts in a session of its own outlives the run, but
// holds none of its locks: the next run is not refused.
TEST_F(WholeRun, AProcessTheModelLeavesBehindKeepsNoLock) {
  KestraviewRun first(scratch_.path(), {"model.kvn"}, {{"KV_STANDIN_DETACH", "20"}, {"KV_STANDIN_PID_FILE", pid_file()}});
  EXPECT_EQ(first.wait(), fortio::kExitNormal) << first.console();
  const std::vector<long> pids = wait_for_pids(pid_file(), 2);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(process_gone(pids[1])) << "the detached child still runs";
  KestraviewRun next(scratch_.path(), {"model.kvn"}, {});
  EXPECT_EQ(next.wait(), fortio::kExitNormal) << next.console();
  ::kill(static_cast<pid_t>(pids[1]), SIGKILL);
}

/// The regular files of the current folder and what they hold.
std::map<std::string, std::string> folder_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = e2e::read_text(entry.path().string());
  }
  return files;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// What the model writes (in place, as it goes) and what grows as the run
/// goes: the listing, the console outputs, the lock files. The rest of the
/// outputs are KESTRAVIEW's, each complete or absent at every moment.
bool written_in_place(const std::string& name) {
  const std::size_t under = name.rfind("._");
  if (under != std::string::npos && name.size() - under <= 4) return true;  // the model's ._os, ._b, ...
  for (const char* end : {".glo", ".lst", ".console", ".lock", ".pids"}) {
    if (ends_with(name, end)) return true;
  }
  return name == "KESTRAVIEW.OUT";
}

// A batch system kills an overrunning job with SIGKILL, at any moment: the
// run is killed after a growing delay across a whole job with a calibration.
// After each kill the folder holds the inputs unchanged, the files that grow
// in place, temporary files, and KESTRAVIEW's outputs each whole (as a
// complete run writes it); a rerun then ends normally with the same results.
TEST_F(WholeRun, ARunKilledAtAnyMomentLeavesOnlyCompleteOrTemporaryFiles) {
  model_.maxiter = 2;
  model_.files.clear();
  model_.write_all();
  const std::map<std::string, std::string> inputs = folder_files();
  const auto started = std::chrono::steady_clock::now();
  {
    KestraviewRun reference(scratch_.path(), {"model.kvn"}, {});
    ASSERT_EQ(reference.wait(), fortio::kExitNormal) << reference.console();
  }
  const double job = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::map<std::string, std::string> complete = folder_files();
  for (const auto& [name, text] : inputs) complete.erase(name);
  ASSERT_TRUE(complete.count("PR_run1._spp") == 1 && complete.count("OB_run1.NAM") == 1);
  constexpr int kMoments = 24;
  for (int k = 0; k < kMoments; ++k) {
    const double delay = job * k / kMoments;
    SCOPED_TRACE("killed after " + std::to_string(delay) + " s");
    {
      KestraviewRun killed(scratch_.path(), {"model.kvn"}, {});
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      killed.signal(SIGKILL);
      killed.wait();
    }
    for (const auto& [name, text] : folder_files()) {
      if (inputs.count(name) == 1) {
        EXPECT_EQ(text, inputs.at(name)) << name << " is an input";
      } else if (ends_with(name, ".kvtmp") || written_in_place(name)) {
        continue;
      } else if (name == "KESTRAVIEW.json") {
        EXPECT_TRUE(ends_with(text, "}\n")) << name;  // its exit status and times differ from run to run
      } else if (name == "KESTRAVIEW.html") {
        EXPECT_TRUE(ends_with(text, "</html>\n\n")) << name;
      } else {
        ASSERT_EQ(complete.count(name), 1u) << name << " is not one of the run's files";
        EXPECT_EQ(text, complete.at(name)) << name << " is cut or stale";
      }
    }
    KestraviewRun rerun(scratch_.path(), {"model.kvn"}, {});
    EXPECT_EQ(rerun.wait(), fortio::kExitNormal) << rerun.console();
    EXPECT_EQ(e2e::read_text("PR_run1._spp"), complete.at("PR_run1._spp"));
  }
}

// A signal that arrives while the run writes its report ends the run as any
// interrupt does (128 + the signal), and the report never gives another exit
// status than the run's: the listing's last line is waited for, then SIGTERM
// is sent while the report of many sets is written (or, on a fast machine,
// after the run has ended: then both say 0).
TEST_F(WholeRun, ASignalWhileTheReportIsWrittenEndsTheRunAndNoReportSaysOtherwise) {
  std::string sets = "# sets\n32770\nCAL CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PRINT PLOT-SYMBOL = 2\n";
  for (int k = 0; k < 32768; ++k) sets += "S" + std::to_string(k) + " OMIT PLOT-SYMBOL = " + std::to_string(k + 100) + "\n";
  e2e::write_text("model.sets", sets);
  KestraviewRun run(scratch_.path(), {"model.kvn"}, {});
  ASSERT_TRUE(wait_for_text(scratch_.file("KESTRAVIEW.OUT"), "PREDICTIVE ANALYSIS COMPLETE")) << run.console();
  run.signal(SIGTERM);
  const int status = run.wait();
  EXPECT_TRUE(status == fortio::kExitNormal || status == fortio::kExitSignalBase + SIGTERM) << status;
  if (status != fortio::kExitNormal) {
    EXPECT_TRUE(has(run.console(), " RUN INTERRUPTED BY SIGNAL 15 (SIGTERM) - STOPPING (KESTRAVIEW)")) << run.console();
    EXPECT_FALSE(has(run.console(), "NORMAL TERMINATION")) << run.console();
  }
  if (fs::exists("KESTRAVIEW.json")) {
    EXPECT_TRUE(has(e2e::read_text("KESTRAVIEW.json"), "\"exit_status\":" + std::to_string(status) + ","))
        << "status " << status;
  }
}

/// Scenarios in sibling folders that share the model's data folder, each
/// with the prefixes of its prediction input file.
class SiblingScenarios : public ::testing::Test {
 protected:
  SiblingScenarios() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::current_path(scratch_.path());
    fs::create_directories("data");
    e2e::Model model;
    // The files are filled in memory and written one by one, because they belong in the data
    // folder and the name file has to be changed first.
    model.fill();
    for (const auto& [name, text] : model.files) {
      // These three differ by scenario or belong in its folder, so scenario() writes them there.
      if (name == "model.kvn" || name == "model.prd" || name == "model.sets") continue;
      std::string t = text;
      if (name == "model.nam") {  // the model runs in the scenario's folder
        // " model.obs" becomes " ../data/model.obs". The search goes on 9 characters further, past
        // the blank and "../data/", and the new text is not matched again because a slash now
        // stands before "model.".
        for (std::size_t at = t.find(" model."); at != std::string::npos; at = t.find(" model.", at + 9))
          t.replace(at, 7, " ../data/model.");
      }
      e2e::write_text("data/" + name, t);
    }
    kvn_ = model.files["model.kvn"];
    sets_ = model.files["model.sets"];
  }
  ~SiblingScenarios() override { fs::current_path(fs::temp_directory_path()); }

  // The tag becomes the start of all three file name bases: "A_" gives A_1, A_2 and A_3. Since the
  // scenarios share one data folder, these prefixes are what keeps their generated files apart.
  fs::path scenario(const std::string& folder, const std::string& tag) {
    const fs::path dir = scratch_.path() / folder;
    fs::create_directories(dir);
    e2e::write_text(dir / "model.kvn", kvn_);
    e2e::write_text(dir / "model.sets", sets_);
    e2e::write_text(dir / "model.prd",
                    "START MF2K_DATA\nMODFLOW_NAME_FILE ../data/model.nam\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n"
                    "START FILENAMES\nOBSERVATION_RUN_FILENAME_BASE " + tag + "1\n"
                    "PREDICTION_RUN_FILENAME_BASE " + tag + "2\nPARAMETER_ESTIMATION_FILENAME_BASE " + tag + "3\n"
                    "END FILENAMES\n");
    return dir;
  }

  Scratch scratch_;
  std::string kvn_, sets_;
};

TEST_F(SiblingScenarios, RunSideBySideWithPrefixesOfTheirOwnAndOnlyThen) {
  // The second row gives both scenarios the same prefixes. Their own folders differ, so the clash
  // can come only from the files in the shared data folder.
  const struct {
    const char* tag_a;
    const char* tag_b;
    int status_b;
    const char* refusal;  // on b's console
  } rows[] = {
      {"A_", "B_", fortio::kExitNormal, ""},
      {"S_", "S_", fortio::kExitError,
       " FILE ../data/S_1model.obs IS BEING WRITTEN BY ANOTHER RUN OF KESTRAVIEW\n"
       " (IT HOLDS THE LOCK ON ../data/S_1KESTRAVIEW.lock) - STOPPING (KESTRAVIEW)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tag_a) + " " + row.tag_b);
    // The closing letter keeps the two folders apart even when the tags are equal, as in scenS_a
    // and scenS_b.
    const std::string a_folder = std::string("scen") + row.tag_a + "a";
    const std::string b_folder = std::string("scen") + row.tag_b + "b";
    const std::string pids = scratch_.file(a_folder + ".pids");
    KestraviewRun a(scenario(a_folder, row.tag_a), {"model.kvn"}, {{"KV_STANDIN_SLOW", "0.5"}, {"KV_STANDIN_PID_FILE", pids}});
    wait_for_pids(pids, 1);  // a's model runs: a holds every lock of its cases
    KestraviewRun b(scenario(b_folder, row.tag_b), {"model.kvn"}, {});
    EXPECT_EQ(b.wait(), row.status_b) << b.console();
    // For the row that expects no refusal the text is empty and this check passes by itself; the
    // exit status above decides there.
    EXPECT_TRUE(has(b.console(), row.refusal)) << b.console();
    // A run refused by the other's lock leaves no report of itself.
    EXPECT_EQ(fs::exists(scratch_.path() / b_folder / "KESTRAVIEW.html"), row.status_b == fortio::kExitNormal);
    // The first run must end normally in both rows, whether the second was let in or refused.
    EXPECT_EQ(a.wait(), fortio::kExitNormal) << a.console();
    if (row.status_b == fortio::kExitNormal) {
      // The generated input goes to the shared data folder and the results to the scenario's own,
      // both with its prefix, as in B_1model.hob and B_1run1._os.
      EXPECT_TRUE(fs::exists(scratch_.path() / "data" / (std::string(row.tag_b) + "1model.hob")));
      EXPECT_TRUE(fs::exists(scratch_.path() / b_folder / (std::string(row.tag_b) + "1run1._os")));
    } else {
      EXPECT_FALSE(fs::exists(scratch_.path() / b_folder / "KESTRAVIEW.html")) << "a refused run has no report";
    }
  }
}

}  // namespace
}  // namespace kestraview::platform
