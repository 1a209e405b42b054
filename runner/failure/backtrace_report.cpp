/*
 * Turns the captured return addresses of a failing thread into backtrace text, passed piece by
 * piece to a sink. write_backtrace looks up a symbol for each address, gives each frame a role and
 * passes the list to write_frames, which uses the roles only in the short style. The wrappers at
 * the end run the bodies, and their own start addresses are what role_of later looks for on the
 * stack. The process-wide style is kept apart in an atomic; the writers take their style as an
 * argument.
 */
#include "runner/failure/backtrace_report.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <vector>

#include "platform/backtrace.h"

namespace runner {
namespace {

std::atomic<BacktraceStyle> g_setting{BacktraceStyle::Off};

std::string hex(std::uintptr_t value) {
  // Two hex digits per byte hold the largest value, so the conversion cannot run out of room and
  // its error code is not checked.
  std::array<char, 2 * sizeof value> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
  return "0x" + std::string(digits.data(), end);
}

std::string frame_line(std::size_t number, const BacktraceFrame& frame, BacktraceStyle style) {
  std::string line = std::to_string(number);
  // Pads to four columns: 7 becomes "   7", while 12345 keeps its full width.
  if (line.size() < 4) line.insert(0, 4 - line.size(), ' ');
  line += ": ";
  if (style == BacktraceStyle::Full) {
    line += hex(frame.address);
    if (!frame.name.empty()) line += " - " + frame.name;
  } else {
    line += frame.name.empty() ? hex(frame.address) : frame.name;
  }
  line += '\n';
  return line;
}

// Frames are matched by the start of their function.
BacktraceFrame::Role role_of(std::uintptr_t function_start) {
  if (function_start == 0) return BacktraceFrame::Role::Plain;
  // A further wrapper that should end a short backtrace must be added to this list, or its frame
  // counts as Plain.
  for (const std::uintptr_t entry : {reinterpret_cast<std::uintptr_t>(&call_check_body),
                                     reinterpret_cast<std::uintptr_t>(&call_status_body),
                                     reinterpret_cast<std::uintptr_t>(&call_bench_body),
                                     reinterpret_cast<std::uintptr_t>(&call_thread_body)}) {
    if (function_start == entry) return BacktraceFrame::Role::BodyEntry;
  }
  return BacktraceFrame::Role::Plain;
}

}  // namespace

BacktraceStyle backtrace_setting() noexcept { return g_setting.load(std::memory_order_acquire); }

void set_backtrace_setting(BacktraceStyle style) noexcept {
  g_setting.store(style, std::memory_order_release);
}

void write_frames(std::span<const BacktraceFrame> frames, BacktraceStyle style,
                  const BacktraceSink& sink) {
  sink("stack backtrace:\n");
  const bool short_form = style == BacktraceStyle::Short;
  bool showing = !short_form || std::none_of(frames.begin(), frames.end(), [](const auto& frame) {
    return frame.role == BacktraceFrame::Role::FailureEntry;
  });
  std::size_t shown = 0;
  std::size_t omitted = 0;
  for (const BacktraceFrame& frame : frames) {
    if (short_form) {
      // Marker frames that switch the state are not counted as omitted. Roles FailureEntry, Plain,
      // BodyEntry, Plain, FailureEntry, Plain write frame 0, a notice of 1 omitted frame, then
      // frame 1.
      if (frame.role == BacktraceFrame::Role::FailureEntry) {
        showing = true;
        continue;
      }
      if (showing && frame.role == BacktraceFrame::Role::BodyEntry) {
        showing = false;
        continue;
      }
      if (!showing) {
        ++omitted;
        continue;
      }
    }
    // Only frames skipped between two shown ones are announced.
    if (omitted > 0 && shown > 0) {
      sink("      [... omitted " + std::to_string(omitted) + " frame" + (omitted > 1 ? "s" : "") +
           " ...]\n");
    }
    // Reset even when no notice was written, so frames skipped before the first shown one never
    // add to a later count.
    omitted = 0;
    // Numbers count written frames, so they stay consecutive across a gap.
    sink(frame_line(shown++, frame, style));
  }
  if (short_form) sink(kShortBacktraceNote);
}

void write_backtrace(const CapturedStack& stack, BacktraceStyle style, const BacktraceSink& sink) {
  std::vector<BacktraceFrame> frames;
  frames.reserve(stack.count);
  for (std::size_t i = 0; i < stack.count; ++i) {
    platform::CodeSymbol symbol = platform::lookup_return_address(stack.addresses[i]);
    // The first frame gets its role by position, whatever its symbol lookup gives. No later frame
    // becomes a FailureEntry here, so the short form stops for good at the first BodyEntry.
    const auto role = i == 0 ? BacktraceFrame::Role::FailureEntry : role_of(symbol.start);
    frames.push_back({stack.addresses[i], std::move(symbol.name), role});
  }
  write_frames(frames, style, sink);
}

// The frames of these must stay on the stack while the body runs: not inlined, not cloned,
// and the barrier after the call keeps the call from becoming a jump. Compilers without
// noipa do not clone across calls they may not inline.
#if __has_cpp_attribute(gnu::noipa)
#define APIC_KEEP_FRAME [[gnu::noipa]]
#else
#define APIC_KEEP_FRAME [[gnu::noinline]]
#endif
APIC_KEEP_FRAME void call_check_body(CheckBody body) {
  body();
  __asm__ __volatile__("" ::: "memory");
}

APIC_KEEP_FRAME int call_status_body(StatusBody body) {
  // The result is held in a local so that the barrier can stand between the call and the return.
  const int status = body();
  __asm__ __volatile__("" ::: "memory");
  return status;
}

APIC_KEEP_FRAME void call_bench_body(BenchBody body, Bencher& bencher) {
  body(bencher);
  __asm__ __volatile__("" ::: "memory");
}

APIC_KEEP_FRAME void call_thread_body(const std::function<void()>& body) {
  body();
  __asm__ __volatile__("" ::: "memory");
}

}  // namespace runner
