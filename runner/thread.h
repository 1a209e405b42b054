// The project's thread facility: named threads that inherit the starting thread's capture.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/thread.h"

namespace runner {

/// The stack size of every thread the runner starts: CHECK_MIN_STACK in bytes (a decimal number,
/// optionally with a leading "+"), or 2 MiB when it is absent or invalid. Read once per process.
std::size_t worker_stack_size();

/// Starts a thread with the worker stack size. The new thread bears `name` in failure reports
/// ("<unnamed>" without one) and prints where the calling thread prints at this moment.
/// Throws platform::IoError when the system refuses the thread.
platform::Thread start_thread(std::optional<std::string> name, std::function<void()> body);

}  // namespace runner
