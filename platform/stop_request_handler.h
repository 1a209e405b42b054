// The handler that watch_stop_requests installs, kept for both systems' watchers. Internal to the
// stop-request files.
#pragma once

#include <functional>

namespace platform {

/// Replaces the handler. Returns whether one was set already, that is whether the system's
/// watch is in place.
bool replace_stop_request_handler(std::function<void(int)> handler);

/// The handler now, or an empty function.
std::function<void(int)> stop_request_handler();

}  // namespace platform
