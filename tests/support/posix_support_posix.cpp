/*
 * Prepares process and file states that need POSIX calls: children with closed streams and ignored
 * signals, and append-only directories.
 */
#include "support/posix_support.h"

#include <fcntl.h>
#include <linux/fs.h>  // FS_IOC_GETFLAGS, FS_APPEND_FL
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/programs.h"

namespace testing_support {

platform::ChildSpec launched_with(platform::ChildSpec child_spec, const std::vector<int>& closed,
                                  const std::vector<int>& ignored_signals) {
  static constexpr std::string_view kScript =
      "import os, signal, sys\n"
      "for number in sys.argv[1].split():\n"
      "    signal.signal(int(number), signal.SIG_IGN)\n"
      "for fd in sys.argv[2].split():\n"
      "    os.close(int(fd))\n"
      "os.execv(sys.argv[3], sys.argv[3:])\n";
  // Turns {2, 13} into "2 13 ", which split() in the script takes apart again. An empty list
  // becomes an empty argument, which still holds its place, so the program stays at sys.argv[3].
  const auto words = [](const std::vector<int>& numbers) {
    std::string text;
    for (const int number : numbers) text += std::to_string(number) + " ";
    return text;
  };
  return through_python(std::move(child_spec), kScript, {words(ignored_signals), words(closed)});
}

bool running_as_root() { return ::geteuid() == 0; }

bool set_append_only(const std::filesystem::path& directory, bool on) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // FS_IOC_SETFLAGS writes the whole set of flags, so the current ones are read first and only
    // the append-only bit is changed.
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace testing_support
