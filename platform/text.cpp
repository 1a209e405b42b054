// Conversions between UTF-8 text and raw operating-system strings, and their quoted rendering.
//
// OsString holds bytes on POSIX and UTF-16 units on Windows; the helpers are templates on the
// string type so that `if constexpr` leaves the other platform's branch uninstantiated.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

namespace {

// Stands in for undecodable input in to_os, utf8_lossy and from_os_lossy. from_os refuses such
// input instead, and the quoting functions spell it out as escapes.
constexpr char32_t kReplacement = 0xFFFD;

// Both decoders return this. The length is at least 1 even for invalid input, which is what lets
// each caller's loop advance by it and end.
struct Decoded {
  std::size_t length;  // units taken: the sequence, or the maximal invalid subpart
  bool valid;
  // For invalid input, decode_utf8 leaves 0 here while decode_utf16 leaves the unpaired surrogate,
  // which quote_units prints.
  char32_t code_point;
};

// One step of UTF-8 decoding. An invalid sequence yields its maximal subpart: the longest
// prefix that could still begin a valid sequence, at least one byte.
Decoded decode_utf8(std::string_view bytes, std::size_t at) {
  // Plain char may be signed, so without this cast bytes from 0x80 up could compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true, lead};
  std::size_t need = 0;
  // The range allowed for the next byte. Only the second byte of a sequence can have a narrower
  // one, depending on the lead.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. Like stray
  // continuation bytes and leads above 0xF4, they end in the last branch as one invalid byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code_point = lead & 0x0F;
    // A smaller second byte would spell a code point below U+0800, which has a shorter form; 0x90
    // after 0xF0 does the same for those below U+10000.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, 0};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (at + length >= bytes.size()) return {length, false, 0};
    const unsigned char next = byte(at + length);
    // The offending byte is not counted, so the caller decodes it afresh: F0 9F 41 gives an
    // invalid step of length 2, then a valid "A".
    if (next < low || next > high) return {length, false, 0};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return {length, true, code_point};
}

template <class Units>
Decoded decode_utf16(const Units& units, std::size_t at) {
  // Going through char16_t keeps the value within 16 bits without sign extension, whatever the
  // string's unit type.
  const char32_t first = static_cast<char16_t>(units[at]);
  if (first < 0xD800 || first > 0xDFFF) return {1, true, first};
  // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + 0xF400 +
  // 0x200 = U+1F600. A high one at the end or before anything else, and a low one that comes
  // first, are invalid with length 1, so the unit after it is decoded by itself.
  if (first <= 0xDBFF && at + 1 < units.size()) {
    const char32_t second = static_cast<char16_t>(units[at + 1]);
    if (second >= 0xDC00 && second <= 0xDFFF)
      return {2, true, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)};
  }
  return {1, false, first};
}


template <class Units>
void append_utf16(Units& out, char32_t code_point) {
  using Unit = typename Units::value_type;
  if (code_point < 0x10000) {
    out += static_cast<Unit>(code_point);
  } else {
    // The remaining 20 bits split into two halves of ten: U+1F600 leaves 0xF600, hence 0x3D and
    // 0x200, giving D83D DE00.
    code_point -= 0x10000;
    out += static_cast<Unit>(0xD800 + (code_point >> 10));
    out += static_cast<Unit>(0xDC00 + (code_point & 0x3FF));
  }
}

void append_hex(std::string& out, unsigned value, bool upper, std::size_t min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string reversed;
  // The body runs at least once, so zero still gives a digit. Digits come out lowest first and are
  // reversed at the end, after the padding.
  do {
    reversed += digits[value % 16];
    value /= 16;
  } while (value != 0);
  while (reversed.size() < min_digits) reversed += '0';
  out.append(reversed.rbegin(), reversed.rend());
}

void append_escaped(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += "\\\"";
      return;
    default:
      break;
  }
  if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
    out += "\\u{";
    append_hex(out, code_point, false, 1);
    out += '}';
    return;
  }
  append_utf8(out, code_point);
}

std::string quote_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded step = decode_utf8(bytes, at);
    if (step.valid) {
      append_escaped(out, step.code_point);
    } else {
      // Every byte of the invalid part gets its own two-digit escape, so the exact input stays
      // readable: E2 82 cut short prints as \xE2\x82.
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

template <class Units>
std::string quote_units(const Units& units) {
  std::string out = "\"";
  for (std::size_t at = 0; at < units.size();) {
    const Decoded step = decode_utf16(units, at);
    if (step.valid) {
      append_escaped(out, step.code_point);
    } else {
      out += "\\u{";
      append_hex(out, step.code_point, false, 1);
      out += '}';
    }
    at += step.length;
  }
  out += '"';
  return out;
}

template <class Os>
Os to_os_impl(std::string_view text) {
  if constexpr (sizeof(typename Os::value_type) == 1) {
    return Os(text);
  } else {
    Os out;
    // Enough for any input: sequences of one to three bytes become one unit, four bytes become
    // two, and an invalid part of at least one byte becomes one.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      const Decoded step = decode_utf8(text, at);
      append_utf16(out, step.valid ? step.code_point : kReplacement);
      at += step.length;
    }
    return out;
  }
}

template <class Os>
std::optional<std::string> from_os_impl(const Os& value) {
  if constexpr (sizeof(typename Os::value_type) == 1) {
    if (!is_utf8(value)) return std::nullopt;
    return std::string(value);
  } else {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
      const Decoded step = decode_utf16(value, at);
      // One unpaired surrogate rejects the whole string; what was converted so far is dropped.
      if (!step.valid) return std::nullopt;
      append_utf8(out, step.code_point);
      at += step.length;
    }
    return out;
  }
}

template <class Os>
std::string from_os_lossy_impl(const Os& value) {
  if constexpr (sizeof(typename Os::value_type) == 1) {
    return utf8_lossy(value);
  } else {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
      const Decoded step = decode_utf16(value, at);
      append_utf8(out, step.valid ? step.code_point : kReplacement);
      at += step.length;
    }
    return out;
  }
}

template <class Os>
std::string debug_quote_impl(const Os& value) {
  if constexpr (sizeof(typename Os::value_type) == 1) {
    return quote_bytes(value);
  } else {
    return quote_units(value);
  }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded step = decode_utf8(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded step = decode_utf8(bytes, at);
    if (step.valid)
      out.append(bytes.substr(at, step.length));
    else
      append_utf8(out, kReplacement);
    at += step.length;
  }
  return out;
}

OsString to_os(std::string_view text) { return to_os_impl<OsString>(text); }

std::optional<std::string> from_os(const OsString& value) { return from_os_impl(value); }

std::string from_os_lossy(const OsString& value) { return from_os_lossy_impl(value); }

std::string debug_quote(const OsString& value) { return debug_quote_impl(value); }

std::string debug_quote_text(std::string_view text) { return quote_bytes(text); }

// Does not check its argument: the callers here pass only validly decoded code points or
// kReplacement, never a surrogate.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // The lead takes the top four bits and each following byte six: U+20AC becomes E2 82 AC.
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

}  // namespace platform
