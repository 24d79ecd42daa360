/*
 * Checks that one pool, reused for several runs, calls the task once for each index from 0 to
 * count - 1, with a count of 0 calling nothing, and that an exception thrown in a task reaches the
 * caller of run.
 */
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kestraview::util {
namespace {

TEST(ThreadPool, RunsEveryTaskOnceForAnyNumberOfThreads) {
  for (int threads : {1, 2, 3, 8}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int count : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      pool.run(count, [&](int i) { runs[static_cast<std::size_t>(i)]++; });
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << threads << " " << i;
    }
  }
}

TEST(ThreadPool, AThrowingTaskLetsTheOthersEndAndThrowsOnTheCaller) {
  ThreadPool pool(4);
  std::atomic<int> ended{0};
  EXPECT_THROW(pool.run(64,
                        [&](int i) {
                          if (i == 7) throw std::runtime_error("task 7");
                          ++ended;
                        }),
               std::runtime_error);
  // Index 7 throws before its increment, so 64 tasks leave 63; a smaller number would mean that
  // the failure made the pool drop indices.
  EXPECT_EQ(ended, 63);
  // The pool is still usable after the failure.
  std::atomic<int> again{0};
  pool.run(10, [&](int) { ++again; });
  EXPECT_EQ(again, 10);
}

}  // namespace
}  // namespace kestraview::util
