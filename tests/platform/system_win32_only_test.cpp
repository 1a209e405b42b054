// The system on Windows: paths longer than MAX_PATH, the facts of the target, and a standard
// handle the process was started without.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;

TEST(Win32Files, PathsLongerThanMaxPath) {
  testing_support::TempDir scratch;
  auto deep = scratch.path();
  for (int i = 0; i < 30; ++i) deep /= "segment-" + std::to_string(100 + i);
  ASSERT_GT(deep.native().size(), 300u);

  create_dirs(deep);
  write_file(deep / "file.txt", "far down");
  EXPECT_EQ(entry_type(deep), EntryType::Directory);
  EXPECT_EQ(entry_type(deep / "file.txt"), EntryType::File);
  EXPECT_TRUE(entry_exists(deep / "file.txt"));
  EXPECT_THROW(create_new_dir(deep), IoError);

  EXPECT_EQ(testing_support::removal(remove_tree(scratch.path() / "segment-100")), "removed");
  EXPECT_FALSE(entry_exists(scratch.path() / "segment-100"));
}

TEST(Win32System, Facts) {
  EXPECT_EQ(target_name(), "X86_64_WINDOWS");
  EXPECT_EQ(exe_suffix(), ".exe");
  const auto temp = temp_dir();
  EXPECT_TRUE(temp.is_absolute()) << display(temp);
  EXPECT_EQ(entry_type(temp), EntryType::Directory);
  EXPECT_NE(temp.native().back(), L'\\') << display(temp);
  EXPECT_EQ(entry_type(L"NUL"), EntryType::Other);
}

// A standard handle that the process was started without stays missing, also once the process
// is prepared: a write to it is an error, never a write to another handle of the process.
TEST(Win32System, AMissingStandardHandleStaysMissing) {
  for (const DWORD id : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SCOPED_TRACE(id);
    HANDLE saved = ::GetStdHandle(id);
    ::SetStdHandle(id, nullptr);
    init_process();
    const Child child = Child::spawn(platform_child({"exit", "0"}));  // a pipe of its own
    bool refused = false;
    try {
      id == STD_OUTPUT_HANDLE ? write_stdout("x") : write_stderr("x");
    } catch (const IoError&) {
      refused = true;
    }
    const HANDLE after = ::GetStdHandle(id);
    ::SetStdHandle(id, saved);
    EXPECT_TRUE(refused);
    EXPECT_EQ(after, nullptr);
  }
}

}  // namespace
}  // namespace platform
