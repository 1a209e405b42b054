// The portable half of read-only files: ownership of the handle.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace platform {

std::optional<std::string> passwd_home(std::string_view passwd, std::uint64_t uid) {
  while (!passwd.empty()) {
    const std::size_t end = std::min(passwd.find('\n'), passwd.size());
    std::string_view line = passwd.substr(0, end);
    passwd.remove_prefix(std::min(end + 1, passwd.size()));
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    std::string_view fields[7];
    std::size_t count = 0;
    for (; count < 7; ++count) {
      const std::size_t colon = line.find(':');
      fields[count] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    // Seven fields, the last one running to the end of the line.
    if (count != 6) continue;
    const std::string_view id = fields[2];
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != id.npos) continue;
    std::uint64_t value = 0;
    for (const char digit : id) value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value != uid) continue;
    if (fields[5].empty()) return std::nullopt;
    return std::string(fields[5]);
  }
  return std::nullopt;
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

std::string read_file(const std::filesystem::path& path) {
  InputFile file(path);
  // The files read whole are small (/proc, /etc/passwd, a session's info). Reading them through
  // a chunk on the stack costs no fresh memory: a string grown 64 KiB at a time was zero-filled
  // first, and its second chunk took a mapping of its own, page-faulted in and given back on
  // every read.
  char chunk[8 * 1024];
  std::string content;
  for (;;) {
    const std::size_t got = file.read(chunk, sizeof chunk);
    if (got == 0) return content;
    content.append(chunk, got);
  }
}

}  // namespace platform
