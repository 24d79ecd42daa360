// Win32 implementation of the platform interface: CreateProcessW in a Job
// Object (the model's whole tree, ended at a time limit, an interrupt or its
// own end), a console control handler that only records Ctrl-C, Ctrl-Break
// and the console's closing, LockFileEx locks, file HANDLEs, volume serial
// numbers and file indexes. Names are
// UTF-8 in the rest of the system and wide at every call made here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace kestraview::platform {

namespace {

/// UTF-8 as wide text; bytes that are not UTF-8 are read in the ANSI code
/// page, in which a name file saved by a Windows program holds its names (and
/// in which MODFLOW-2000 reads them), so that such a name opens the same file.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  UINT page = CP_UTF8;
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n == 0) {
    page = CP_ACP;
    n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

/// The system's text for an error code, without its line end.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buffer, n)) : "error " + std::to_string(code);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle file_of(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// A handle that is closed when it goes out of scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(h) {}
  ~OwnedHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

/// A handle the started program inherits as one of its standard streams.
HANDLE inheritable_file(const std::wstring& name, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.bInheritHandle = TRUE;
  return ::CreateFileW(name.c_str(), access, kShareAll, &sa, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// A Job Object that ends every process in it when its last handle closes, so
/// that the model's whole tree ends with KESTRAVIEW.
HANDLE tree_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  return job;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return id;
}

bool drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Signal numbers as POSIX gives them, for the listing and the exit status
// 128 + n: Ctrl-C and Ctrl-Break are SIGINT, closing the console, logging off
// and shutting down are SIGHUP.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigIll = 4;
constexpr int kSigAbrt = 6;
constexpr int kSigFpe = 8;
constexpr int kSigKill = 9;
constexpr int kSigSegv = 11;
constexpr int kSigTerm = 15;

// The one piece of process-wide state: the console's control handler runs in
// a thread of its own and can reach nothing else. It only stores the signal;
// run_program and the driver act on it.
std::atomic<int> g_interrupt_signal{0};

BOOL WINAPI record_console_event(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: signal = kSigInt; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal = kSigHup; break;
    default: return FALSE;
  }
  int none = 0;
  g_interrupt_signal.compare_exchange_strong(none, signal);
  if (signal == kSigHup) {
    // The system ends the process when this returns: give the run a moment to
    // end the model and write its last lines.
    ::Sleep(3000);
  }
  return TRUE;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The started program and the job that holds it with everything it starts
/// (no job when the system refused one: then the program alone is ended).
struct Tree {
  HANDLE process;
  HANDLE job;
};

/// Ends every process of the tree and waits until the program itself has ended.
void end_tree(const Tree& tree) {
  if (tree.job != nullptr) {
    ::TerminateJobObject(tree.job, 1);
  } else {
    ::TerminateProcess(tree.process, 1);
  }
  ::WaitForSingleObject(tree.process, INFINITE);
}

/// A POSIX-like signal for an exception status that ended a program
/// (0xC0000005 access violation: SIGSEGV), 0 for an ordinary exit code.
int signal_of_exception(DWORD code) {
  if (code < 0xC0000000u) return 0;
  switch (code) {
    case 0xC0000005u:  // access violation
    case 0xC00000FDu:  // stack overflow
    case 0xC0000006u:  // in-page error
      return kSigSegv;
    case 0xC000008Cu: case 0xC000008Du: case 0xC000008Eu: case 0xC000008Fu: case 0xC0000090u:
    case 0xC0000091u: case 0xC0000092u: case 0xC0000093u: case 0xC0000094u: case 0xC0000095u:
      return kSigFpe;  // arithmetic
    case 0xC000001Du:  // illegal instruction
    case 0xC0000096u:  // privileged instruction
      return kSigIll;
    case 0xC000013Au:  // ended by Ctrl-C
      return kSigInt;
    default:
      return kSigAbrt;
  }
}

void record_status(ProgramResult& result, HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) {
    result.end = ProgramEnd::WaitFailed;
    result.error = error_text(::GetLastError());
    return;
  }
  const int signal = signal_of_exception(code);
  if (signal == 0) {
    result.end = ProgramEnd::Exited;
    result.exit_status = static_cast<int>(code);
    return;
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
  result.end = ProgramEnd::Signalled;
  result.signal = signal;
  result.error = std::string("ended by exception ") + hex + " (" + signal_name(signal) + ")";
}

/// Waits for the program with the time limit, the interrupt flag and the progress calls.
void wait_for(const Tree& tree, const RunOptions& options, Clock::time_point start, ProgramResult& result) {
  double next_progress = 1.0;
  double pause = 0.001;
  for (;;) {
    const double limit = options.time_limit_seconds;
    const double elapsed = seconds_since(start);
    double wake = next_progress - elapsed;
    if (limit > 0.0) wake = std::min(wake, limit - elapsed);
    // Short waits at first, so a quick program costs little; then 50 ms.
    const double wait = std::max(0.0, std::min(pause, wake));
    pause = std::min(pause * 2.0, 0.05);
    const DWORD waited = ::WaitForSingleObject(tree.process, static_cast<DWORD>(std::ceil(wait * 1000.0)));
    if (waited == WAIT_OBJECT_0) {
      record_status(result, tree.process);
      // Anything the program left running in its job ends with it.
      if (tree.job != nullptr) ::TerminateJobObject(tree.job, 1);
      return;
    }
    if (waited == WAIT_FAILED) {
      result.end = ProgramEnd::WaitFailed;
      result.error = error_text(::GetLastError());
      end_tree(tree);
      return;
    }
    if (g_interrupt_signal.load() != 0) {
      end_tree(tree);
      result.end = ProgramEnd::Interrupted;
      result.signal = g_interrupt_signal.load();
      return;
    }
    const double now = seconds_since(start);
    if (limit > 0.0 && now >= limit) {
      end_tree(tree);
      result.end = ProgramEnd::TimeLimit;
      return;
    }
    if (options.progress && now >= next_progress) {
      options.progress(now);
      next_progress = std::floor(now) + 1.0;
    }
  }
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
  // The narrow argv is in the ANSI code page: the wide command line keeps every name.
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return words;
  for (int k = 1; k < count; ++k) words.push_back(narrow(wide[k]));
  ::LocalFree(wide);
  return words;
}

std::string environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  value.resize(got < n ? got : 0);
  return narrow(value);
}

std::string executable_path() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (got == 0) return {};
    if (got < name.size()) {
      name.resize(got);
      return narrow(name);
    }
    name.resize(name.size() * 2);
  }
}

