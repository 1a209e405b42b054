// Removing trees on POSIX: symbolic links, descriptors at any depth, permissions, mounts.
#include "platform/tree_removal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "support/mounts.h"
#include "support/platform_support.h"
#include "support/posix_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::names_in;
using testing_support::ProgramRun;
using testing_support::run_spec;

TEST(PosixFiles, RemoveTreeNeverFollowsSymbolicLinks) {
  testing_support::TempDir scratch;
  const auto outside = scratch.path() / "outside";
  create_dirs(outside / "keep");
  write_file(outside / "keep" / "precious.txt", "keep me");
  const auto tree = scratch.path() / "tree";
  create_dirs(tree / "sub");
  std::filesystem::create_directory_symlink(outside, tree / "sub" / "to-outside");
  std::filesystem::create_symlink(outside / "keep" / "precious.txt", tree / "to-file");
  std::filesystem::create_symlink(scratch.path() / "nowhere", tree / "dangling");
  EXPECT_TRUE(entry_exists(tree / "dangling"));
  EXPECT_THROW(entry_type(tree / "dangling"), IoError);
  EXPECT_EQ(entry_type(tree / "sub" / "to-outside"), EntryType::Directory);

  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  EXPECT_FALSE(entry_exists(tree));
  EXPECT_EQ(entry_type(outside / "keep" / "precious.txt"), EntryType::File);

  // A link given as the tree itself is removed as a link.
  std::filesystem::create_directory_symlink(outside, scratch.path() / "link");
  EXPECT_EQ(testing_support::removal(remove_tree(scratch.path() / "link")), "removed");
  EXPECT_FALSE(entry_exists(scratch.path() / "link"));
  EXPECT_EQ(entry_type(outside / "keep" / "precious.txt"), EntryType::File);
}

// The path of the deepest directory of a chain made by create_dir_chain, as text: longer than
// the system takes when the chain is deep enough, so only for messages and comparisons.
std::filesystem::path chain_path(std::filesystem::path path, int depth) {
  for (int level = 0; level < depth; ++level) path /= "d";
  return path;
}

TEST(PosixFiles, RemoveTreeKeepsItsDescriptorsBoundedAtAnyDepth) {
  // Deeper than the child's 256 descriptors, and than PATH_MAX (2 bytes a level); the deepest
  // three are locked, which matters when the tests do not run as root.
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_new_dir(tree);
  create_dir_chain(tree, 2100, 3);
  // A link out of the tree deep down, met only after directories above it were closed.
  std::filesystem::create_directory_symlink(scratch.path(), chain_path(tree, 3).string() + "/out");
  const auto result = run_spec(
      testing_support::with_open_file_limit(platform_child({"remove-tree", display(tree)}), 256));
  EXPECT_EQ(result.out, "removed\n") << result.err;
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_FALSE(entry_exists(tree));
  EXPECT_TRUE(entry_exists(scratch.path()));
}

TEST(PosixFiles, RemoveTreeNeedsOnlyAFewDescriptorsBeyondThoseHeld) {
  // Deeper than the directories kept open while descriptors last; the child holds its three
  // standard streams, and gets kRemoveTreeDescriptors more, or one fewer.
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  for (const std::size_t spare : {kRemoveTreeDescriptors, kRemoveTreeDescriptors - 1}) {
    SCOPED_TRACE(std::to_string(spare) + " spare descriptors");
    if (spare < kRemoveTreeDescriptors && testing_support::kSanitized)
      GTEST_SKIP() << "one descriptor fewer leaves the sanitizers none of their own";
    create_new_dir(tree);
    create_dir_chain(tree, 300);
    const auto result = run_spec(testing_support::with_open_file_limit(
        platform_child({"remove-tree", display(tree)}), static_cast<unsigned>(3 + spare)));
    if (spare == kRemoveTreeDescriptors) {
      EXPECT_EQ(result.out, "removed\n") << result.err;
      EXPECT_FALSE(entry_exists(tree));
    } else {
      EXPECT_NE(result.out.find("Too many open files (os error 24, other error)"),
                std::string::npos)
          << result.out << result.err;
      EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
    }
  }
}

// The removal in a child that meets permission bits as any user does: root passes them by, so as
// root the child gives its privileges up, and works on a tree handed to it.
ProgramRun remove_tree_unprivileged(const std::filesystem::path& tree) {
  return run_spec(testing_support::as_unprivileged(platform_child({"remove-tree", display(tree)})));
}

