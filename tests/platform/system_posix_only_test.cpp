// Directories on POSIX: new ones are their owner's alone; the temporary one follows TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/system.h"
#include "support/programs.h"

namespace platform {
namespace {

TEST(PosixFiles, NewDirectoriesAreOwnerOnly) {
  testing_support::TempDir scratch;
  const auto dir = scratch.path() / "private";
  create_new_dir(dir);
  const auto perms = std::filesystem::status(dir).permissions();
  // Masking with the group and other bits leaves the owner's bits out of the comparison.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // The device opens normally and then reports a full disk on writing, so the error comes from the
  // write.
  EXPECT_THROW(write_file("/dev/full", "x"), IoError);
  EXPECT_EQ(temp_dir().empty(), false);
}

TEST(PosixSystem, TempDirFollowsTmpdir) {
  // The environment belongs to the whole process, so the old state, set or unset, is put back
  // before the checks.
  const std::optional<OsString> saved = env_get("TMPDIR");
  env_set("TMPDIR", "/var/tmp/elsewhere");
  const auto chosen = temp_dir();
  env_set("TMPDIR", "");
  const auto empty_means_default = temp_dir();
  if (saved)
    env_set("TMPDIR", *saved);
  else
    env_remove("TMPDIR");
  EXPECT_EQ(chosen, "/var/tmp/elsewhere");
  // Empty falls back to /tmp, just as unset does.
  EXPECT_EQ(empty_means_default, "/tmp");
}

}  // namespace
}  // namespace platform
