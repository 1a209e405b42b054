// Functions of the system's own DLLs, loaded when first needed rather than imported, so that a
// program that never needs them does not pay for loading them at start. Windows only; callers
// include <windows.h> themselves.
#pragma once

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

}  // namespace platform
