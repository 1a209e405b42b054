// Colours of a terminal: the control strings of the terminal's capability entry, or the text
// attributes of a Windows console.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runner/output.h"
#include "runner/settings.h"  // ColourChoice
#include "runner/terminal/expand.h"
#include "runner/terminal/terminfo.h"

namespace runner {

/// A terminal's colours by palette number: 0 black, 1 red, 2 green, 3 yellow, 4 blue,
/// 5 magenta, 6 cyan, 7 white, 8-15 their bright forms. A meaning takes its palette colour
/// (palette_colour).
class TerminalColours : public Colours {
 public:
  virtual void set_palette_foreground(unsigned colour) = 0;
  void set_foreground(Colour colour) final { set_palette_foreground(palette_colour(colour)); }
};

/// Writes the control strings of a capability entry into the output. Its colour count is the
/// entry's "colors" when it has both "setaf" and "setab", else 0.
class CapabilityColours final : public TerminalColours {
 public:
  CapabilityColours(TermEntry entry, Output& out);
  /// A bright colour (8-15) at or above the colour count becomes its plain form; then "setaf"
  /// is expanded with the colour and written when the colour is below the count, and nothing
  /// is written otherwise. An expansion error is an IoError of kind InvalidData.
  void set_palette_foreground(unsigned colour) override;
  /// Expands and writes the first of "sgr0", "sgr" and "op" that the entry has, without
  /// parameters; nothing when it has none. The colour count plays no part.
  void reset_colour() override;
  std::uint32_t colour_count() const { return colour_count_; }

 private:
  void write_expanded(const std::string& capability, std::span<const TermValue> params);

  TermEntry entry_;
  Output& out_;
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

/// Changes the text attributes of the console behind the output; writes nothing into the
/// stream and never fails on its own.
class ConsoleAttributeColours final : public TerminalColours {
 public:
  using SetAttributes = std::function<void(std::uint16_t)>;
  /// `set_attributes` applies an attribute word (platform::set_stdout_console_attributes in the
  /// program).
  ConsoleAttributeColours(Output& out, ConsoleColours defaults, SetAttributes set_attributes);
  void set_palette_foreground(unsigned colour) override;
  /// Back to the colours that were in force when the colours were made.
  void reset_colour() override;

 private:
  // Flushes the output first, so that text already written keeps the colour it had.
  void apply();

  Output& out_;
  ConsoleColours defaults_;
  ConsoleColours current_;
  SetAttributes set_attributes_;
};

/// The colours of standard output, written through `out`: capability colours when the
/// environment names a usable capability entry (term_entry_from_env), else console attributes
/// on a system with the Windows console; nothing otherwise. Chosen once; never fails.
std::unique_ptr<Colours> make_terminal_colours(Output& out);

/// The console report's colour decision, made once per run: `always` colours, `never` does not,
/// and `auto` colours only when output capture is on (`capture_off` stands for --no-capture and
/// CHECK_NOCAPTURE) and standard output is a terminal; the worker count plays no part. Colours
/// then appear only when the terminal has colours (make_terminal_colours).
bool colour_decision(ColourChoice choice, bool capture_off);

}  // namespace runner
