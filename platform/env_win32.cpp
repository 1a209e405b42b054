// The environment through the Win32 interface only: the C runtime's getenv keeps a copy of its
// own that SetEnvironmentVariableW does not update.
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/os_string.h"

namespace platform {
namespace {

Mutex& env_mutex() {
  static Mutex mutex;
  return mutex;
}

// An empty name, or one holding '=', names no variable; the system's answer to those varies.
bool is_variable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos;
}

}  // namespace

std::optional<OsString> env_get(std::string_view name) {
  if (!is_variable_name(name) || name.find('\0') != std::string_view::npos) return std::nullopt;
  const OsString os_name = to_os(name);
  std::lock_guard<Mutex> lock(env_mutex());
  OsString value(128, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD length =
        ::GetEnvironmentVariableW(os_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // An empty value and an absent variable both give 0; only the error tells them apart.
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return OsString();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // Too small: the length asked for counts the terminating NUL.
    value.resize(length);
  }
}

void env_set(std::string_view name, const OsString& value) {
  std::string context = "setting environment variable " + debug_quote_text(name);
  check_no_nul(name, "variable name", context);
  check_no_nul(value, "value", context);
  if (!is_variable_name(name)) throw IoError(ERROR_INVALID_PARAMETER, std::move(context));
  const OsString os_name = to_os(name);
  std::lock_guard<Mutex> lock(env_mutex());
  if (!::SetEnvironmentVariableW(os_name.c_str(), value.c_str()))
    throw last_error(std::move(context));
}

void env_remove(std::string_view name) {
  std::string context = "removing environment variable " + debug_quote_text(name);
  check_no_nul(name, "variable name", context);
  if (!is_variable_name(name)) throw IoError(ERROR_INVALID_PARAMETER, std::move(context));
  const OsString os_name = to_os(name);
  std::lock_guard<Mutex> lock(env_mutex());
  if (!::SetEnvironmentVariableW(os_name.c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    throw last_error(std::move(context));
}

std::vector<std::pair<OsString, OsString>> env_snapshot() {
  std::vector<std::pair<OsString, OsString>> result;
  std::lock_guard<Mutex> lock(env_mutex());
  wchar_t* block = ::GetEnvironmentStringsW();
  // An empty environment would be taken for the real one: a child would run without it.
  if (block == nullptr) throw last_error("reading the environment");
  // "name=value\0name=value\0\0"; a name may begin with '=' (the current directory of a drive).
  for (const wchar_t* entry = block; *entry != L'\0';) {
    std::wstring_view text(entry);
    std::size_t equals = text.find(L'=', 1);
    if (equals != std::wstring_view::npos)
      result.emplace_back(OsString(text.substr(0, equals)), OsString(text.substr(equals + 1)));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return result;
}

}  // namespace platform
