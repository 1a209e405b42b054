// Functions of the system's own DLLs, loaded when first needed rather than imported, so that a
// program that never needs them does not pay for loading them at start. Windows only; callers
// include <windows.h> themselves.
#pragma once

#include <atomic>

namespace platform {

/// The address of `name` in the DLL `library` (a bare file name such as L"bcrypt.dll"), loaded
/// from the system directory only, never from the program's directory or the search path; or
/// nullptr with the thread's last error set when the DLL or the function cannot be found.
/// The DLL stays loaded for the life of the process. Thread-safe; never throws.
void* system_library_function(const wchar_t* library, const char* name) noexcept;

/// system_library_function as a pointer to a function of type `Function`, e.g.
/// `system_function<decltype(&::BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom")`.
template <typename Function>
Function system_function(const wchar_t* library, const char* name) noexcept {
  return reinterpret_cast<Function>(system_library_function(library, name));
}

/// A system function found on first use and kept, for a namespace-scope constant: unlike a
/// function-local static, its first use on a thread needs nothing of the thread runtime, which
/// may allocate there and end the process when that fails. A function the system does not have
/// is kept as absent; a lookup that fails otherwise is tried again at the next use. Two threads
/// that look it up at once both find the same.
template <typename Function>
class LazySystemFunction {
 public:
  constexpr LazySystemFunction(const wchar_t* library, const char* name) noexcept
      : library_(library), name_(name) {}
  LazySystemFunction(const LazySystemFunction&) = delete;
  LazySystemFunction& operator=(const LazySystemFunction&) = delete;

  /// The function, or nullptr with the thread's last error set (ERROR_PROC_NOT_FOUND for one kept
  /// as absent).
  Function get() noexcept {
    void* address = address_.load(std::memory_order_acquire);
    if (address == absent()) {
      ::SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    if (address == nullptr) {
      address = system_library_function(library_, name_);
      const DWORD error = ::GetLastError();
      if (address != nullptr) {
        address_.store(address, std::memory_order_release);
      } else if (error == ERROR_PROC_NOT_FOUND || error == ERROR_MOD_NOT_FOUND) {
        address_.store(absent(), std::memory_order_release);
      }
    }
    return reinterpret_cast<Function>(address);
  }

 private:
  // A mark for a function the system does not have: the address of this object, never a
  // function's.
  void* absent() noexcept { return this; }

  const wchar_t* library_;
  const char* name_;
  std::atomic<void*> address_{nullptr};
};

}  // namespace platform
