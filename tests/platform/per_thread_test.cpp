#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kestraview::platform {
namespace {

std::atomic<int> made{0};
std::atomic<int> deleted{0};

struct Counted {
  Counted() { ++made; }
  ~Counted() { ++deleted; }
  int uses = 0;
};

TEST(PerThread, EachThreadHasItsOwnValueDeletedWhenItEnds) {
  made = 0;
  deleted = 0;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([] {
      for (int i = 0; i < 3; ++i) ++per_thread<Counted>().uses;
      EXPECT_EQ(per_thread<Counted>().uses, 3);  // the same value on every call of a thread
      Counted& other = per_thread<Counted, struct OtherTag>();  // a value of its own
      EXPECT_NE(&per_thread<Counted>(), &other);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 8);
  EXPECT_EQ(deleted.load(), 8);
}

// Worker threads that end while others allocate and fill small blocks with
// blanks, as the formatting of records does: a buffer whose storage is freed
// before its destructor runs would free a pointer of blanks here.
TEST(PerThread, ThreadsEndingWhileOthersFillFreedMemory) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> noise;
  for (int k = 0; k < 2; ++k) {
    noise.emplace_back([&] {
      while (!stop) {
        void* blocks[64];
        for (void*& p : blocks) p = std::memset(std::malloc(32), ' ', 32);
        for (void* p : blocks) std::free(p);
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<std::thread> workers;
    for (int k = 0; k < 4; ++k)
      workers.emplace_back([k] { per_thread<std::string, struct Blanks>().assign(100 + static_cast<std::size_t>(k), ' '); });
    for (std::thread& t : workers) t.join();
  }
  stop = true;
  for (std::thread& t : noise) t.join();
}

}  // namespace
}  // namespace kestraview::platform
