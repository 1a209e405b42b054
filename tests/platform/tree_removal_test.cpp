// Removing trees on every system: everything below goes, also past the path length limit.
#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "support/programs.h"

namespace platform {
namespace {

TEST(System, RemoveTreeTakesEverythingBelow) {
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_dirs(tree / "x" / "y" / "z");
  create_dirs(tree / "empty");
  write_file(tree / "top.txt", "top");
  write_file(tree / "x" / "y" / "inner.bin", std::string(100000, '\x01'));
  write_file(tree / "x" / "y" / "z" / "caf\xC3\xA9.txt", "");
  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  EXPECT_FALSE(entry_exists(tree));
  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed")
      << "a tree already gone is no failure";
  EXPECT_EQ(testing_support::removal(remove_tree(scratch.path() / "never-there" / "below")),
            "removed");
}

TEST(System, RemoveTreeTakesChainsLongerThanThePathLimit) {
  // 300 levels: deeper than MAX_PATH allows on Windows. POSIX goes deeper in its own tests.
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_new_dir(tree);
  create_dir_chain(tree, 300);
  auto deepest = tree;
  for (int level = 0; level < 300; ++level) deepest /= "d";
  EXPECT_EQ(entry_type(deepest / "f"), EntryType::File);
  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  EXPECT_FALSE(entry_exists(tree));
  EXPECT_TRUE(entry_exists(scratch.path()));
}

}  // namespace
}  // namespace platform
