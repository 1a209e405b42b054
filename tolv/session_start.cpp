// The stand-in's answer to `plugin-session-start`, shared by the stand-in and the benchmark's
// filler hook.

#include "tolv/session_start.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/json.h"
#include "text/utf8.h"

namespace tolv {
namespace {

// The members of a flat JSON object: strings as their text, other values as written.
using Members = std::map<std::string, std::string>;

class FlatParser {
 public:
  explicit FlatParser(std::string_view text) : text_(text) {}

  // The object's members, or an error text.
  std::optional<Members> parse(std::string& error) {
    Members members;
    skip_space();
    if (!take('{')) return fail(error, "expected '{'");
    skip_space();
    if (take('}')) return finish(members, error);
    for (;;) {
      skip_space();
      std::string key;
      if (!string(key)) return fail(error, "expected a member name");
      skip_space();
      if (!take(':')) return fail(error, "expected ':' after \"" + key + "\"");
      skip_space();
      std::string value;
      if (peek() == '"') {
        if (!string(value)) return fail(error, "bad string value of \"" + key + "\"");
      } else if (!scalar(value)) {
        return fail(error, "unsupported value of \"" + key + "\"");
      }
      members[key] = value;
      skip_space();
      if (take('}')) return finish(members, error);
      if (!take(',')) return fail(error, "expected ',' or '}'");
    }
  }

 private:
  std::optional<Members> finish(Members& members, std::string& error) {
    skip_space();
    if (pos_ != text_.size()) return fail(error, "unexpected text after the object");
    return std::move(members);
  }
  std::optional<Members> fail(std::string& error, std::string message) {
    error = message + " at byte " + std::to_string(pos_);
    return std::nullopt;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c || pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool scalar(std::string& out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ' ' &&
           text_[pos_] != '\n' && text_[pos_] != '\r' && text_[pos_] != '\t') {
      if (text_[pos_] == '{' || text_[pos_] == '[' || text_[pos_] == '"') return false;
      ++pos_;
    }
    out = std::string(text_.substr(start, pos_ - start));
    return !out.empty();
  }
  bool hex4(char32_t& value) {
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<char32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      switch (text_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t c1 = 0;
          if (!hex4(c1)) return false;
          if (c1 >= 0xd800 && c1 < 0xdc00 && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            char32_t c2 = 0;
            if (!hex4(c2) || c2 < 0xdc00 || c2 >= 0xe000) return false;
            c1 = 0x10000 + ((c1 - 0xd800) << 10) + (c2 - 0xdc00);
          } else if (c1 >= 0xd800 && c1 < 0xe000) {
            return false;
          }
          text::append_utf8(out, c1);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string read_stdin() {
  std::string input;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, got);
  return input;
}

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
  text::append_json_string(line, context);
  say(line + "}}\n");
}

std::optional<std::filesystem::path> home_directory() {
  for (const char* name : {"MOX_HOME", "HOME", "USERPROFILE"}) {
    if (auto value = platform::env_get(name); value && !value->empty()) {
      return std::filesystem::path(*value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  try {
    return platform::read_file(path);
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
}

// The tolv id of a live session with this session id under the home, if there is one.
std::optional<std::string> live_session(const std::filesystem::path& home,
                                        std::string_view session_id) {
  std::error_code error;
  std::filesystem::directory_iterator sessions(home / "tolvery", error);
  if (error) return std::nullopt;
  for (const auto& entry : sessions) {
    if (!entry.is_directory(error)) continue;
    if (!std::filesystem::exists(entry.path() / "ready", error)) continue;
    const auto info = read_file(entry.path() / "info.json");
    if (!info) continue;
    std::string parse_error;
    const auto members = FlatParser(*info).parse(parse_error);
    if (!members) continue;
    const auto id = members->find("session_id");
    const auto state = members->find("state");
    const auto tolv_id = members->find("tolv_id");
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
  const auto envelope = FlatParser(input).parse(error);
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
  if (const auto agent = envelope->find("agent_type");
      agent != envelope->end() && agent->second == "ondrel") {
    return 0;  // wrapper agents start their own sessions
  }
  if (platform::env_get_text("TOLV_HANDOFF_CHILD") == "1") return 0;

  if (source->second == "clear") {
    const auto home = home_directory();
    const auto tolv_id = home ? live_session(*home, session_id->second) : std::nullopt;
    if (tolv_id) {
      session_start_line("<mox-reorientation>Context was cleared; live session " + *tolv_id + " (" +
                         session_id->second + ") continues.</mox-reorientation>");
    }
    return 0;
  }
  session_start_line(
      "<mox-live-auto-pick>Live auto-pick is on: the next task is picked for "
      "you.</mox-live-auto-pick>");
  return 0;
}

}  // namespace tolv
