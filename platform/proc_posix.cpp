// Reading processes from Linux's /proc.
#include "platform/proc_posix.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/error.h"
#include "platform/files.h"

namespace platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit` with each numeric name in a directory of /proc. Throws IoError when the
// directory cannot be listed to its end.
template <class Visit>
void each_number_in(const char* directory, const Visit& visit) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory));
  if (!dir) throw last_error(std::string("listing ") + directory);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw last_error(std::string("listing ") + directory);
      return;
    }
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') visit(std::string(entry->d_name));
  }
}

// A process that has gone, or is going, between its listing and the reading of one of its files.
bool gone(const IoError& error) {
  return error.has_code() && (error.code() == ENOENT || error.code() == ESRCH);
}

// The status fields after the name, nothing for a process that has gone or that /proc keeps
// from this one (mounted with hidepid=1, another user's). Throws IoError for any other failure.
std::optional<std::string> stat_fields(const std::string& pid) {
  std::string line;
  try {
    line = read_file("/proc/" + pid + "/stat");
  } catch (const IoError& error) {
    if (gone(error) || (error.has_code() && (error.code() == EACCES || error.code() == EPERM)))
      return std::nullopt;
    throw;
  }
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || line.size() < name_end + 2) return std::nullopt;
  return line.substr(name_end + 2);
}

}  // namespace

std::optional<std::string> stat_after_name(const std::string& pid) {
  try {
    return stat_fields(pid);
  } catch (const IoError&) {
    return std::nullopt;
  }
}

std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  try {
    bool listed = false;
    each_number_in("/proc/self/task", [&](const std::string& task) {
      listed = true;
      const std::string text = read_file("/proc/self/task/" + task + "/children");
      char* end = nullptr;
      for (const char* at = text.c_str();; at = end) {
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        children.push_back(static_cast<pid_t>(pid));
      }
    });
    // A process has a thread at least: an empty list is not Linux's /proc.
    if (listed) return children;
  } catch (const IoError&) {
    // A thread that ended meanwhile handed its children to another one, perhaps one already
    // read; or the lists cannot be read at all. The scan below sees them all.
  }
  children.clear();
  const std::string self = std::to_string(::getpid());
  bool listed_self = false;
  each_number_in("/proc", [&](const std::string& pid) {
    listed_self = listed_self || pid == self;
    // "state ppid ...".
    const std::optional<std::string> fields = stat_fields(pid);
    if (fields && fields->size() > 2 && std::atoll(fields->c_str() + 2) == ::getpid())
      children.push_back(static_cast<pid_t>(std::stoll(pid)));
  });
  // Something else mounted there (an empty directory) would pass for a process without children.
  if (!listed_self)
    throw IoError("the list of processes lacks this one", ErrorKind::NotFound, "listing /proc");
  return children;
}

namespace {

// Whether an entry of the environment the process was started with is `entry`, or begins with it
// when `whole` is false.
bool environment_holds(const std::string& pid, std::string_view entry, bool whole) {
  std::string environment;
  try {
    environment = read_file("/proc/" + pid + "/environ");
  } catch (const IoError&) {
    return false;
  }
  // NUL-separated entries; one cut short at the end of a page is no match.
  for (std::size_t start = 0; start < environment.size();) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string::npos) break;
    const std::string_view found = std::string_view(environment).substr(start, end - start);
    if (whole ? found == entry : found.starts_with(entry)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool started_with_environment(pid_t pid, std::string_view entry) {
  return environment_holds(std::to_string(pid), entry, true);
}

std::vector<pid_t> processes_started_with(std::string_view entry, bool whole) {
  std::vector<pid_t> found;
  const std::string self = std::to_string(::getpid());
  each_number_in("/proc", [&](const std::string& pid) {
    if (pid != self && environment_holds(pid, entry, whole))
      found.push_back(static_cast<pid_t>(std::stoll(pid)));
  });
  return found;
}

}  // namespace platform
