// Terminal writers: standard output that can also set the foreground colour and reset colours,
// either through the control strings of the terminal's capability entry or through the text
// attributes of a Windows console.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/cli/options.h"  // ColorChoice
#include "runner/report/expand.h"
#include "runner/report/report.h"
#include "runner/report/terminfo.h"

namespace runner {

/// Where a terminal writer's bytes go: standard output in the program, a string in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Both may throw platform::IoError.
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
};

/// Standard output through platform::write_stdout and platform::flush_stdout.
class StdoutSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override;
  void flush() override;
};

/// Text to a terminal with colours by palette number: 0 black, 1 red, 2 green, 3 yellow,
/// 4 blue, 5 magenta, 6 cyan, 7 white, 8-15 their bright forms. Every member may throw
/// platform::IoError.
class TerminalWriter {
 public:
  virtual ~TerminalWriter() = default;
  /// Passes bytes on unchanged.
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
  virtual void set_foreground(unsigned colour) = 0;
  virtual void reset_colours() = 0;
};

/// Writes the control strings of a capability entry. Its colour count is the entry's "colors"
/// when it has both "setaf" and "setab", else 0.
class CapabilityWriter final : public TerminalWriter {
 public:
  CapabilityWriter(TermEntry entry, ByteSink& out);
  void write(std::string_view bytes) override;
  void flush() override;
  /// A bright colour (8-15) at or above the colour count becomes its plain form; then "setaf"
  /// is expanded with the colour and written when the colour is below the count, and nothing
  /// is written otherwise. An expansion error is an IoError of kind InvalidData.
  void set_foreground(unsigned colour) override;
  /// Expands and writes the first of "sgr0", "sgr" and "op" that the entry has, without
  /// parameters; nothing when it has none. The colour count plays no part.
  void reset_colours() override;
  std::uint32_t colour_count() const { return colour_count_; }

 private:
  void write_expanded(const std::string& capability, std::span<const TermValue> params);

  TermEntry entry_;
  ByteSink& out_;
  std::uint32_t colour_count_;
  StaticVariables statics_;
};

/// A console's foreground and background, as palette numbers.
struct ConsoleColours {
  unsigned foreground = 7;
  unsigned background = 0;
  bool operator==(const ConsoleColours&) const = default;
};

/// The console bits of a palette number (its low three bits mapped: black 0, red 4, green 2,
/// yellow 6, blue 1, magenta 5, cyan 3, white 7; plus 8 above 7).
std::uint16_t console_bits(unsigned colour);

/// The palette number of console bits 0-3 (the inverse of console_bits).
unsigned colour_of_console_bits(std::uint16_t bits);

/// The default colours from a console attribute word (foreground bits 0-3, background bits
/// 4-7); white on black when the console could not be asked.
ConsoleColours console_defaults(std::optional<std::uint16_t> attributes);

/// The attribute word for colours: foreground bits plus 16 times the background bits.
std::uint16_t console_attribute_word(ConsoleColours colours);

/// Changes the text attributes of the console behind standard output; writes nothing extra
/// into the stream and never fails on its own.
class ConsoleAttributeWriter final : public TerminalWriter {
 public:
  using SetAttributes = std::function<void(std::uint16_t)>;
  /// `set_attributes` applies an attribute word (platform::set_stdout_console_attributes in the
  /// program).
  ConsoleAttributeWriter(ByteSink& out, ConsoleColours defaults, SetAttributes set_attributes);
  void write(std::string_view bytes) override;
  void flush() override;
  void set_foreground(unsigned colour) override;
  /// Back to the colours that were in force when the writer was made.
  void reset_colours() override;

 private:
  // Flushes first, so that text already written keeps the colour it had.
  void apply();

  ByteSink& out_;
  ConsoleColours defaults_;
  ConsoleColours current_;
  SetAttributes set_attributes_;
};

/// The terminal writer for standard output: a capability writer when the environment names a
/// usable capability entry (term_entry_from_env), else a console-attribute writer on a system
/// with the Windows console; nothing otherwise. Never fails.
std::unique_ptr<TerminalWriter> make_terminal_writer(ByteSink& out);

/// The palette number for what a coloured word stands for: passes green (2), failures and
/// critical durations red (1), ignored checks and warn durations yellow (3), benchmarks cyan (6).
unsigned palette_colour(Colour colour);

/// The console report's colour decision, made once per run: `always` colours, `never` does not,
/// and `auto` colours only when output capture is on (`capture_off` stands for --no-capture and
/// CHECK_NOCAPTURE) and standard output is a terminal; the worker count plays no part. Colours
/// then appear only when a terminal writer stands behind the report's output.
bool colour_decision(ColorChoice choice, bool capture_off);

/// A ReportOutput on top of a terminal writer: has_terminal() is true, and the report's colours
/// become palette numbers (palette_colour).
class TerminalOutput final : public ReportOutput {
 public:
  explicit TerminalOutput(std::unique_ptr<TerminalWriter> writer);
  void write(std::string_view bytes) override;
  void flush() override;
  bool has_terminal() const override { return true; }
  void set_foreground(Colour colour) override;
  void reset_colour() override;

 private:
  std::unique_ptr<TerminalWriter> writer_;
};

/// Standard output through its terminal writer, for the console report; nullptr when there is
/// no terminal writer (then the report writes plain standard output). Chosen once; never fails.
std::unique_ptr<ReportOutput> make_terminal_output();

}  // namespace runner
