// The handler that watch_interrupts installs, kept for both systems' watchers. Internal to the
// interrupt files.
#pragma once

#include <functional>

namespace platform {

/// Replaces the handler. Returns whether one was set already, that is whether the system's
/// watch is in place.
bool replace_interrupt_handler(std::function<void(int)> handler);

/// The handler now, or an empty function.
std::function<void(int)> interrupt_handler();

}  // namespace platform
