// The JSON string escaper and reader: whatever the bytes, the escaper writes one line of JSON with
// no control character, and the reader gets the bytes back from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "text/json.h"

namespace {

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
  const std::optional<std::string> back = text::read_json_string(written, at);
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
  const std::optional<std::string> key = text::read_json_string(object, at);
  fuzz::require(key == bytes && object[at++] == ':', "the key reads back");
  const std::optional<std::string> value = text::read_json_string(object, at);
  fuzz::require(value == bytes, "the value reads back");
  fuzz::require(object.substr(at) == ",\"n\":" + std::to_string(size) + "}",
                "the number member follows");
  return 0;
}
