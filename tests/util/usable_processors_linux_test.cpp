// The processors that a Linux process may use (sched_setaffinity): left out of
// the Windows build, which has no such call.
#include <gtest/gtest.h>
#include <sched.h>

#include "platform/platform.h"
#include "util/thread_pool.h"

namespace kestraview::util {
namespace {

// The processors come from the affinity mask, not from the machine: a process
// that may run on one processor gets one worker.
TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::usable_processors(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::usable_processors(), 1);
  EXPECT_EQ(worker_threads(0), 1);
  EXPECT_EQ(worker_threads(3), 3);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace kestraview::util
