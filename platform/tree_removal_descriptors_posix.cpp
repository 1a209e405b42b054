// The directories of a tree being removed on POSIX, opened within a bounded number of
// descriptors: which frames stay open, how a closed one is opened again from above, and what
// gives way when the process runs out of descriptors; and the mount a directory lies on, which
// the removal never leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>  // makedev
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>  // pow
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/tree_removal_posix.h"

namespace platform {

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
  frames_.push_back(Frame{std::move(name), UniqueFd(fd), {}, false, false});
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

}  // namespace platform