TEST(PosixFiles, RemoveTreeGivesDirectoriesBackToTheirOwner) {
  // Each mode on a directory inside the tree, and on the tree itself.
  for (const mode_t mode : {0000, 0100, 0200, 0300, 0400, 0500, 0600}) {
    for (const bool on_root : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (on_root ? " on the root" : " inside"));
      testing_support::TempDir scratch;
      const auto tree = scratch.path() / "tree";
      create_dirs(tree / "sub" / "inner");
      write_file(tree / "sub" / "file", "x");
      write_file(tree / "sub" / "inner" / "file", "y");
      testing_support::hand_to_unprivileged(scratch.path());
      ASSERT_EQ(::chmod((on_root ? tree : tree / "sub").c_str(), mode), 0);
      const auto result = remove_tree_unprivileged(tree);
      EXPECT_EQ(result.out, "removed\n") << result.err;
      EXPECT_FALSE(entry_exists(tree));
    }
  }
}

TEST(PosixFiles, RemoveTreeNeverChangesTheDirectoryAboveAndNamesWhatStays) {
  testing_support::TempDir scratch;
  const auto parent = scratch.path() / "parent";
  const auto tree = parent / "tree";
  create_dirs(tree / "sub");
  write_file(tree / "sub" / "file", "x");
  testing_support::hand_to_unprivileged(scratch.path());
  ASSERT_EQ(::chmod(parent.c_str(), 0500), 0);
  const auto result = remove_tree_unprivileged(tree);
  const auto mode = std::filesystem::status(parent).permissions();
  ::chmod(parent.c_str(), 0700);
  // The entry that stays, then the error.
  EXPECT_EQ(result.out, display(tree) + "\nremoving " + display(tree) +
                            ": Permission denied (os error 13, permission denied)\n")
      << result.err;
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Everything below the tree went all the same.
  EXPECT_TRUE(std::filesystem::is_empty(tree));
}

TEST(PosixFiles, RemoveTreeNamesTheFirstEntryThatStaysAndRemovesTheRest) {
  if (!testing_support::running_as_root())
    GTEST_SKIP() << "the append-only attribute that makes an entry stay needs root";
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_dirs(tree / "stuck");
  create_dirs(tree / "other" / "below");
  write_file(tree / "stuck" / "file", "x");
  write_file(tree / "other" / "below" / "file", "y");
  if (!testing_support::set_append_only(tree / "stuck", true))
    GTEST_SKIP() << "this file system has no append-only attribute";
  const auto failure = remove_tree(tree);
  testing_support::set_append_only(tree / "stuck", false);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, tree / "stuck" / "file");
  EXPECT_EQ(std::string(failure->error.what()),
            "removing " + display(tree / "stuck" / "file") +
                ": Operation not permitted (os error 1, permission denied)");
  EXPECT_FALSE(entry_exists(tree / "other"));
  EXPECT_TRUE(entry_exists(tree / "stuck" / "file"));
}

TEST(PosixFiles, RemoveTreeNeverEntersAMountPointAndNamesIt) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "mounting a directory needs root";
  using testing_support::MountKind;
  // A bind mount of a directory of the same file system shows the same device as the tree; only
  // its mount tells it apart. A memory file system is another device.
  for (const MountKind kind : {MountKind::Bind, MountKind::Memory}) {
    SCOPED_TRACE(kind == MountKind::Bind ? "bind mount" : "memory file system");
    testing_support::TempDir scratch;
    const auto outside = scratch.path() / "outside";
    create_dirs(outside / "keep");
    write_file(outside / "keep" / "precious.txt", "keep me");
    const auto tree = scratch.path() / "tree";
    const auto mount_point = tree / "sub" / "mnt";
    create_dirs(mount_point);
    create_dirs(tree / "other" / "below");
    write_file(tree / "sub" / "file", "x");
    write_file(tree / "other" / "below" / "file", "y");
    if (const auto refused = testing_support::mount_at(kind, outside, mount_point))
      GTEST_SKIP() << "this system refuses a mount here: " << *refused;
    testing_support::UnmountAtEnd unmount_at_end(mount_point);
    if (kind == MountKind::Memory) write_file(mount_point / "precious.txt", "keep me too");
    const std::vector<std::string> mounted = names_in(mount_point);

    const auto failure = remove_tree(tree);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, mount_point);
    EXPECT_EQ(std::string(failure->error.what()),
              "removing " + display(mount_point) +
                  ": a mount point, which was not entered (other error)");
    // The mount and what holds it stay whole; the rest of the tree went.
    EXPECT_EQ(names_in(mount_point), mounted);
    EXPECT_EQ(testing_support::read_file(outside / "keep" / "precious.txt"), "keep me");
    EXPECT_EQ(names_in(tree), std::vector<std::string>{"sub"});
    EXPECT_EQ(names_in(tree / "sub"), std::vector<std::string>{"mnt"});

    ASSERT_TRUE(testing_support::unmount(mount_point));
    EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  }
}

}  // namespace
}  // namespace platform
