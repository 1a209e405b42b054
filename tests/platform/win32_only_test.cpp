// What only Windows has: its error codes, UTF-16 strings with unpaired surrogates, variable names
// without case, program paths with blanks, paths longer than MAX_PATH.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "platform/thread.h"
#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::run_spec;

// A table maps the system's codes to portable kinds. Codes may share a kind: 2 and 3 both give
// NotFound, 109 and 232 both give BrokenPipe.
TEST(Win32Error, CodesHaveTheirKindsAndMessages) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // The system's codes by number: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
  // ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY, ERROR_WRITE_PROTECT, ERROR_NOT_SUPPORTED,
  // ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE, ERROR_DISK_FULL,
  // ERROR_INVALID_NAME, ERROR_DIR_NOT_EMPTY, ERROR_ALREADY_EXISTS, ERROR_NO_DATA,
  // ERROR_DIRECTORY, ERROR_PORT_UNREACHABLE.
  const Case cases[] = {
      {2, ErrorKind::NotFound},
      {3, ErrorKind::NotFound},
      {5, ErrorKind::PermissionDenied},
      {8, ErrorKind::OutOfMemory},
      {14, ErrorKind::OutOfMemory},
      {19, ErrorKind::ReadOnlyFilesystem},
      {50, ErrorKind::Unsupported},
      {80, ErrorKind::AlreadyExists},
      {87, ErrorKind::InvalidInput},
      {109, ErrorKind::BrokenPipe},
      {112, ErrorKind::StorageFull},
      {123, ErrorKind::InvalidInput},
      {145, ErrorKind::DirectoryNotEmpty},
      {183, ErrorKind::AlreadyExists},
      {232, ErrorKind::BrokenPipe},
      {267, ErrorKind::NotADirectory},
      {1234, ErrorKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(kind_of(c.code), c.kind);
    const std::string message = system_message(c.code);
    EXPECT_FALSE(message.empty());
    // Windows usually ends its message texts with a line break, which would split the diagnostic
    // built from them below.
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  }

  // diagnostic() gives the message, code and kind without the context; what() puts the context and
  // a colon in front of it.
  const IoError error(2, "opening C:\\missing");
  EXPECT_EQ(error.diagnostic(), system_message(2) + " (os error 2, not found)");
  EXPECT_EQ(std::string(error.what()), "opening C:\\missing: " + error.diagnostic());
  EXPECT_EQ(system_message(123456), "Unknown error 123456");
}

TEST(Win32Env, NamesIgnoreCase) {
  env_set("APIC_Platform_Case", to_os("mixed"));
  EXPECT_EQ(env_get("APIC_PLATFORM_CASE"), to_os("mixed"));

  // Edits of the child's environment meet the same rule, and the last one wins.
  ChildSpec child_spec = platform_child({"env", "APIC_PLATFORM_CASE", "APIC_PLATFORM_OTHER"});
  // Three edits touch two variables: the first unsets what the parent set in mixed case, and
  // "second" replaces "first" because those names differ only in case.
  child_spec.env_edits = {
      {"apic_platform_case", std::nullopt},
      {"APIC_PLATFORM_OTHER", to_os("first")},
      {"apic_platform_other", to_os("second")},
  };
  const auto result = run_spec(child_spec);
  // The parent drops its variable only after the child has run, so "unset" in the child's output
  // must come from the edit.
  env_remove("apic_platform_case");
  EXPECT_EQ(env_get("APIC_Platform_Case"), std::nullopt);
  EXPECT_EQ(result.out, "APIC_PLATFORM_CASE unset\nAPIC_PLATFORM_OTHER=\"second\"\n") << result.err;
}

