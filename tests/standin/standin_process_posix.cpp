// POSIX side of standin_process.h.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standin_process.h"

namespace standin {

long process_id() { return static_cast<long>(::getpid()); }

void sleep_seconds(double seconds) {
  if (seconds > 0.0) ::usleep(static_cast<useconds_t>(seconds * 1e6));
}

void sleep_for_ever() {
  for (;;) ::pause();
}

long start_sleeping_child(const char*) {
  const pid_t child = ::fork();
  // The child never leaves this call, so only the parent returns, with -1 if the fork failed.
  if (child == 0) sleep_for_ever();
  return static_cast<long>(child);
}

long start_detached_child(double seconds) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::close(ready[0]);
    ::close(ready[1]);  // the parent goes on only once the child has left the group
    sleep_seconds(seconds);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // No byte is ever sent: read gives 0 once parent and child have both closed their write ends,
  // and a signal's interruption just repeats the wait.
  while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  return static_cast<long>(child);
}

// The child is forked, never started by an argument.
bool is_sleeping_child(int, char**) { return false; }

void die_killed() {
  ::raise(SIGKILL);
  // Keeps the [[noreturn]] promise should raise come back.
  for (;;) ::pause();
}

}  // namespace standin
