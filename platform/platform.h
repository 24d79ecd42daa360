// The operating system's side of KESTRAVIEW: starting MODFLOW-2000, waiting
// for it with a time limit and ending it with everything it started, the
// interrupting signals, the locks that keep two runs off one file, files
// opened, read and written by handle, file identity, deleting files, the
// terminal check, the folder separators of names and how many processors
// the run may use.
// Everything that differs between operating systems is behind this one
// interface, with platform_posix.cpp and platform_win32.cpp beside it (the
// build picks one). Names are UTF-8 everywhere in the system; the Windows
// implementation converts them to wide names at its API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestraview::platform {

// ---------------------------------------------------------------------------
// The process.

/// The words of the command line after the program's name, in UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);
/// The value of the environment variable `name` in UTF-8; empty when it is not set.
std::string environment_variable(const char* name);
/// The full name of the running program's own executable file, in UTF-8;
/// empty when the system does not say.
std::string executable_path();

// ---------------------------------------------------------------------------
// Programs.

/// How a started program ended.
enum class ProgramEnd {
  NotStarted,   // it could not be started at all (`error` says why)
  Exited,       // it ended by itself with `exit_status`
  Signalled,    // a signal (`signal`) ended it; on Windows: ended by another process
  TimeLimit,    // it passed its time limit: it and everything it started were ended
  Interrupted,  // KESTRAVIEW was interrupted (`signal`): the program and everything it started were ended
  WaitFailed,   // it was started but could not be waited for (`error` says why)
};

/// How a started program ended.
struct ProgramResult {
  bool started = false;  // false: the program could not be started at all
  ProgramEnd end = ProgramEnd::NotStarted;
  int exit_status = -1;          // Exited: the program's exit status; -1 otherwise
  int signal = 0;                // Signalled: the signal that ended it; Interrupted: the one KESTRAVIEW received
  double elapsed_seconds = 0.0;  // from the start to its end
  std::string error;             // why it could not be started or waited for, or the signal that ended it
  bool output_failed = false;    // not started: its output file could not be created (`error` says why)
};

/// What run_program watches while the program runs.
struct RunOptions {
  /// Seconds the program may run; 0 or less: no limit.
  double time_limit_seconds = 0.0;
  /// Called about once a second with the seconds since the start, while the
  /// program runs (never after it has ended). May be empty.
  std::function<void(double elapsed_seconds)> progress;
  /// The folder the program runs in (the program's and the output file's
  /// names stay those of the current folder); empty: the current folder.
  std::string working_folder;
};

/// Starts `program` (a path, or a name looked up on the PATH) with `argument`
/// as its one argument, without a shell: nothing in either text is
/// interpreted. Its standard output and standard error go to `output_file`,
/// created afresh (a file or link of that name is deleted first, never
/// followed; when that fails the program is not started and `output_failed`
/// is set), its standard input reads nothing. The program runs
/// in a process group (a job on Windows) of its own, so that it and whatever
/// it starts can be ended together. Waits until it has ended, until its time
/// limit has passed or until an interrupting signal arrives (see
/// install_interrupt_handlers); in the last two cases the whole group is ended
/// before this returns. Anything the program started that is still running
/// when the program itself ends is ended too, so that nothing keeps writing
/// into the folder. The program inherits no handle of KESTRAVIEW's but its
/// standard streams, and it dies with KESTRAVIEW however KESTRAVIEW ends: on
/// Linux by its parent-death signal (SIGKILL), on Windows with the job that
/// holds it and everything it started. (Elsewhere on POSIX a model whose
/// KESTRAVIEW was killed outright runs on to its end.)
ProgramResult run_program(const std::string& program, const std::string& argument,
                          const std::string& output_file, const RunOptions& options = {});

/// Text for the listing of how a program ended: "EXIT STATUS 0",
/// "ENDED BY SIGNAL 9 (SIGKILL)", "TIME LIMIT OF 5 SECONDS PASSED",
/// "INTERRUPTED BY SIGNAL 15 (SIGTERM)", or the reason it could not be started.
std::string describe_end(const ProgramResult& result, double time_limit_seconds);

/// The command line that hands `words` to a Windows program as its argv: each
/// word quoted so that the program's start-up code (CommandLineToArgvW rules)
/// gives it back unchanged, blanks, quotes and backslashes included. The first
/// word, the program, is quoted by the simpler rule of program names.
std::string windows_command_line(const std::vector<std::string>& words);

