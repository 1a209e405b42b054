// The removal of a directory tree on POSIX, shared by its two files: tree_removal_posix.cpp,
// the walk down the tree and what it removes, and tree_removal_descriptors_posix.cpp, the opening
// of its directories within a bounded number of descriptors. Internal to them.
#pragma once

#include <fcntl.h>
#include <sys/types.h>  // dev_t

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tree_removal.h"
#include "platform/unique_fd_posix.h"

namespace platform {

inline constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

inline bool denied(int code) { return code == EACCES || code == EPERM; }

inline bool out_of_descriptors(int code) { return code == EMFILE || code == ENFILE; }

// Where a directory lies: its file system and, where the kernel tells it (Linux 5.8 on), its
// mount. A bind mount of a directory from the same file system shows the same device, so only
// the mount tells the two apart.
struct Place {
  dev_t device = 0;
  std::optional<std::uint64_t> mount;

  bool same_as(const Place& other) const {
    return device == other.device && !(mount && other.mount && *mount != *other.mount);
  }
};

/// Where the directory open as `fd` lies; false, with errno set, when that cannot be told.
bool place_of(int fd, Place& place);

// Removes a tree depth first without recursion. Each directory on the way down is a frame; only
// a few frames keep their descriptor open (the root always), and a closed one is opened again
// from the nearest open one above it, name by name with O_NOFOLLOW, never through "..". So the
// descriptors in use stay bounded whatever the depth, no path longer than one name is ever
// given to the system, and a symbolic link met anywhere is unlinked, never entered. Nor is a
// directory on another mount than the root's: what is mounted there belongs elsewhere, and it
// stays with the directories above it.
//
// When the process has no descriptor left to give (EMFILE, ENFILE), the frames kept open are
// closed, fewer are kept from then on, and the step is tried again; it fails only when nothing
// is left to close.
class TreeRemoval {
 public:
  explicit TreeRemoval(const std::filesystem::path& root) : root_(root) {}

  std::optional<RemoveTreeError> run();

 private:
  struct Entry {
    std::string name;
    unsigned char type;
  };
  struct Frame {
    std::string name;  // in the frame above; empty for the root
    UniqueFd fd;
    std::vector<Entry> entries;  // still to remove, taken from the back
    bool listed = false;
    bool opened_up = false;  // the owner's permissions were given back already
  };

  // Directories kept open at once (the root included) while descriptors last.
  static constexpr std::size_t kMaxOpen = 32;
  // The fewest kept open once descriptors ran short: the root and the directory worked in. Every
  // step needs at most one descriptor more than the frames keep, for a moment.
  static constexpr std::size_t kMinOpen = 2;
  static_assert(kMinOpen + 1 == kRemoveTreeDescriptors);

  void list(std::size_t index);
  bool is_directory(Frame& frame, const Entry& entry);
  void remove_entry(std::size_t index, const Entry& entry);
  void unlink_in(Frame& frame, const std::string& name, int flags);
  int open_in(std::size_t index, const std::string& name);
  int open_making_room(std::size_t index, const std::string& name);
  int open_dir(int parent, const std::string& name) const;
  void push(std::string name, int fd);
  bool reopen(std::size_t index);
  bool make_room(std::size_t in_use);
  void open_up(Frame& frame);
  std::filesystem::path path_of(std::size_t depth, std::string_view name) const;
  void fail(std::filesystem::path path, int code);

  std::filesystem::path root_;
  Place root_place_;
  std::vector<Frame> frames_;
  std::size_t open_ = 0;
  std::size_t keep_ = kMaxOpen;  // frames that may stay open, fewer once descriptors ran short
  std::size_t lowest_open_ = 1;  // no frame above this one but the root is open
  std::optional<RemoveTreeError> error_;
};

}  // namespace platform
