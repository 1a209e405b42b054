// Ending the process and reporting stack overflows on Windows: a vectored exception handler
// for EXCEPTION_STACK_OVERFLOW, which runs on what is left of the overflowing thread's stack.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>

#include "platform/crash.h"
#include "platform/error.h"
#include "text/fixed_line.h"
#include "text/utf8.h"

namespace platform {

namespace {

// Room that the system keeps for the handler once the guard page is gone.
constexpr ULONG kHandlerReserve = 32 * 1024;

// thread_local is emulated by this toolchain and allocates on a thread's first use, inside the
// runtime, which ends the process when that fails: each thread's OverflowWatch, on its own stack,
// holds its name, and a system slot made with the handler points at it.
std::atomic<DWORD> g_name_slot{TLS_OUT_OF_INDEXES};
std::atomic<bool> g_installed{false};

// The main thread's watch, made where it installs the handler and never destroyed.
alignas(OverflowWatch) unsigned char g_main_watch[sizeof(OverflowWatch)];

std::atomic<void (*)() noexcept> g_release_before_end{nullptr};

// The report of an end that the program did not choose, with the cause as the system last gave
// it, then what the program registered to release, then the end.
[[noreturn]] void end_unchosen(std::string_view what) noexcept {
  // The C runtime's allocation functions say why only through errno, and the runtime's own ends
  // follow an allocation that failed more often than not; the system's last error may be left
  // from a call that failed as expected long before.
  DWORD error = ::GetLastError();
  if (errno == ENOMEM) error = ERROR_NOT_ENOUGH_MEMORY;
  text::FixedLine<512> line;
  line.add("fatal runtime error: ");
  line.add(what);
  if (error != 0) {
    char message[200];
    line.add(": ");
    line.add(system_message_raw(static_cast<int>(error), message));
    line.add(" (os error ");
    line.add_decimal(error);
    line.add(")");
  }
  line.add("\n");
  write_stderr_raw(line.text());
  if (auto* const release = g_release_before_end.load()) release();
  abort_process();
}

// The C runtime's abort() raises SIGABRT before it ends the process, on the aborting thread.
void on_abort_signal(int) { end_unchosen("the C runtime ended the process"); }

// The C runtime's handler of unhandled exceptions raises SIGSEGV for an access violation, on the
// faulting thread.
void on_fault_signal(int) { end_unchosen("the process faulted"); }

// Watched from before the program's own statics are made: the runtime's first steps may fail.
[[gnu::constructor(102)]] void watch_unchosen_ends() {
  std::signal(SIGABRT, on_abort_signal);
  std::signal(SIGSEGV, on_fault_signal);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const DWORD slot = g_name_slot.load();
  const auto* watch =
      slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<const OverflowWatch*>(::TlsGetValue(slot));
  const std::string_view name = watch == nullptr ? std::string_view() : watch->thread_name();
  text::FixedLine<256> line;
  line.add("\nthread '");
  if (!name.empty()) {
    line.add(name);
  } else {
    line.add("<unknown>");
  }
  line.add("' (");
  line.add_decimal(::GetCurrentThreadId());
  line.add(") has overflowed its stack\n");
  write_stderr_raw(line.text());
  abort_process();
}

}  // namespace

void abort_process() noexcept {
  ::TerminateProcess(::GetCurrentProcess(), 3);
  ::ExitProcess(3);
}

void write_stderr_raw(std::string_view bytes) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void watch_runtime_aborts(void (*release)() noexcept) { g_release_before_end.store(release); }

void install_stack_overflow_handler() {
  if (g_installed.exchange(true)) return;
  // Without a slot the report calls every thread "<unknown>".
  g_name_slot.store(::TlsAlloc());
  ::AddVectoredExceptionHandler(1, on_exception);
  new (g_main_watch) OverflowWatch;
}

OverflowWatch::OverflowWatch() noexcept {
  if (!g_installed.load()) return;
  ULONG reserve = kHandlerReserve;
  ::SetThreadStackGuarantee(&reserve);
  const DWORD slot = g_name_slot.load();
  if (slot != TLS_OUT_OF_INDEXES) ::TlsSetValue(slot, this);
}

OverflowWatch::~OverflowWatch() {
  const DWORD slot = g_name_slot.load();
  if (slot != TLS_OUT_OF_INDEXES && ::TlsGetValue(slot) == this) ::TlsSetValue(slot, nullptr);
}

void set_overflow_thread_name(std::string_view name) noexcept {
  const DWORD slot = g_name_slot.load();
  if (slot == TLS_OUT_OF_INDEXES) return;
  const DWORD error = ::GetLastError();
  auto* const watch = static_cast<OverflowWatch*>(::TlsGetValue(slot));
  ::SetLastError(error);
  if (watch == nullptr) return;
  // Cut at a character boundary, so that the report stays valid UTF-8.
  const std::size_t size = text::utf8_cut(name, sizeof watch->name_ - 1);
  for (std::size_t i = 0; i < size; ++i) watch->name_[i] = name[i];
  watch->name_size_ = size;
}

}  // namespace platform
