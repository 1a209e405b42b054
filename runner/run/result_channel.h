// How a check's result reaches the main thread: many workers send, the main thread receives.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/mutex.h"
#include "runner/check.h"

namespace runner {

// Carries finished checks from worker threads to one receiver, first in, first out, with mutex_
// guarding the queue.
class ResultChannel {
 public:
  void send(CompletedCheck completed) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(completed));
    }
    // The lock is already released, so the woken receiver need not wait for it.
    ready_.notify_one();
  }

  CompletedCheck receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    return pop();
  }

  std::optional<CompletedCheck> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // An empty optional means the deadline came with nothing queued.
    if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
    return pop();
  }

 private:
  // The caller holds mutex_ and has seen a non-empty queue; front() on an empty deque is
  // undefined.
  CompletedCheck pop() {
    CompletedCheck completed = std::move(queue_.front());
    queue_.pop_front();
    return completed;
  }

  platform::Mutex mutex_;
  platform::ConditionVariable ready_;
  std::deque<CompletedCheck> queue_;
};

}  // namespace runner
