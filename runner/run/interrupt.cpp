#include "runner/run/interrupt.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/stop_requests.h"
#include "platform/thread.h"

namespace runner {
namespace {

// How long an interrupt waits for the running bodies to release what they hold (files,
// environment changes) by themselves, once their child processes have been ended.
constexpr std::chrono::seconds kUnwindWait{10};

struct Bodies {
  platform::Mutex mutex;
  platform::ConditionVariable idle;
  std::size_t running = 0;
  bool interrupted = false;
  std::vector<std::function<void()>> cleanups;
};

Bodies& bodies() {
  static Bodies* const instance = new Bodies;  // the interrupt's thread may outlive main
  return *instance;
}

// Made before main: the first use of a function-local static on a check thread may need the
// thread runtime, which ends the process when that fails.
[[maybe_unused]] Bodies& g_bodies_made = bodies();

void on_run_interrupt(int interrupt) {
  Bodies& state = bodies();
  {
    std::lock_guard lock(state.mutex);
    state.interrupted = true;
  }
  platform::end_all_children();
  {
    std::unique_lock lock(state.mutex);
    state.idle.wait_for(lock, kUnwindWait, [&] { return state.running == 0; });
  }
  run_interrupt_cleanups();
  platform::end_by_stop_request(interrupt);
}

}  // namespace

void watch_run_interrupts() { platform::watch_stop_requests(on_run_interrupt); }

bool enter_body() {
  Bodies& state = bodies();
  std::lock_guard lock(state.mutex);
  // Flag and count share one lock, so no body can slip in once the flag is set.
  if (state.interrupted) return false;
  ++state.running;
  return true;
}

void leave_body() noexcept {
  Bodies& state = bodies();
  {
    std::lock_guard lock(state.mutex);
    --state.running;
  }
  state.idle.notify_all();
}

bool interrupted() {
  Bodies& state = bodies();
  std::lock_guard lock(state.mutex);
  return state.interrupted;
}

void wait_for_interrupt_end() {
  for (;;) platform::sleep_for(std::chrono::hours(1));
}

void run_interrupt_cleanups() noexcept {
  Bodies& state = bodies();
  std::vector<std::function<void()>> cleanups;
  {
    std::lock_guard lock(state.mutex);
    // Copied so that the clean-ups run unlocked; one that calls back into these functions would
    // otherwise deadlock.
    cleanups = state.cleanups;
  }
  for (const auto& cleanup : cleanups) cleanup();
}

void on_interrupt(std::function<void()> cleanup) {
  Bodies& state = bodies();
  std::lock_guard lock(state.mutex);
  state.cleanups.push_back(std::move(cleanup));
}

}  // namespace runner
