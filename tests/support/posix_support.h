// What only the POSIX tests need: privileges and file attributes.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/process.h"

namespace testing_support {

/// Whether the tests run with root's privileges, which bypass permission bits.
bool running_as_root();

/// Sets or clears the append-only attribute of a directory, in which entries can then be created
/// but not removed (Linux; needs root). Returns false when the system or the file system refuses.
bool set_append_only(const std::filesystem::path& directory, bool on);

/// The same child started as a launcher may leave it: with some of its standard streams closed
/// and some signals ignored (through Python, which then executes the program in its place).
platform::ChildSpec launched_with(platform::ChildSpec child_spec, const std::vector<int>& closed,
                                  const std::vector<int>& ignored_signals);

}  // namespace testing_support
