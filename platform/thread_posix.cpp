// Threads on POSIX: pthreads with an explicit stack size and a name of at most 15 bytes.
#include <limits.h>  // PTHREAD_STACK_MIN
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "platform/crash.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "platform/thread_value.h"
#include "text/utf8.h"

namespace platform {

namespace {

// Linux keeps 16 bytes for a thread's name, the terminating NUL included.
constexpr std::size_t kMaxNameBytes = 15;

struct StartData {
  std::string name;
  std::function<void()> body;
};

// Cut at a character boundary, so that the name the system shows stays valid UTF-8.
std::string system_name(const std::string& name) {
  return name.substr(0, text::utf8_cut(name, kMaxNameBytes));
}

extern "C" void* thread_main(void* argument) {
  const OverflowWatch overflow_watch;
  std::unique_ptr<StartData> data(static_cast<StartData*>(argument));
  if (!data->name.empty()) ::pthread_setname_np(::pthread_self(), data->name.c_str());
  // An exception must not unwind into the C library's thread start.
  try {
    data->body();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

std::size_t minimum_stack() {
  const long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
  if (minimum > 0) return static_cast<std::size_t>(minimum);
  return PTHREAD_STACK_MIN;
}

class Attributes {
 public:
  Attributes() {
    if (int rc = ::pthread_attr_init(&attributes_); rc != 0)
      throw IoError(rc, "preparing a thread");
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { ::pthread_attr_destroy(&attributes_); }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

struct Thread::Handle {
  pthread_t thread;
};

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
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (stack_size < minimum_stack()) stack_size = minimum_stack();
  if (stack_size > std::numeric_limits<std::size_t>::max() - page)
    throw IoError(EAGAIN, context);  // no system has the room, now or later
  stack_size = (stack_size + page - 1) / page * page;

  Attributes attributes;
  if (int rc = ::pthread_attr_setstacksize(attributes.get(), stack_size); rc != 0)
    throw IoError(rc, context);

  auto data = std::make_unique<StartData>(StartData{system_name(name), std::move(body)});
  auto handle = std::make_unique<Handle>();
  if (int rc = ::pthread_create(&handle->thread, attributes.get(), thread_main, data.get());
      rc != 0)
    throw IoError(rc, context);
  data.release();  // the thread owns it now

  Thread thread;
  thread.handle_ = std::move(handle);
  return thread;
}

void Thread::join() {
  if (!handle_) return;
  const int rc = ::pthread_join(handle_->thread, nullptr);
  handle_.reset();
  if (rc != 0) throw IoError(rc, "waiting for a thread");
}

void* Thread::system_handle() const { return nullptr; }

int thread_state_refusal() noexcept { return thread_slot_refusal(); }

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::gettid()); }

void sleep_for(std::chrono::milliseconds time) noexcept { std::this_thread::sleep_for(time); }

}  // namespace platform
