// UTF-8: decoding one sequence at a time, validation, lossy decoding and encoding, and cutting
// text at character boundaries. No system calls and no failure machinery: the parsers that read
// outside input are built on this alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// One step of decoding.
struct Utf8Step {
  /// Bytes taken: the whole sequence, or the maximal subpart of an invalid one (at least one).
  std::size_t length;
  bool valid;
  char32_t code_point;  // when valid
};

/// Decodes the sequence that starts at `at` (< bytes.size()). An invalid sequence yields its
/// maximal subpart, as the Unicode Standard recommends: the longest prefix that could still
/// begin a valid sequence. No overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Step decode_utf8(std::string_view bytes, std::size_t at);

/// The length of the longest prefix of `bytes` that is valid UTF-8: where the first invalid
/// sequence begins, or the whole size. Runs of ASCII are checked a machine word at a time.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

/// Whether bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

/// Reads bytes as UTF-8, putting one U+FFFD in place of each maximal subpart of an invalid
/// sequence; valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

/// utf8_lossy for bytes whose first `valid` bytes are known to be valid UTF-8 (at most
/// valid_utf8_prefix of them): only the rest is read again.
std::string utf8_lossy_after(std::string_view bytes, std::size_t valid);

/// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

/// The length of the longest prefix of `bytes` that is at most `max_bytes` long and does not end
/// inside a character. Allocates nothing: crash handlers use it.
std::size_t utf8_cut(std::string_view bytes, std::size_t max_bytes) noexcept;

/// The length of `bytes` without a sequence that the end cuts off (a lead byte and fewer
/// continuation bytes than it announces); for writers that must not split a character.
std::size_t complete_utf8_prefix(std::string_view bytes) noexcept;

/// What the diagnostic rendering makes of bytes that are not UTF-8 and of invisible characters.
enum class DebugQuote {
  /// Bytes that are not valid UTF-8 as \xNN, every character but the controls as it is: names
  /// and paths in error messages.
  Bytes,
  /// Bytes that are not valid UTF-8 read as U+FFFD (one for each maximal invalid subpart), and
  /// the format characters and separators that would hide or move text (soft hyphen, zero-width
  /// and direction marks, line and paragraph separators, invisible operators, the byte order
  /// mark) as \u{hex} too: texts quoted in failure messages.
  Text,
};

/// The diagnostic rendering of bytes: in double quotes, with \0 \t \r \n \\ \" escaped, other
/// control characters (C0, DEL, C1) as \u{hex}, and the rest as `form` says.
std::string debug_quote_bytes(std::string_view bytes, DebugQuote form = DebugQuote::Bytes);

/// Appends one code point as the diagnostic rendering shows it (see debug_quote_bytes).
void append_debug_escaped(std::string& out, char32_t code_point,
                          DebugQuote form = DebugQuote::Bytes);

/// Appends `value` in hexadecimal with at least `min_digits` digits.
void append_hex(std::string& out, unsigned value, bool upper, std::size_t min_digits);

}  // namespace text
