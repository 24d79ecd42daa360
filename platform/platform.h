// The operating system's side of KESTRAVIEW: starting MODFLOW-2000 and
// waiting for it, files opened, read and written by handle, file identity,
// deleting files, the terminal check and the folder separators of names.
// Everything that differs between operating systems is behind this one
// interface, with platform_posix.cpp and platform_win32.cpp beside it (the
// build picks one). Names are UTF-8 everywhere in the system; the Windows
// implementation converts them to wide names at its API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestraview::platform {

// ---------------------------------------------------------------------------
// The process.

/// The words of the command line after the program's name, in UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);
/// The value of the environment variable `name` in UTF-8; empty when it is not set.
std::string environment_variable(const char* name);

// ---------------------------------------------------------------------------
// Programs.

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

/// The command line that hands `words` to a Windows program as its argv: each
/// word quoted so that the program's start-up code (CommandLineToArgvW rules)
/// gives it back unchanged, blanks, quotes and backslashes included. The first
/// word, the program, is quoted by the simpler rule of program names.
std::string windows_command_line(const std::vector<std::string>& words);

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
/// Deletes `file` through the file-system API; true when it is gone.
bool delete_file(const std::string& file);

// ---------------------------------------------------------------------------
// Names of files.

/// Where the file part of `name` starts: after its last folder separator
/// (a slash or a backslash) and, on Windows, after a drive ("C:ex.hob").
std::size_t file_part_start(std::string_view name);
/// `name` as a key for comparing two names of one file that may not exist yet:
/// absolute, with "." and ".." resolved and links followed as far as the
/// folders exist; on Windows also with one folder separator and in one case,
/// since its file systems ignore case.
std::string comparable_path(std::string_view name);

}  // namespace kestraview::platform
