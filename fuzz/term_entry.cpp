// The compiled terminal entry reader: any bytes are read or refused without a fault, and the
// result does not depend on how the source hands the bytes over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "text/term_entry.h"
#include "text/utf8.h"

namespace {

bool same_entry(const std::optional<text::TermEntry>& a, const std::optional<text::TermEntry>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->names == b->names && a->booleans == b->booleans && a->numbers == b->numbers &&
         a->strings == b->strings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets how many bytes each read of the second source returns at most.
  const std::size_t chunk = data[0] % 16 + 1;
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);

  const std::optional<text::TermEntry> whole = text::parse_term_entry(bytes);
  std::string_view rest = bytes;
  const std::optional<text::TermEntry> chunked =
      text::parse_term_entry([&rest, chunk](char* buffer, std::size_t room) {
        const std::size_t count = std::min({room, rest.size(), chunk});
        std::memcpy(buffer, rest.data(), count);
        rest.remove_prefix(count);
        return count;
      });
  fuzz::require(same_entry(whole, chunked), "short reads give the same entry");
  if (!whole) return 0;

  fuzz::require(!whole->names.empty(), "an entry has a name");
  for (const auto& name : whole->names) {
    fuzz::require(text::is_utf8(name) && name.find('|') == std::string::npos,
                  "names are UTF-8 without the separator");
  }
  for (const std::size_t position : whole->booleans) {
    fuzz::require(position < 44, "booleans are within the format's count");
  }
  for (const auto& [name, value] : whole->strings) {
    fuzz::require(value.find('\0') == std::string::npos, "strings end at their NUL");
  }
  return 0;
}
