// POSIX implementation of the platform interface: posix_spawnp, file
// descriptors, device and inode numbers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

/// File actions of the child: stdin from /dev/null, stdout and stderr to the output file.
bool prepare_actions(posix_spawn_file_actions_t& actions, const std::string& output_file) {
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  return posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0 &&
         posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

ProgramResult run_program(const std::string& program, const std::string& argument,
                          const std::string& output_file) {
  ProgramResult result;
  posix_spawn_file_actions_t actions;
  if (!prepare_actions(actions, output_file)) {
    result.error = "cannot prepare the output file " + output_file;
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  std::vector<char> arg0(program.begin(), program.end());
  arg0.push_back('\0');
  std::vector<char> arg1(argument.begin(), argument.end());
  arg1.push_back('\0');
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = std::strerror(rc);
    return result;
  }
  result.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = std::strerror(errno);
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.error = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  }
  return result;
}

bool delete_file(const std::string& file) { return ::unlink(file.c_str()) == 0 || errno == ENOENT; }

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
    if (r < 0 && errno == EINTR) continue;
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

std::size_t file_part_start(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

std::string comparable_path(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path given(name);
  std::filesystem::path p = std::filesystem::absolute(given, ec);
  if (ec) return given.string();
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

}  // namespace kestraview::platform
