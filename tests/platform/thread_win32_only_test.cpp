// Threads on Windows: a stack reservation the system refuses, and thread values that leave the
// last error alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"
#include "platform/thread_value.h"

namespace platform {
namespace {

TEST(Win32Thread, ReservationTooLargeIsRefused) {
  try {
    Thread::start("huge", std::size_t{1} << 60, [] {});
    FAIL() << "started a thread with an exabyte of stack";
  } catch (const IoError& error) {
    EXPECT_TRUE(error.has_code()) << error.what();
    EXPECT_NE(error.context().find("huge"), std::string::npos) << error.what();
  }
}

ThreadValue<int> g_value;

TEST(Win32ThreadValue, LeavesTheLastErrorAsItWas) {
  // The system's slots clear the last error on every read: a caller that has not read it yet
  // would lose the cause of a failure.
  ::SetLastError(ERROR_SHARING_VIOLATION);
  g_value.set(3);
  EXPECT_EQ(g_value.get(), 3);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

}  // namespace
}  // namespace platform
