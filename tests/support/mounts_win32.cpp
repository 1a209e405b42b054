/*
 * Answers mount requests on Windows with a fixed reason and unmount requests with false, touching
 * nothing.
 */
#include "support/mounts.h"

namespace testing_support {

std::optional<std::string> mount_at(MountKind, const std::filesystem::path&,
                                    const std::filesystem::path&) {
  return "no mounts inside directories on Windows";
}

bool unmount(const std::filesystem::path&) { return false; }

}  // namespace testing_support
