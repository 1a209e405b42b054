#include <pthread.h>  // the toolchain's thread support, which the C++ runtime uses on every thread
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/crash.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/os_string.h"
#include "platform/system_library_win32.h"
#include "platform/thread.h"
#include "platform/thread_value.h"

namespace platform {

struct Thread::Handle {
  HANDLE thread;
};

namespace {

// The C++ runtime of this toolchain keeps state of each thread that it makes on the thread's first
// use of it, through the toolchain's thread support, and ends the process when it cannot: a record
// of the thread (made with an allocation and a duplicate of the thread's handle), and the
// exception state (an emulated thread variable). Made here, first thing, a record that cannot be
// made is a thread that could not start; the rest, should it fail, goes the way of the runtime's
// own abort (watch_runtime_aborts). Returns the system's error, or 0.
//
// The threads are the system's own rather than the thread support's: its threads start and end
// under a lock of its own, a lock whose release, when another thread waits for it, sets an event,
// and a release that cannot set it leaves the waiting thread waiting for good.
DWORD set_up_runtime_state() {
  if (::pthread_self() == 0) return ERROR_NOT_ENOUGH_MEMORY;
  (void)std::uncaught_exceptions();
  return 0;
}

// The main thread's, made before main, where it cannot be told yet.
const DWORD g_main_thread_refusal = set_up_runtime_state();

// What Thread::start and the new thread share until the thread has set itself up: the body, and
// the outcome of the set-up. Lives on the starting thread's stack.
struct Start {
  std::function<void()> body;
  Mutex mutex;
  ConditionVariable settled;
  bool done = false;
  DWORD error = 0;
};

DWORD WINAPI thread_main(void* parameter) {
  const OverflowWatch overflow_watch;
  Start& start = *static_cast<Start*>(parameter);
  std::function<void()> body = std::move(start.body);
  const DWORD error = set_up_runtime_state();
  {
    // The start is not touched once it is told: the starting thread goes on and lets it go.
    std::lock_guard lock(start.mutex);
    start.error = error;
    start.done = true;
    start.settled.notify_one();
  }
  if (error != 0) return 1;
  // An exception leaving a thread ends the process, as it does for std::thread.
  try {
    body();
  } catch (...) {
    std::terminate();
  }
  return 0;
}

using SetThreadDescription_t = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time: older systems lack it, and the name is only a help for debuggers.
constinit LazySystemFunction<SetThreadDescription_t> g_set_description(L"kernel32.dll",
                                                                       "SetThreadDescription");

void describe_thread(HANDLE thread, const std::string& name) {
  const auto set_description = g_set_description.get();
  if (set_description == nullptr) return;
  // A thread without a name works all the same, so a refusal is ignored. (Wine answers with a
  // success code other than S_OK: a caller that checks must use SUCCEEDED().)
  set_description(thread, to_os(name).c_str());
}

}  // namespace

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (handle_) ::CloseHandle(handle_->thread);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Thread::~Thread() {
  if (handle_) ::CloseHandle(handle_->thread);
}

Thread Thread::start(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  Start start;
  start.body = std::move(body);
  // Suspended, so that the name is in place before the body runs.
  HANDLE thread = ::CreateThread(nullptr, stack_size, &thread_main, &start,
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) throw last_error("starting thread " + name);
  describe_thread(thread, name);
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
    // The thread never ran.
    IoError error = last_error("starting thread " + name);
    ::TerminateThread(thread, 1);
    ::CloseHandle(thread);
    throw error;
  }
  {
    std::unique_lock lock(start.mutex);
    start.settled.wait(lock, [&] { return start.done; });
  }
  if (start.error != 0) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    throw IoError(static_cast<int>(start.error), "starting thread " + name);
  }

  Thread started;
  started.handle_ = std::make_unique<Handle>(Handle{thread});
  return started;
}

void Thread::join() {
  if (!handle_) return;
  const bool ended = ::WaitForSingleObject(handle_->thread, INFINITE) != WAIT_FAILED;
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle_->thread);
  handle_.reset();
  if (!ended) throw IoError(static_cast<int>(error), "waiting for a thread");
}

int thread_state_refusal() noexcept {
  if (const int refusal = thread_slot_refusal()) return refusal;
  return static_cast<int>(g_main_thread_refusal);
}

void* Thread::system_handle() const { return handle_ ? handle_->thread : nullptr; }

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

void sleep_for(std::chrono::milliseconds time) noexcept {
  // Sleep takes at most 49 days at a time; INFINITE is one step short of that.
  auto left = time.count();
  while (left > 0) {
    const auto step = std::min<long long>(left, INFINITE - 1);
    ::Sleep(static_cast<DWORD>(step));
    left -= step;
  }
}

}  // namespace platform
