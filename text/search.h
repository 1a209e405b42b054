// Finding a short text in a long one, fast on the large outputs that the checks search.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

/// Where `needle` first occurs in `haystack`, or npos: the answer of std::string_view::find.
/// Scans for the needle's byte that is least likely to be common in text (punctuation and
/// capitals before lower-case letters and spaces) and compares the needle around each one, so
/// that a needle whose first letter is everywhere, "hookSpecificOutput" in English prose, costs
/// a scan at memchr's speed instead of a comparison at nearly every byte.
std::size_t find_text(std::string_view haystack, std::string_view needle) noexcept;

}  // namespace text
