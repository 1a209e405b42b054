// Windows command lines. A Windows program receives one string and splits it itself, by the C
// runtime's rules or CommandLineToArgvW's, which agree on all that is written here:
// - arguments are separated by spaces and tabs outside double quotes;
// - a double quote starts or ends a quoted part;
// - 2n backslashes before a double quote stand for n backslashes, and the quote is a delimiter;
//   2n+1 backslashes before a double quote stand for n backslashes and a literal quote;
// - backslashes anywhere else are literal;
// - inside a quoted part, two double quotes stand for one literal quote and end the quoted part
//   (CommandLineToArgvW's rule; newer C runtimes stay inside the quotes, and windows_command_line
//   never writes two quotes in a row inside a quoted part).
// The first word, the program, is read differently: up to the next double quote when it starts
// with one, otherwise up to the first blank, with every backslash literal.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace platform {

std::wstring quote_windows_argument(std::wstring_view arg) {
  // Newline and vertical tab are not separators for the C runtime, but some parsers treat them
  // as blanks; quoting them costs nothing.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);

  std::wstring quoted;
  quoted.reserve(arg.size() + 2);
  quoted.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Double the backslashes that precede the quote and escape the quote itself.
      quoted.append(2 * backslashes + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote must not be escaped by trailing backslashes.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring windows_command_line(const std::vector<std::wstring>& program_and_args) {
  std::wstring line;
  if (program_and_args.empty()) return line;

  // The program is always quoted and never escaped, as its own parsing rule wants; a double
  // quote cannot be part of it (nor of any Windows file name).
  for (const std::wstring& word : program_and_args) {
    // The command line is handed over as one NUL-terminated string.
    if (word.find(L'\0') != std::wstring::npos)
      throw IoError("an argument holding a NUL character cannot be passed",
                    ErrorKind::InvalidInput);
  }
  const std::wstring& program = program_and_args.front();
  if (program.find(L'"') != std::wstring::npos)
    throw IoError("a program path holding a double quote cannot be started",
                  ErrorKind::InvalidInput);
  line.push_back(L'"');
  line.append(program);
  line.push_back(L'"');

  for (std::size_t i = 1; i < program_and_args.size(); ++i) {
    line.push_back(L' ');
    line.append(quote_windows_argument(program_and_args[i]));
  }
  return line;
}

std::vector<std::wstring> split_windows_command_line(std::wstring_view line) {
  const auto is_blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::vector<std::wstring> words;
  std::size_t i = 0;

  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !is_blank(line[i])) program.push_back(line[i++]);
  }
  words.push_back(std::move(program));

  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return words;
    std::wstring word;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      if (line[i] == L'\\') {
        std::size_t backslashes = 0;
        while (i < line.size() && line[i] == L'\\') {
          ++backslashes;
          ++i;
        }
        if (i < line.size() && line[i] == L'"') {
          // An odd count escapes the quote; after an even count it delimits, as below.
          word.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) word.push_back(line[i++]);
        } else {
          word.append(backslashes, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          word.push_back(L'"');
          quoted = false;
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word.push_back(line[i++]);
      }
    }
    words.push_back(std::move(word));
  }
}

}  // namespace platform
