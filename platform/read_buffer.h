// Reading a stream into a string that grows as it fills. Internal to the process files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace platform {

/// The most that one read asks for: what a pipe holds at once on Linux.
inline constexpr std::size_t kReadChunk = 64 * 1024;
/// A read into a full buffer goes through a stack buffer of this size first.
inline constexpr std::size_t kProbeRead = 4 * 1024;

/// Makes one read, `read(where, size)` giving a count (0 at the end, negative on an error), and
/// appends what it gave to `into`. The read lands straight in the room at the end of `into`;
/// only when that room is small does it go through a small stack buffer, so that the end of a
/// stream that filled the buffer exactly costs no growth. The string grows geometrically (by the
/// library's own doubling), so a stream of n bytes is copied O(n) times in all.
template <class Read>
auto read_appending(std::string& into, Read&& read) {
  const std::size_t used = into.size();
  const std::size_t room = into.capacity() - used;
  if (room < kProbeRead) {
    char probe[kProbeRead];
    const auto got = read(probe, sizeof probe);
    if (got > 0) into.append(probe, static_cast<std::size_t>(got));
    return got;
  }
  const std::size_t wanted = std::min(room, kReadChunk);
  // Only this read's part is zero-filled first; the string never shrinks its capacity.
  into.resize(used + wanted);
  const auto got = read(into.data() + used, wanted);
  into.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got;
}

}  // namespace platform
