// Processes that outlive the program that started them, for the fixture hook that leaves such a
// descendant behind and the tests that check it was ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/os_string.h"

namespace testing_support {

/// How start_descendant leaves the process it starts.
struct DescendantOptions {
  /// Its standard streams are the null device (POSIX) or none (Windows), instead of this
  /// process's own.
  bool quiet = false;
  /// POSIX: it leads a session of its own, outside this process's group. Windows: nothing; it
  /// stays in this process's job all the same.
  bool own_session = false;
};

/// Starts a program that shares this process's standard streams and stays in this process's
/// tree (its process group, its job), unless `options` say otherwise, and does not wait for it.
/// Returns its process identifier. Throws IoError.
std::uint32_t start_descendant(const std::filesystem::path& program,
                               const std::vector<platform::OsString>& args,
                               DescendantOptions options = {});

/// Whether a process with this identifier is running (one that has ended but has not been reaped
/// yet is not).
bool process_running(std::uint32_t pid);

}  // namespace testing_support
