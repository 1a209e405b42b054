/*
 * Reads a variable through the platform's own env_get, then converts it with from_os.
 */
#include "platform/env.h"
#include "platform/os_string.h"

namespace platform {

std::optional<std::string> env_get_text(std::string_view name) {
  std::optional<OsString> value = env_get(name);
  if (!value) return std::nullopt;
  return from_os(*value);
}

}  // namespace platform
