// Reading files, listing directories and finding the home directory on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/os_string.h"
#include "platform/system.h"  // display

namespace platform {

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since building the message may allocate and change errno.
    const int code = errno;
    throw IoError(code, "opening " + display(path));
  }
  handle_ = fd;
}

void InputFile::close() noexcept {
  // The -1 stored afterwards makes a repeated call do nothing, so a descriptor number the system
  // has since reused is not closed.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer, size);
    // A count below size is passed on as it is; a caller that wants more calls again until it gets
    // 0.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    const int code = errno;
    throw IoError(code, "reading " + display(path_));
  }
}

std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir) {
  const std::string context = "listing " + display(dir);
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
  if (stream == nullptr) throw last_error(context);
  std::vector<std::filesystem::path> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and sets errno only on failure.
    // Clearing it before each call keeps a stale value from passing for an error.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) throw last_error(context);
      return names;
    }
    // The view points into the stream's entry, which the next readdir may overwrite; emplace_back
    // copies it into a path before that.
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::optional<std::filesystem::path> home_dir() {
  std::optional<OsString> home = env_get("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home);
  try {
    if (auto found = passwd_home(read_file("/etc/passwd"), ::getuid()))
      return std::filesystem::path(*found);
  } catch (const IoError&) {
    // No password file to read: no home is known.
  }
  return std::nullopt;
}

}  // namespace platform
