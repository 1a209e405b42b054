// JSON strings, written and read, and compact objects whose members keep their insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

/// How far a JSON string's escaping goes beyond the control characters.
enum class JsonEscape {
  Standard,    // only what JSON requires: quote, backslash, bytes below 0x20
  AlsoDelete,  // as Standard, and 0x7F as \u007f
};

/// Appends `text` as a JSON string, quotes included: quote and backslash escaped, \b \t \n \f \r,
/// other bytes below 0x20 as \u00XX (lower-case), everything else (non-ASCII too) unchanged.
void append_json_string(std::string& out, std::string_view text,
                        JsonEscape escape = JsonEscape::Standard);

/// Reads the JSON string whose opening quote is at `at`, and moves `at` past its closing quote.
/// The text it stands for: the two-character escapes undone and each \uXXXX (a surrogate pair
/// as one) written as UTF-8. Nothing when no JSON string starts there: no opening quote, a byte
/// below 0x20, an unknown escape, a bad or cut-off \u escape, a surrogate without its partner, or
/// no closing quote; `at` is then where reading stopped, the place of the fault.
std::optional<std::string> read_json_string(std::string_view json, std::size_t& at);

/// A compact JSON object written member by member, in the order the members are added.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& number(std::string_view key, std::uint64_t value);
  /// The finished object: "{...}".
  std::string finish() const { return out_ + "}"; }

 private:
  void key(std::string_view name);
  std::string out_ = "{";
};

}  // namespace text
