/*
 * Puts a bind mount or a small tmpfs on a directory through the Linux mount calls, and takes it
 * off again.
 */
#include <sys/mount.h>

#include <cerrno>

#include "platform/error.h"
#include "support/mounts.h"

namespace testing_support {

std::optional<std::string> mount_at(MountKind kind, const std::filesystem::path& source,
                                    const std::filesystem::path& target) {
  const int status = kind == MountKind::Bind
                         ? ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)
                         : ::mount("none", target.c_str(), "tmpfs", 0, "size=1m");
  if (status == 0) return std::nullopt;
  // errno is read straight after the failed mount, before another call can overwrite it.
  return platform::system_message(errno);
}

bool unmount(const std::filesystem::path& target) { return ::umount2(target.c_str(), 0) == 0; }

}  // namespace testing_support
