// Threads on Windows: a stack reservation the system refuses.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"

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

}  // namespace
}  // namespace platform
