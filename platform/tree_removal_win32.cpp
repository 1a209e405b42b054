// Removing directory trees on Windows, through verbatim paths and one search handle at a time.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "platform/verbatim_path_win32.h"

namespace platform {
namespace {

// The verbatim path of a directory without a trailing separator, ready for "\\name" to follow.
std::wstring verbatim_dir(const std::filesystem::path& path) {
  std::wstring verbatim = verbatim_path(path);
  while (!verbatim.empty() && (verbatim.back() == L'\\' || verbatim.back() == L'/'))
    verbatim.pop_back();
  return verbatim;
}

// Removes one entry itself: a file, an emptied directory, or a link of either kind (never what
// it points to). Refused for want of access, it loses the read-only attribute, which deletion
// requires, and is tried once more. Returns 0 or the system's error.
DWORD remove_entry(const std::wstring& path, DWORD attributes) {
  auto remove = [&] {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                   : ::DeleteFileW(path.c_str());
  };
  if (remove()) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    DWORD now = ::GetFileAttributesW(path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY)) {
      DWORD cleared = now & ~FILE_ATTRIBUTE_READONLY;
      ::SetFileAttributesW(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL);
      if (remove()) return 0;
      error = ::GetLastError();
    }
  }
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
}

// Removes a tree depth first without recursion. The path of the directory at hand is kept in
// one verbatim string that grows and shrinks by a name; a directory is listed whole, with its
// search handle closed again, before any of its entries goes, so one handle at most is open
// whatever the depth.
class TreeRemoval {
 public:
  explicit TreeRemoval(const std::filesystem::path& root) : root_(root) {}

  std::optional<RemoveTreeError> run() {
    // Verbatim from the start: the tree may go deeper than MAX_PATH below a short root.
    path_ = verbatim_dir(root_);
    root_size_ = path_.size();
    DWORD attributes = ::GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) fail(error);
      return std::move(error_);
    }
    // A junction or a directory symbolic link is a directory with a reparse point: it is
    // removed as it is, and what it points to is left alone.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (DWORD error = remove_entry(path_, attributes)) fail(error);
      return std::move(error_);
    }
    frames_.push_back(Frame{path_.size(), attributes, {}, false});
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      path_.resize(frame.path_size);
      if (!frame.listed) list(frame);
      if (!frame.entries.empty()) {
        Entry entry = std::move(frame.entries.back());
        frame.entries.pop_back();
        path_ += L'\\';
        path_ += entry.name;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          frames_.push_back(Frame{path_.size(), entry.attributes, {}, false});
        } else if (DWORD error = remove_entry(path_, entry.attributes)) {
          fail(error);
        }
        continue;
      }
      DWORD directory_attributes = frame.attributes;
      frames_.pop_back();
      if (DWORD error = remove_entry(path_, directory_attributes)) fail(error);
    }
    return std::move(error_);
  }

 private:
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };
  struct Frame {
    std::size_t path_size;
    DWORD attributes;
    std::vector<Entry> entries;  // still to remove, taken from the back
    bool listed;
  };

  void list(Frame& frame) {
    frame.listed = true;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW((path_ + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      fail(::GetLastError());
      return;
    }
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..")
        frame.entries.push_back(Entry{found.cFileName, found.dwFileAttributes});
    } while (::FindNextFileW(search, &found));
    DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) fail(error);
  }

  // The first failure is kept, with the path as the caller named the root.
  void fail(DWORD code) {
    if (error_) return;
    std::filesystem::path path = root_;
    if (path_.size() > root_size_) path /= path_.substr(root_size_ + 1);
    std::string context = "removing " + display(path);
    error_.emplace(RemoveTreeError{std::move(path), IoError(static_cast<int>(code), context)});
  }

  std::filesystem::path root_;
  std::wstring path_;
  std::size_t root_size_ = 0;
  std::vector<Frame> frames_;
  std::optional<RemoveTreeError> error_;
};

}  // namespace

std::optional<RemoveTreeError> remove_tree(const std::filesystem::path& path) noexcept {
  try {
    return TreeRemoval(path).run();
  } catch (...) {
    // Only memory can run out here.
    return RemoveTreeError{path, IoError(ERROR_NOT_ENOUGH_MEMORY, "removing " + display(path))};
  }
}

void create_dir_chain(const std::filesystem::path& dir, std::size_t depth, std::size_t locked) {
  const std::string context = "creating a chain of directories in " + display(dir);
  std::wstring path = verbatim_dir(dir);
  for (std::size_t level = 1; level <= depth; ++level) {
    path += L"\\d";
    if (!::CreateDirectoryW(path.c_str(), nullptr)) throw last_error(context);
    write_file(path + L"\\f", "level " + std::to_string(level) + "\n");
  }
  for (std::size_t i = 0; i < locked && i < depth; ++i) {
    std::wstring directory = path.substr(0, path.size() - 2 * i);
    if (!::SetFileAttributesW((directory + L"\\f").c_str(), FILE_ATTRIBUTE_READONLY) ||
        !::SetFileAttributesW(directory.c_str(), FILE_ATTRIBUTE_READONLY))
      throw last_error(context);
  }
}

}  // namespace platform
