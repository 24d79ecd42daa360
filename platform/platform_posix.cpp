// POSIX implementation of the platform interface: fork and exec into a process
// group of its own, a wait with a time limit (told of the model's end by a
// process descriptor on Linux, polling elsewhere), sigaction handlers that
// only record a signal, flock locks, file descriptors, device and inode
// numbers, the affinity mask.
#include <fcntl.h>
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace kestraview::platform {

namespace {

int fd_of(FileHandle file) { return static_cast<int>(file); }

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  id.directory = S_ISDIR(st.st_mode);
  return id;
}

// The one piece of process-wide state: a signal handler can reach nothing
// else, and the signal belongs to the process, not to one run context. The
// handler only stores the signal number (async-signal-safe); run_program and
// the driver act on it.
volatile sig_atomic_t g_interrupt_signal = 0;

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void record_interrupt(int signal) {
  if (g_interrupt_signal == 0) g_interrupt_signal = signal;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleep_for(double seconds) {
  if (seconds <= 0.0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // An interrupting signal cuts the sleep short (EINTR), so it is acted on at once.
  ::nanosleep(&ts, nullptr);
}

/// The interrupting signals and SIGPIPE at their default action and no
/// signal blocked, so that the model can be ended like any program.
void default_signals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int s : kInterruptSignals) ::sigaction(s, &defaults, nullptr);
  ::sigaction(SIGPIPE, &defaults, nullptr);
  ::sigaction(SIGCHLD, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

/// The model: standard input from /dev/null, standard output and error to
/// `output`, then the exec. An exec that fails sends its errno down `report`
/// (closed on exec) and ends the process.
[[noreturn]] void exec_model(int output, int report, const char* program, char* const argv[], const char* folder) {
  default_signals();
  int error = 0;
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(output, STDERR_FILENO) < 0 || (folder != nullptr && ::chdir(folder) != 0)) {
    error = errno;
  } else {
    ::execvp(program, argv);
    error = errno;
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

#if defined(__linux__)
extern "C" void end_own_group(int) { ::kill(0, SIGKILL); }
#endif

/// What the child does after the fork; only async-signal-safe calls, since
/// other threads of KESTRAVIEW may have held locks at the fork. It takes a
/// process group of its own (its id is the child's). On Linux it stays as the
/// model's keeper: the model is its own child, killed by its parent-death
/// signal if the keeper ends, and the keeper's parent-death signal (KESTRAVIEW
/// ended, however) ends the whole group; the keeper holds none of
/// KESTRAVIEW's files and ends as the model ended, so KESTRAVIEW sees the
/// model's own exit status or signal. Elsewhere the child is the model.
[[noreturn]] void start_child(pid_t parent, int output, int report, const char* program, char* const argv[],
                              const char* folder) {
  ::setpgid(0, 0);
#if defined(__linux__)
  struct sigaction ending {};
  ending.sa_handler = end_own_group;
  sigemptyset(&ending.sa_mask);
  ::sigaction(SIGUSR1, &ending, nullptr);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
  if (::getppid() != parent) end_own_group(0);  // KESTRAVIEW is already gone
  for (int s : kInterruptSignals) ::signal(s, SIG_IGN);  // the group's signals are the model's
  ::signal(SIGCHLD, SIG_DFL);
  // None of KESTRAVIEW's files (its locks above all) stays open in the keeper
  // but the model's output and the report pipe.
  struct rlimit files {};
  const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? std::min<rlim_t>(files.rlim_cur, 65536)
                          : 65536;
  for (rlim_t fd = 0; fd < most; ++fd) {
    if (static_cast<int>(fd) != output && static_cast<int>(fd) != report) ::close(static_cast<int>(fd));
  }
  const pid_t keeper = ::getpid();
  const pid_t model = ::fork();
  if (model == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(127);
    exec_model(output, report, program, argv, folder);
  }
  if (model < 0) {
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(output);
  ::close(report);
  int status = 0;
  while (::waitpid(model, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  // The same signal ends the keeper (no core of its own).
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigfillset(&only);
  sigdelset(&only, signal);
  ::sigprocmask(SIG_SETMASK, &only, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);
#else
  (void)parent;
  exec_model(output, report, program, argv);
#endif
}

/// Whether the child `pid` has ended, without reaping it: while it is a
/// zombie its process-group id cannot be taken by another process, so the
/// group can still be killed safely.
bool has_ended(pid_t pid, std::string& error) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno == EINTR) continue;
    error = std::strerror(errno);
    return true;
  }
}

/// Kills every process of the child's group and reaps the child; returns its wait status.
int end_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void record_status(ProgramResult& result, int status) {
  if (WIFEXITED(status)) {
    result.end = ProgramEnd::Exited;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.end = ProgramEnd::Signalled;
    result.signal = WTERMSIG(status);
    result.error = "ended by signal " + std::to_string(result.signal) + " (" + signal_name(result.signal) + ")";
  } else {
    result.end = ProgramEnd::WaitFailed;
    result.error = "unknown wait status " + std::to_string(status);
  }
}

/// A descriptor that becomes readable when the child ends (Linux 5.3 and
/// later), or -1 where the system has none: then the wait polls.
class EndNotice {
 public:
  explicit EndNotice(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec, as every pidfd
#else
    (void)pid;
#endif
  }
  ~EndNotice() {
    if (fd_ >= 0) ::close(fd_);
  }
  EndNotice(const EndNotice&) = delete;
  EndNotice& operator=(const EndNotice&) = delete;
  /// Waits up to `seconds` for the child's end; an interrupting signal cuts the wait short.
  void wait(double seconds) const {
    if (seconds <= 0.0) return;
#if defined(__linux__)
    if (fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::ceil(seconds * 1000.0)));
      return;
    }
#endif
    sleep_for(seconds);
  }
  bool immediate() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// Waits for the child with the time limit, the interrupt flag and the progress calls.
void wait_for(pid_t pid, const RunOptions& options, Clock::time_point start, ProgramResult& result) {
  double next_progress = 1.0;
  const EndNotice notice(pid);
  // Told of the end at once, the wait needs no short pauses; polling, short
  // pauses at first so that a quick program costs little.
  double pause = notice.immediate() ? 0.05 : 0.001;
  for (;;) {
    std::string error;
    if (has_ended(pid, error)) {
      // Anything the program left running in its group ends with it.
      const int status = end_group_and_reap(pid);
      if (!error.empty()) {
        result.end = ProgramEnd::WaitFailed;
        result.error = error;
      } else {
        record_status(result, status);
      }
      return;
    }
    const double elapsed = seconds_since(start);
    if (g_interrupt_signal != 0) {
      end_group_and_reap(pid);
      result.end = ProgramEnd::Interrupted;
      result.signal = g_interrupt_signal;
      return;
    }
    const double limit = options.time_limit_seconds;
    if (limit > 0.0 && elapsed >= limit) {
      end_group_and_reap(pid);
      result.end = ProgramEnd::TimeLimit;
      return;
    }
    if (options.progress && elapsed >= next_progress) {
      options.progress(elapsed);
      next_progress = std::floor(elapsed) + 1.0;
    }
    // At most 50 ms at a time, so that an interrupt is seen within that.
    double wake = next_progress - elapsed;
    if (limit > 0.0) wake = std::min(wake, limit - elapsed);
    notice.wait(std::max(0.0, std::min(pause, wake)));
    pause = std::min(pause * 2.0, 0.05);
  }
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string executable_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

ProgramResult run_program(const std::string& program, const std::string& argument,
                          const std::string& output_file, const RunOptions& options) {
  ProgramResult result;
  if (g_interrupt_signal != 0) {
    result.end = ProgramEnd::Interrupted;
    result.signal = g_interrupt_signal;
    result.error = "not started: the run was interrupted";
    return result;
  }
  // A SIGCHLD ignored by whoever started KESTRAVIEW would let the system reap
  // the model unseen, and its end could not be told: it is waited for instead.
  struct sigaction child {};
  if (::sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) ::signal(SIGCHLD, SIG_DFL);
  // Created afresh: a file or link of the name goes first, and the new file
  // is made where the name is, never through a link.
  if (::unlink(output_file.c_str()) != 0 && errno != ENOENT) {
    result.error = "cannot delete its output file " + output_file + ": " + std::strerror(errno);
    result.output_failed = true;
    return result;
  }
  const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (output < 0) {
    result.error = "cannot create its output file " + output_file + ": " + std::strerror(errno);
    result.output_failed = true;
    return result;
  }
  int report[2] = {-1, -1};
  // Close-on-exec from the start: a program started at the same time by
  // another thread must not inherit the pipe (its end would wait for that program).
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("cannot prepare the start of the program: ") + std::strerror(errno);
    for (int fd : {output, report[0], report[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return result;
  }
  // A program named by a relative path is found from the current folder, not the one it runs in.
  std::string path = program;
  if (!options.working_folder.empty() && path.find('/') != std::string::npos && path.front() != '/') {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.string();
  }
  std::vector<char> arg0(path.begin(), path.end());
  arg0.push_back('\0');
  std::vector<char> arg1(argument.begin(), argument.end());
  arg1.push_back('\0');
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    start_child(parent, output, report[1], arg0.data(), argv,
                options.working_folder.empty() ? nullptr : options.working_folder.c_str());
  }
  const Clock::time_point start = Clock::now();
  const int fork_error = errno;
  ::close(output);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    result.error = std::strerror(fork_error);
    return result;
  }
  ::setpgid(pid, pid);  // as the child does: the group exists before the parent may end it
  // The report pipe closes at the exec; an errno on it is an exec that failed.
  int exec_error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = std::strerror(exec_error);
    return result;
  }
  result.started = true;
  wait_for(pid, options, start, result);
  result.elapsed_seconds = seconds_since(start);
  return result;
}

// ---- interrupts ---------------------------------------------------------------

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from the keyboard is cut short too, so an
  // interrupt at the prompt is not swallowed.
  action.sa_flags = 0;
  for (int s : kInterruptSignals) {
    struct sigaction old {};
    ::sigaction(s, nullptr, &old);
    // A signal ignored when the run started (nohup, a background job of a
    // script) stays ignored, as the one who started the run asked.
    if (old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

int interrupt_signal() { return g_interrupt_signal; }

void clear_interrupt() { g_interrupt_signal = 0; }

std::string signal_name(int signal) {
  static const struct {
    int number;
    const char* name;
  } kNames[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
                {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
                {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
                {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
                {SIGXFSZ, "SIGXFSZ"}};
  for (const auto& n : kNames) {
    if (n.number == signal) return n.name;
  }
  return "SIGNAL " + std::to_string(signal);
}

// ---- locks between runs ----------------------------------------------------------

FileLock try_lock_file(const std::string& lock_file) {
  FileLock lock;
  // Closed on exec: nothing the model starts (a process of its own session
  // that outlives the run) holds the lock, and the model itself dies with
  // KESTRAVIEW (its parent-death signal), so a rerun is never kept out by a
  // run that has ended.
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lock.status = LockStatus::Failed;
    lock.error = std::strerror(errno);
    return lock;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      lock.status = LockStatus::Busy;
    } else if (e == ENOLCK || e == EOPNOTSUPP || e == ENOTSUP || e == EINVAL || e == ENOSYS) {
      lock.status = LockStatus::Unsupported;
      lock.error = std::strerror(e);
    } else {
      lock.status = LockStatus::Failed;
      lock.error = std::strerror(e);
    }
    return lock;
  }
  lock.status = LockStatus::Locked;
  lock.handle = fd;
  return lock;
}

void unlock_file(FileLock& lock) {
  if (lock.handle < 0) return;
  ::close(static_cast<int>(lock.handle));  // closing the only descriptor releases the lock
  lock.handle = -1;
}

bool delete_file(const std::string& file) { return ::unlink(file.c_str()) == 0 || errno == ENOENT; }

std::string remove_file(const std::string& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return std::strerror(errno);
}

int replace_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

OpenResult open_file(const std::string& name, FileAccess access, FileCreation creation) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
  }
  switch (creation) {
    case FileCreation::Existing: break;
    case FileCreation::New: flags |= O_CREAT | O_EXCL; break;
    case FileCreation::Truncate: flags |= O_CREAT | O_TRUNC; break;
    case FileCreation::Any: flags |= O_CREAT; break;
  }
  OpenResult result;
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd >= 0) {
    result.handle = fd;
  } else {
    result.denied = errno == EACCES || errno == EROFS;
  }
  return result;
}

FileHandle open_scratch_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/kestraview-XXXXXX";
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return kNoFile;
  ::unlink(templ.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool close_file(FileHandle file) { return ::close(fd_of(file)) == 0; }

FileHandle standard_stream(bool input) { return input ? STDIN_FILENO : STDOUT_FILENO; }

std::int64_t read_file(FileHandle file, char* data, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd_of(file), data, n);
    // An interrupt cuts a wait for the keyboard short instead of waiting on.
    if (r < 0 && errno == EINTR && g_interrupt_signal == 0) continue;
    return r;
  }
}

bool write_file(FileHandle file, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_of(file), data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::int64_t read_file_at(FileHandle file, char* data, std::size_t n, std::int64_t offset) {
  for (;;) {
    const ssize_t r = ::pread(fd_of(file), data, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool seek_file(FileHandle file, std::int64_t offset) {
  return ::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool seekable_file(FileHandle file) { return ::lseek(fd_of(file), 0, SEEK_CUR) >= 0; }

std::int64_t file_size(FileHandle file) {
  struct stat st {};
  return ::fstat(fd_of(file), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool truncate_file(FileHandle file, std::int64_t size) {
  return ::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0;
}

bool is_terminal(FileHandle file) { return ::isatty(fd_of(file)) == 1; }

bool file_identity(FileHandle file, FileIdentity& id) {
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0) return false;
  id = identity_of(st);
  return true;
}

bool path_identity(const std::string& name, FileIdentity& id) {
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
  id = identity_of(st);
  return true;
}

bool path_exists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

std::int64_t free_bytes(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  return ec ? -1 : static_cast<std::int64_t>(space.available);
}

bool is_link(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::size_t file_part_start(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

bool name_for_model(std::string_view name, std::string& out) {
  out = std::string(name);
  return true;
}

std::string model_code_page() { return "UTF-8"; }

std::string comparable_path(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path given(name);
  std::filesystem::path p = std::filesystem::absolute(given, ec);
  if (ec) return given.string();
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

void share_memory_pool_among_threads() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 1);
#endif
}

void prefer_large_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The advice takes whole pages: those that lie within the array.
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

int usable_processors() {
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
#endif
  // No mask to read (or one wider than cpu_set_t): the processors on line.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// ---- per-thread storage ------------------------------------------------------------

ThreadKey make_thread_key(void (*destroy)(void*)) {
  pthread_key_t key;
  if (::pthread_key_create(&key, destroy) != 0) std::abort();  // the system's keys are used up
  return static_cast<ThreadKey>(key);
}

void* thread_value(ThreadKey key) { return ::pthread_getspecific(static_cast<pthread_key_t>(key)); }

void set_thread_value(ThreadKey key, void* value) {
  if (::pthread_setspecific(static_cast<pthread_key_t>(key), value) != 0) std::abort();
}

}  // namespace kestraview::platform
