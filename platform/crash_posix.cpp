// Ending the process and reporting stack overflows on POSIX: a SIGSEGV/SIGBUS handler on an
// alternate signal stack that recognises a fault in the guard page of the thread's stack.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/crash.h"
#include "platform/stream_posix.h"
#include "text/fixed_line.h"
#include "text/utf8.h"

namespace platform {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerReportsOverflows = true;
#else
constexpr bool kSanitizerReportsOverflows = false;
#endif

constexpr std::size_t kNameCapacity = 64;
// The handler needs room for its own frames and those of write and abort, no more.
constexpr std::size_t kAlternateStackSize = 64 * 1024;

std::atomic<bool> g_installed{false};

// Read by the signal handler: thread_local in the executable is static TLS, which a handler may
// read without allocating.
thread_local char t_name[kNameCapacity];
thread_local std::size_t t_name_size = 0;
thread_local bool t_named = false;
thread_local std::uintptr_t t_guard_low = 0;
thread_local std::uintptr_t t_guard_high = 0;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Where a fault means the thread ran out of stack. glibc puts the guard below the lowest address
// that pthread_attr_getstack reports, but older versions counted it inside the stack: both
// neighbours of that address are taken. The main thread has no guard of its own; the kernel
// refuses to grow its stack past the size limit, just below that address.
void record_guard_page() noexcept {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  void* stack = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (::pthread_attr_getstack(&attributes, &stack, &size) == 0 &&
      ::pthread_attr_getguardsize(&attributes, &guard) == 0) {
    if (guard < page_size()) guard = page_size();
    const auto lowest = reinterpret_cast<std::uintptr_t>(stack);
    t_guard_low = lowest - guard;
    t_guard_high = lowest + guard;
  }
  ::pthread_attr_destroy(&attributes);
}

extern "C" void on_fault(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= t_guard_low && address < t_guard_high) {
    text::FixedLine<256> line;
    line.add("\nthread '");
    if (t_named) {
      line.add(t_name, t_name_size);
    } else {
      line.add("<unknown>");
    }
    line.add("' (");
    line.add_decimal(static_cast<std::uint64_t>(::gettid()));
    line.add(") has overflowed its stack\n");
    write_stderr_raw(line.text());
    abort_process();
  }
  // Any other fault takes the default action when the faulting instruction runs again.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  errno = saved_errno;
}

}  // namespace

void abort_process() noexcept { std::abort(); }

void watch_runtime_aborts(void (*)() noexcept) {}

void write_stderr_raw(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t count = ::write(2, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(2)) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void install_stack_overflow_handler() {
  if (kSanitizerReportsOverflows || g_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS}) {
    struct sigaction previous {};
    // A handler that someone else installed stays.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
        (previous.sa_flags & SA_SIGINFO) == 0) {
      ::sigaction(signal, &action, nullptr);
    }
  }
  // The installing thread, usually the main thread, keeps its watch until the process ends.
  static const OverflowWatch installing_thread;
}

OverflowWatch::OverflowWatch() noexcept {
  if (!g_installed.load()) return;
  record_guard_page();
  stack_t current{};
  // An alternate stack that someone else set up is kept.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  std::size_t size = kAlternateStackSize;
  const long minimum = ::sysconf(_SC_SIGSTKSZ);
  if (minimum > 0 && static_cast<std::size_t>(minimum) > size)
    size = static_cast<std::size_t>(minimum);
  const std::size_t page = page_size();
  size = (size + page - 1) / page * page;
  // One page more, kept inaccessible, so that an overflow of the handler itself faults cleanly.
  void* mapping = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  if (::mprotect(mapping, page, PROT_NONE) != 0) {
    ::munmap(mapping, page + size);
    return;
  }
  stack_t alternate{};
  alternate.ss_sp = static_cast<char*>(mapping) + page;
  alternate.ss_size = size;
  alternate.ss_flags = 0;
  if (::sigaltstack(&alternate, nullptr) != 0) {
    ::munmap(mapping, page + size);
    return;
  }
  alternate_stack_ = mapping;
  mapped_size_ = page + size;
}

OverflowWatch::~OverflowWatch() {
  if (alternate_stack_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(alternate_stack_, mapped_size_);
}

void set_overflow_thread_name(std::string_view name) noexcept {
  // Cut at a character boundary, so that the report stays valid UTF-8.
  const std::size_t size = text::utf8_cut(name, kNameCapacity - 1);
  for (std::size_t i = 0; i < size; ++i) t_name[i] = name[i];
  t_name_size = size;
  t_named = true;
}

}  // namespace platform