// ---------------------------------------------------------------------------
// Interrupts.

/// Makes SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the console
/// on Windows) only record that they arrived: run_program then ends the
/// running program's group and returns Interrupted, and the driver stops the
/// run between its steps. Called once at the start of a run.
void install_interrupt_handlers();

/// The signal number that interrupted the run (SIGINT = 2 for Ctrl-C and
/// Ctrl-Break on Windows), or 0 while none has arrived.
int interrupt_signal();

/// Name of a signal number, "SIGTERM"; "SIGNAL n" for one without a name here.
std::string signal_name(int signal);

/// Test hook: forgets a recorded interrupt.
void clear_interrupt();

// ---------------------------------------------------------------------------
// Locks between runs.

enum class LockStatus {
  Locked,       // this process holds the lock until unlock_file or its end
  Busy,         // another process holds it
  Unsupported,  // the file system gives no locks: the run goes on without
  Failed,       // the lock file could not be created or opened (`error` says why)
};

/// A lock taken by try_lock_file, released when it is destroyed; `handle` is
/// kNoFile when none is held.
struct FileLock {
  LockStatus status = LockStatus::Failed;
  std::intptr_t handle = -1;  // a FileHandle
  std::string error;

  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept { *this = std::move(other); }
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();
};

/// Takes an exclusive lock on `lock_file`, created (empty) when it does not
/// exist, without waiting. The lock is the system's: it is released when the
/// process ends however it ends, so a killed run blocks nothing; the file
/// itself stays. It is held until unlock_file, the FileLock's end or the end
/// of the process; no program that run_program starts inherits it, so that
/// nothing the model leaves behind keeps the next run out. Two locks on one
/// file within one process: the second is Busy.
FileLock try_lock_file(const std::string& lock_file);

/// Releases a lock taken by try_lock_file (nothing when none is held).
void unlock_file(FileLock& lock);

inline FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock_file(*this);
    status = other.status;
    handle = other.handle;
    error = std::move(other.error);
    other.handle = -1;
  }
  return *this;
}

inline FileLock::~FileLock() { unlock_file(*this); }

// ---------------------------------------------------------------------------
// Files by handle: a file descriptor on POSIX, a HANDLE on Windows.

using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

enum class FileAccess { Read, Write, ReadWrite };
/// What opening does about an existing or missing file.
enum class FileCreation {
  Existing,  // the file must exist
  New,       // the file must not exist; it is created
  Truncate,  // created, or emptied when it exists
  Any,       // created when missing, kept when it exists
};

/// How an open ended: a handle, or why there is none.
struct OpenResult {
  FileHandle handle = kNoFile;
  bool denied = false;  // refused for want of permission, or on a read-only file system
};

/// Opens `name` (the handle is not inherited by programs started later).
OpenResult open_file(const std::string& name, FileAccess access, FileCreation creation);
/// A scratch file in the temporary folder, removed when its handle is closed.
FileHandle open_scratch_file();
bool close_file(FileHandle file);
/// The standard input (`input` true) or the standard output of the process.
FileHandle standard_stream(bool input);

/// Reads up to `n` bytes at the current position: the count, 0 at the end, -1 on an error.
std::int64_t read_file(FileHandle file, char* data, std::size_t n);
/// Writes all `n` bytes at the current position; false on an error.
bool write_file(FileHandle file, const char* data, std::size_t n);
/// Reads up to `n` bytes at `offset` without moving the current position
/// (on Windows the position moves; callers seek before their next transfer).
std::int64_t read_file_at(FileHandle file, char* data, std::size_t n, std::int64_t offset);
/// Moves the current position to `offset` from the start; false on an error.
bool seek_file(FileHandle file, std::int64_t offset);
/// Whether the file can be positioned (a disk file, not a pipe or a terminal).
bool seekable_file(FileHandle file);
/// The file's size in bytes, 0 when it cannot be told.
std::int64_t file_size(FileHandle file);
/// Cuts the file to `size` bytes.
bool truncate_file(FileHandle file, std::int64_t size);
/// Whether the handle is an interactive terminal (console).
bool is_terminal(FileHandle file);

/// What tells two names of one file apart from names of two files: the device
/// and inode on POSIX, the volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool directory = false;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
  }
};

