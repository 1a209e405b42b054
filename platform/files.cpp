// The portable half of read-only files: ownership of the handle.
#include <utility>

#include "platform/files.h"

namespace platform {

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
  constexpr std::size_t kChunk = 64 * 1024;
  std::string content;
  for (;;) {
    const std::size_t used = content.size();
    content.resize(used + kChunk);
    const std::size_t got = file.read(content.data() + used, kChunk);
    content.resize(used + got);
    if (got == 0) return content;
  }
}

}  // namespace platform
