// Backtraces in failure reports: the CHECK_BACKTRACE setting and the frames of the failing
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/check.h"
#include "runner/settings.h"

namespace runner {

/// The style of the process's failure reports (CHECK_BACKTRACE), set once when the program starts,
/// while one thread runs; Off until then. Taking it never reads the environment: the report of an
/// allocation failure must not wait for the environment's lock, which the failing thread may hold.
BacktraceStyle backtrace_setting() noexcept;
void set_backtrace_setting(BacktraceStyle style) noexcept;

/// The closing line of a short backtrace.
inline constexpr std::string_view kShortBacktraceNote =
    "note: Some details are omitted, run with `CHECK_BACKTRACE=full` for a verbose backtrace.\n";

/// One frame of a backtrace.
struct BacktraceFrame {
  /// What a frame is to the short form.
  enum class Role {
    Plain,
    /// The entry into the failure machinery: itself and the frames above it are left out.
    FailureEntry,
    /// The runner's call of a check body: itself and the frames below it are left out, up to
    /// the next FailureEntry.
    BodyEntry,
  };
  std::uintptr_t address = 0;  ///< the return address
  std::string name;            ///< the function's demangled name, empty when unknown
  Role role = Role::Plain;
};

/// Receives a backtrace's text, a line or part of one at a time.
using BacktraceSink = std::function<void(std::string_view)>;

/// Writes "stack backtrace:" and a line end, then the frames, innermost first, numbered from 0.
/// Full: every frame, as "{number, right-aligned in 4}: 0x{address in hex} - {name}" (without
/// " - {name}" when the name is unknown). Short: the frames that the roles leave out are skipped,
/// the others written as "{number}: {name}" ("{number}: 0x{address}" when unnamed); a run of
/// skipped frames between two written ones becomes "      [... omitted N frame(s) ...]"; the last
/// line is kShortBacktraceNote. Without any FailureEntry, the short form starts at the top.
void write_frames(std::span<const BacktraceFrame> frames, BacktraceStyle style,
                  const BacktraceSink& sink);

/// The return addresses of a failing thread's stack, innermost first. An entry of the failure
/// machinery fills it with platform::capture_stack called in its own body, so that the first
/// frame is that entry whatever the compiler made of it (inlined helpers, split-off cold parts).
struct CapturedStack {
  std::array<std::uintptr_t, 128> addresses;  // deeper stacks are cut: the inner frames tell
  std::size_t count = 0;
};

/// Writes the backtrace of `stack` as write_frames does, its first frame taken as the failure
/// entry and the frames of the call_*_body functions as BodyEntry; `style` is Short or Full.
void write_backtrace(const CapturedStack& stack, BacktraceStyle style, const BacktraceSink& sink);

/// Call a body of a check as the runner's entry into check code: a short backtrace of a
/// failure inside the body leaves out this call's frame and the frames below it (the run loop,
/// the thread start). The body is called directly, so that no frame of the runner sits between.
void call_check_body(CheckBody body);
int call_status_body(StatusBody body);
void call_bench_body(BenchBody body, Bencher& bencher);
/// The same for the body of a thread started through start_thread.
void call_thread_body(const std::function<void()>& body);

}  // namespace runner
