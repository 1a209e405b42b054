// The stand-in's answer to `plugin-session-start`, shared by the stand-in and the benchmark's
// filler hook.

#include "tolv/session_start.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/json.h"
#include "tolv/envelope.h"

namespace tolv {
namespace {

// Gathers input until `fread` returns 0, which the end of input and a read error both give, so the
// caller gets whatever arrived before that point. Line ends are kept, and empty input reaches the
// parser as an empty string.
std::string read_stdin() {
  std::string input;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, got);
  return input;
}

// A failed write is swallowed here, so the exit status stays the one `plugin_session_start` chose.
void say(std::string_view text) {
  try {
    platform::write_stdout(text);
  } catch (const platform::IoError&) {}
}

void complain(std::string_view text) {
  try {
    platform::write_stderr(text);
  } catch (const platform::IoError&) {}
}

void session_start_line(std::string_view context) {
  std::string line =
      R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)";
  // `append_json_string` writes the quotes itself, which is why the literal above stops at the
  // colon. A context of a"b gives "additionalContext":"a\"b", and the two braces added below close
  // the inner and the outer object.
  text::append_json_string(line, context);
  say(line + "}}\n");
}

// The first variable that is set and not empty wins. The directory is not checked here, so a
// MOX_HOME naming a missing one still keeps HOME from being tried.
std::optional<std::filesystem::path> home_directory() {
  for (const char* name : {"MOX_HOME", "HOME", "USERPROFILE"}) {
    if (auto value = platform::env_get(name); value && !value->empty()) {
      return std::filesystem::path(*value);
    }
  }
  return std::nullopt;
}

// Turns a read failure into an empty result, so that `live_session` can pass over one session and
// go on to the next.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  try {
    return platform::read_file(path);
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
}

// Whether something is at `path` (a symbolic link counts by what it names), and of the type
// `type` when one is asked for; false when that cannot be told.
bool is_kind(const std::filesystem::path& path, std::optional<platform::EntryType> type) {
  try {
    const platform::EntryType found = platform::entry_type(path);
    return !type || found == *type;
  } catch (const platform::IoError&) {
    return false;
  }
}

// The tolv id of a live session with this session id under the home, if there is one.
std::optional<std::string> live_session(const std::filesystem::path& home,
                                        std::string_view session_id) {
  const std::filesystem::path sessions = home / "tolvery";
  std::vector<std::filesystem::path> names;
  try {
    names = platform::list_dir(sessions);
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
  for (const auto& name : names) {
    const std::filesystem::path session = sessions / name;
    if (!is_kind(session, platform::EntryType::Directory)) continue;
    // An entry of any type named "ready" will do; without it, info.json is not even opened.
    if (!is_kind(session / "ready", std::nullopt)) continue;
    const auto info = read_file(session / "info.json");
    if (!info) continue;
    std::string parse_error;
    const auto members = parse_flat_object(*info, parse_error);
    if (!members) continue;
    const auto id = members->find("session_id");
    const auto state = members->find("state");
    const auto tolv_id = members->find("tolv_id");
    // The `end()` tests must stay ahead of the dereferences they guard. With several matching
    // sessions, the first in the order of `list_dir` is returned.
    if (id != members->end() && id->second == session_id && state != members->end() &&
        state->second == "live" && tolv_id != members->end()) {
      return tolv_id->second;
    }
  }
  return std::nullopt;
}

}  // namespace

int plugin_session_start() {
  const std::string input = read_stdin();
  std::string error;
  const auto envelope = parse_flat_object(input, error);
  if (!envelope) {
    complain("tolv plugin-session-start: malformed session-start envelope: " + error + "\n");
    return 2;
  }
  const auto source = envelope->find("source");
  const auto session_id = envelope->find("session_id");
  if (source == envelope->end() || session_id == envelope->end()) {
    complain("tolv plugin-session-start: the envelope needs \"source\" and \"session_id\"\n");
    return 2;
  }
  // `agent_type` is optional, unlike the two members checked above. Since those checks come first,
  // a malformed envelope gives 2 even for a wrapper agent or a hand-off child.
  if (const auto agent = envelope->find("agent_type");
      agent != envelope->end() && agent->second == "ondrel") {
    return 0;  // wrapper agents start their own sessions
  }
  if (platform::env_get_text("TOLV_HANDOFF_CHILD") == "1") return 0;

  if (source->second == "clear") {
    const auto home = home_directory();
    // Having no home and finding no live session both end in silence and status 0.
    const auto tolv_id = home ? live_session(*home, session_id->second) : std::nullopt;
    if (tolv_id) {
      // Both ids go in as plain text; `session_start_line` escapes the whole context once, so
      // escaping them here would double it.
      session_start_line("<mox-reorientation>Context was cleared; live session " + *tolv_id + " (" +
                         session_id->second + ") continues.</mox-reorientation>");
    }
    return 0;
  }
  // Reached for every `source` other than "clear"; the value is not checked further.
  session_start_line(
      "<mox-live-auto-pick>Live auto-pick is on: the next task is picked for "
      "you.</mox-live-auto-pick>");
  return 0;
}

}  // namespace tolv
