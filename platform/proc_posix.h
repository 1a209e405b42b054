// What Linux's /proc tells of processes: their status fields, and this process's children.
// POSIX only.
#pragma once

#include <sys/types.h>  // pid_t

#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The fields of /proc/PID/stat after the process's name ("state ppid ..."), or nothing when the
/// process has gone. The name may hold anything but ends at the last ')'.
std::optional<std::string> stat_after_name(const std::string& pid);

/// The children of this process, whoever started them: Linux lists each thread's own children;
/// where it does not, every process whose parent is this one is found by its status fields.
std::vector<pid_t> own_children();

}  // namespace platform
