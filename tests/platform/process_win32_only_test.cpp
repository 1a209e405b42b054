// Children on Windows: UTF-16 arguments with unpaired surrogates, program paths with blanks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::run_spec;

TEST(Win32Child, UnpairedSurrogatesInArgumentsArriveUnchanged) {
  // wchar_t is a 16-bit UTF-16 unit on Windows, and each of these is half of a pair.
  const OsString lone_high(1, static_cast<wchar_t>(0xD800));
  const OsString lone_low(1, static_cast<wchar_t>(0xDC00));
  // Low before high never forms a pair, so both units stay alone. The third argument puts one
  // beside backslashes and a quote, where command-line quoting has the most to get wrong.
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
    expected += debug_quote(arg) + "\n";
  }
  const auto result = run_spec(child_spec);
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST(Win32Child, ProgramPathWithBlanks) {
  testing_support::TempDir scratch;
  // The double blank would show if the path were split and joined again.
  const auto dir = scratch.path() / "a dir  with blanks";
  create_dirs(dir);
  const auto copy = dir / "platform child.exe";
  std::filesystem::copy_file(fixtures::platform_child_path(), copy);

  ChildSpec child_spec{copy, {L"args", L"one", L"two words"}, {}};
  const auto result = run_spec(child_spec);
  EXPECT_TRUE(result.status.success()) << result.err;
  // The child's first argument is "args", so this output proves that no piece of the path was
  // taken for an argument.
  EXPECT_EQ(result.out, "\"one\"\n\"two words\"\n");

  try {
    Child::spawn(ChildSpec{dir / "quote\"d.exe", {}, {}});
    FAIL() << "started a program whose path holds a double quote";
  } catch (const IoError& error) {
    // The quote is refused as bad input, not reported as a file that was not found.
    EXPECT_EQ(error.kind(), ErrorKind::InvalidInput) << error.what();
  }
}

}  // namespace
}  // namespace platform
