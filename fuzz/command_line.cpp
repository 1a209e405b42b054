// Windows command lines: the words joined into a line and split again come back unchanged.
// The input is UTF-16 units (two bytes each, little-endian); unit 0 separates the words, the
// first of which is the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/error.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> words(1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == L'\0') {
      words.emplace_back();
    } else {
      words.back().push_back(unit);
    }
  }

  // A quoted argument splits back to itself whatever the program.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::wstring line = L"p " + platform::quote_windows_argument(words[i]);
    const std::vector<std::wstring> split = platform::split_windows_command_line(line);
    fuzz::require(split.size() == 2 && split[1] == words[i], "one quoted argument splits back");
  }

  std::wstring line;
  try {
    line = platform::windows_command_line(words);
  } catch (const platform::IoError&) {
    // Refused: a program path with a double quote.
    fuzz::require(words.front().find(L'"') != std::wstring::npos,
                  "only a program with a double quote is refused");
    return 0;
  }
  fuzz::require(line.find(L'\0') == std::wstring::npos, "the line holds no NUL");
  fuzz::require(platform::split_windows_command_line(line) == words,
                "the line splits back into the words");
  return 0;
}
