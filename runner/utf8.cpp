#include "runner/utf8.h"

#include <cstddef>

namespace runner {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// What stands at one position of the input.
struct Sequence {
  std::size_t length;  // bytes taken: a whole sequence, or the invalid part to replace
  bool valid;
};

// Well-formed sequences as the Unicode standard tables them: the lead byte fixes the length and
// the range of the second byte; every later byte is 80..BF. Bounding the second byte is what
// rules out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
Sequence next_sequence(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {1, true};

  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {1, false};  // a continuation byte, C0, C1 or F5..FF cannot start a sequence
  }

  std::size_t taken = 1;
  while (taken < length && pos + taken < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[pos + taken]);
    const unsigned char low = taken == 1 ? second_low : 0x80;
    const unsigned char high = taken == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) break;
    ++taken;
  }
  return {taken, taken == length};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Sequence sequence = next_sequence(bytes, pos);
    if (!sequence.valid) return false;
    pos += sequence.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Sequence sequence = next_sequence(bytes, pos);
    if (sequence.valid) {
      text += bytes.substr(pos, sequence.length);
    } else {
      text += kReplacement;
    }
    pos += sequence.length;
  }
  return text;
}

}  // namespace runner
