// A program stop: the one way deep code ends a run. main() catches it, closes
// every unit and returns the exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace kestraview::fortio {

/// Exit statuses of the program (the README's table "Exit statuses").
enum ExitStatus : int {
  kExitNormal = 0,        // normal termination (also a calibration that did not converge)
  kExitError = 1,         // input error, error exit of a block, failed write, run refused by a lock
  kExitUsage = 2,         // usage error on the command line
  kExitModelFailure = 3,  // a model run failed, passed its time limit or left incomplete results
  kExitUwrterr = 100,     // framed fatal report
  kExitSignalBase = 128   // interrupted by signal n: 128 + n
};

class ProgramStop : public std::runtime_error {
 public:
  /// `console` is written to standard output by main() before it exits (may be empty).
  ProgramStop(int status, std::string console = {})
      : std::runtime_error(console.empty() ? "program stop" : console),
        status_(status),
        console_(std::move(console)) {}
  int status() const { return status_; }
  const std::string& console() const { return console_; }

 private:
  int status_;
  std::string console_;
};

/// Stops the program with `status`, after main() writes `console` (if any) to standard output.
[[noreturn]] inline void stop(int status, std::string console = {}) {
  throw ProgramStop(status, std::move(console));
}

}  // namespace kestraview::fortio
