#include <gtest/gtest.h>

#include <string>

#include "platform/os_string.h"
#include "support/platform_support.h"
#include "text/utf8.h"

namespace platform {
namespace {

using text::is_utf8;
using text::utf8_lossy;

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence at the end
      {"\xF0\x9F\x98z", r + "z"},           // truncated in the middle
      {"\xC0\x80", r + r},                  // overlong: C0 can never begin a sequence
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\x80\xBF", r + r},  // lone continuation bytes
      {"\xE2\x82", r},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(debug_quote_text(c.input));
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    EXPECT_EQ(is_utf8(c.input), c.input == c.expected);
  }
}

TEST(DebugQuote, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  const LossyCase cases[] = {
      {"", R"("")"},
      {"C:\\Temp\\x", R"("C:\\Temp\\x")"},
      {"a\"b", R"("a\"b")"},
      {"it's", R"("it's")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"a\xFF"
       "b",
       R"("a\xFFb")"},
      {"\xF0\x9F\x98", R"("\xF0\x9F\x98")"},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(debug_quote_text(c.input), c.expected);
  }
}

TEST(OsString, ValidTextRoundTrips) {
  for (const std::string text : {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80 emoji", "\\\""}) {
    const OsString os = to_os(text);
    EXPECT_EQ(from_os(os), text);
    EXPECT_EQ(from_os_lossy(os), text);
    EXPECT_EQ(debug_quote(os), debug_quote_text(text));
  }
}

TEST(OsString, InvalidUnicodeIsRefusedOrReplaced) {
  const OsString value = testing_support::invalid_unicode();
  EXPECT_EQ(from_os(value), std::nullopt);
  EXPECT_EQ(from_os_lossy(value),
            "a\xEF\xBF\xBD"
            "b");
  if constexpr (sizeof(OsString::value_type) == 1)
    EXPECT_EQ(debug_quote(value), R"("a\xFFb")");
  else
    EXPECT_EQ(debug_quote(value), R"("a\u{d800}b")");
}

}  // namespace
}  // namespace platform
