// What only the POSIX tests need: privileges and file attributes.
#pragma once

#include <filesystem>

namespace testing_support {

/// Whether the tests run with root's privileges, which bypass permission bits.
bool running_as_root();

/// Sets or clears the append-only attribute of a directory, in which entries can then be created
/// but not removed (Linux; needs root). Returns false when the system or the file system refuses.
bool set_append_only(const std::filesystem::path& directory, bool on);

}  // namespace testing_support
