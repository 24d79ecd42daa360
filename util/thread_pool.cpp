/*
 * Spreads numbered tasks over worker threads and the calling thread. run() publishes a batch under
 * the mutex and wakes the workers, then caller and workers draw indices in drain() until none is
 * left. The batch fields hold one batch at a time, so a run() must return before the next starts.
 */
#include "util/thread_pool.h"

#include "platform/platform.h"

namespace kestraview::util {

int worker_threads(int requested) {
  return requested > 0 ? requested : platform::usable_processors();
}

ThreadPool::ThreadPool(int threads) {
  // Counts from 1 because the caller is one of the threads.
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    pending_ = count;
    error_ = nullptr;
  }
  wake_.notify_all();
  drain();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The indices run out before the last tasks end; returning earlier would leave workers calling
    // a task the caller may have destroyed.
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
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before sleeping, so a batch published earlier is not missed.
      wake_.wait(lock, [this] { return stopping_ || (task_ != nullptr && next_ < count_); });
      if (stopping_) return;
    }
    drain();
  }
}

}  // namespace kestraview::util
