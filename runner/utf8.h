// Checking and decoding UTF-8 text that may hold invalid sequences.
#pragma once

#include <string>
#include <string_view>

namespace runner {

/// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
/// no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

/// Returns `bytes` as UTF-8 text, replacing each invalid sequence with U+FFFD. A maximal prefix
/// of a well-formed sequence that is cut short becomes one U+FFFD; every other invalid byte
/// becomes one U+FFFD of its own. Valid input is returned unchanged. Never throws but bad_alloc.
std::string decode_lossy(std::string_view bytes);

}  // namespace runner
