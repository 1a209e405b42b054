// Reading files, listing directories and finding the home directory on Windows.
#include <windows.h>

#include <userenv.h>  // GetUserProfileDirectoryW's type, loaded when first needed

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/os_string.h"
#include "platform/system.h"  // display
#include "platform/system_library_win32.h"
#include "platform/verbatim_path_win32.h"

namespace platform {

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  // Sharing everything: the file may be open for writing elsewhere, as a terminal database
  // being updated is.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw last_error("opening " + display(path));
  // INVALID_HANDLE_VALUE is -1 as an integer, the same value that marks a closed file, so an open
  // handle never looks closed.
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

void InputFile::close() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  DWORD count = 0;
  // ReadFile takes a 32-bit count: a size of exactly 4 GiB would be cut to 0 and look like the end
  // of the file. With the cap, a 5 MiB buffer gets at most 1 MiB a call.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &count, nullptr))
    throw last_error("reading " + display(path_));
  return count;
}

std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir) {
  const std::string context = "listing " + display(dir);
  std::wstring pattern = verbatim_path(dir);
  while (!pattern.empty() && (pattern.back() == L'\\' || pattern.back() == L'/'))
    pattern.pop_back();
  pattern += L"\\*";
  WIN32_FIND_DATAW found;
  // The basic level leaves out the short 8.3 names, which are not used here, and the large fetch
  // asks for more entries per query.
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) throw last_error(context);
  std::vector<std::filesystem::path> names;
  try {
    // The opening call has already filled in the first entry, so it is handled before the next one
    // is asked for.
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.emplace_back(name);
    } while (::FindNextFileW(search, &found));
  } catch (...) {
    ::FindClose(search);
    // Adding a name can run out of memory, and the search handle has no owner that would close it.
    throw;
  }
  // FindNextFileW returns false at the end as well as on failure; the code that tells them apart
  // is read before FindClose can change it.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) throw IoError(static_cast<int>(error), context);
  return names;
}

namespace {

constinit LazySystemFunction<decltype(&::OpenProcessToken)> g_open_process_token(
    L"advapi32.dll", "OpenProcessToken");
constinit LazySystemFunction<decltype(&::GetUserProfileDirectoryW)> g_user_profile_directory(
    L"userenv.dll", "GetUserProfileDirectoryW");

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  std::optional<OsString> profile = env_get("USERPROFILE");
  if (profile && !profile->empty()) return std::filesystem::path(*profile);
  const auto open_process_token = g_open_process_token.get();
  const auto user_profile_directory = g_user_profile_directory.get();
  // A library or function that cannot be had means no known home, not an error.
  if (open_process_token == nullptr || user_profile_directory == nullptr) return std::nullopt;
  HANDLE token = nullptr;
  if (!open_process_token(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  BOOL ok = user_profile_directory(token, path.data(), &size);
  // The size goes in as the buffer's capacity and comes back as the length needed. A path of 300
  // characters fails the first call with 301, and the second call fits.
  if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    path.resize(size);
    ok = user_profile_directory(token, path.data(), &size);
  }
  ::CloseHandle(token);
  // The size counts the terminating NUL.
  if (!ok || size <= 1) return std::nullopt;
  // For C:\Users\me the size is 12, and the path keeps 11 characters.
  path.resize(size - 1);
  return std::filesystem::path(path);
}

}  // namespace platform
