// The system's strings and their conversions to and from UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/os_string.h"
#include "support/platform_support.h"

namespace platform {
namespace {

TEST(OsString, ValidTextRoundTrips) {
  // The samples take in empty text, two-byte and four-byte characters, and a backslash followed by
  // a quote.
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
  // The literal is split because a hex escape takes in every hex digit after it: the b would join
  // \xBD.
  EXPECT_EQ(from_os_lossy(value),
            "a\xEF\xBF\xBD"
            "b");
  // One-byte strings show the bad unit as a byte, wider ones as a surrogate.
  if constexpr (sizeof(OsString::value_type) == 1)
    EXPECT_EQ(debug_quote(value), R"("a\xFFb")");
  else
    EXPECT_EQ(debug_quote(value), R"("a\u{d800}b")");
}

}  // namespace
}  // namespace platform
