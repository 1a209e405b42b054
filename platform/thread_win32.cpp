#include <pthread.h>  // the toolchain's thread support, which the C++ runtime uses on every thread
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/crash.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/system_library_win32.h"
#include "platform/thread.h"
#include "platform/thread_value.h"

namespace platform {

struct Thread::Handle {
  pthread_t thread;
};

namespace {

// The C++ runtime of this toolchain keeps state of each thread that it makes through the
// toolchain's thread support: a record of the thread, and the exception state (an emulated
// thread variable). A thread started by the thread support has its record from the start, made
// by the starting thread, where a failure is an error of the start; a thread started otherwise
// would get it on its first use, made with a duplicate of the thread's handle, and the process
// ends when that fails. The exception state is made first thing on the new thread: should that
// fail, it goes the way of the runtime's own abort (watch_runtime_aborts), before the body holds
// anything.
void set_up_runtime_state() { (void)std::uncaught_exceptions(); }

// The main thread's record, made before main, where it cannot be told yet: the thread support
// gives no record when it has no memory for one.
const DWORD g_main_thread_refusal = [] {
  if (::pthread_self() == 0) return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  set_up_runtime_state();
  return static_cast<DWORD>(0);
}();

void* thread_main(void* parameter) {
  const OverflowWatch overflow_watch;
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  set_up_runtime_state();
  // An exception leaving a thread ends the process, as it does for std::thread.
  try {
    (*body)();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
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

int thread_state_refusal() noexcept {
  if (const int refusal = thread_slot_refusal()) return refusal;
  return static_cast<int>(g_main_thread_refusal);
}

void* Thread::system_handle() const {
  return handle_ ? ::pthread_gethandle(handle_->thread) : nullptr;
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (handle_) ::pthread_detach(handle_->thread);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Thread::~Thread() {
  if (handle_) ::pthread_detach(handle_->thread);
}

Thread Thread::start(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  const std::string context = "starting thread " + name;
  // The thread support hands the size to the system as a 32-bit number.
  if (stack_size > 0xFFFFFFFFu) throw IoError(ERROR_NOT_ENOUGH_MEMORY, context);
  auto parameter = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    throw IoError(ERROR_NOT_ENOUGH_MEMORY, context);
  ::pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  ::SetLastError(NO_ERROR);
  const int refused = ::pthread_create(&thread, &attributes, &thread_main, parameter.get());
  ::pthread_attr_destroy(&attributes);
  if (refused != 0) {
    // EAGAIN for a record it had no memory for, or a thread the system did not start: then with
    // the system's error.
    const DWORD error = ::GetLastError();
    throw IoError(static_cast<int>(error != NO_ERROR ? error : ERROR_NOT_ENOUGH_MEMORY), context);
  }
  parameter.release();
  Thread started;
  started.handle_ = std::make_shared<Handle>(Handle{thread});
  describe_thread(::pthread_gethandle(thread), name);
  return started;
}

void Thread::join() {
  if (!handle_) return;
  const pthread_t thread = handle_->thread;
  handle_.reset();
  if (const int error = ::pthread_join(thread, nullptr); error != 0)
    throw IoError(ERROR_INVALID_HANDLE, "waiting for a thread");
}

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
