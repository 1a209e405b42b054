// Requests to stop the whole process from outside, caught: a terminal's Ctrl-C, a service
// manager's termination, a closed console (POSIX signals, Windows console control events). What
// the program then does with such an interrupt is the runner's (runner/run/interrupt.*).
#pragma once

#include <functional>

namespace platform {

/// Calls `handler` on a thread of its own, never inside a signal handler, when the process is
/// asked to stop (a stop request): SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl-C, Ctrl-Break or the
/// console being closed on Windows. A signal that is ignored when the watch begins stays ignored
/// (on Windows the system keeps Ctrl-C from a process that ignores it). The handler gets a code
/// for end_by_stop_request and is expected not to return; a request that comes while it runs is
/// ignored. Call it once; a later call only replaces the handler. Throws IoError when the watch
/// cannot be set up.
void watch_stop_requests(std::function<void(int request)> handler);

/// Ends the process as the stop request asked: on POSIX the signal is raised again with its
/// default action; on Windows the process exits with code 0xC000013A (STATUS_CONTROL_C_EXIT).
[[noreturn]] void end_by_stop_request(int request);

}  // namespace platform
