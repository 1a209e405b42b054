// Helpers shared by the fuzz targets: splitting the input into pieces and stopping on a broken
// property with a message that names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The pieces of `text` between NUL bytes (an empty input is one empty piece).
inline std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t nul = text.find('\0');
    pieces.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return pieces;
    text.remove_prefix(nul + 1);
  }
}

/// Stops the run with the broken property, so that the fuzzer keeps the input as a finding.
[[noreturn]] inline void broken(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline void require(bool holds, const char* property) {
  if (!holds) broken(property);
}

}  // namespace fuzz
