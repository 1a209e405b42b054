#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/process.h"

namespace {

using platform::quote_windows_argument;
using platform::split_windows_command_line;
using platform::windows_command_line;

struct QuoteCase {
  std::wstring arg;
  std::wstring quoted;
};

const QuoteCase kQuoteCases[] = {
    {L"plain", L"plain"},
    {L"", L"\"\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"line\nend", L"\"line\nend\""},
    {L" ", L"\" \""},
    {L"a\"b", L"\"a\\\"b\""},
    {L"\"", L"\"\\\"\""},
    {L"\"\"", L"\"\\\"\\\"\""},
    // Backslashes are literal unless a quote follows them.
    {L"C:\\dir\\file", L"C:\\dir\\file"},
    {L"C:\\dir\\", L"C:\\dir\\"},
    {L"\\\\server\\share", L"\\\\server\\share"},
    {L"C:\\my dir\\file", L"\"C:\\my dir\\file\""},
    // Before a literal quote: doubled plus one.
    {L"a\\\"b", L"\"a\\\\\\\"b\""},
    {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
    // Before the closing quote: doubled.
    {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
    {L"end \\\\\\", L"\"end \\\\\\\\\\\\\""},
    // Text that is not ASCII, or not even valid UTF-16, passes as it is.
    {L"gr\u00fc\u00dfe", L"gr\u00fc\u00dfe"},
    {std::wstring(1, static_cast<wchar_t>(0xD800)), std::wstring(1, static_cast<wchar_t>(0xD800))},
};

TEST(QuoteWindowsArgument, QuotesOnlyWhatNeedsIt) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(testing::PrintToString(c.arg));
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
  }
}

TEST(WindowsCommandLine, EveryArgumentComesBackUnchanged) {
  std::vector<std::wstring> words = {L"C:\\Program Files\\hook\\tolv.exe"};
  for (const QuoteCase& c : kQuoteCases) words.push_back(c.arg);
  // Neighbours matter: a trailing backslash must not swallow the separator or the next quote.
  words.insert(words.end(), {L"x\\", L"\"y", L"", L"", L"z \\", L"\\\"", L"last"});

  std::wstring line = windows_command_line(words);
  EXPECT_EQ(split_windows_command_line(line), words) << testing::PrintToString(line);
}

struct SplitCase {
  std::wstring line;
  std::vector<std::wstring> words;
};

TEST(SplitWindowsCommandLine, FollowsCommandLineToArgvW) {
  const SplitCase cases[] = {
      {L"run \"abc\" d e", {L"run", L"abc", L"d", L"e"}},
      {L"run a\\\\\\b d\"e f\"g h", {L"run", L"a\\\\\\b", L"de fg", L"h"}},
      {L"run a\\\\\\\"b c d", {L"run", L"a\\\"b", L"c", L"d"}},
      {L"run a\\\\\\\\\"b c\" d e", {L"run", L"a\\\\b c", L"d", L"e"}},
      // Two quotes inside quotes: a literal quote, and the quoted part ends.
      {L"run a\"b\"\" c d", {L"run", L"ab\"", L"c", L"d"}},
      {L"run \"a\"\"b\"\"c\" d", {L"run", L"a\"bc d"}},
      // The program's backslashes are literal, and it ends at the closing quote.
      {L"\"C:\\my dir\\\" x y", {L"C:\\my dir\\", L"x", L"y"}},
      {L"C:\\run\\\t\t a", {L"C:\\run\\", L"a"}},
      {L"run \"\" \t \"unterminated \\", {L"run", L"", L"unterminated \\"}},
      {L"run  ", {L"run"}},
      {L"", {L""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(split_windows_command_line(c.line), c.words);
  }
}

TEST(WindowsCommandLine, QuotesTheProgramWithoutEscapes) {
  // The program's backslashes are literal to the parser, so a trailing one is not doubled.
  EXPECT_EQ(windows_command_line({L"C:\\tools\\run.exe", L"a b"}),
            L"\"C:\\tools\\run.exe\" \"a b\"");
  EXPECT_EQ(windows_command_line({L"run"}), L"\"run\"");
  EXPECT_EQ(windows_command_line({}), L"");
}

TEST(WindowsCommandLine, RefusesWhatCannotBeRepresented) {
  const std::vector<std::wstring> cases[] = {
      {L"bad\"program.exe"},
      {L"run.exe", std::wstring(L"nul\0inside", 10)},
      {std::wstring(L"run\0.exe", 8)},
  };
  for (const auto& words : cases) {
    try {
      windows_command_line(words);
      ADD_FAILURE() << "accepted " << testing::PrintToString(words);
    } catch (const platform::IoError& error) {
      EXPECT_EQ(error.kind(), platform::ErrorKind::InvalidInput);
    }
  }
}

}  // namespace
