// Time limits of the waits in the platform layer. Internal to the process files.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace platform {

/// The moment a time limit that starts now runs out; nothing without a limit.
inline std::optional<std::chrono::steady_clock::time_point> deadline_in(
    std::optional<std::chrono::nanoseconds> limit) {
  if (!limit) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(*limit);
}

/// The whole milliseconds left until `deadline`, rounded up, from 0 to `most`.
inline long long milliseconds_left(std::chrono::steady_clock::time_point deadline, long long most) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::clamp<long long>(left.count(), 0, most);
}

}  // namespace platform
