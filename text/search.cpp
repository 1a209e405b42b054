#include "text/search.h"

#include <cstring>

namespace text {
namespace {

// How common a byte tends to be in text: 0 for the rarest kinds.
int commonness(unsigned char byte) {
  if (byte == ' ' || byte == '\n') return 4;
  if (byte >= 'a' && byte <= 'z') return std::strchr("etaoinshrdlu", byte) != nullptr ? 3 : 2;
  if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return 1;
  return 0;
}

}  // namespace

std::size_t find_text(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty()) return 0;
  if (needle.size() > haystack.size()) return std::string_view::npos;
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < needle.size(); ++i) {
    if (commonness(static_cast<unsigned char>(needle[i])) <
        commonness(static_cast<unsigned char>(needle[anchor])))
      anchor = i;
  }
  // Candidates are found by the anchor byte, which stands `anchor` bytes into a match.
  const char* const data = haystack.data();
  const std::size_t last_start = haystack.size() - needle.size();
  std::size_t from = anchor;
  const std::size_t end = last_start + anchor + 1;
  while (from < end) {
    const void* hit = std::memchr(data + from, needle[anchor], end - from);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    const std::size_t start = at - anchor;
    if (std::memcmp(data + start, needle.data(), needle.size()) == 0) return start;
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace text
