// Accepting what a reading of the runner's variables gave, in the runner, where a refusal can
// fail the run.
#pragma once

#include <utility>
#include <variant>

#include "runner/cli/option_reading.h"
#include "runner/failure/fail.h"

namespace runner {

/// The value of a reading; a refusal fails at the position where the reading made it.
template <class Value>
Value accept_reading(std::variant<Value, VariableRefusal> reading) {
  if (auto* refusal = std::get_if<VariableRefusal>(&reading)) {
    fail(std::move(refusal->message), refusal->where);
  }
  return std::get<Value>(std::move(reading));
}

}  // namespace runner