/// The identity of an open file; false when it cannot be told.
bool file_identity(FileHandle file, FileIdentity& id);
/// The identity of the file `name`; false when there is no such file.
bool path_identity(const std::string& name, FileIdentity& id);
/// Whether a file or folder `name` exists.
bool path_exists(const std::string& name);
/// Bytes free to this process on the file system that holds `folder`; -1
/// when that cannot be told.
std::int64_t free_bytes(const std::string& folder);
/// Whether `name` is a symbolic link (on Windows any reparse point), whether
/// or not what it points to exists.
bool is_link(const std::string& name);
/// Deletes `file` through the file-system API; true when it is gone. A link
/// is deleted itself, never what it points to.
bool delete_file(const std::string& file);
/// Deletes `file` as delete_file does: empty when it is gone (or never was),
/// otherwise the system's reason ("Permission denied"). On Windows a file
/// with the read-only attribute is not deleted: its reason is given.
std::string remove_file(const std::string& file);
/// Renames `from` over `to` in one step, replacing a file of that name (a
/// link of that name is replaced itself, never followed): rename on POSIX,
/// MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows. Returns 0, or the
/// error number (errno's numbering) of the failure.
int replace_file(const std::string& from, const std::string& to);

// ---------------------------------------------------------------------------
// Names of files.

/// Where the file part of `name` starts: after its last folder separator
/// (a slash or a backslash) and, on Windows, after a drive ("C:ex.hob").
std::size_t file_part_start(std::string_view name);
/// A file name as MODFLOW-2000 reads it from a name file it is given. On
/// Windows the model opens names in the ANSI code page: a name in UTF-8 (as
/// KESTRAVIEW keeps names) is converted to it, and bytes that are not UTF-8 are
/// taken to be that code page's already (a name file saved in it) and kept.
/// False when the code page cannot hold a character of the name. On POSIX
/// systems names are bytes: `out` is `name`.
bool name_for_model(std::string_view name, std::string& out);
/// The code page of name_for_model: "CP1252" and the like on Windows, "UTF-8" elsewhere.
std::string model_code_page();
/// `name` as a key for comparing two names of one file that may not exist yet:
/// absolute, with "." and ".." resolved and links followed as far as the
/// folders exist; on Windows also with one folder separator and in one case,
/// since its file systems ignore case.
std::string comparable_path(std::string_view name);

// ---------------------------------------------------------------------------
// Processors.

/// How many processors this process may run on: those its affinity mask
/// allows, so that runs started side by side on processors of their own do
/// not each take the whole machine. At least 1.
int usable_processors();

/// Whether the processor and the system run AVX2 instructions (x86-64 with
/// the wide registers' state saved by the system); false elsewhere.
bool processor_has_avx2();

// ---------------------------------------------------------------------------
// Memory.

/// Asks the system to back a large array that is about to be filled with
/// large pages, so that filling it first takes far fewer page faults. A hint
/// only: the values are the same either way, and where there is no such
/// request it does nothing.
void prefer_large_pages(void* data, std::size_t bytes);

/// Lets the worker threads share one memory pool (glibc gives each thread a
/// pool of its own, which keeps what a thread freed from the others: at 500
/// parameters and 15 threads a third more memory at the peak). Called once,
/// before any thread starts; MALLOC_ARENA_MAX in the environment, when set,
/// decides instead. Nothing where the allocator has no such setting.
void share_memory_pool_among_threads();

// ---------------------------------------------------------------------------
// Per-thread storage.

/// A slot that holds one pointer per thread; `destroy` is called on a
/// thread's non-null pointer when that thread ends.
using ThreadKey = std::uintptr_t;
ThreadKey make_thread_key(void (*destroy)(void*));
void* thread_value(ThreadKey key);
void set_thread_value(ThreadKey key, void* value);

/// One T per thread and per Tag, made on the thread's first call and deleted
/// when the thread ends: the reusable buffers of the formatting and reading
/// paths and of the kernels. Not C++ thread_local: the Windows toolchain's
/// emulated thread storage is freed before the destructors of the objects in
/// it run, so that a worker thread that ends frees freed memory.
template <class T, class Tag = T>
T& per_thread() {
  static const ThreadKey key = make_thread_key([](void* p) { delete static_cast<T*>(p); });
  void* p = thread_value(key);
  if (p == nullptr) {
    p = new T();
    set_thread_value(key, p);
  }
  return *static_cast<T*>(p);
}

}  // namespace kestraview::platform
