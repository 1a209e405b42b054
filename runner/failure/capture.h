// Captured output and the print facility: where a check's prints go.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace runner {

/// The bytes a check printed, shared by every thread that prints for that check.
class CapturedOutput : public std::enable_shared_from_this<CapturedOutput> {
 public:
  void append(std::string_view bytes);
  /// Appends the pieces in one step, making room for them and for a few lines more at once, so
  /// that a report quoting a large message costs no regrowth of the buffer.
  void append_all(std::initializer_list<std::string_view> pieces);
  std::string copy() const;
  /// Moves the bytes out, leaving the buffer empty: for the one owner left once the body ended.
  std::string take();

 private:
  mutable platform::Mutex mutex_;
  std::string bytes_;
};

/// The current thread's print destination, or null when prints go to the real streams.
CapturedOutput* print_destination() noexcept;
/// Sets the calling thread's destination. The thread does not own it: whoever sets it keeps it
/// alive (a shared_ptr of its own) until it is set back to null.
void set_print_destination(CapturedOutput* destination) noexcept;

enum class Stream { Stdout, Stderr };

/// Prints bytes: into the current thread's captured output, or to the stream itself under that
/// stream's process-wide lock. A failed write to the stream raises a check failure
/// "failed printing to {stdout|stderr}: {error}".
void print(Stream stream, std::string_view bytes);

/// Takes the locks of both console streams for good, so that nothing prints any more: for a
/// failure that ends the process after writing what it must.
void hold_console_streams();

}  // namespace runner
