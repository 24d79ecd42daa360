// What the stand-in does as a process (its id, sleeping, a child, its own
// violent end), with one implementation file per system.
#pragma once

namespace standin {

/// The process's id, as the system's tools show it.
long process_id();
/// Sleeps for `seconds` (nothing for 0 or less).
void sleep_seconds(double seconds);
[[noreturn]] void sleep_for_ever();
/// Starts a child process that sleeps for ever; returns its id. `self` is the
/// stand-in's own program, for systems that cannot fork.
long start_sleeping_child(const char* self);
/// Starts a child that leaves the model's session (setsid) and sleeps for
/// `seconds`, with every descriptor the stand-in inherited; returns its id,
/// -1 where the system has no sessions to leave (Windows).
long start_detached_child(double seconds);
/// Whether `argv` asks for the sleeping child itself (see start_sleeping_child).
bool is_sleeping_child(int argc, char** argv);
/// Ends the process as killed from outside: SIGKILL on POSIX; on Windows an
/// exception status, which is what a program dying by itself leaves there.
[[noreturn]] void die_killed();

}  // namespace standin
