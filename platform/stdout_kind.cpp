// The portable half of the terminal tests: the msys/cygwin pseudo-terminal pipe name.
#include "platform/stdout_kind.h"

namespace platform {

bool is_msys_pty_pipe_name(std::string_view name) {
  const std::size_t backslash = name.rfind('\\');
  if (backslash != std::string_view::npos) name.remove_prefix(backslash + 1);
  if (!name.starts_with("msys-") && !name.starts_with("cygwin-")) return false;
  return name.find("-pty") != std::string_view::npos;
}

}  // namespace platform
