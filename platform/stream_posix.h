// What the writers of the standard streams share on POSIX. Internal to the platform layer.
#pragma once

namespace platform {

/// Waits until `fd` can take more bytes, for a write that met EAGAIN on a descriptor that
/// someone made non-blocking. True when the write may be tried again (a stream that failed
/// meanwhile is named by that write); false, with errno set, when the wait itself failed.
/// Async-signal-safe: it only polls.
bool wait_writable(int fd) noexcept;

}  // namespace platform
