// The message of the check failure a piece of check code raises.
#pragma once

#include <functional>
#include <string>

#include "runner/failure/fail.h"

namespace testing_support {

/// The message of the check failure `body` raises, "(non-text)" for one without a text, or
/// "(no failure)".
inline std::string failure_message(const std::function<void()>& body) {
  try {
    body();
  } catch (const runner::CheckFailure& failure) {
    return failure.message().value_or("(non-text)");
  }
  return "(no failure)";
}

}  // namespace testing_support
