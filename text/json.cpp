/*
 * Writes and reads JSON string literals and builds flat objects from them. Writing appends to a
 * caller's string, and JsonObject's members all pass through key() for comma, name and colon.
 * Reading walks a caller's position forward, leaves it at the fault on failure, and joins escaped
 * surrogate pairs before encoding them as UTF-8.
 */
#include "text/json.h"
#include "text/utf8.h"

namespace text {
namespace {

// Reads the four hexadecimal digits of a \u escape at `at`. When fewer than four bytes are left
// `at` stays; otherwise it moves past each digit read, up to and including a bad one.
bool read_hex4(std::string_view json, std::size_t& at, char32_t& value) {
  if (at + 4 > json.size()) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = json[at++];
    // Each digit shifts the earlier ones up four bits: "00e9" grows 0, 0, 0xe, 0xe9.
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

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonEscape escape) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // As an unsigned byte, non-ASCII text is 0x80 or more, so it cannot pass for a control
    // character below.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || (byte == 0x7f && escape == JsonEscape::AlsoDelete)) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::optional<std::string> read_json_string(std::string_view json, std::size_t& at) {
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  ++at;
  std::string out;
  while (at < json.size()) {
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
        char32_t code_point = 0;
        if (!read_hex4(json, at, code_point)) return std::nullopt;
        if (code_point >= 0xD800 && code_point < 0xDC00 && json.substr(at, 2) == "\\u") {
          at += 2;
          char32_t low = 0;
          if (!read_hex4(json, at, low) || low < 0xDC00 || low >= 0xE000) return std::nullopt;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        } else if (code_point >= 0xD800 && code_point < 0xE000) {
          return std::nullopt;
        }
        append_utf8(out, code_point);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

void JsonObject::key(std::string_view name) {
  // The buffer starts as "{", so a longer one already holds a member and needs a comma. Repeated
  // names are not detected; both are written.
  if (out_.size() > 1) out_ += ',';
  append_json_string(out_, name);
  out_ += ':';
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
  key(name);
  append_json_string(out_, value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view name, std::uint64_t value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

}  // namespace text
