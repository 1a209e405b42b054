// Threads on POSIX: the name and id the system sees, and a stack it refuses.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"

namespace platform {
namespace {

TEST(PosixThread, NameStackAndRefusal) {
  // The body writes these three by reference, so they may be read only after join.
  std::string name;
  std::uint64_t id = 0;
  std::uint64_t tid = 0;
  Thread thread = Thread::start("a-rather-long-thread-name", 512 * 1024, [&] {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    id = current_thread_id();
    tid = static_cast<std::uint64_t>(::gettid());
  });
  thread.join();
  // Linux keeps 16 bytes of a thread name, the closing NUL included, which leaves the first 15
  // characters.
  EXPECT_EQ(name, "a-rather-long-t");
  EXPECT_EQ(id, tid);

  try {
    // No address space has room for a stack of 2^60 bytes; pthread_create answers with EAGAIN,
    // which is expected here as WouldBlock.
    Thread::start("huge", std::size_t{1} << 60, [] {});
    FAIL() << "started a thread with an exabyte of stack";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::WouldBlock) << error.what();
  }
}

}  // namespace
}  // namespace platform
