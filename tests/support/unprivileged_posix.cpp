#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "support/posix_support.h"
#include "support/programs.h"

namespace testing_support {

namespace {

// The user "nobody" and the group "nogroup" on the systems the tests run on; the number needs no
// entry in the user database.
constexpr unsigned kUnprivilegedId = 65534;

void hand_over(const std::filesystem::path& path) {
  if (::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
    throw platform::last_error("handing over " + platform::display(path));
}

// A copy of a program of the build, in a directory that the unprivileged user can enter: the build
// may sit where only root may go (a clone in root's home, mode 0700), and a test must not open up
// the directories of the user who runs it. One copy a program for the whole test program, in a
// directory removed when it ends.
std::filesystem::path reachable_copy(const std::filesystem::path& program) {
  static std::mutex lock;
  static std::map<std::filesystem::path, std::filesystem::path> copies;
  static const TempDir directory;
  const std::scoped_lock hold(lock);
  if (copies.empty()) {
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_exec);
  }
  auto [it, added] = copies.try_emplace(program);
  if (added) {
    // The name stays, so that a program that finds another beside itself by name still does; a
    // directory a copy keeps two programs of the same name apart.
    const auto beside = directory.path() / std::to_string(copies.size());
    platform::create_new_dir(beside);
    std::filesystem::permissions(beside, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
    it->second = beside / program.filename();
    std::filesystem::copy_file(program, it->second);
  }
  return it->second;
}

bool is_regular_file(const platform::OsString& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

}  // namespace

platform::ChildSpec as_unprivileged(platform::ChildSpec child_spec) {
  if (!running_as_root()) return child_spec;
  // What the child runs: the program, and the programs that its variables name (the hook); a
  // program found on PATH is the system's, which every user reaches.
  if (is_regular_file(child_spec.program.native())) {
    child_spec.program = reachable_copy(child_spec.program);
  }
  for (platform::EnvEdit& edit : child_spec.env_edits) {
    if (edit.value && is_regular_file(*edit.value)) {
      edit.value = reachable_copy(std::filesystem::path(*edit.value)).native();
    }
  }
  // The group goes first: once the user is given up, so is the right to change groups.
  static constexpr std::string_view kScript =
      "import os, sys\n"
      "os.setgroups([])\n"
      "os.setgid(int(sys.argv[1]))\n"
      "os.setuid(int(sys.argv[1]))\n"
      "os.execvp(sys.argv[2], sys.argv[2:])\n";
  return through_python(std::move(child_spec), kScript, {std::to_string(kUnprivilegedId)});
}

void hand_to_unprivileged(const std::filesystem::path& path) {
  if (!running_as_root()) return;
  hand_over(path);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    hand_over(it->path());
  }
  if (error) throw platform::IoError(error.value(), "handing over " + platform::display(path));
}

}  // namespace testing_support
