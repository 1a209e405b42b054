/*
 * Checks the platform layer against the real system: the program's own path, the target name,
 * process facts, random numbers, and directories and files below a temporary directory. The file
 * test is one sequence in which later steps use what earlier ones made, so its steps cannot be
 * reordered freely. Operations that have to fail must do so with an IoError.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

TEST(System, ExecutablePathNamesThisProgram) {
  const auto path = executable_path();
  EXPECT_TRUE(path.is_absolute()) << display(path);
  EXPECT_EQ(path.filename(), std::string("platform_tests") + std::string(exe_suffix()));
  EXPECT_EQ(entry_type(path), EntryType::File);
}

TEST(System, TargetNameIsProcessorAndSystemInUpperCase) {
  const std::string_view name = target_name();
  // The last underscore parts processor from system, because the processor may hold one itself: in
  // X86_64_WINDOWS it is at index 6 of 14 characters, with text on both sides.
  const auto last = name.rfind('_');
  ASSERT_NE(last, std::string_view::npos) << name;
  EXPECT_GT(last, 0u) << name;
  EXPECT_LT(last + 1, name.size()) << name;
  for (char c : name)
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << name;
}

TEST(System, ProcessFacts) {
  EXPECT_NE(process_id(), 0u);
  EXPECT_GT(logical_processors(), 0u);
}

TEST(System, OsRandomIsNotConstant) {
  // Three equal draws of 64 bits would mean the generator is not there.
  const std::uint64_t a = os_random();
  const std::uint64_t b = os_random();
  const std::uint64_t c = os_random();
  EXPECT_FALSE(a == b && b == c);
}

TEST(System, DirectoriesAndFiles) {
  testing_support::TempDir scratch;
  const auto& root = scratch.path();
  EXPECT_TRUE(root.is_absolute());
  EXPECT_EQ(root.parent_path(), temp_dir());
  EXPECT_EQ(entry_type(root), EntryType::Directory);

  try {
    create_new_dir(root);
    // FAIL returns from the test and throws nothing, so the handler below sees only what
    // create_new_dir threw.
    FAIL() << "created an existing directory";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::AlreadyExists) << error.what();
  }

  const auto deep = root / "a" / "b" / "c";
  create_dirs(deep);
  EXPECT_EQ(entry_type(deep), EntryType::Directory);
  // Unlike create_new_dir, create_dirs accepts a directory that is already there.
  EXPECT_NO_THROW(create_dirs(deep));

  const auto file = deep / "f.txt";
  write_file(file, "first, longer content\n");
  // The explicit length of 8 keeps the NUL byte; built from the pointer alone, the string would
  // end after its 6 letters.
  write_file(file, std::string("second\0\n", 8));
  EXPECT_EQ(entry_type(file), EntryType::File);
  EXPECT_TRUE(entry_exists(file));
  EXPECT_THROW(create_dirs(file / "below"), IoError);
  // A file where the directory would be is not the directory asked for.
  try {
    create_dirs(file);
    FAIL() << "took a file for a directory";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::AlreadyExists) << error.what();
  }

  try {
    write_file(root / "missing" / "f.txt", "x");
    FAIL() << "wrote into a missing directory";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound) << error.what();
    EXPECT_NE(error.context().find(display(root / "missing" / "f.txt")), std::string::npos)
        << error.what();
  }

  EXPECT_FALSE(entry_exists(root / "nothing"));
  EXPECT_EQ(testing_support::removal(remove_tree(root / "a")), "removed");
  EXPECT_FALSE(entry_exists(root / "a"));
  EXPECT_TRUE(entry_exists(root));
}

}  // namespace
}  // namespace platform
