// Windows command lines. A Windows program receives one string and splits it itself, by the C
// runtime's rules (the same as CommandLineToArgvW's):
// - arguments are separated by spaces and tabs outside double quotes;
// - a double quote starts or ends a quoted part;
// - 2n backslashes before a double quote stand for n backslashes, and the quote is a delimiter;
//   2n+1 backslashes before a double quote stand for n backslashes and a literal quote;
// - backslashes anywhere else are literal.
// The first word, the program, is read differently: up to the next double quote when it starts
// with one, otherwise up to the first blank, with every backslash literal.
#include <string>
#include <string_view>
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
  if (program_and_args.empty())
    return line;

  // The program is always quoted and never escaped, as its own parsing rule wants; a double
  // quote cannot be part of it (nor of any Windows file name).
  for (const std::wstring& word : program_and_args) {
    // The command line is handed over as one NUL-terminated string.
    if (word.find(L'\0') != std::wstring::npos)
      throw IoError("an argument holding a NUL character cannot be passed", ErrorKind::InvalidInput);
  }
  const std::wstring& program = program_and_args.front();
  if (program.find(L'"') != std::wstring::npos)
    throw IoError("a program path holding a double quote cannot be started", ErrorKind::InvalidInput);
  line.push_back(L'"');
  line.append(program);
  line.push_back(L'"');

  for (std::size_t i = 1; i < program_and_args.size(); ++i) {
    line.push_back(L' ');
    line.append(quote_windows_argument(program_and_args[i]));
  }
  return line;
}

}  // namespace platform
