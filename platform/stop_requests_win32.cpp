// Stop requests on Windows: the system calls the console control handler on a thread of its own,
// which is where the work is done.
#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/stop_request_handler.h"
#include "platform/stop_requests.h"

namespace platform {
namespace {

// Held while the handler runs: a second interrupt waits, then the process ends under it.
Mutex& running() {
  static Mutex* const instance = new Mutex;  // the handler's thread may outlive main
  return *instance;
}

BOOL WINAPI on_control(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: break;
    default: return FALSE;
  }
  const std::function<void(int)> handler = stop_request_handler();
  if (!handler) return FALSE;
  std::lock_guard lock(running());
  handler(static_cast<int>(control));
  end_by_stop_request(static_cast<int>(control));
}

}  // namespace

void watch_stop_requests(std::function<void(int request)> handler) {
  if (replace_stop_request_handler(std::move(handler))) return;
  if (!::SetConsoleCtrlHandler(on_control, TRUE)) throw last_error("watching for Ctrl-C");
}

void end_by_stop_request(int) { ::ExitProcess(0xC000013A); }

}  // namespace platform
