// What Linux's /proc tells of processes: their status fields, their environment, and this
// process's children. POSIX only.
#pragma once

#include <sys/types.h>  // pid_t

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The fields of /proc/PID/stat after the process's name ("state ppid ..."), or nothing when the
/// process has gone. The name may hold anything but ends at the last ')'.
std::optional<std::string> stat_after_name(const std::string& pid);

/// The children of this process, whoever started them: Linux lists each thread's own children;
/// where that list cannot be read, every process whose parent is this one is found by its status
/// fields. Throws IoError when neither can be read.
std::vector<pid_t> own_children();

/// The descriptors own_children holds at once: a directory's and one file's.
inline constexpr std::size_t kOwnChildrenDescriptors = 2;

/// Whether the environment the process was started with holds `entry` ("NAME=VALUE") whole.
/// False for a process that has gone or ended, or whose environment cannot be read.
bool started_with_environment(pid_t pid, std::string_view entry);

/// The processes other than this one whose environment at start holds `entry` ("NAME=VALUE")
/// whole, or, with `whole` false, an entry that begins with it. Throws IoError when /proc cannot
/// be listed.
std::vector<pid_t> processes_started_with(std::string_view entry, bool whole);

}  // namespace platform
