#include "tolv/envelope.h"
#include "text/utf8.h"

#include <utility>

namespace tolv {
namespace {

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

}  // namespace

std::optional<Members> parse_flat_object(std::string_view text, std::string& error) {
  return FlatParser(text).parse(error);
}

}  // namespace tolv
