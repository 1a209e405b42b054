// Ending the process and reporting stack overflows on Windows: a vectored exception handler
// for EXCEPTION_STACK_OVERFLOW, which runs on what is left of the overflowing thread's stack.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/crash.h"
#include "text/fixed_line.h"
#include "text/utf8.h"

namespace platform {

namespace {

constexpr std::size_t kNameCapacity = 64;
// Room that the system keeps for the handler once the guard page is gone.
constexpr ULONG kHandlerReserve = 32 * 1024;

struct ThreadName {
  char text[kNameCapacity];
  std::size_t size;
};

// thread_local is emulated by this toolchain and may allocate on a thread's first use, which
// the handler must not do: the handler finds the calling thread's name through a system slot.
thread_local ThreadName t_name;
std::atomic<DWORD> g_name_slot{TLS_OUT_OF_INDEXES};
std::atomic<bool> g_installed{false};

DWORD name_slot() {
  static const DWORD slot = [] {
    const DWORD allocated = ::TlsAlloc();
    g_name_slot.store(allocated);
    return allocated;
  }();
  return slot;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const DWORD slot = g_name_slot.load();
  const auto* name =
      slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<const ThreadName*>(::TlsGetValue(slot));
  text::FixedLine<256> line;
  line.add("\nthread '");
  if (name != nullptr) {
    line.add(name->text, name->size);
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

void install_stack_overflow_handler() {
  if (g_installed.exchange(true)) return;
  name_slot();
  ::AddVectoredExceptionHandler(1, on_exception);
  static const OverflowWatch installing_thread;
}

OverflowWatch::OverflowWatch() noexcept {
  if (!g_installed.load()) return;
  ULONG reserve = kHandlerReserve;
  ::SetThreadStackGuarantee(&reserve);
}

OverflowWatch::~OverflowWatch() = default;

void set_overflow_thread_name(std::string_view name) noexcept {
  // Cut at a character boundary, so that the report stays valid UTF-8.
  const std::size_t size = text::utf8_cut(name, kNameCapacity - 1);
  for (std::size_t i = 0; i < size; ++i) t_name.text[i] = name[i];
  t_name.size = size;
  const DWORD slot = name_slot();
  if (slot != TLS_OUT_OF_INDEXES) ::TlsSetValue(slot, &t_name);
}

}  // namespace platform
