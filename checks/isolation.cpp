#include "checks/isolation.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/tree_removal.h"
#include "runner/check_body.h"

namespace checks {
namespace {

constexpr std::string_view kHomeVariable = "MOX_HOME";
constexpr std::uint32_t kMaxNameAttempts = 65536;

// The lock every check body holds for the whole of its run, since each changes the process
// environment. A body that fails while holding it leaves the mark set; the mark is there
// for whoever asks (env_lock_failed_holder); one failed check never blocks the others.
platform::Mutex g_env_mutex;
std::atomic<bool> g_env_failed_holder{false};

// What the check bodies hold right now, for an interrupt that cannot wait for them to let go:
// the scratch homes that exist and the value MOX_HOME had before its override.
struct Held {
  platform::Mutex mutex;
  std::set<std::filesystem::path> homes;
  std::optional<std::optional<platform::OsString>> overridden;
};

Held& held() {
  static Held* const instance = new Held;  // the interrupt's thread may outlive main
  return *instance;
}

// Made before main: the first use of a function-local static on a check thread may need the
// thread runtime, which ends the process when that fails.
[[maybe_unused]] Held& g_held_made = held();

void release_held() noexcept {
  Held& state = held();
  std::lock_guard lock(state.mutex);
  for (const auto& home : state.homes) (void)platform::remove_tree(home);
  state.homes.clear();
  if (state.overridden) {
    try {
      if (*state.overridden) {
        platform::env_set(kHomeVariable, **state.overridden);
      } else {
        platform::env_remove(kHomeVariable);
      }
    } catch (const platform::IoError&) {}
    state.overridden.reset();
  }
}

// The scratch homes that exist, again, for the way out of an allocation failure, which can wait
// for no lock (the failing thread may hold the lock of Held) and count on no memory: each slot
// holds a copy of a home's path, made with the home, or null. Checks take turns, so one slot is
// taken at a time; the others serve homes made outside the checks.
constexpr std::size_t kHomeSlots = 16;
std::atomic<std::filesystem::path*> g_home_slots[kHomeSlots] = {};

std::string home_warning(const std::filesystem::path& home,
                         const platform::RemoveTreeError& failure) {
  // An entry below the home is named by the error's context: "removing {entry}: {error}".
  const platform::IoError& error = failure.error;
  return "could not remove scratch home " + platform::display(home) + ": " +
         (failure.path == home ? error.diagnostic() : std::string(error.what()));
}

// The homes made but not noted yet, which release_homes_before_abort gives a moment to be noted;
// once it has begun, no home is made.
std::atomic<int> g_homes_being_made{0};
std::atomic<bool> g_homes_ending{false};

// Removes the homes that exist, or names those that stay. The slots' copies are taken, never
// freed: the process ends next.
void release_homes_before_abort() noexcept {
  g_homes_ending.store(true);
  for (int wait = 0; wait < 100 && g_homes_being_made.load() > 0; ++wait)
    platform::sleep_for(std::chrono::milliseconds(1));
  for (auto& slot : g_home_slots) {
    const std::filesystem::path* const home = slot.exchange(nullptr);
    if (home == nullptr) continue;
    try {
      if (const auto failure = platform::remove_tree(*home)) warn(home_warning(*home, *failure));
    } catch (...) {
      // The memory set aside is spent as well: the home stays.
    }
  }
}

// The copy of a home's path that note_home keeps: made before the home exists, so that noting
// it allocates nothing.
std::unique_ptr<std::filesystem::path> copy_for_note(const std::filesystem::path& home) {
  return std::make_unique<std::filesystem::path>(home);
}

void note_home(std::unique_ptr<std::filesystem::path> copy) noexcept {
  for (auto& slot : g_home_slots) {
    std::filesystem::path* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy.get())) {
      (void)copy.release();
      return;
    }
  }
}

void forget_home(const std::filesystem::path& home) noexcept {
  for (auto& slot : g_home_slots) {
    std::filesystem::path* noted = slot.load();
    // A copy that the way out of an allocation failure has taken meanwhile stays its own.
    if (noted != nullptr && *noted == home && slot.compare_exchange_strong(noted, nullptr)) {
      delete noted;
      return;
    }
  }
}

// The homes are released on the way out of an allocation failure and of an interrupt, whether
// or not one was made: registered before main, when nothing can race the registration.
[[maybe_unused]] const bool g_releases_registered = [] {
  runner::on_allocation_failure(release_homes_before_abort);
  runner::on_interrupt(release_held);
  return true;
}();