ProgramResult run_program(const std::string& program, const std::string& argument,
                          const std::string& output_file, const RunOptions& options) {
  ProgramResult result;
  if (g_interrupt_signal.load() != 0) {
    result.end = ProgramEnd::Interrupted;
    result.signal = g_interrupt_signal.load();
    result.error = "not started: the run was interrupted";
    return result;
  }
  // Created afresh: what stood under the name (a link too) goes first.
  const std::string not_deleted = remove_file(output_file);
  if (!not_deleted.empty()) {
    result.error = "cannot delete its output file " + output_file + ": " + not_deleted;
    result.output_failed = true;
    return result;
  }
  OwnedHandle output(inheritable_file(widen(output_file), GENERIC_WRITE, CREATE_NEW));
  if (!output.valid()) {
    result.error = "cannot create its output file " + output_file + ": " + error_text(::GetLastError());
    result.output_failed = true;
    return result;
  }
  OwnedHandle input(inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.valid() ? input.get() : nullptr;
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  // A program named by a relative path is found from the current folder, not the one it runs in.
  std::string path = program;
  if (!options.working_folder.empty() && path.find_first_of("/\\") != std::string::npos) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(widen(path)), ec);
    if (!ec) path = narrow(absolute.native());
  }
  std::wstring command = widen(windows_command_line({path, argument}));
  const std::wstring folder = widen(options.working_folder);
  command.push_back(L'\0');
  OwnedHandle job(tree_job());
  PROCESS_INFORMATION process{};
  // No application name: the system finds the program as a command line names it
  // (with ".exe" added, beside kestraview.exe, in the current folder, on the PATH),
  // and no shell reads the line. A process group of its own, as on POSIX: Ctrl-C
  // reaches KESTRAVIEW, which ends the model's job.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    result.error = error_text(::GetLastError());
    return result;
  }
  const Clock::time_point start = Clock::now();
  OwnedHandle process_handle(process.hProcess);
  OwnedHandle thread_handle(process.hThread);
  const bool in_job = job.valid() && ::AssignProcessToJobObject(job.get(), process.hProcess);
  ::ResumeThread(process.hThread);
  result.started = true;
  Tree tree{process.hProcess, in_job ? job.get() : nullptr};
  wait_for(tree, options, start, result);
  result.elapsed_seconds = seconds_since(start);
  return result;
}

