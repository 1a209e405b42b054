// The stand-in's envelope reader: it refuses with a position inside the text, and what it
// accepts, written again as a JSON object, reads back as the same members.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "text/json.h"
#include "tolv/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  std::string error;
  const std::optional<tolv::Members> members = tolv::parse_flat_object(input, error);
  if (!members) {
    constexpr std::string_view kAt = " at byte ";
    const std::size_t at = error.rfind(kAt);
    fuzz::require(at != std::string::npos && at > 0, "a refusal has a reason and a position");
    const std::string position = error.substr(at + kAt.size());
    fuzz::require(
        !position.empty() && position.find_first_not_of("0123456789") == std::string::npos,
        "the position is a number");
    fuzz::require(std::stoull(position) <= size, "the position is inside the text");
    return 0;
  }

  text::JsonObject object;
  for (const auto& [name, value] : *members) object.text(name, value);
  const std::string json = object.finish();
  std::string again_error;
  const std::optional<tolv::Members> again = tolv::parse_flat_object(json, again_error);
  fuzz::require(again.has_value(), "the members written again are accepted");
  fuzz::require(*again == *members, "the members written again read back the same");
  return 0;
}
