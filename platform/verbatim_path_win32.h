// Paths beyond MAX_PATH on Windows, shared by the files that work on the file system. Windows
// only.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

/// The full, normalised path in the verbatim form "\\?\C:\..." (or "\\?\UNC\server\share\..."),
/// which the wide-character file functions take literally and without the MAX_PATH limit; the
/// path as it is when it cannot be made full.
std::wstring verbatim_path(const std::filesystem::path& path);

}  // namespace platform
