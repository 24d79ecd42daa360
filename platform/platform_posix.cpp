// POSIX implementation of the platform interface: posix_spawnp and unlink.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace kestraview::platform {

namespace {

/// File actions of the child: stdin from /dev/null, stdout and stderr to the output file.
bool prepare_actions(posix_spawn_file_actions_t& actions, const std::string& output_file) {
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  return posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0 &&
         posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
}

}  // namespace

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

}  // namespace kestraview::platform
