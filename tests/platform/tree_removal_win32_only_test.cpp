// Removing trees on Windows: read-only attributes, and files held open by others.
#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "platform/system.h"
#include "support/programs.h"

namespace platform {
namespace {

TEST(Win32Files, RemoveTreeClearsTheReadOnlyAttribute) {
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_new_dir(tree);
  create_dir_chain(tree, 40, 3);
  write_file(tree / "top.txt", "top");
  // The C runtime's chmod without write permission sets the read-only attribute.
  for (const auto& path : {tree / "top.txt", tree})
    std::filesystem::permissions(path, std::filesystem::perms::all,
                                 std::filesystem::perm_options::remove);
  ASSERT_EQ(
      std::filesystem::status(tree / "top.txt").permissions() & std::filesystem::perms::owner_write,
      std::filesystem::perms::none);
  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  EXPECT_FALSE(entry_exists(tree));
}

TEST(Win32Files, RemoveTreeNamesAFileInUseAndRemovesTheRest) {
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_dirs(tree / "busy");
  create_dirs(tree / "other");
  write_file(tree / "other" / "x", "x");
  const auto busy = tree / "busy" / "open.txt";
  {
    // The C runtime opens files without FILE_SHARE_DELETE, so nobody can delete it meanwhile.
    std::ofstream held(busy);
    ASSERT_TRUE(held.is_open());
    const auto failure = remove_tree(tree);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, busy);
    EXPECT_EQ(std::string(failure->error.context()), "removing " + display(busy));
    EXPECT_FALSE(entry_exists(tree / "other"));
    EXPECT_TRUE(entry_exists(busy));
  }
  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
}

}  // namespace
}  // namespace platform
