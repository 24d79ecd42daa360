// Starting the kestraview program from a test as a user does, through the
// system's shell (sh on POSIX, cmd on Windows), and setting environment
// variables for the programs a test starts. One implementation file per
// system beside this header, as for the platform interface.
#pragma once

#include <string>

namespace kestraview::testing {

/// What a test starts: `program` with `args` (words separated by blanks, a word
/// with blanks between apostrophes) in `folder`; standard input from the file
/// `input`, standard output to `output` and standard error to `errors` (the
/// same as `output` to join them), all three in `folder`.
struct ShellRun {
  std::string folder;
  std::string program;
  std::string args;
  std::string input;
  std::string output;
  std::string errors;
};

/// Runs it and returns the program's exit status (-1 when it did not exit).
int run_in_shell(const ShellRun& run);

/// Sets the environment variable `name` of this process and the programs it
/// starts; an empty `value` removes it.
void set_environment(const std::string& name, const std::string& value);

}  // namespace kestraview::testing
