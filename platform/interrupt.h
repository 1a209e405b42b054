// Requests to stop the whole process from outside: a terminal's Ctrl-C, a service manager's
// termination, a closed console.
#pragma once

#include <functional>

namespace platform {

/// Calls `handler` on a thread of its own, never inside a signal handler, when the process is
/// asked to stop: SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl-C, Ctrl-Break or the console being
/// closed on Windows. A signal that is ignored when the watch begins stays ignored (on Windows
/// the system keeps Ctrl-C from a process that ignores it). The handler gets a code for
/// end_by_interrupt and is expected not to return; an interrupt that comes while it runs is ignored. Call it once; a later call only
/// replaces the handler. Throws IoError when the watch cannot be set up.
void watch_interrupts(std::function<void(int interrupt)> handler);

/// Ends the process as the interrupt asked: on POSIX the signal is raised again with its default
/// action; on Windows the process exits with code 0xC000013A (STATUS_CONTROL_C_EXIT).
[[noreturn]] void end_by_interrupt(int interrupt);

}  // namespace platform
