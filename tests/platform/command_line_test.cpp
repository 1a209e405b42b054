#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/process.h"

namespace {

using platform::quote_windows_argument;
using platform::windows_command_line;

// How a Windows program splits its command line (the C runtime's rules, which CommandLineToArgvW
// shares): the program word up to the next quote or blank, backslashes literal; then arguments
// separated by blanks, with quotes and the backslashes before them interpreted.
std::vector<std::wstring> split_like_windows(const std::wstring& line) {
  std::vector<std::wstring> words;
  std::size_t i = 0;
  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"')
      program.push_back(line[i++]);
    if (i < line.size())
      ++i;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t')
      program.push_back(line[i++]);
  }
  words.push_back(program);

  for (;;) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
      ++i;
    if (i == line.size())
      break;
    std::wstring word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == L'"') {
        word.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          word.push_back(L'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          word.push_back(L'"');  // "" inside quotes is a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(backslashes, L'\\');
        if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t')))
          word.push_back(line[i++]);
      }
    }
    words.push_back(word);
  }
  return words;
}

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
  for (const QuoteCase& c : kQuoteCases)
    words.push_back(c.arg);
  // Neighbours matter: a trailing backslash must not swallow the separator or the next quote.
  words.insert(words.end(), {L"x\\", L"\"y", L"", L"", L"z \\", L"\\\"", L"last"});

  std::wstring line = windows_command_line(words);
  EXPECT_EQ(split_like_windows(line), words) << testing::PrintToString(line);
}

TEST(WindowsCommandLine, QuotesTheProgramWithoutEscapes) {
  // The program's backslashes are literal to the parser, so a trailing one is not doubled.
  EXPECT_EQ(windows_command_line({L"C:\\tools\\run.exe", L"a b"}), L"\"C:\\tools\\run.exe\" \"a b\"");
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
