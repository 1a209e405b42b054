// Helpers for tests that start child programs or need a directory of their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/process.h"

namespace platform::fixtures {

/// The platform layer's test child program, beside the running test executable.
std::filesystem::path platform_child_path();

/// A ChildSpec for the test child program with the given arguments (UTF-8).
ChildSpec platform_child(std::initializer_list<std::string_view> args);

/// What a child did: its status and everything it wrote.
struct ChildResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

/// Starts a child, writes `input` to its standard input from one thread while two others drain
/// its output streams, then waits for it. A failed write of the input (the child may not read
/// it) is ignored, as the hook runs ignore it. Throws IoError when the child cannot be started.
ChildResult run_child(const ChildSpec& spec, std::string_view input = {});

/// A raw operating-system string that is not valid Unicode: a lone 0xFF byte on POSIX, a lone
/// surrogate on Windows, between two letters.
OsString invalid_unicode();

/// A fresh directory inside the system's temporary directory, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::fixtures
