#include "support/posix_support.h"

#include <fcntl.h>
#include <linux/fs.h>  // FS_IOC_GETFLAGS, FS_APPEND_FL
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

bool running_as_root() { return ::geteuid() == 0; }

bool set_append_only(const std::filesystem::path& directory, bool on) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace testing_support
