// What isolates each check's run of the hook: the environment lock, a scratch home, MOX_HOME
// pointed at it, and their release when the check ends or the run is interrupted.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>

#include "platform/mutex.h"
#include "platform/os_string.h"

namespace checks {

/// Writes "warning: {text}" and a line end on the process's standard error, beside the report
/// and outside any check's captured output; a failed write of it is ignored.
void warn(std::string_view text) noexcept;

/// Holds the process-wide environment lock. Releasing it while a check is failing sets the lock's
/// failed-holder mark, which changes nothing for later holders.
class EnvLockGuard {
 public:
  EnvLockGuard();
  EnvLockGuard(const EnvLockGuard&) = delete;
  EnvLockGuard& operator=(const EnvLockGuard&) = delete;
  ~EnvLockGuard();

 private:
  std::unique_lock<platform::Mutex> lock_;
  int exceptions_at_start_;
};

/// Waits for the environment lock and takes it, whatever its failed-holder mark says.
EnvLockGuard lock_env();

/// Whether a check body has failed while holding the environment lock, in this process.
bool env_lock_failed_holder();

/// A fresh directory ".tmpXXXXXX" inside the system's temporary directory, removed with
/// everything under it when the guard goes. What cannot be removed is named on standard error,
/// "warning: could not remove scratch home {path}: {error}", and otherwise left; {error} is the
/// diagnostic form of the first failure, after "removing {entry}: " when the entry that stayed is
/// below the home. The guard never throws.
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

}  // namespace checks
