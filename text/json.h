// Writing JSON strings and compact objects whose members keep their insertion order.
#pragma once

#include <cstdint>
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
