/*
 * Checks how system errors are worded and classified: the parts of an IoError, the system's
 * message for a code, the removal of insert marks from such messages, and the words for the kinds.
 * An error's full text is built in layers, with message, code and kind forming the diagnostic and
 * the context put in front of it. Expected texts for real codes are built from the system's own
 * message, so the checks hold whatever its wording.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/error.h"
#include "platform/system.h"
#include "support/platform_support.h"

namespace platform {
namespace {

TEST(IoError, WithoutCodeShowsMessageAndKind) {
  const IoError error("stack is empty", ErrorKind::InvalidData, "reading terminfo");
  EXPECT_FALSE(error.has_code());
  EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(error.diagnostic(), "stack is empty (invalid data)");
  EXPECT_EQ(std::string(error.what()), "reading terminfo: stack is empty (invalid data)");
  // With no context there is no leading ": " either.
  EXPECT_EQ(std::string(IoError("bad", ErrorKind::Other).what()), "bad (other error)");
}

TEST(IoError, FromTheSystemCarriesCodeKindAndContext) {
  testing_support::TempDir dir;
  const auto missing = dir.path() / "missing";
  try {
    // The call must throw; the failure after it catches a quiet return.
    entry_type(missing);
    FAIL() << "no error for a missing path";
  } catch (const IoError& error) {
    EXPECT_TRUE(error.has_code());
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
    const std::string message = system_message(error.code());
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(error.diagnostic(),
              message + " (os error " + std::to_string(error.code()) + ", not found)");
    EXPECT_NE(error.context().find(display(missing)), std::string::npos) << error.context();
    EXPECT_EQ(std::string(error.what()), error.context() + ": " + error.diagnostic());
  }
}

TEST(SystemMessage, HasNoTrailingLineEndOrBlank) {
  for (int code = 1; code < 40; ++code) {
    const std::string message = system_message(code);
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(message.empty()) << code;
    EXPECT_NE(message.back(), '\n') << code;
    EXPECT_NE(message.back(), '\r') << code;
    EXPECT_NE(message.back(), ' ') << code;
  }
}

TEST(WithoutInserts, TakesOutTheValuesAMessageWasWrittenFor) {
  struct Case {
    const char* message;
    const char* expected;
  };
  // A mark takes its format ("!s!") and the word tying it to the sentence along: "for %1." leaves
  // just ".", and "%1 of %2" vanishes whole. At the start "This" stands in, so the sentence keeps
  // a subject. "%%" becomes one percent sign, "%n" a line break, "%0" ends the text, and a percent
  // sign before anything else stays.
  const Case cases[] = {
      {"Bad EXE format for %1.", "Bad EXE format."},
      {"%1 is not a valid Win32 application.", "This is not a valid Win32 application."},
      {"The file %1 could not be found.", "The file could not be found."},
      {"Cannot open %1 named %2!s! now", "Cannot open now"},
      {"Copied %1 of %2 files", "Copied files"},
      {"100%% done", "100% done"},
      {"50% done, %", "50% done, %"},
      {"first%nsecond", "first\nsecond"},
      {"stops here%0 not this", "stops here"},
      {"No insert at all.", "No insert at all."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(without_inserts(c.message), c.expected) << c.message;
}

TEST(SystemMessage, KeepsNoInsertThatWouldShowRaw) {
  // Codes whose system texts are written for inserts (ERROR_BAD_EXE_FORMAT among them).
  for (const int code : {193, 317, 1392, 1450}) {
    const std::string message = system_message(code);
    EXPECT_EQ(message.find("%1"), std::string::npos) << code << ": " << message;
    EXPECT_EQ(message.find("%2"), std::string::npos) << code << ": " << message;
  }
}

TEST(KindText, EveryKindHasItsOwnLowerCaseWords) {
  std::set<std::string> seen;
  // Relies on Other being the last kind and on values without gaps from 0; a kind added after
  // Other would not be visited.
  for (int k = 0; k <= static_cast<int>(ErrorKind::Other); ++k) {
    const std::string text(kind_text(static_cast<ErrorKind>(k)));
    EXPECT_FALSE(text.empty()) << k;
    for (char c : text) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == ' ' || c == '-') << text;
    EXPECT_TRUE(seen.insert(text).second) << "text used twice: " << text;
  }
  EXPECT_EQ(kind_text(ErrorKind::NotFound), "not found");
  EXPECT_EQ(kind_text(ErrorKind::PermissionDenied), "permission denied");
  EXPECT_EQ(kind_text(ErrorKind::BrokenPipe), "broken pipe");
}

}  // namespace
}  // namespace platform
