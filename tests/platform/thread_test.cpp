/*
 * Starts threads through Thread and watches them through captured locals and atomics. A local is
 * read only after join(), while the atomics let threads be held back or waited for without one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"

namespace platform {
namespace {

TEST(Thread, RunsTheBodyOnAnotherThreadAndJoins) {
  const std::uint64_t here = current_thread_id();
  // Starts out equal to here, so the later comparison also fails if the body never ran.
  std::uint64_t there = here;
  int result = 0;
  Thread thread = Thread::start("platform-test", 1024 * 1024, [&] {
    there = current_thread_id();
    result = 42;
  });
  EXPECT_TRUE(thread.joinable());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(result, 42);
  EXPECT_NE(there, here);
  EXPECT_EQ(current_thread_id(), here);
}

// Recursion deep enough to need more than the default stacks of the systems (8 MiB on Linux,
// 1 MiB on Windows), so that it only finishes when the stack size was honoured.
std::size_t deep(std::size_t depth) {
  // volatile keeps the compiler from dropping the array, so 3000 levels take at least 3000 * 4096
  // bytes, about 11.7 MiB.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  // Adding after the call keeps the frame in use, so the recursion cannot become a loop.
  return deep(depth - 1) + frame[0];
}

TEST(Thread, HonoursTheStackSize) {
  std::size_t sum = 1;
  Thread thread = Thread::start("deep-stack", 64 * 1024 * 1024, [&] { sum = deep(3000); });
  thread.join();
  EXPECT_NE(sum, 1u);
}

TEST(Thread, LongNamesAndTinyStacksAreAccepted) {
  std::atomic<int> ran{0};
  Thread long_name =
      Thread::start("a thread name far longer than any system keeps \xC3\xA9\xC3\xA9\xC3\xA9",
                    64 * 1024, [&] { ++ran; });
  // A size of 1 byte is no usable stack, so it must be raised and not refused.
  Thread tiny = Thread::start("", 1, [&] { ++ran; });
  long_name.join();
  tiny.join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Thread, MovesAndDetaches) {
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  Thread a = Thread::start("mover", 256 * 1024, [&] {
    // Spins until released, so the thread is still running while its handle is moved.
    while (!release.load()) {}
    ++finished;
  });
  Thread b = std::move(a);
  EXPECT_FALSE(a.joinable());
  EXPECT_TRUE(b.joinable());
  {
    Thread detached = Thread::start("detached", 256 * 1024, [&] { ++finished; });
  }
  release = true;
  b.join();
  // The detached thread cannot be joined, yet it uses finished, so the test must not return before
  // both have counted.
  while (finished.load() != 2) {}
}

}  // namespace
}  // namespace platform
