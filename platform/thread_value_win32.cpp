#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/thread_value.h"

namespace platform {
namespace {

std::atomic<int> g_refusal{0};

}  // namespace

// The system's own thread slots. The first 64 of them live in each thread's block, made with the
// thread: setting one allocates nothing, while a later slot's storage would be allocated on a
// thread's first use, so the program takes only from the first 64.
std::size_t new_thread_slot() noexcept {
  const DWORD slot = ::TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES || slot >= TLS_MINIMUM_AVAILABLE) {
    const DWORD error = slot == TLS_OUT_OF_INDEXES ? ::GetLastError() : ERROR_NO_SYSTEM_RESOURCES;
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
    int none = 0;
    g_refusal.compare_exchange_strong(
        none, error == 0 ? ERROR_NO_SYSTEM_RESOURCES : static_cast<int>(error));
    return kNoThreadSlot;
  }
  return slot;
}

int thread_slot_refusal() noexcept { return g_refusal.load(); }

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
