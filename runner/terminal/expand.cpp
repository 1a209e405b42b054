/*
 * Forwards to the text library's expander and turns its fault into platform::IoError, the type
 * that callers already meet when output fails.
 */
#include "runner/terminal/expand.h"

#include "platform/error.h"

namespace runner {

std::string expand_capability(std::string_view capability, std::span<const TermValue> params,
                              StaticVariables& statics) {
  try {
    return text::expand_term_capability(capability, params, statics);
  } catch (const text::ExpandError& error) {
    throw platform::IoError(error.what(), platform::ErrorKind::InvalidData);
  }
}

}  // namespace runner
