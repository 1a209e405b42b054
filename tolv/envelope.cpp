/*
 * Parses one flat JSON object in a single left-to-right pass. parse_flat_object builds a
 * FlatParser for the call, and its helpers share one cursor, pos_, which moves only forward. A
 * failure ends the pass at once and reports the cursor's place; success requires the text to end
 * after the closing brace, white space aside.
 */
#include "tolv/envelope.h"
#include "text/json.h"

#include <utility>

namespace tolv {
namespace {

// Holds a view, so the text must outlive the parser. The cursor is never reset: one parser serves
// one parse.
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
      const std::optional<std::string> key = text::read_json_string(text_, pos_);
      if (!key) return fail(error, "expected a member name");
      skip_space();
      if (!take(':')) return fail(error, "expected ':' after \"" + *key + "\"");
      skip_space();
      std::string value;
      if (peek() == '"') {
        std::optional<std::string> string = text::read_json_string(text_, pos_);
        if (!string) return fail(error, "bad string value of \"" + *key + "\"");
        value = std::move(*string);
      } else if (!scalar(value)) {
        return fail(error, "unsupported value of \"" + *key + "\"");
      }
      // Assignment rather than insertion, so that a repeated name takes the later value.
      members[*key] = std::move(value);
      skip_space();
      if (take('}')) return finish(members, error);
      if (!take(',')) return fail(error, "expected ',' or '}'");
    }
  }

 private:
  std::optional<Members> finish(Members& members, std::string& error) {
    skip_space();
    // Trailing text is refused: "{} x" fails at byte 3, after the space is skipped.
    if (pos_ != text_.size()) return fail(error, "unexpected text after the object");
    return std::move(members);
  }
  std::optional<Members> fail(std::string& error, std::string message) {
    error = message + " at byte " + std::to_string(pos_);
    return std::nullopt;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // The bounds check matters because peek gives '\0' at the end, which could otherwise pass for a
  // real NUL byte.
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
  // Copies up to a comma, closing brace or white space, so {"n":12} stores "12" as text. An
  // opening bracket, brace or quote stops it with the cursor on that byte: {"a":[1]} is reported
  // at byte 5. An empty value is refused too.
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
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Members> parse_flat_object(std::string_view text, std::string& error) {
  return FlatParser(text).parse(error);
}

}  // namespace tolv
