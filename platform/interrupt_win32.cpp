// Interrupts on Windows: the system calls the console control handler on a thread of its own,
// which is where the work is done.
#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

struct Watch {
  std::mutex mutex;
  std::function<void(int)> handler;
  std::mutex running;  // held while the handler runs: a second interrupt waits, then ends too
};

Watch& watch() {
  static Watch* const instance = new Watch;  // the handler's thread may outlive main
  return *instance;
}

BOOL WINAPI on_control(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: break;
    default: return FALSE;
  }
  std::function<void(int)> handler;
  {
    std::lock_guard lock(watch().mutex);
    handler = watch().handler;
  }
  if (!handler) return FALSE;
  std::lock_guard running(watch().running);
  handler(static_cast<int>(control));
  end_by_interrupt(static_cast<int>(control));
}

}  // namespace

void watch_interrupts(std::function<void(int interrupt)> handler) {
  {
    std::lock_guard lock(watch().mutex);
    const bool started = static_cast<bool>(watch().handler);
    watch().handler = std::move(handler);
    if (started) return;
  }
  if (!::SetConsoleCtrlHandler(on_control, TRUE)) throw last_error("watching for Ctrl-C");
}

void end_by_interrupt(int) { ::ExitProcess(0xC000013A); }

}  // namespace platform
