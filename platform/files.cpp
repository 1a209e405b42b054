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

}  // namespace platform
