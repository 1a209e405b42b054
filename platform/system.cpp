// The portable half of the process-wide services: paths as text for messages.
#include "platform/system.h"

#include "platform/os_string.h"

namespace platform {

std::string display(const std::filesystem::path& path) { return from_os_lossy(path.native()); }

}  // namespace platform
