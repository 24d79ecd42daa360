// The locks that keep two runs of KESTRAVIEW off one file. A run holds a
// system lock (released when the process ends, however it ends) on a lock file
// in every folder it writes into, one per prefix of its files there:
// KESTRAVIEW.lock for the run folder's own files (KESTRAVIEW.OUT) and
// <prefix>KESTRAVIEW.lock for the files of a run case (OB_KESTRAVIEW.lock).
// Runs in sibling folders with prefixes of their own never meet; a second run
// that would write the files of a running one is refused before it writes.
#pragma once

#include <string>

#include "state/context.h"

namespace kestraview::driver {

/// Lock file of the run folder's own files.
constexpr const char* kListingLock = "KESTRAVIEW.lock";

/// Locks the run folder's own files before KESTRAVIEW.OUT is opened. When
/// another run holds them, says so on the console and stops (exit status 1)
/// without touching the listing. Returns a note for the listing when the file
/// system gives no lock (the run goes on), else an empty text.
std::string lock_listing(RunContext& ctx);

/// Locks the files of the run cases (the prefixes of the cases that run, in
/// every folder that they write into) before the first of them is written.
/// False, with the file and the lock named on the listing and the console,
/// when another run holds one; a file system without locks is noted on the
/// listing and the run goes on.
bool lock_case_files(RunContext& ctx);

/// The lock file that guards `file` written under `prefix`: the folder of
/// `file` followed by prefix + "KESTRAVIEW.lock".
std::string lock_file_of(const std::string& file, std::string_view prefix);

}  // namespace kestraview::driver
