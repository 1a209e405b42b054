// The stand-in's reader of flat JSON objects: the session-start envelope and a session's
// info.json. No system calls, so that it can be fuzzed alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

/// The members of a flat JSON object: strings as their text, other values as written.
using Members = std::map<std::string, std::string>;

/// The members of `text`, a JSON object whose values are strings or scalars (no object or
/// array); a repeated name keeps its last value. Nothing when the text is not one, with `error`
/// set to the reason and "at byte {n}".
std::optional<Members> parse_flat_object(std::string_view text, std::string& error);

}  // namespace tolv
