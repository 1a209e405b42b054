// Turning the way a check body ended into its outcome.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runner/check.h"
#include "runner/settings.h"

namespace runner {

/// How a body ended.
struct BodyEnding {
  bool failed = false;
  /// With a failure: the message, or nothing for a payload that is not text.
  std::optional<std::string> message;
};

/// The outcome by the expected-failure mode, then by the time rule when time options enforce.
CheckOutcome evaluate_outcome(const CheckRecord& record, const BodyEnding& ending,
                              const std::optional<TimeOptions>& time_options,
                              std::optional<std::chrono::nanoseconds> exec_time);

/// A text in double quotes, with \" \\ \n \r \t \0 escaped and other unprintable characters as
/// \u{hex}; everything else, non-ASCII letters included, unchanged.
std::string quote_text(std::string_view text);

}  // namespace runner
