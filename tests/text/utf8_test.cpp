#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

constexpr std::string_view kR = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  std::string_view name;
  std::string input;
  std::string expected;
};

std::string r(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kR;
  return text;
}

TEST(Utf8, DecodesLossilyByMaximalSubparts) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", "plain text\n", "plain text\n"},
      {"valid two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + r(1) + "b"},
      {"lone continuation",
       "\x80"
       "a",
       r(1) + "a"},
      {"truncated four bytes at the end", "x\xF0\x9F\x98", "x" + r(1)},
      {"truncated three bytes before ascii",
       "\xE1\x80"
       "A",
       r(1) + "A"},
      {"truncated sequence before a new lead", "\xE2\x82\xC3\xA9", r(1) + "\xC3\xA9"},
      {"overlong two bytes", std::string("\xC0\x80", 2), r(2)},
      {"overlong three bytes", "\xE0\x80\xAF", r(3)},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", r(4)},
      {"surrogate", "\xED\xA0\x80", r(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r(4)},
      {"lead bytes F5 and up", "\xF5\x80\xFE", r(3)},
      {"two truncated sequences", "\xF0\x9F\xE2\x82", r(2)},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.name;
    EXPECT_EQ(is_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8, KeepsNulBytes) {
  const std::string input("a\0b", 3);
  EXPECT_TRUE(is_utf8(input));
  EXPECT_EQ(utf8_lossy(input), input);
}

}  // namespace
}  // namespace text
