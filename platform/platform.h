// The operating system's side of running MODFLOW-2000: starting a program and
// waiting for it, and deleting a file. Everything that differs between
// operating systems is behind this one interface: platform_posix.cpp, with room
// for a Windows implementation beside it.
#pragma once

#include <string>

namespace kestraview::platform {

/// How a started program ended.
struct ProgramResult {
  bool started = false;  // false: the program could not be started at all
  int exit_status = -1;  // the program's exit status (-1 when it ended on a signal)
  std::string error;     // why it could not be started, or the signal that ended it
};

/// Starts `program` (a path, or a name looked up on the PATH) with `argument`
/// as its one argument, without a shell: nothing in either text is
/// interpreted. Its standard output and standard error go to `output_file`
/// (created or replaced), its standard input reads nothing. Waits without a
/// time limit until it has ended.
ProgramResult run_program(const std::string& program, const std::string& argument,
                          const std::string& output_file);

/// Deletes `file` through the file-system API; true when it is gone.
bool delete_file(const std::string& file);

}  // namespace kestraview::platform
