// Reading files and listing directories, and the user's home directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A file open for reading. Move-only; closes the file when it goes.
class InputFile {
 public:
  /// Opens an existing file for reading. Throws IoError (kind NotFound when nothing is there).
  explicit InputFile(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  /// Reads up to `size` bytes into `buffer`; returns how many, 0 at the end of the file.
  /// Throws IoError (for instance kind IsADirectory on POSIX when the path names a directory).
  std::size_t read(char* buffer, std::size_t size);

 private:
  void close() noexcept;

  std::filesystem::path path_;
  // A file descriptor on POSIX, a HANDLE on Windows; -1 when closed.
  std::intptr_t handle_ = -1;
};

/// The whole content of a file. Throws IoError.
std::string read_file(const std::filesystem::path& path);

/// The names of the entries of the directory `dir`, "." and ".." left out, in the order the
/// system gives them. Throws IoError (kind NotFound when nothing is there).
std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir);

/// The user's home directory, or nothing when none is known. POSIX: `HOME` when set and not
/// empty, else the home field of the real user's line in /etc/passwd, read as a file (no name
/// service is asked, so a statically linked program needs no shared library for it). Windows:
/// `USERPROFILE` when set and not empty, else the profile directory of the current user.
std::optional<std::filesystem::path> home_dir();

/// The home field of the first line of a password file (name:password:uid:gid:comment:home:shell)
/// whose user id is `uid`, when that field is not empty. Lines of another shape, comments and
/// the name service's "+" and "-" lines are passed over.
std::optional<std::string> passwd_home(std::string_view passwd, std::uint64_t uid);

}  // namespace platform
