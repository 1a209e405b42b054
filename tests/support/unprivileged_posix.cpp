#include <unistd.h>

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

}  // namespace

platform::ChildSpec as_unprivileged(platform::ChildSpec child_spec) {
  if (!running_as_root()) return child_spec;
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
