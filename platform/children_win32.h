// What the Windows files of the child processes share: handles held as the portable
// interface's integers, their owner, and the job objects of the children. Internal to
// child_win32.cpp (a child's start, wait and end) and child_run_win32.cpp (a child's run and its
// streams). Windows only; callers include <windows.h> themselves.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/child_trees.h"

namespace platform {

inline HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
inline std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Closes a handle on every path out of a function.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// Each child runs in a job object of its own, kept until the job's handle is closed.
using Jobs = ChildTrees<HANDLE>;

// Ends every process of a job with the given exit code.
inline constexpr UINT kEndedCode = 1;

}  // namespace platform
