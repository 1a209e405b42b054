// Removing directory trees on POSIX, from open directories with openat and unlinkat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>  // makedev
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>  // pow
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"  // display
#include "platform/tree_removal.h"

namespace platform {

namespace {

// A descriptor that is closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool denied(int code) { return code == EACCES || code == EPERM; }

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

bool out_of_descriptors(int code) { return code == EMFILE || code == ENFILE; }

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

bool place_of(int fd, Place& place) {
#ifdef STATX_MNT_ID
  struct statx extended;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0) {
    place.device = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    if ((extended.stx_mask & STATX_MNT_ID) != 0) place.mount = extended.stx_mnt_id;
    return true;
  }
  // A sandbox may refuse statx: the device alone is what fstat tells.
#endif
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  place.device = info.st_dev;
  return true;
}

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
    Fd fd;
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

// Opens `name` in frame `index`, and once more after closing the other frames when the process
// is out of descriptors.
int TreeRemoval::open_making_room(std::size_t index, const std::string& name) {
  const int fd = open_dir(frames_[index].fd.get(), name);
  if (fd >= 0 || !out_of_descriptors(errno)) return fd;
  const int code = errno;
  if (!make_room(index)) {
    errno = code;
    return -1;
  }
  return open_dir(frames_[index].fd.get(), name);
}

// Opens the directory `name` in `parent` when it lies on the root's mount. One of another mount
// is closed again at once, and errno says EXDEV, which opening never says otherwise.
int TreeRemoval::open_dir(int parent, const std::string& name) const {
  const int fd = ::openat(parent, name.c_str(), kDirFlags);
  if (fd < 0) return fd;
  Place place;
  const int code = !place_of(fd, place) ? errno : place.same_as(root_place_) ? 0 : EXDEV;
  if (code == 0) return fd;
  ::close(fd);
  errno = code;
  return -1;
}

void TreeRemoval::push(std::string name, int fd) {
  frames_.push_back(Frame{std::move(name), Fd(fd), {}, false, false});
  ++open_;
  if (frames_.size() > 1) lowest_open_ = std::min(lowest_open_, frames_.size() - 1);
  // Too many open: the shallowest go first, as the deepest are needed next.
  for (; open_ > keep_ && lowest_open_ + 1 < frames_.size(); ++lowest_open_) {
    if (frames_[lowest_open_].fd.is_open()) {
      frames_[lowest_open_].fd.reset();
      --open_;
    }
  }
}

bool TreeRemoval::reopen(std::size_t index) {
  for (;;) {
    std::size_t from = index;
    while (!frames_[from].fd.is_open()) --from;  // the root is always open
    // The frames kept on the way, as distances above `index`: the frame itself, and above it one
    // near each power of a ratio whose power `room` spans the way down. Climbing back up a chain
    // of n directories then takes about n^(1 + 1/room) openings: a few times n with the room
    // of kMaxOpen, and still far from n squared with the room of kMinOpen.
    const std::size_t way = index - from;
    const std::size_t room = keep_ > open_ ? keep_ - open_ : 1;
    const double ratio = std::pow(static_cast<double>(way), 1.0 / static_cast<double>(room));
    std::vector<std::size_t> kept = {0};
    for (double reach = ratio; kept.size() < room; reach *= ratio) {
      const std::size_t distance = std::max(kept.back() + 1, static_cast<std::size_t>(reach));
      if (distance >= way) break;
      kept.push_back(distance);
    }
    int parent = frames_[from].fd.get();
    std::size_t i = from + 1;
    for (; i <= index; ++i) {
      const int fd = open_dir(parent, frames_[i].name);
      const int code = errno;
      // The one above is closed again unless a frame keeps it.
      if (parent != frames_[i - 1].fd.get()) ::close(parent);
      if (fd < 0) {
        if (out_of_descriptors(code) && make_room(0)) break;  // again, from the root
        fail(path_of(i - 1, frames_[i].name), code);
        return false;
      }
      if (!kept.empty() && index - i == kept.back()) {
        kept.pop_back();
        frames_[i].fd.reset(fd);
        ++open_;
        lowest_open_ = std::min(lowest_open_, i);
      }
      parent = fd;
    }
    if (i > index) return true;
  }
}

// Out of descriptors: closes every frame kept open but the root and frame `in_use` (none when
// 0), and keeps fewer from then on: one less than were open, down to kMinOpen. Returns false
// when that changed nothing, so that the same step would fail again.
bool TreeRemoval::make_room(std::size_t in_use) {
  const std::size_t kept = keep_;
  const std::size_t was_open = open_;
  keep_ = std::max(kMinOpen, std::min(keep_, open_) - 1);
  for (std::size_t i = 1; i < frames_.size(); ++i) {
    if (i != in_use && frames_[i].fd.is_open()) {
      frames_[i].fd.reset();
      --open_;
    }
  }
  lowest_open_ = in_use != 0 ? in_use : frames_.size();
  return keep_ < kept || open_ < was_open;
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

}  // namespace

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
  Fd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.is_open()) throw last_error(context);
  // The deepest `locked` directories stay open until they are locked.
  std::vector<Fd> deepest;
  for (std::size_t level = 1; level <= depth; ++level) {
    if (::mkdirat(parent.get(), "d", 0700) != 0) throw last_error(context);
    Fd child(::openat(parent.get(), "d", kDirFlags));
    if (!child.is_open()) throw last_error(context);
    Fd file(::openat(child.get(), "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.is_open()) throw last_error(context);
    const std::string text = "level " + std::to_string(level) + "\n";
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw last_error(context);
    if (depth - level < locked) {
      deepest.push_back(Fd(::fcntl(child.get(), F_DUPFD_CLOEXEC, 0)));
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
