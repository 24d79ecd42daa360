// POSIX side of standin_process.h.
#include <signal.h>
#include <unistd.h>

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
  if (child == 0) sleep_for_ever();
  return static_cast<long>(child);
}

long start_detached_child(double seconds) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    sleep_seconds(seconds);
    ::_exit(0);
  }
  return static_cast<long>(child);
}

bool is_sleeping_child(int, char**) { return false; }

void die_killed() {
  ::raise(SIGKILL);
  for (;;) ::pause();
}

}  // namespace standin
