#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/crash.h"
#include "platform/thread_value.h"

namespace platform {
namespace {

// Thread storage of the executable itself is laid out when a thread starts: its first use
// allocates nothing.
constexpr std::size_t kSlots = 16;
thread_local std::uintptr_t t_slots[kSlots] = {};
std::atomic<std::size_t> g_slots_taken{0};

}  // namespace

std::size_t new_thread_slot() noexcept {
  const std::size_t slot = g_slots_taken.fetch_add(1);
  if (slot >= kSlots) {
    write_stderr_raw("fatal runtime error: more thread values than the program keeps room for\n");
    abort_process();
  }
  return slot;
}

// The slots are the program's own: only a program that makes more of them than it keeps room
// for runs out, and it ends at once.
int thread_slot_refusal() noexcept { return 0; }

std::uintptr_t thread_slot_get(std::size_t slot) noexcept { return t_slots[slot]; }

void thread_slot_set(std::size_t slot, std::uintptr_t value) noexcept { t_slots[slot] = value; }

}  // namespace platform
