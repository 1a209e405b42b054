// Terminal tests and console text attributes on Windows.
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/os_string.h"
#include "platform/stdout_kind.h"

namespace platform {
namespace {

// The file-name query answers with a length-prefixed name; 260 UTF-16 units is all the
// pseudo-terminal test reads.
bool is_msys_pty_pipe(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  constexpr std::size_t kMaxNameUnits = MAX_PATH;
  // FILE_NAME_INFO ends in a one-element name array, so the extra bytes hold the rest of the name,
  // and the alignment lets the buffer be used as that struct.
  alignas(
      FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + kMaxNameUnits * sizeof(WCHAR)];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) return false;
  // The length is in bytes and the name has no terminating null: 40 bytes make 20 units.
  const std::size_t units = info->FileNameLength / sizeof(WCHAR);
  if (units > kMaxNameUnits) return false;
  std::optional<std::string> name = from_os(OsString(info->FileName, units));
  return name && is_msys_pty_pipe_name(*name);
}

}  // namespace

bool stdout_is_terminal() {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // Null means the process has no standard output handle; INVALID_HANDLE_VALUE means the query
  // failed.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // Only success matters here, not the mode. A pipe fails this call, so an msys or cygwin terminal
  // is recognised by its pipe's name instead.
  if (::GetConsoleMode(handle, &mode)) return true;
  return is_msys_pty_pipe(handle);
}

bool has_console_attributes() { return true; }

std::optional<std::uint16_t> stdout_console_attributes() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  return static_cast<std::uint16_t>(info.wAttributes);
}

void set_stdout_console_attributes(std::uint16_t attributes) noexcept {
  ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), attributes);
}

}  // namespace platform
