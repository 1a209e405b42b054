// Interrupts on POSIX: the signal handler only writes the signal's number into a pipe; a thread
// of its own reads it and does the real work, where anything may be called.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/error.h"
#include "platform/interrupt.h"
#include "platform/interrupt_handler.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_wake_write = -1;  // written by the signal handler only

extern "C" void on_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe means an interrupt is pending already.
  [[maybe_unused]] const ssize_t written = ::write(g_wake_write, &byte, 1);
  errno = saved;
}

void watch_loop(int wake_read) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(wake_read, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (const std::function<void(int)> handler = interrupt_handler()) handler(byte);
  }
}

}  // namespace

void watch_interrupts(std::function<void(int interrupt)> handler) {
  if (replace_interrupt_handler(std::move(handler))) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw last_error("creating the interrupt pipe");
  // Only the handler's end is non-blocking; the watching thread sleeps on its end.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
  g_wake_write = fds[1];
  Thread watcher =
      Thread::start("interrupts", 256 * 1024, [wake_read = fds[0]] { watch_loop(wake_read); });
  (void)watcher;  // detached: it lives as long as the process

  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kSignals) {
    // A signal that the launcher chose to ignore (nohup, a background job) stays ignored.
    struct sigaction before = {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    if (::sigaction(signal_number, &action, nullptr) != 0)
      throw last_error("watching for signal " + std::to_string(signal_number));
  }
}

void end_by_interrupt(int interrupt) {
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
