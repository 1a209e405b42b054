// The JSON string escaper: whatever the bytes, the result is one line of JSON with no control
// character, and a JSON reader written here gets the bytes back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "text/json.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the JSON string at `at` (its opening quote); the bytes it stands for, with `at` moved
// past the closing quote. The escaper writes only \u escapes below U+0080, so those are all this
// reader needs to turn back into bytes.
std::optional<std::string> read_json_string(std::string_view json, std::size_t& at) {
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < json.size();) {
    const char c = json[at++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= json.size()) return std::nullopt;
    switch (json[at++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (at + 4 > json.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_digit(json[at++]);
          if (digit < 0) return std::nullopt;
          value = value * 16 + digit;
        }
        if (value >= 0x80) return std::nullopt;
        out += static_cast<char>(value);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

void check_string(std::string_view bytes, text::JsonEscape escape) {
  std::string json = "prefix";
  text::append_json_string(json, bytes, escape);
  fuzz::require(json.compare(0, 6, "prefix") == 0, "appending keeps what was there");
  const std::string_view written = std::string_view(json).substr(6);
  for (const char c : written) {
    fuzz::require(static_cast<unsigned char>(c) >= 0x20, "no control character is written");
    if (escape == text::JsonEscape::AlsoDelete) fuzz::require(c != '\x7F', "no DEL is written");
  }
  std::size_t at = 0;
  const std::optional<std::string> back = read_json_string(written, at);
  fuzz::require(back.has_value() && at == written.size(), "the result is one JSON string");
  fuzz::require(*back == bytes, "the JSON string reads back as the bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  check_string(bytes, text::JsonEscape::Standard);
  check_string(bytes, text::JsonEscape::AlsoDelete);

  // An object with the bytes as a key and as a value: one line that reads back member by member.
  const std::string object = text::JsonObject().text(bytes, bytes).number("n", size).finish();
  fuzz::require(object.find('\n') == std::string::npos, "an object is one line");
  std::size_t at = 1;
  fuzz::require(object.front() == '{', "an object starts with a brace");
  const std::optional<std::string> key = read_json_string(object, at);
  fuzz::require(key == bytes && object[at++] == ':', "the key reads back");
  const std::optional<std::string> value = read_json_string(object, at);
  fuzz::require(value == bytes, "the value reads back");
  fuzz::require(object.substr(at) == ",\"n\":" + std::to_string(size) + "}",
                "the number member follows");
  return 0;
}
