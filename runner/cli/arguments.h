// Reading the command line's words into the options they give.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "runner/cli/option_table.h"

namespace runner {

/// What reading the arguments collected: every value (an empty one for a flag) per option.
struct Matches {
  std::array<std::vector<std::string>, kOptionCount> values;
  std::vector<std::string> free;

  bool given(Id id) const { return !values[id].empty(); }
  const std::string* value(Id id) const { return given(id) ? &values[id].front() : nullptr; }
};

/// Reads the arguments after the program path (`args[0]`). Returns an error text, or nothing.
std::optional<std::string> read_arguments(const std::vector<std::string>& args, Matches& matches);

}  // namespace runner