TEST(Win32Child, UnpairedSurrogatesInArgumentsArriveUnchanged) {
  const OsString lone_high(1, static_cast<wchar_t>(0xD800));
  const OsString lone_low(1, static_cast<wchar_t>(0xDC00));
  // Low before high is no valid pair, so both stay unpaired. The third argument has a backslash
  // before a quote, a blank, and a backslash at the end, where command-line quoting can go wrong.
  // The last holds a proper pair for comparison.
  const std::vector<OsString> args = {
      testing_support::invalid_unicode(),
      lone_low + lone_high,
      L"\\" + lone_high + L"\\\" \\",
      L"\U0001F600 pair",
  };
  ChildSpec child_spec = platform_child({"args"});
  std::string expected;
  for (const OsString& arg : args) {
    child_spec.args.push_back(arg);
    // The child prints its arguments quoted, one to a line, so unpaired surrogates can be compared
    // as plain text.
    expected += debug_quote(arg) + "\n";
  }
  const auto result = run_spec(child_spec);
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST(Win32Child, ProgramPathWithBlanks) {
  testing_support::TempDir scratch;
  // Two blanks in a row would show a path that was split at blanks and joined again.
  const auto dir = scratch.path() / "a dir  with blanks";
  create_dirs(dir);
  const auto copy = dir / "platform child.exe";
  std::filesystem::copy_file(fixtures::platform_child_path(), copy);

  ChildSpec child_spec{copy, {L"args", L"one", L"two words"}, {}};
  const auto result = run_spec(child_spec);
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_EQ(result.out, "\"one\"\n\"two words\"\n");

  // A command line cannot carry a quote inside a quoted program path, so spawn must refuse it as
  // bad input.
  try {
    Child::spawn(ChildSpec{dir / "quote\"d.exe", {}, {}});
    FAIL() << "started a program whose path holds a double quote";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::InvalidInput) << error.what();
  }
}

TEST(Win32Files, PathsLongerThanMaxPath) {
  testing_support::TempDir scratch;
  auto deep = scratch.path();
  // Each segment adds 11 characters and a separator, so 30 of them give 360, past 300 whatever the
  // scratch path's length.
  for (int i = 0; i < 30; ++i) deep /= "segment-" + std::to_string(100 + i);
  ASSERT_GT(deep.native().size(), 300u);

  create_dirs(deep);
  write_file(deep / "file.txt", "far down");
  EXPECT_EQ(entry_type(deep), EntryType::Directory);
  EXPECT_EQ(entry_type(deep / "file.txt"), EntryType::File);
  EXPECT_TRUE(entry_exists(deep / "file.txt"));
  // The directory exists by now, and create_new_dir must throw rather than accept it.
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
  // The system call for the temporary directory returns a trailing backslash, which temp_dir()
  // must not pass on.
  EXPECT_NE(temp.native().back(), L'\\') << display(temp);
  // NUL is a device, neither file nor directory.
  EXPECT_EQ(entry_type(L"NUL"), EntryType::Other);
}

// A standard handle that the process was started without stays missing, also once the process
// is prepared: a write to it is an error, never a write to another handle of the process.
TEST(Win32System, AMissingStandardHandleStaysMissing) {
  for (const DWORD id : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SCOPED_TRACE(id);
    HANDLE saved = ::GetStdHandle(id);
    ::SetStdHandle(id, nullptr);
    // Preparation has to run while the handle is missing, so that it meets the gap.
    init_process();
    const Child child = Child::spawn(platform_child({"exit", "0"}));  // a pipe of its own
    bool refused = false;
    try {
      id == STD_OUTPUT_HANDLE ? write_stdout("x") : write_stderr("x");
    } catch (const IoError&) {
      refused = true;
    }
    // Read before the restore below overwrites it.
    const HANDLE after = ::GetStdHandle(id);
    ::SetStdHandle(id, saved);
    EXPECT_TRUE(refused);
    EXPECT_EQ(after, nullptr);
  }
}

TEST(Win32Thread, ReservationTooLargeIsRefused) {
  try {
    // 2^60 bytes exceed the address space of a 64-bit Windows process, so the reservation fails
    // with a system code, and the context must name the thread.
    Thread::start("huge", std::size_t{1} << 60, [] {});
    FAIL() << "started a thread with an exabyte of stack";
  } catch (const IoError& error) {
    EXPECT_TRUE(error.has_code()) << error.what();
    EXPECT_NE(error.context().find("huge"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace platform