std::string os_error_text(const platform::IoError& error) {
  if (!error.has_code()) return error.diagnostic();
  return platform::system_message(error.code()) + " (os error " + std::to_string(error.code()) +
         ")";
}

// Six characters drawn from the system's random generator, fresh for every name: no generator
// state of the program's own, which would have to live in each thread.
std::string random_name() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = platform::os_random();
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) {
    name += kAlphabet[bits % kAlphabet.size()];
    bits /= kAlphabet.size();
  }
  return name;
}

}  // namespace

void warn(std::string_view text) noexcept {
  try {
    platform::write_stderr("warning: " + std::string(text) + "\n");
  } catch (...) {}
}

EnvLockGuard::EnvLockGuard()
    : lock_(g_env_mutex), exceptions_at_start_(std::uncaught_exceptions()) {}

EnvLockGuard::~EnvLockGuard() {
  if (std::uncaught_exceptions() > exceptions_at_start_) g_env_failed_holder = true;
}

EnvLockGuard lock_env() { return EnvLockGuard(); }

bool env_lock_failed_holder() { return g_env_failed_holder; }

ScratchHome::~ScratchHome() {
  if (path_.empty()) return;
  // The tree goes outside the lock: a removal may take long, and an interrupt's clean-up, which
  // takes the lock, must not wait for it. The clean-up may remove this same tree meanwhile; a
  // removal counts what is already gone as removed, so the two only share the work. The home
  // leaves the set after its removal, so an interrupt that comes during it still finishes it.
  const std::optional<platform::RemoveTreeError> failure = platform::remove_tree(path_);
  {
    Held& state = held();
    std::lock_guard lock(state.mutex);
    state.homes.erase(path_);
  }
  forget_home(path_);
  // What stays is named, and the check's outcome is left as it is.
  if (failure) warn(home_warning(path_, *failure));
}

ScratchHome make_scratch_home(std::source_location where) {
  std::filesystem::path directory;
  try {
    directory = platform::temp_dir();
    for (std::uint32_t attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
      std::filesystem::path path = directory / platform::to_os(random_name());
      try {
        Held& state = held();
        // Between making the home and noting it nothing allocates: an allocation that fails
        // there would end the process with a home that nothing knows of.
        std::unique_ptr<std::filesystem::path> copy = copy_for_note(path);
        std::lock_guard lock(state.mutex);
        // Counted, so that a failure on another thread waits for the note.
        ++g_homes_being_made;
        try {
          if (g_homes_ending.load())
            throw platform::IoError("the run is ending", platform::ErrorKind::Interrupted);
          platform::create_new_dir(path);
        } catch (...) {
          --g_homes_being_made;
          throw;
        }
        note_home(std::move(copy));
        --g_homes_being_made;
        state.homes.insert(path);
        return ScratchHome(std::move(path));
      } catch (const platform::IoError& error) {
        if (error.kind() != platform::ErrorKind::AlreadyExists) throw;
      }
    }
    throw platform::IoError("too many temporary files exist", platform::ErrorKind::AlreadyExists);
  } catch (const platform::IoError& error) {
    runner::fail(std::string(runner::kUnexpectedError) + ": " + error.diagnostic(), where);
  }
}

HomeOverride::HomeOverride(const std::filesystem::path& home)
    : previous_(platform::env_get(kHomeVariable)) {
  try {
    Held& state = held();
    std::lock_guard lock(state.mutex);
    platform::env_set(kHomeVariable, home.native());
    state.overridden = previous_;
  } catch (const platform::IoError& error) {
    runner::fail("failed to set environment variable `" +
                 platform::debug_quote_text(kHomeVariable) + "` to `" +
                 platform::debug_quote(home.native()) + "`: " + os_error_text(error));
  }
}

HomeOverride::~HomeOverride() noexcept(false) {
  {
    Held& state = held();
    std::lock_guard lock(state.mutex);
    state.overridden.reset();
  }
  try {
    if (previous_) {
      platform::env_set(kHomeVariable, *previous_);
    } else {
      platform::env_remove(kHomeVariable);
    }
  } catch (const platform::IoError& error) {
    const std::string message =
        previous_
            ? "failed to set environment variable `" + platform::debug_quote_text(kHomeVariable) +
                  "` to `" + platform::debug_quote(*previous_) + "`: " + os_error_text(error)
            : "failed to remove environment variable `" +
                  platform::debug_quote_text(kHomeVariable) + "`: " + os_error_text(error);
    runner::fail(message);
  }
}

}  // namespace checks
