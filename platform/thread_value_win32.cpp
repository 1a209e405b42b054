#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash.h"
#include "platform/thread_value.h"
#include "text/fixed_line.h"

namespace platform {

// The system's own thread slots. The first 64 of them live in each thread's block, made with the
// thread: setting one allocates nothing, while a later slot's storage would be allocated on a
// thread's first use, so the program takes only from the first 64.
std::size_t new_thread_slot() noexcept {
  const DWORD slot = ::TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES || slot >= TLS_MINIMUM_AVAILABLE) {
    const DWORD error = slot == TLS_OUT_OF_INDEXES ? ::GetLastError() : ERROR_NO_SYSTEM_RESOURCES;
    text::FixedLine<160> line;
    line.add("fatal runtime error: no thread slot for the program's state (os error ");
    line.add_decimal(error);
    line.add(")\n");
    write_stderr_raw(line.text());
    abort_process();
  }
  return slot;
}

std::uintptr_t thread_slot_get(std::size_t slot) noexcept {
  // TlsGetValue clears the last error, which a caller may not have read yet.
  const DWORD error = ::GetLastError();
  const auto value = reinterpret_cast<std::uintptr_t>(::TlsGetValue(static_cast<DWORD>(slot)));
  ::SetLastError(error);
  return value;
}

void thread_slot_set(std::size_t slot, std::uintptr_t value) noexcept {
  const DWORD error = ::GetLastError();
  ::TlsSetValue(static_cast<DWORD>(slot), reinterpret_cast<void*>(value));
  ::SetLastError(error);
}

}  // namespace platform
