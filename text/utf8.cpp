/*
 * Decodes, validates, repairs, cuts and quotes UTF-8, with decode_utf8 as the judge of a non-ASCII
 * sequence. valid_utf8_prefix skips ASCII in blocks and asks it about the rest; the lossy
 * functions copy what that prefix covers, write U+FFFD and step over the length the decoder
 * reports. Debug quoting walks the same steps one at a time. The two cutting functions look only
 * at bytes near the cut and don't validate. Nothing is kept between calls.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace text {

namespace {

// The top bit of each of eight bytes. ASCII bytes have it clear, so one AND tests a whole word,
// whatever the byte order.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Loads eight bytes from any address; the compiler makes one unaligned load of it.
std::uint64_t load_word(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Appends `bytes` read as UTF-8, one U+FFFD for each maximal invalid subpart; valid runs are
// appended whole.
void append_lossy(std::string& out, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t run = valid_utf8_prefix(bytes.substr(at));
    out.append(bytes.substr(at, run));
    at += run;
    // Decoding at the end would read past the view, so this exit must come before the decode
    // below.
    if (at == bytes.size()) break;
    append_utf8(out, kReplacementCharacter);
    // The prefix stopped here, so this decode is invalid; its length is at least 1, which keeps
    // the loop moving.
    at += decode_utf8(bytes, at).length;
  }
}

// Format characters and separators that would hide the text around them or move it.
bool hides_or_moves_text(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

// Consumes bytes while they can still belong to a valid sequence. E2 82 AC gives 2, then 0x82,
// then 0x20AC, with length 3. E2 82 41 fails at the third byte with length 2, so the 41 is left to
// be decoded as its own character.
Utf8Step decode_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true, lead};
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code_point = lead & 0x0F;
    // A smaller second byte would encode a value below U+0800, which fits in two bytes: E0 80 is
    // refused with length 1.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code_point = lead & 0x07;
    // Below 0x90 the value would be under U+10000, an overlong form.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, 0};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (at + length >= bytes.size()) return {length, false, 0};
    const unsigned char next = byte(at + length);
    if (next < low || next > high) return {length, false, 0};
    code_point = (code_point << 6) | (next & 0x3F);
    // The narrowed range applies to the second byte alone; later ones take the full continuation
    // range.
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return {length, true, code_point};
}

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    while (size - at >= 16 && ((load_word(data + at) | load_word(data + at + 8)) & kHighBits) == 0)
      at += 16;
    // One word may remain after the 16-byte loop; the size test keeps the load inside the view.
    if (size - at >= 8 && (load_word(data + at) & kHighBits) == 0) at += 8;
    // At most a few bytes of ASCII before the next non-ASCII byte or the end.
    while (at < size && static_cast<unsigned char>(data[at]) < 0x80) ++at;
    if (at == size) break;
    const Utf8Step step = decode_utf8(bytes, at);
    if (!step.valid) return at;
    at += step.length;
  }
  return size;
}

bool is_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
  return utf8_lossy_after(bytes, valid_utf8_prefix(bytes));
}

std::string utf8_lossy_after(std::string_view bytes, std::size_t valid) {
  std::string out;
  // A lone bad byte grows by two when replaced by the three bytes of U+FFFD; more of them make the
  // string reallocate.
  out.reserve(bytes.size() + 2);
  out.append(bytes.substr(0, valid));
  append_lossy(out, bytes.substr(valid));
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Steps back while the first byte left out is a continuation byte. For 61 E2 82 AC and a limit of
// 3, it goes from AC to 82 to E2 and returns 1.
std::size_t utf8_cut(std::string_view bytes, std::size_t max_bytes) noexcept {
  if (bytes.size() <= max_bytes) return bytes.size();
  std::size_t size = max_bytes;
  while (size > 0 && (static_cast<unsigned char>(bytes[size]) & 0xC0) == 0x80) --size;
  return size;
}

// Three bytes back are enough, since an unfinished sequence has at most three. For 61 E2 82, the
// lead E2 is found 2 back but needs 3, so the result is 1. Bytes that can't start a sequence count
// as complete.
std::size_t complete_utf8_prefix(std::string_view bytes) noexcept {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t needed = 1;
    if (c >= 0xF0 && c <= 0xF4)
      needed = 4;
    else if (c >= 0xE0 && c <= 0xEF)
      needed = 3;
    else if (c >= 0xC2 && c <= 0xDF)
      needed = 2;
    return needed > back ? size - back : size;
  }
  return size;
}

// Digits come out lowest first, are padded, then are copied backwards: 10 with two digits builds
// "A0" and appends "0A". The do loop gives zero its one digit.
void append_hex(std::string& out, unsigned value, bool upper, std::size_t min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string reversed;
  do {
    reversed += digits[value % 16];
    value /= 16;
  } while (value != 0);
  while (reversed.size() < min_digits) reversed += '0';
  out.append(reversed.rbegin(), reversed.rend());
}

void append_debug_escaped(std::string& out, char32_t code_point, DebugQuote form) {
  switch (code_point) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    default: break;
  }
  if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
      (form == DebugQuote::Text && hides_or_moves_text(code_point))) {
    out += "\\u{";
    append_hex(out, code_point, false, 1);
    out += '}';
    return;
  }
  append_utf8(out, code_point);
}

std::string debug_quote_bytes(std::string_view bytes, DebugQuote form) {
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, at);
    if (step.valid) {
      append_debug_escaped(out, step.code_point, form);
    } else if (form == DebugQuote::Text) {
      append_utf8(out, kReplacementCharacter);
    } else {
      // Each byte of the invalid part is shown, so E2 82 becomes \xE2\x82, where the Text form
      // writes a single U+FFFD.
      for (std::size_t i = 0; i < step.length; ++i) {
        out += "\\x";
        append_hex(out, static_cast<unsigned char>(bytes[at + i]), true, 2);
      }
    }
    at += step.length;
  }
  out += '"';
  return out;
}

}  // namespace text
