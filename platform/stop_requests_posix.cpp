// Stop requests on POSIX: the signal handler only writes the signal's number into a pipe; a thread
// of its own reads it and does the real work, where anything may be called.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/stop_request_handler.h"
#include "platform/stop_requests.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_wake_write = -1;  // written by the signal handler only

extern "C" void on_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A failed write is tried again a few times: nothing else wakes the watcher, and an interrupt
  // it never hears of is lost. (A pipe that is really full holds an interrupt already.)
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::write(g_wake_write, &byte, 1) == 1) break;
  }
  errno = saved;
}

// The watch cannot go on: standard error says so once, and the signals it took over get their
// default action back, so that the next one still ends the process, if without the clean-up.
void restore_default_actions() noexcept {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kSignals) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == on_signal)
      ::sigaction(signal_number, &action, nullptr);
  }
}

void give_up_watching(const IoError& error) noexcept {
  try {
    write_stderr("warning: stopped watching for interrupts: " + error.diagnostic() +
                 "; an interrupt now ends the program at once, without ending hooks or removing "
                 "scratch homes\n");
  } catch (...) {}
  restore_default_actions();
}

void watch_loop(int wake_read) {
  // Failures in a row that the watch outlasts, a moment apart: only one that stays ends it.
  constexpr int kMostFailures = 3;
  int failures = 0;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(wake_read, &byte, 1);
    if (got == 1) {
      failures = 0;
      if (const std::function<void(int)> handler = stop_request_handler()) handler(byte);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The end was left non-blocking: wait for a byte instead.
      pollfd entry{wake_read, POLLIN, 0};
      if (::poll(&entry, 1, -1) >= 0 || errno == EINTR) continue;
    }
    const IoError error = got == 0 ? IoError("the interrupt pipe was closed", ErrorKind::BrokenPipe)
                                   : last_error("watching for interrupts");
    if (got != 0 && ++failures < kMostFailures) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    give_up_watching(error);
    return;
  }
}

}  // namespace

void watch_stop_requests(std::function<void(int request)> handler) {
  if (replace_stop_request_handler(std::move(handler))) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw last_error("creating the interrupt pipe");
  // Only the handler's end is non-blocking; the watching thread sleeps on its end (and polls
  // where it stayed non-blocking).
  if (const int flags = ::fcntl(fds[0], F_GETFL); flags != -1)
    ::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
  g_wake_write = fds[1];

  // The handlers go in before the watcher starts, so that a watcher that gives up at once finds
  // them to take back.
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kSignals) {
    // A signal that the launcher chose to ignore (nohup, a background job) stays ignored.
    struct sigaction before = {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal_number, &action, nullptr) != 0)
      throw last_error("watching for signal " + std::to_string(signal_number));
  }
  try {
    Thread watcher =
        Thread::start("interrupts", 256 * 1024, [wake_read = fds[0]] { watch_loop(wake_read); });
    (void)watcher;  // detached: it lives as long as the process
  } catch (...) {
    restore_default_actions();
    throw;
  }
}

void end_by_stop_request(int interrupt) {
  std::fflush(nullptr);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(interrupt, &action, nullptr);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, interrupt);
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  ::kill(::getpid(), interrupt);
  // The default action of every watched signal ends the process; this is only reached if
  // something blocked it after all.
  ::_exit(128 + interrupt);
}

}  // namespace platform
