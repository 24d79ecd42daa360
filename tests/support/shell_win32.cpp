// Windows side of tests/support/shell.h: cmd through std::system, whose
// result is the program's exit status itself.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/shell.h"

namespace kestraview::testing {

int run_in_shell(const ShellRun& run) {
  // cmd quotes with double quotes; the tests' words with blanks come between apostrophes.
  std::string args = run.args;
  for (char& c : args) {
    if (c == '\'') c = '"';
  }
  const std::string folder = std::filesystem::path(run.folder).make_preferred().string();
  const std::string program = std::filesystem::path(run.program).make_preferred().string();
  const std::string errors = run.errors == run.output ? "2>&1" : "2> \"" + run.errors + "\"";
  // "cd /d" changes the drive too: the tests' folders and programs may lie on two drives.
  const std::string command = "cd /d \"" + folder + "\" && \"" + program + "\" " + args + " < \"" +
                              run.input + "\" > \"" + run.output + "\" " + errors;
  return std::system(command.c_str());
}

void set_environment(const std::string& name, const std::string& value) {
  // The C runtime's copy and the process environment both change, so that
  // programs started by either way see it.
  ::_putenv_s(name.c_str(), value.c_str());
}

}  // namespace kestraview::testing