// ---- interrupts ---------------------------------------------------------------

void install_interrupt_handlers() { ::SetConsoleCtrlHandler(record_console_event, TRUE); }

int interrupt_signal() { return g_interrupt_signal.load(); }

void clear_interrupt() { g_interrupt_signal.store(0); }

std::string signal_name(int signal) {
  static const struct {
    int number;
    const char* name;
  } kNames[] = {{kSigHup, "SIGHUP"},   {kSigInt, "SIGINT"},  {kSigIll, "SIGILL"},  {kSigAbrt, "SIGABRT"},
                {kSigFpe, "SIGFPE"},   {kSigKill, "SIGKILL"}, {kSigSegv, "SIGSEGV"}, {kSigTerm, "SIGTERM"}};
  for (const auto& n : kNames) {
    if (n.number == signal) return n.name;
  }
  return "SIGNAL " + std::to_string(signal);
}

// ---- locks between runs ----------------------------------------------------------

FileLock try_lock_file(const std::string& lock_file) {
  FileLock lock;
  // Not inherited by the model: on Windows the model's job ends with
  // KESTRAVIEW however KESTRAVIEW ends, so no model outlives the lock.
  const std::wstring name = widen(lock_file);
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    h = ::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    lock.status = LockStatus::Failed;
    lock.error = error_text(::GetLastError());
    return lock;
  }
  // One byte far beyond any data: a byte-range lock on Windows also bars
  // reading and writing the bytes it covers, and the lock file holds none.
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING || e == ERROR_SHARING_VIOLATION) {
      lock.status = LockStatus::Busy;
    } else if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_INVALID_PARAMETER) {
      lock.status = LockStatus::Unsupported;
      lock.error = error_text(e);
    } else {
      lock.status = LockStatus::Failed;
      lock.error = error_text(e);
    }
    return lock;
  }
  lock.status = LockStatus::Locked;
  lock.handle = reinterpret_cast<std::intptr_t>(h);
  return lock;
}

void unlock_file(FileLock& lock) {
  if (lock.handle == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(lock.handle));  // closing the handle releases its lock
  lock.handle = -1;
}

