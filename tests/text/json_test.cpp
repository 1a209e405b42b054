// JSON strings written and read back, and where the reader stops on text that is not one.
#include "text/json.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {
namespace {

using namespace std::string_literals;

TEST(JsonString, EscapesWhatJsonRequiresAndNothingElse) {
  struct Case {
    std::string bytes;
    JsonEscape escape;
    std::string json;
  };
  const Case cases[] = {
      {"", JsonEscape::Standard, R"("")"},
      {R"(a"b\c/d)", JsonEscape::Standard, R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", JsonEscape::Standard, R"("\b\t\n\f\r")"},
      {"\0\x01\x1b\x1f"s, JsonEscape::Standard, R"("\u0000\u0001\u001b\u001f")"},
      {" ~\x7f", JsonEscape::Standard, "\" ~\x7f\""},
      {" ~\x7f", JsonEscape::AlsoDelete, R"(" ~\u007f")"},
      // Text beyond ASCII and bytes that are not UTF-8 pass as they are.
      {"caf\xc3\xa9 \xe2\x82\xac", JsonEscape::Standard, "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"a\xff\xc3", JsonEscape::AlsoDelete, "\"a\xff\xc3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "kept";
    append_json_string(out, c.bytes, c.escape);
    EXPECT_EQ(out, "kept" + c.json);
  }
}

TEST(JsonString, EveryByteReadsBackAsWritten) {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  for (const JsonEscape escape : {JsonEscape::Standard, JsonEscape::AlsoDelete}) {
    std::string json;
    append_json_string(json, bytes, escape);
    std::size_t at = 0;
    EXPECT_EQ(read_json_string(json, at), bytes);
    EXPECT_EQ(at, json.size());
  }
}

TEST(JsonString, ReadsEscapesAndUnicodeEscapesAsUtf8) {
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", R"(a"b\c/d)"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000\u001F")", "\0\x1f"s},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},  // a surrogate pair is one character
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {"\"caf\xc3\xa9 \x7f\xff\"", "caf\xc3\xa9 \x7f\xff"},  // raw bytes come through unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::size_t at = 0;
    EXPECT_EQ(read_json_string(c.json + ",next", at), c.text);
    EXPECT_EQ(at, c.json.size());
  }
}

// The stand-in's envelope reader names the byte where reading stopped, so that place is fixed.
TEST(JsonString, RefusesWhatIsNoJsonStringAndStopsAtTheFault) {
  struct Case {
    std::string json;
    std::size_t stop;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"'abc'", 0},
      {R"("abc)", 4},
      {"\"a\nb\"", 3},         // a control character must be escaped
      {"\"a\x1f\"", 3},
      {R"("a\x")", 4},         // no such escape
      {R"("a\)", 3},           // cut off after the backslash
      {R"("\u12")", 3},        // fewer than four digits left: stops before them
      {R"("\u12G4")", 6},      // stops after the first bad digit
      {R"("\uDC00")", 7},      // a low surrogate alone
      {R"("\uD800x")", 7},     // a high surrogate alone
      {R"("\uD800\u0041")", 13},
      {R"("\uD800\u00")", 9},  // the partner is cut off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::size_t at = 0;
    EXPECT_EQ(read_json_string(c.json, at), std::nullopt);
    EXPECT_EQ(at, c.stop);
  }
}

TEST(JsonString, ReadsFromThePlaceGiven) {
  const std::string_view json = R"({"key":"value"})";
  std::size_t at = 1;
  EXPECT_EQ(read_json_string(json, at), "key");
  EXPECT_EQ(json[at], ':');
  ++at;
  EXPECT_EQ(read_json_string(json, at), "value");
  EXPECT_EQ(json.substr(at), "}");
}

TEST(JsonObject, KeepsTheMembersInTheOrderAdded) {
  EXPECT_EQ(JsonObject().finish(), "{}");
  EXPECT_EQ(JsonObject()
                .text("type", "test")
                .number("exec_time", 18446744073709551615u)
                .text("a\"b", "line\nend")
                .finish(),
            R"({"type":"test","exec_time":18446744073709551615,"a\"b":"line\nend"})");
}

}  // namespace
}  // namespace text
