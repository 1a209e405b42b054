// System codes on POSIX: errno values, their messages and kinds.
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

namespace {

// strerror_r comes in two shapes: the GNU one returns the message (which may or may not be the
// buffer), the XSI one returns a status and fills the buffer. Overloads take either result.
[[maybe_unused]] const char* message_of(const char* result, const char*) { return result; }
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string system_message(int code) {
  char buffer[256];
  const std::string_view message = system_message_raw(code, buffer);
  return message.empty() ? "Unknown error " + std::to_string(code) : std::string(message);
}

std::string_view system_message_raw(int code, std::span<char> buffer) noexcept {
  if (buffer.empty()) return {};
  buffer[0] = '\0';
  const char* text = message_of(::strerror_r(code, buffer.data(), buffer.size()), buffer.data());
  if (text == nullptr) return {};
  std::string_view message(text, ::strnlen(text, buffer.size()));
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.remove_suffix(1);
  return message;
}

ErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return ErrorKind::WouldBlock;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EINVAL:
    case ENAMETOOLONG:
    case E2BIG: return ErrorKind::InvalidInput;
    case EILSEQ: return ErrorKind::InvalidData;
    case EINTR: return ErrorKind::Interrupted;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EISDIR: return ErrorKind::IsADirectory;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return ErrorKind::StorageFull;
    case ENOSYS:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

IoError last_error(std::string context) { return IoError(errno, std::move(context)); }

}  // namespace platform