bool delete_file(const std::string& file) {
  if (::DeleteFileW(widen(file).c_str())) return true;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::int64_t free_bytes(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(widen(folder).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

bool is_link(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(widen(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string remove_file(const std::string& file) {
  if (::DeleteFileW(widen(file).c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return error_text(error);
}

/// The errno value nearest to a Windows error code, for the messages of the C library.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EIO;
  }
}

int replace_file(const std::string& from, const std::string& to) {
  if (::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return errno_of(::GetLastError());
}

OpenResult open_file(const std::string& name, FileAccess access, FileCreation creation) {
  DWORD desired = 0;
  switch (access) {
    case FileAccess::Read: desired = GENERIC_READ; break;
    case FileAccess::Write: desired = GENERIC_WRITE; break;
    case FileAccess::ReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
  }
  DWORD disposition = OPEN_EXISTING;
  switch (creation) {
    case FileCreation::Existing: disposition = OPEN_EXISTING; break;
    case FileCreation::New: disposition = CREATE_NEW; break;
    case FileCreation::Truncate: disposition = CREATE_ALWAYS; break;
    case FileCreation::Any: disposition = OPEN_ALWAYS; break;
  }
  OpenResult result;
  const HANDLE h = ::CreateFileW(widen(name).c_str(), desired, kShareAll, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  result.handle = file_of(h);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    result.denied = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
    errno = errno_of(error);  // for the caller's message
  }
  return result;
}

FileHandle open_scratch_file() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"kv", 0, name) == 0) {
    return kNoFile;
  }
  return file_of(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

bool close_file(FileHandle file) { return ::CloseHandle(handle_of(file)) != 0; }

FileHandle standard_stream(bool input) {
  return file_of(::GetStdHandle(input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

std::int64_t read_file(FileHandle file, char* data, std::size_t n) {
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(handle_of(file), data, want, &got, nullptr)) {
    // A pipe whose writer has gone is at its end.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

bool write_file(FileHandle file, const char* data, std::size_t n) {
  while (n > 0) {
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!::WriteFile(handle_of(file), data, want, &done, nullptr) || done == 0) return false;
    data += done;
    n -= done;
  }
  return true;
}

std::int64_t read_file_at(FileHandle file, char* data, std::size_t n, std::int64_t offset) {
  // A read at an offset moves a synchronous handle's position: it is put back.
  LARGE_INTEGER zero{};
  LARGE_INTEGER here{};
  if (!::SetFilePointerEx(handle_of(file), zero, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  std::int64_t result = got;
  if (::ReadFile(handle_of(file), data, want, &got, &at)) {
    result = got;
  } else {
    result = ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  ::SetFilePointerEx(handle_of(file), here, nullptr, FILE_BEGIN);
  return result;
}

bool seek_file(FileHandle file, std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return ::SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN) != 0;
}

bool seekable_file(FileHandle file) { return ::GetFileType(handle_of(file)) == FILE_TYPE_DISK; }

std::int64_t file_size(FileHandle file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(handle_of(file), &size) ? size.QuadPart : 0;
}

bool truncate_file(FileHandle file, std::int64_t size) {
  // Unlike SetEndOfFile, this leaves the position where it is.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return ::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof(end)) != 0;
}

bool is_terminal(FileHandle file) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(file), &mode) != 0;
}

bool file_identity(FileHandle file, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_of(file), &info)) return false;
  id = identity_of(info);
  return true;
}

bool path_identity(const std::string& name, FileIdentity& id) {
  if (name.empty()) return false;
  // No access asked for: the file's attributes are read even while others write it.
  OwnedHandle h(::CreateFileW(widen(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return false;
  return file_identity(file_of(h.get()), id);
}

bool path_exists(const std::string& name) {
  return !name.empty() && ::GetFileAttributesW(widen(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::size_t file_part_start(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) return cut + 1;
  return drive_prefix(name) ? 2 : 0;
}

bool name_for_model(std::string_view name, std::string& out) {
  out = std::string(name);
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  const int size = static_cast<int>(name.size());
  if (ascii || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0) == 0)
    return true;  // nothing to convert, or the code page's bytes already
  if (::GetACP() == CP_UTF8) return true;
  const std::wstring wide = widen(name);
  BOOL lost = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, &lost);
  if (n == 0 || lost) return false;
  out.assign(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, &lost);
  return !lost;
}

std::string model_code_page() {
  const UINT page = ::GetACP();
  return page == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(page);
}

std::string comparable_path(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path given(widen(name));
  std::filesystem::path p = std::filesystem::absolute(given, ec);
  if (ec) p = given;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  std::wstring key = (ec ? p.lexically_normal() : c).make_preferred().wstring();
  // NTFS and FAT compare names without case, in the system's own upper-case table.
  if (!key.empty()) ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return narrow(key);
}

// Large pages need a privilege that a modeller's account does not have: the
// arrays keep the ordinary pages.
void prefer_large_pages(void*, std::size_t) {}

void share_memory_pool_among_threads() {}

int usable_processors() {
  // The processors of the affinity mask, as on POSIX: runs started side by
  // side on processors of their own do not each take the whole machine.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    int count = 0;
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++count;
    return count;
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// ---- per-thread storage ------------------------------------------------------------

namespace {

/// A slot: a fiber-local index, whose callback the system calls when a
/// thread ends, and how to delete the slot's values.
struct Slot {
  DWORD index;
  void (*destroy)(void*);
};

/// What the index holds for a thread: its value and how to delete it.
struct Held {
  void (*destroy)(void*);
  void* value;
};

void WINAPI end_held(void* data) {
  auto* held = static_cast<Held*>(data);
  if (held == nullptr) return;
  if (held->value != nullptr) held->destroy(held->value);
  delete held;
}

}  // namespace

ThreadKey make_thread_key(void (*destroy)(void*)) {
  const DWORD index = ::FlsAlloc(end_held);
  if (index == FLS_OUT_OF_INDEXES) std::abort();  // the system's slots are used up
  return reinterpret_cast<ThreadKey>(new Slot{index, destroy});  // kept for the process's life
}

void* thread_value(ThreadKey key) {
  const auto* held = static_cast<const Held*>(::FlsGetValue(reinterpret_cast<const Slot*>(key)->index));
  return held == nullptr ? nullptr : held->value;
}

void set_thread_value(ThreadKey key, void* value) {
  const Slot* slot = reinterpret_cast<const Slot*>(key);
  auto* held = static_cast<Held*>(::FlsGetValue(slot->index));
  if (held == nullptr) {
    held = new Held{slot->destroy, value};
    if (!::FlsSetValue(slot->index, held)) std::abort();
  }
  held->value = value;
}

}  // namespace kestraview::platform
