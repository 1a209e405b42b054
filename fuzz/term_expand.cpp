// The expander of parameterized capability strings: any capability and parameters expand or
// fail with an error, never with undefined behaviour, and the static variables carry over.
// The input is the capability, then up to nine parameters, separated by NUL bytes; a parameter
// of the form "#" and digits is a number, anything else a string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "text/term_expand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> pieces = fuzz::split_at_nul(fuzz::as_text(data, size));
  const std::string& capability = pieces.front();
  std::vector<text::TermValue> params;
  for (std::size_t i = 1; i < pieces.size() && params.size() < 9; ++i) {
    const std::string& piece = pieces[i];
    if (piece.size() > 1 && piece.size() <= 11 && piece[0] == '#' &&
        piece.find_first_not_of("0123456789", 1) == std::string::npos) {
      params.emplace_back(static_cast<std::int32_t>(std::stoll(piece.substr(1)) & 0x7FFFFFFF));
    } else {
      params.emplace_back(piece);
    }
  }

  text::StaticVariables statics;
  for (int round = 0; round < 2; ++round) {
    try {
      const std::string out = text::expand_term_capability(capability, params, statics);
      if (capability.find('%') == std::string::npos) {
        fuzz::require(out == capability, "text without % is copied");
      }
    } catch (const text::ExpandError& error) {
      fuzz::require(*error.what() != '\0', "an error has a message");
    }
  }
  return 0;
}
