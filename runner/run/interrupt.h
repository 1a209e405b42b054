// What the runner does when the process is interrupted: no new check, every child process tree ended,
// every check body's resources released, then the end the interrupt asked for.
#pragma once

#include <functional>

namespace runner {

/// Starts watching for interrupts. From then on an interrupt stops new checks from starting,
/// ends every running child process tree, waits a while for the running check bodies to
/// release what they hold, runs the clean-ups registered with on_interrupt, and ends the
/// process as the interrupt asked. Throws platform::IoError when the watch cannot be set up.
void watch_run_interrupts();

/// Counts a check body as running. Returns false, counting nothing, once an interrupt has come:
/// the body must not start.
bool enter_body();

/// Counts a body entered with enter_body out again, once it has released all it held.
void leave_body() noexcept;

/// Whether an interrupt has come.
bool interrupted();

/// Blocks the calling thread for good: the interrupt ends the process. For the run loop, which
/// must neither start nor report anything once an interrupt has come.
[[noreturn]] void wait_for_interrupt_end();

/// Registers a clean-up that an interrupt runs after the bodies have ended or the wait for them
/// has run out: it releases whatever a body that is still running holds. Called from the
/// interrupt's thread while bodies may still run; it must not throw.
void on_interrupt(std::function<void()> cleanup);

/// Runs the clean-ups registered with on_interrupt, as an interrupt does once its wait for the
/// bodies is over.
void run_interrupt_cleanups() noexcept;

}  // namespace runner
