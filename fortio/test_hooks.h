// Test hooks of the unit table: a disk that fills up. Tests use them to see
// what the program does when its writes fail; the program never does.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace kestraview::fortio::testing {

/// From now on writes to files (never the standard units) succeed for `bytes`
/// more bytes in all, then fail with `error`, as a disk that fills up does; a
/// non-empty `file` limits it to the file of that name.
void fail_writes_after(std::int64_t bytes, int error = ENOSPC, const std::string& file = {});
/// Writes succeed again.
void stop_failing_writes();
/// Bytes written to files (not the standard units) by this process so far.
std::int64_t bytes_written();

}  // namespace kestraview::fortio::testing
