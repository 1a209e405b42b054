// Terminal tests on POSIX. There is no console with text attributes here.
#include <unistd.h>

#include "platform/stdout_kind.h"

namespace platform {

bool stdout_is_terminal() { return ::isatty(1) == 1; }

bool has_console_attributes() { return false; }

std::optional<std::uint16_t> stdout_console_attributes() { return std::nullopt; }

void set_stdout_console_attributes(std::uint16_t) noexcept {}

}  // namespace platform
