/*
 * Checks threads, per-thread values, the mutex and the condition variable by running real threads.
 * The bodies capture the test's locals by reference, so each test waits for its threads, by join
 * or by a counter, before it reads the results or returns. Results start at values that a body
 * which never ran would leave in place and the checks would reject.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/thread_value.h"

namespace platform {
namespace {

TEST(Thread, RunsTheBodyOnAnotherThreadAndJoins) {
  const std::uint64_t here = current_thread_id();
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
  // The array makes each call take at least 4096 bytes: depths 3000 down to 0 are 3001 frames,
  // about 11.7 MiB, more than either default and well within the 64 MiB asked for. It is volatile
  // so that the compiler cannot drop it, and it is read again after the recursive call, so every
  // frame has to last until then.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return deep(depth - 1) + frame[0];
}

TEST(Thread, HonoursTheStackSize) {
  // Any result but 1 shows that the recursion came back; where char is signed, the frames add up
  // to 1020.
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
  Thread tiny = Thread::start("", 1, [&] { ++ran; });
  long_name.join();
  tiny.join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Thread, MovesAndDetaches) {
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  Thread a = Thread::start("mover", 256 * 1024, [&] {
    // Keeps this thread running while its handle is moved, so that b takes over a live thread.
    while (!release.load()) {}
    ++finished;
  });
  Thread b = std::move(a);
  EXPECT_FALSE(a.joinable());
  EXPECT_TRUE(b.joinable());
  {
    Thread detached = Thread::start("detached", 256 * 1024, [&] { ++finished; });
  }
  // Has to come before the join, which would otherwise wait forever for the spinning body.
  release = true;
  b.join();
  // The detached thread cannot be joined, yet it still uses `finished`; the test may not return
  // before both threads have counted.
  while (finished.load() != 2) {}
}

// Made before main, as the program's own are.
ThreadValue<const char*> g_text_of_thread;
ThreadValue<std::size_t> g_number_of_thread;

TEST(ThreadValue, EachThreadHasItsOwnStartingAtZero) {
  static const char here[] = "here";
  g_text_of_thread.set(here);
  g_number_of_thread.set(7);
  const char* seen_text = here;
  std::size_t seen_number = 7;
  Thread other = Thread::start("values", 256 * 1024, [&] {
    seen_text = g_text_of_thread.get();
    seen_number = g_number_of_thread.get();
    g_text_of_thread.set("there");
    g_number_of_thread.set(9);
  });
  other.join();
  EXPECT_EQ(seen_text, nullptr);
  EXPECT_EQ(seen_number, 0u);
  // Compares the pointers, not the texts: the other thread's "there" must not have replaced this
  // one.
  EXPECT_EQ(g_text_of_thread.get(), here);
  EXPECT_EQ(g_number_of_thread.get(), 7u);
}

TEST(Mutex, KeepsOutTheOtherThreadsAndWakesAWaiter) {
  Mutex mutex;
  ConditionVariable changed;
  int counter = 0;
  bool go = false;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  Thread threads[kThreads];
  for (Thread& thread : threads) {
    thread = Thread::start("locker", 256 * 1024, [&] {
      {
        std::unique_lock lock(mutex);
        // The predicate also covers a thread that gets here after notify_all: it finds `go` set
        // and does not wait at all.
        changed.wait(lock, [&] { return go; });
      }
      for (int round = 0; round < kRounds; ++round) {
        std::lock_guard lock(mutex);
        // A plain int, so the total of 4 * 2000 = 8000 is only reached if the mutex keeps the
        // increments apart.
        ++counter;
      }
    });
  }
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  for (Thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_TRUE(mutex.try_lock());
  // The mutex is not recursive: even the thread that holds it is refused a second time.
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
}

TEST(ConditionVariable, AWaitWithADeadlineEndsWithThePredicateFalse) {
  Mutex mutex;
  ConditionVariable never;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(never.wait_for(lock, std::chrono::milliseconds(20), [] { return false; }));
  EXPECT_TRUE(lock.owns_lock());
  // The deadline has already passed, but a predicate that holds counts for more than the time.
  EXPECT_TRUE(never.wait_until(lock, std::chrono::steady_clock::now(), [] { return true; }));
}

}  // namespace
}  // namespace platform
