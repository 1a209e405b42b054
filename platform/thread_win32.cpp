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

namespace platform {

struct Thread::Handle {
  HANDLE thread;
};

namespace {

DWORD WINAPI thread_main(void* parameter) {
  const OverflowWatch overflow_watch;
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  // An exception leaving a thread ends the process, as it does for std::thread.
  try {
    (*body)();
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
  auto parameter = std::make_unique<std::function<void()>>(std::move(body));
  // Suspended, so that the name is in place before the body runs.
  HANDLE thread = ::CreateThread(nullptr, stack_size, &thread_main, parameter.get(),
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) throw last_error("starting thread " + name);
  describe_thread(thread, name);
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
    // The body never ran, so it is still ours to free.
    IoError error = last_error("starting thread " + name);
    ::TerminateThread(thread, 1);
    ::CloseHandle(thread);
    throw error;
  }
  parameter.release();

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
