#include "util/thread_pool.h"

#include <chrono>

#include "platform/platform.h"

namespace kestraview::util {

int worker_threads(int requested) {
  return requested > 0 ? requested : platform::usable_processors();
}

ThreadPool::ThreadPool(int threads) {
  for (int k = 1; k < threads; ++k) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    pending_ = count;
    error_ = nullptr;
    runs_.fetch_add(1, std::memory_order_release);
    wake = sleeping_ > 0;
  }
  // One worker is woken here and each wakes the next while tasks are left:
  // waking them all at once would keep this thread in the kernel as long.
  // Workers still waiting a moment after the run before need no waking.
  if (wake) wake_.notify_one();
  drain();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    task_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void ThreadPool::drain() {
  for (;;) {
    const std::function<void(int)>* task = nullptr;
    int i = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (task_ == nullptr || next_ >= count_) return;
      task = task_;
      i = next_++;
    }
    // The task stays valid until every task of its run() has ended.
    std::exception_ptr error;
    try {
      (*task)(i);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (error && !error_) error_ = error;
    if (--pending_ == 0) done_.notify_all();
  }
}

void ThreadPool::work() {
  for (;;) {
    // Runs often follow one another closely: a worker looks out for the next
    // for a moment before it waits to be woken.
    const std::uint64_t seen = runs_.load(std::memory_order_acquire);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    bool started = false;
    for (int k = 0; !started; ++k) {
      started = runs_.load(std::memory_order_acquire) != seen;
      if (k % 64 == 63 && std::chrono::steady_clock::now() > until) break;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!started) {
        ++sleeping_;
        wake_.wait(lock, [this] { return stopping_ || (task_ != nullptr && next_ < count_); });
        --sleeping_;
        // More than the task this worker takes first: the next worker too.
        if (!stopping_ && count_ - next_ > 1 && sleeping_ > 0) wake_.notify_one();
      }
      if (stopping_) return;
    }
    drain();
  }
}

}  // namespace kestraview::util
