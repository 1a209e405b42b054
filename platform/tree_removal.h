// Removing directory trees of any depth, and making deep ones to remove.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/error.h"

namespace platform {

/// What remove_tree could not remove: the first entry that stayed, and the system's error
/// (context "removing {path}").
struct RemoveTreeError {
  std::filesystem::path path;
  IoError error;
};

/// POSIX: the descriptors remove_tree needs beyond those the process holds, whatever the depth:
/// the tree's own, the deepest open directory's, and one more for a moment (a listing's, or the
/// next directory opened). It keeps up to 32 directories open while descriptors last, and fewer
/// once the system refuses one; below this many it fails with "Too many open files".
inline constexpr std::size_t kRemoveTreeDescriptors = 3;

/// Removes a directory tree (or the single entry that `path` names), with no limit on its depth
/// and with a bounded number of open descriptors or handles whatever the depth. Symbolic links
/// and junctions inside are removed, never followed. POSIX: a directory on another mount than
/// `path` (another file system, or a bind mount) is neither entered nor removed; it stays, named
/// by an error of kind Other, "a mount point, which was not entered" (its context names it). When an entry
/// cannot be removed for want of permission, the directories concerned get the owner's
/// permissions back (POSIX: u+rwx; Windows: the read-only attribute of files and directories is
/// cleared) and the removal is tried once more; the directory holding `path` is never changed.
/// What still cannot be removed stays, the rest goes, and the first failure is returned. A tree
/// that is gone at the end counts as removed, as does a path where nothing is.
[[nodiscard]] std::optional<RemoveTreeError> remove_tree(
    const std::filesystem::path& path) noexcept;

/// Creates `depth` new directories nested in `dir`, each named "d" (dir/d/d/...) and holding a
/// file "f" of a few bytes, never naming a path longer than the system takes: POSIX works
/// relative to open directories, Windows takes verbatim paths (up to 32,767 characters). The
/// deepest `locked` directories are then made hard to remove for their owner: POSIX mode 0 for
/// the deepest and 0500 for the others; Windows the read-only attribute on them and their
/// files. Meant for tests and fixtures. Throws IoError.
void create_dir_chain(const std::filesystem::path& dir, std::size_t depth, std::size_t locked = 0);

}  // namespace platform
