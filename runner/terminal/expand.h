// Expanding the parameterized strings of terminal capabilities for the terminal writer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "text/term_expand.h"

namespace runner {

using text::StaticVariables;
using text::TermValue;

/// text::expand_term_capability, with a fault thrown as platform::IoError of kind InvalidData with
/// the message of the fault ("stack is empty", "bad param number", ...).
std::string expand_capability(std::string_view capability, std::span<const TermValue> params,
                              StaticVariables& statics);

}  // namespace runner
