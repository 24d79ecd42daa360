// POSIX side of tests/support/shell.h: sh through std::system.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/shell.h"

namespace kestraview::testing {

int run_in_shell(const ShellRun& run) {
  const std::string errors = run.errors == run.output ? "2>&1" : "2> '" + run.errors + "'";
  // The cd comes first, so that the three file names are taken in folder; args stays unquoted for
  // sh to split it into words.
  const std::string command = "cd '" + run.folder + "' && '" + run.program + "' " + run.args + " < '" +
                              run.input + "' > '" + run.output + "' " + errors;
  const int raw = std::system(command.c_str());
  // This is the shell's status, passed on from the program, or from cd when folder cannot be
  // entered.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

void set_environment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace kestraview::testing
