// Reading processes from Linux's /proc.
#include "platform/proc_posix.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/error.h"
#include "platform/files.h"

namespace platform {

namespace {

// Calls `visit` with each numeric name in a directory of /proc.
template <class Visit>
void each_number_in(const char* directory, const Visit& visit) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') visit(std::string(entry->d_name));
  }
  ::closedir(dir);
}

}  // namespace

std::optional<std::string> stat_after_name(const std::string& pid) {
  try {
    const std::string line = read_file("/proc/" + pid + "/stat");
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || line.size() < name_end + 2) return std::nullopt;
    return line.substr(name_end + 2);
  } catch (const IoError&) {
    return std::nullopt;
  }
}

std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  bool listed = true;
  each_number_in("/proc/self/task", [&](const std::string& task) {
    try {
      const std::string text = read_file("/proc/self/task/" + task + "/children");
      char* end = nullptr;
      for (const char* at = text.c_str();; at = end) {
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        children.push_back(static_cast<pid_t>(pid));
      }
    } catch (const IoError&) {
      listed = false;
    }
  });
  if (listed) return children;
  children.clear();
  each_number_in("/proc", [&](const std::string& pid) {
    // "state ppid ...".
    const std::optional<std::string> fields = stat_after_name(pid);
    if (fields && fields->size() > 2 && std::atoll(fields->c_str() + 2) == ::getpid())
      children.push_back(static_cast<pid_t>(std::stoll(pid)));
  });
  return children;
}

}  // namespace platform
