// Walking the calling thread's stack and naming code addresses, for backtraces in failure
// reports. Only failure reports use it, so nothing here is on a fast path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

/// Stores the return addresses of the calling thread's stack in `frames`, innermost first,
/// beginning with the call of this function's caller. Returns how many it stored (at most
/// `frames.size()`). Allocates nothing.
std::size_t capture_stack(std::span<std::uintptr_t> frames) noexcept;

/// What is known of the function that a return address returns into.
struct CodeSymbol {
  /// The function's first address (comparable with the address of a function of this
  /// program); 0 when unknown.
  std::uintptr_t start = 0;
  /// Its demangled name; empty when unknown.
  std::string name;
};

/// Looks up the function holding the call that returns to `return_address` (as stored by
/// capture_stack). Linux reads the executable's own symbol table, and the dynamic symbols of
/// the shared libraries; Windows finds the function's bounds in the unwind tables and its name
/// in the executable's symbol table when it has one. The symbols are read on the first call and
/// kept. A missing or unreadable table only leaves the result empty.
CodeSymbol lookup_return_address(std::uintptr_t return_address);

}  // namespace platform
