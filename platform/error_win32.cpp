/*
 * Turns Windows error codes into IoError values, UTF-8 messages and portable kinds. Both message
 * functions fetch their text through format_message, which leaves inserts unexpanded.
 * system_message lets the system allocate the text and then takes the inserts out, while
 * system_message_raw works in a stack array and the caller's buffer and leaves them in. The
 * IoError constructor for codes calls system_message and kind_of, so last_error needs to pass only
 * the code and the context.
 */
#include <windows.h>

#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/os_string.h"

namespace platform {

// The code belongs to the calling thread and later system calls may replace it, so call this
// straight after the failure.
IoError last_error(std::string context) {
  return IoError(static_cast<int>(::GetLastError()), std::move(context));
}

namespace {

// The system's message for a code into `buffer`, or with FORMAT_MESSAGE_ALLOCATE_BUFFER into one
// it allocates: English where the system has it, so that messages read the same on every
// machine; otherwise whatever language the system finds. Its length, 0 when there is none.
DWORD format_message(int code, DWORD flags, wchar_t* buffer, DWORD size) {
  // No insert values are passed, so the system must be told not to look for them.
  flags |= FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (DWORD language :
       {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    if (const DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), language,
                                              buffer, size, nullptr))
      return length;
  }
  return 0;
}

// The result is a view into the same characters and lives no longer than they do.
std::string_view without_trailing_blanks(std::string_view message) {
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == ' ' || message.back() == '\t'))
    message.remove_suffix(1);
  return message;
}

}  // namespace

std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  // With the allocate flag the system stores the address of its own buffer through this argument,
  // hence the cast of a pointer to the pointer. LocalFree gives it back.
  const DWORD length =
      format_message(code, FORMAT_MESSAGE_ALLOCATE_BUFFER, reinterpret_cast<wchar_t*>(&buffer), 0);
  if (length == 0 || buffer == nullptr)
    return "Unknown error " + std::to_string(static_cast<DWORD>(code));
  OsString message(buffer, length);
  ::LocalFree(buffer);
  // Trimming comes last because a closing "%n" turns into a line end only in without_inserts. The
  // copy into a string must happen in this expression, since the view points into a temporary.
  return std::string(without_trailing_blanks(without_inserts(from_os_lossy(message))));
}

std::string_view system_message_raw(int code, std::span<char> buffer) noexcept {
  wchar_t wide[512];
  DWORD length = format_message(code, 0, wide, static_cast<DWORD>(std::size(wide)));
  // An empty buffer must stop here: given size 0, WideCharToMultiByte returns the size it needs
  // and writes nothing, and the view below would cover characters that do not exist.
  if (length == 0 || buffer.empty()) return {};
  // Whole characters only: a sequence cut at the end of the buffer is dropped.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), buffer.data(),
                                   static_cast<int>(buffer.size()), nullptr, nullptr);
  // A result of 0 means the text did not fit, so a quarter is cut off and it is tried again: 100,
  // 75, 56 characters and so on. If even one character does not fit, the message is empty.
  while (size == 0 && length > 1) {
    length = length * 3 / 4;
    size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), buffer.data(),
                                 static_cast<int>(buffer.size()), nullptr, nullptr);
  }
  return without_trailing_blanks(std::string_view(buffer.data(), static_cast<std::size_t>(size)));
}

// The cast undoes the one in last_error, so codes compare as the unsigned values the system uses.
ErrorKind kind_of(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_ENVVAR_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return ErrorKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return ErrorKind::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return ErrorKind::BrokenPipe;
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::DirectoryNotEmpty;
    case ERROR_DIRECTORY: return ErrorKind::NotADirectory;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: return ErrorKind::OutOfMemory;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_FLAGS:
    case ERROR_BAD_ENVIRONMENT: return ErrorKind::InvalidInput;
    case ERROR_INVALID_DATA:
    case ERROR_NO_UNICODE_TRANSLATION: return ErrorKind::InvalidData;
    case ERROR_OPERATION_ABORTED: return ErrorKind::Interrupted;
    case ERROR_WRITE_PROTECT: return ErrorKind::ReadOnlyFilesystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::StorageFull;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return ErrorKind::Unsupported;
    // Running short of threads, quota or system resources gets the kind that EAGAIN has on POSIX,
    // apart from running out of memory.
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_MAX_THRDS_REACHED: return ErrorKind::WouldBlock;
    default: return ErrorKind::Other;
  }
}

}  // namespace platform
