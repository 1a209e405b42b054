// Removing directory trees on POSIX, from open directories with openat and unlinkat: the walk
// down the tree and what it removes (the descriptors it keeps open are
// tree_removal_descriptors_posix.cpp's), and the chains of directories the tests remove.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"  // display
#include "platform/tree_removal.h"
#include "platform/tree_removal_posix.h"
#include "platform/unique_fd_posix.h"

namespace platform {

namespace {

// Gives a directory, open as `fd`, its owner's read, write and search permission.
void give_owner_permissions(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
}

// The same for the directory `name` inside `parent`, when it is one. AT_SYMLINK_NOFOLLOW: a link
// is never followed to change what it points to.
void give_owner_permissions_at(int parent, const char* name) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
      (info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace

std::optional<RemoveTreeError> TreeRemoval::run() {
  int fd = ::open(root_.c_str(), kDirFlags);
  if (fd < 0 && denied(errno)) {
    give_owner_permissions_at(AT_FDCWD, root_.c_str());
    fd = ::open(root_.c_str(), kDirFlags);
  }
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return std::nullopt;
    // Not a directory, or a link to one: the entry itself is what goes.
    if (code == ENOTDIR || code == ELOOP) {
      if (::unlink(root_.c_str()) == 0 || errno == ENOENT) return std::nullopt;
      fail(root_, errno);
    } else {
      fail(root_, code);
    }
    return std::move(error_);
  }
  if (!place_of(fd, root_place_)) {
    fail(root_, errno);
    ::close(fd);
    return std::move(error_);
  }
  push({}, fd);

  while (!frames_.empty()) {
    const std::size_t top = frames_.size() - 1;
    if (!frames_[top].fd.is_open() && !reopen(top)) {
      // Moved or taken away meanwhile: what is left below it stays, and is reported.
      frames_.pop_back();
      continue;
    }
    Frame& frame = frames_[top];
    if (!frame.listed) list(top);
    if (!frame.entries.empty()) {
      const Entry entry = std::move(frame.entries.back());
      frame.entries.pop_back();
      remove_entry(top, entry);
      continue;
    }

    frame.fd.reset();
    --open_;
    if (top == 0) {
      // The directory holding the root is not the tree's: it never gets permissions changed.
      if (::rmdir(root_.c_str()) == 0 || errno == ENOENT) {
        // Nothing stays, so nothing met on the way is left to name.
        error_.reset();
      } else {
        fail(root_, errno);
      }
      frames_.pop_back();
      break;
    }
    const std::string name = std::move(frame.name);
    frames_.pop_back();
    if (!frames_.back().fd.is_open() && !reopen(top - 1)) {
      frames_.pop_back();
      continue;
    }
    unlink_in(frames_.back(), name, AT_REMOVEDIR);
  }
  return std::move(error_);
}

void TreeRemoval::list(std::size_t index) {
  Frame& frame = frames_[index];
  frame.listed = true;
  // A duplicate for the stream, which closes it: the frame's own descriptor stays for *at calls.
  int fd = ::fcntl(frame.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0 && out_of_descriptors(errno) && make_room(index))
    fd = ::fcntl(frame.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    fail(path_of(index, {}), errno);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    fail(path_of(index, {}), errno);
    ::close(fd);
    return;
  }
  // Names are gathered first: what readdir returns after an unlink in the same directory is
  // unspecified.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) fail(path_of(index, {}), errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    frame.entries.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
}

bool TreeRemoval::is_directory(Frame& frame, const Entry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat info;
  if (::fstatat(frame.fd.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
      denied(errno)) {
    open_up(frame);
    if (::fstatat(frame.fd.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
  }
  return S_ISDIR(info.st_mode);
}

void TreeRemoval::remove_entry(std::size_t index, const Entry& entry) {
  if (is_directory(frames_[index], entry)) {
    const int fd = open_in(index, entry.name);
    if (fd >= 0) {
      push(entry.name, fd);
      return;
    }
    const int code = errno;
    if (code == ENOENT) return;
    if (code != ELOOP && code != ENOTDIR) {
      fail(path_of(index, entry.name), code);
      return;
    }
    // Replaced by a link or a file since it was listed: unlinked below like any file.
  }
  unlink_in(frames_[index], entry.name, 0);
}

void TreeRemoval::unlink_in(Frame& frame, const std::string& name, int flags) {
  if (::unlinkat(frame.fd.get(), name.c_str(), flags) == 0 || errno == ENOENT) return;
  if (denied(errno)) {
    open_up(frame);
    if (::unlinkat(frame.fd.get(), name.c_str(), flags) == 0 || errno == ENOENT) return;
  }
  const std::size_t depth = static_cast<std::size_t>(&frame - frames_.data());
  fail(path_of(depth, name), errno);
}

int TreeRemoval::open_in(std::size_t index, const std::string& name) {
  const int fd = open_making_room(index, name);
  if (fd >= 0 || !denied(errno)) return fd;
  // Either directory may lack the owner's permissions: the one to enter, or the one holding it.
  open_up(frames_[index]);
  give_owner_permissions_at(frames_[index].fd.get(), name.c_str());
  return open_making_room(index, name);
}

void TreeRemoval::open_up(Frame& frame) {
  if (frame.opened_up) return;
  frame.opened_up = true;
  give_owner_permissions(frame.fd.get());
}

std::filesystem::path TreeRemoval::path_of(std::size_t depth, std::string_view name) const {
  std::filesystem::path path = root_;
  for (std::size_t i = 1; i <= depth && i < frames_.size(); ++i) path /= frames_[i].name;
  if (!name.empty()) path /= name;
  return path;
}

void TreeRemoval::fail(std::filesystem::path path, int code) {
  if (error_) return;
  std::string context = "removing " + display(path);
  // EXDEV comes only from open_dir, for a directory on another mount.
  IoError error = code == EXDEV ? IoError("a mount point, which was not entered", ErrorKind::Other,
                                          std::move(context))
                                : IoError(code, std::move(context));
  error_.emplace(RemoveTreeError{std::move(path), std::move(error)});
}

std::optional<RemoveTreeError> remove_tree(const std::filesystem::path& path) noexcept {
  try {
    return TreeRemoval(path).run();
  } catch (...) {
    // Only memory can run out here.
    return RemoveTreeError{path, IoError(ENOMEM, "removing " + display(path))};
  }
}

void create_dir_chain(const std::filesystem::path& dir, std::size_t depth, std::size_t locked) {
  const std::string context = "creating a chain of directories in " + display(dir);
  UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.is_open()) throw last_error(context);
  // The deepest `locked` directories stay open until they are locked.
  std::vector<UniqueFd> deepest;
  for (std::size_t level = 1; level <= depth; ++level) {
    if (::mkdirat(parent.get(), "d", 0700) != 0) throw last_error(context);
    UniqueFd child(::openat(parent.get(), "d", kDirFlags));
    if (!child.is_open()) throw last_error(context);
    UniqueFd file(::openat(child.get(), "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.is_open()) throw last_error(context);
    const std::string text = "level " + std::to_string(level) + "\n";
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw last_error(context);
    if (depth - level < locked) {
      deepest.push_back(UniqueFd(::fcntl(child.get(), F_DUPFD_CLOEXEC, 0)));
      if (!deepest.back().is_open()) throw last_error(context);
    }
    parent = std::move(child);
  }
  for (std::size_t i = 0; i < deepest.size(); ++i) {
    const mode_t mode = i + 1 == deepest.size() ? 0 : 0500;
    if (::fchmod(deepest[i].get(), mode) != 0) throw last_error(context);
  }
}

}  // namespace platform
