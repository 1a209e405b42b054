// Conversions between UTF-8 text and raw operating-system strings, and their quoted rendering.
//
// OsString holds bytes on POSIX and UTF-16 units on Windows; the helpers are templates on the
// string type so that `if constexpr` leaves the other platform's branch uninstantiated.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_string.h"
#include "text/utf8.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = text::kReplacementCharacter;
using text::append_utf8;
using text::decode_utf8;
using Decoded = text::Utf8Step;

// Decodes the code point at `at`, which must be inside the string. A surrogate pair takes two
// units: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
template <class Units>
Decoded decode_utf16(const Units& units, std::size_t at) {
  const char32_t first = static_cast<char16_t>(units[at]);
  if (first < 0xD800 || first > 0xDFFF) return {1, true, first};
  if (first <= 0xDBFF && at + 1 < units.size()) {
    const char32_t second = static_cast<char16_t>(units[at + 1]);
    if (second >= 0xDC00 && second <= 0xDFFF)
      return {2, true, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)};
  }
  // An unpaired surrogate takes one unit, so the unit after it is decoded on its own. Its value is
  // kept for quote_units to print.
  return {1, false, first};
}

// The reverse of decode_utf16, for code points up to 0x10FFFF: 0x1F600 less 0x10000 is 0xF600,
// whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
template <class Units>
void append_utf16(Units& out, char32_t code_point) {
  using Unit = typename Units::value_type;
  if (code_point < 0x10000) {
    out += static_cast<Unit>(code_point);
  } else {
    code_point -= 0x10000;
    out += static_cast<Unit>(0xD800 + (code_point >> 10));
    out += static_cast<Unit>(0xDC00 + (code_point & 0x3FF));
  }
}

template <class Units>
std::string quote_units(const Units& units) {
  std::string out = "\"";
  for (std::size_t at = 0; at < units.size();) {
    const Decoded step = decode_utf16(units, at);
    if (step.valid) {
      text::append_debug_escaped(out, step.code_point);
    } else {
      // An unpaired surrogate has no valid UTF-8 form, so its number is written in hexadecimal and
      // stays visible.
      out += "\\u{";
      text::append_hex(out, step.code_point, false, 1);
      out += '}';
    }
    at += step.length;
  }
  out += '"';
  return out;
}

template <class Os>
Os to_os_impl(std::string_view text) {
  // With one-byte units the text is copied unchecked, so malformed UTF-8 passes through unchanged;
  // only the wide branch replaces it.
  if constexpr (sizeof(typename Os::value_type) == 1) {
    return Os(text);
  } else {
    Os out;
    // Enough for the whole result: one to three bytes of UTF-8 become one unit, and four bytes
    // become two.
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
    if (!text::is_utf8(value)) return std::nullopt;
    return std::string(value);
  } else {
    std::string out;
    // Only a starting size, since one UTF-16 unit can need three bytes of UTF-8.
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
      const Decoded step = decode_utf16(value, at);
      // One unpaired surrogate refuses the whole string, and the part converted so far is dropped.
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
    return text::utf8_lossy(value);
  } else {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
      const Decoded step = decode_utf16(value, at);
      // Unlike from_os_impl this always yields text, but different malformed inputs can give the
      // same result, so it cannot be turned back reliably.
      append_utf8(out, step.valid ? step.code_point : kReplacement);
      at += step.length;
    }
    return out;
  }
}

template <class Os>
std::string debug_quote_impl(const Os& value) {
  if constexpr (sizeof(typename Os::value_type) == 1) {
    return text::debug_quote_bytes(value);
  } else {
    return quote_units(value);
  }
}

}  // namespace

OsString to_os(std::string_view text) { return to_os_impl<OsString>(text); }

std::optional<std::string> from_os(const OsString& value) { return from_os_impl(value); }

std::string from_os_lossy(const OsString& value) { return from_os_lossy_impl(value); }

std::string debug_quote(const OsString& value) { return debug_quote_impl(value); }

// The argument is bytes on both systems, so it needs no choice by unit size.
std::string debug_quote_text(std::string_view text) { return text::debug_quote_bytes(text); }

}  // namespace platform
