// The process environment on POSIX: getenv/setenv/unsetenv and `environ`, all behind one lock,
// because the C library's functions are not safe against each other across threads.
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/os_string.h"

extern "C" char** environ;  // POSIX declares it nowhere in a header

namespace platform {

namespace {

Mutex& env_mutex() {
  static Mutex mutex;
  return mutex;
}

}  // namespace

std::optional<OsString> env_get(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string key(name);
  std::lock_guard<Mutex> lock(env_mutex());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return OsString(value);
}

void env_set(std::string_view name, const OsString& value) {
  std::string context = "setting environment variable " + debug_quote_text(name);
  check_no_nul(name, "variable name", context);
  check_no_nul(value, "value", context);
  const std::string key(name);
  std::lock_guard<Mutex> lock(env_mutex());
  if (::setenv(key.c_str(), value.c_str(), 1) != 0) throw last_error(std::move(context));
}

void env_remove(std::string_view name) {
  std::string context = "removing environment variable " + debug_quote_text(name);
  check_no_nul(name, "variable name", context);
  const std::string key(name);
  std::lock_guard<Mutex> lock(env_mutex());
  if (::unsetenv(key.c_str()) != 0) throw last_error(std::move(context));
}

std::vector<std::pair<OsString, OsString>> env_snapshot() {
  std::vector<std::pair<OsString, OsString>> variables;
  std::lock_guard<Mutex> lock(env_mutex());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // An entry without '=' is no variable; execve would pass it on, but getenv never sees it.
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(OsString(text.substr(0, equals)), OsString(text.substr(equals + 1)));
  }
  return variables;
}

}  // namespace platform
