#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Runs one right after another (workers still looking out for the next),
// and after pauses longer than they look out (workers asleep, woken one by
// one): every task of every run once, and each run over when it returns.
TEST(ThreadPool, RunsInQuickSuccessionAndAfterPauses) {
  ThreadPool pool(6);
  std::vector<std::atomic<int>> runs(64);
  for (int round = 0; round < 3000; ++round) {
    const int count = round % 7 == 0 ? 1 : 2 + round % 63;
    for (auto& r : runs) r = 0;
    pool.run(count, [&](int i) { runs[static_cast<std::size_t>(i)]++; });
    for (int i = 0; i < 64; ++i) ASSERT_EQ(runs[static_cast<std::size_t>(i)], i < count ? 1 : 0) << round << " " << i;
    if (round % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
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
