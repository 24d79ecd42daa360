// A few worker threads for work that splits into tasks which share nothing
// they write: the tasks of one run() may run in any order and at the same
// time, so each must write only its own part of the result, and none may do
// I/O through the unit table (but for fortio::read_bytes_at, made for them).
// The number of threads never changes a result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestraview::util {

/// The worker threads of a run: `requested` when positive, else the
/// processors the process may run on.
int worker_threads(int requested);

class ThreadPool {
 public:
  /// `threads` in all, the calling thread counted: 1 (or less) runs every task
  /// on the caller, one after another.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  /// Runs task(0) ... task(count - 1), each once, on the workers and the
  /// caller, and returns when every one has ended. When tasks throw, the
  /// first exception is thrown again here, after the others have ended.
  void run(int count, const std::function<void(int)>& task);

 private:
  void work();
  /// Takes and runs tasks of the current run() until none is left.
  void drain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  const std::function<void(int)>* task_ = nullptr;  // the current run()'s, while it lasts
  int count_ = 0;
  int next_ = 0;     // the next task to hand out
  int pending_ = 0;  // tasks not yet ended
  std::exception_ptr error_;
  bool stopping_ = false;
};

}  // namespace kestraview::util
