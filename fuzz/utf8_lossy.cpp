// The lossy UTF-8 decoder against a reference decoder written from the table of well-formed
// byte sequences, with U+FFFD for each maximal subpart of an ill-formed one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "text/utf8.h"

namespace {

struct Range {
  unsigned char low;
  unsigned char high;
};

// The ranges the bytes after `lead` must fall in; the count of them is the sequence's length
// minus one. A byte that cannot start a sequence has none and count -1.
int continuation_ranges(unsigned char lead, Range (&ranges)[3]) {
  const Range tail{0x80, 0xBF};
  if (lead <= 0x7F) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    ranges[0] = tail;
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    ranges[0] = lead == 0xE0 ? Range{0xA0, 0xBF} : lead == 0xED ? Range{0x80, 0x9F} : tail;
    ranges[1] = tail;
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    ranges[0] = lead == 0xF0 ? Range{0x90, 0xBF} : lead == 0xF4 ? Range{0x80, 0x8F} : tail;
    ranges[1] = tail;
    ranges[2] = tail;
    return 3;
  }
  return -1;
}

std::string reference_lossy(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    Range ranges[3];
    const int needed = continuation_ranges(lead, ranges);
    if (needed < 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    int matched = 0;
    while (matched < needed && at + 1 + static_cast<std::size_t>(matched) < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[at + 1 + matched]);
      if (next < ranges[matched].low || next > ranges[matched].high) break;
      ++matched;
    }
    const std::size_t length = 1 + static_cast<std::size_t>(matched);
    if (matched == needed) {
      out.append(bytes.substr(at, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string lossy = text::utf8_lossy(bytes);
  fuzz::require(lossy == reference_lossy(bytes), "lossy decoding matches the reference");
  fuzz::require(text::is_utf8(lossy), "lossy decoding gives valid UTF-8");
  fuzz::require(text::is_utf8(bytes) == (lossy == bytes), "valid input comes back unchanged");

  // Cutting never splits a character of valid text and never grows it.
  for (const std::size_t max : {std::size_t{0}, std::size_t{1}, size / 2, size}) {
    const std::size_t cut = text::utf8_cut(lossy, max);
    fuzz::require(cut <= max && cut <= lossy.size(), "a cut stays within the limit");
    fuzz::require(text::is_utf8(std::string_view(lossy).substr(0, cut)),
                  "a cut ends on a character boundary");
  }
  const std::size_t complete = text::complete_utf8_prefix(bytes);
  fuzz::require(complete <= size, "the complete prefix is a prefix");
  return 0;
}
