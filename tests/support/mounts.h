// Mounts inside scratch trees, for the tests and the fixture hook: what a removal must never
// cross into. Linux, and only with root's privileges; elsewhere every call is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

/// What can be mounted at a directory.
enum class MountKind {
  Bind,    // the directory `source`, seen a second time (same file system, same device)
  Memory,  // a new, empty memory file system (another device); `source` is not used
};

/// Mounts at the existing directory `target`. Returns the system's reason when it refuses (not
/// root, no right to mount here, not Linux), nothing when the mount is in place.
std::optional<std::string> mount_at(MountKind kind, const std::filesystem::path& source,
                                    const std::filesystem::path& target);

/// Unmounts what is mounted at `target`. Returns false when nothing was unmounted.
bool unmount(const std::filesystem::path& target);

/// Unmounts a directory when it goes, whatever the test met before.
class UnmountAtEnd {
 public:
  explicit UnmountAtEnd(std::filesystem::path target) : target_(std::move(target)) {}
  UnmountAtEnd(const UnmountAtEnd&) = delete;
  UnmountAtEnd& operator=(const UnmountAtEnd&) = delete;
  ~UnmountAtEnd() { (void)unmount(target_); }

 private:
  std::filesystem::path target_;
};

}  // namespace testing_support
