// The road every check takes to run the hook program once, in isolation.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/env.h"
#include "platform/process.h"

namespace checks {

/// Holds the process-wide environment lock. Releasing it while a check is failing sets the lock's
/// failed-holder mark, which changes nothing for later holders.
class EnvLockGuard {
 public:
  EnvLockGuard();
  EnvLockGuard(const EnvLockGuard&) = delete;
  EnvLockGuard& operator=(const EnvLockGuard&) = delete;
  ~EnvLockGuard();

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

/// Waits for the environment lock and takes it, whatever its failed-holder mark says.
EnvLockGuard lock_env();

/// Whether a check body has failed while holding the environment lock, in this process.
bool env_lock_failed_holder();

/// A fresh directory ".tmpXXXXXX" inside the system's temporary directory, removed with
/// everything under it when the guard goes. What cannot be removed is named on standard error,
/// "warning: could not remove scratch home {path}: {error}", and otherwise left; the guard never
/// throws.
class ScratchHome {
 public:
  explicit ScratchHome(std::filesystem::path path) : path_(std::move(path)) {}
  ScratchHome(ScratchHome&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;
  ~ScratchHome();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Creates a scratch home. Fails the check, at the caller's position, when it cannot.
ScratchHome make_scratch_home(std::source_location where = std::source_location::current());

/// Points MOX_HOME of this process at the scratch home, and puts its earlier state (absent, or
/// its raw value) back when it goes.
class HomeOverride {
 public:
  explicit HomeOverride(const std::filesystem::path& home);
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;
  ~HomeOverride() noexcept(false);

 private:
  std::optional<platform::OsString> previous_;
};

/// The first steps of every check body, held for its whole run: the environment lock, a fresh
/// scratch home, and MOX_HOME pointed at it. Going, it releases them in reverse order: the
/// override, the home, then the lock. Fails the check as each step does; a scratch home that
/// cannot be created fails at the caller's position.
class IsolatedHome {
 public:
  explicit IsolatedHome(std::source_location where = std::source_location::current())
      : lock_(lock_env()), home_(make_scratch_home(where)), override_(home_.path()) {}
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;

  const std::filesystem::path& path() const { return home_.path(); }

 private:
  EnvLockGuard lock_;
  ScratchHome home_;
  HomeOverride override_;
};

/// What runs the hook program: program, arguments, environment edits, standard input.
class HookCommand {
 public:
  HookCommand(std::filesystem::path program, std::vector<platform::OsString> args);

  /// Sets a variable for the hook program; a later edit of a name replaces earlier ones.
  HookCommand& env(std::string_view name, std::string_view value);
  HookCommand& env_os(std::string_view name, const platform::OsString& value);
  /// Removes a variable from the hook program's environment.
  HookCommand& env_remove(std::string_view name);
  /// Sets what the hook program reads; a second call replaces the first.
  HookCommand& stdin_text(std::string_view text);

  const platform::ChildSpec& child_spec() const { return spec_; }
  const std::optional<std::string>& input() const { return input_; }

 private:
  platform::ChildSpec spec_;
  std::optional<std::string> input_;
};

/// Locates the hook program and builds its command with the scratch home as MOX_HOME, HOME and
/// USERPROFILE and the product's steering variables removed. Fails the check when the hook
/// program cannot be found.
HookCommand hook_command(const std::filesystem::path& home);

/// The exit status and everything the hook program wrote on its two streams.
struct HookRunResult {
  platform::ExitStatus status;
  platform::ByteBuffer stdout_bytes;
  platform::ByteBuffer stderr_bytes;
};

/// Runs the hook program to its end, writing its input and draining both outputs meanwhile.
/// Fails the check, at the caller's position, when it cannot be started or waited for, and when
/// the opt-in hook time limit (CHECK_HOOK_TIMEOUT) passes, after ending the hook and every process
/// it started.
HookRunResult run_hook(const HookCommand& command,
                       std::source_location where = std::source_location::current());

/// Reads bytes as UTF-8, with U+FFFD in place of each maximal invalid subpart. Valid bytes come
/// back as the same buffer, without a copy.
platform::ByteBuffer decode_lossy(platform::ByteBuffer bytes);

/// Joins pieces into one text with a single allocation: for failure messages that quote a whole
/// output stream.
std::string join_text(std::initializer_list<std::string_view> pieces);

}  // namespace checks
