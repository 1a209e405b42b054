/*
 * Colours text either by writing a terminal entry's capability strings into the output or by
 * setting a console attribute word beside it. make_terminal_colours prefers the entry, falls back
 * to the console and returns null when there is neither. The console path translates between
 * palette numbers and attribute bits, and keeps the current pair of colours so that a reset can
 * restore the defaults.
 */
#include "runner/terminal/terminal.h"

#include <array>
#include <utility>

#include "platform/stdout_kind.h"

namespace runner {
namespace {

// Console bits of the palette's eight plain colours: the console orders its bits blue, green,
// red, where the palette counts red, green, blue.
constexpr std::array<std::uint16_t, 8> kConsoleBits = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

CapabilityColours::CapabilityColours(TermEntry entry, Output& out)
    : entry_(std::move(entry)), out_(out), colour_count_(0) {
  // Unless both strings exist the count stays 0, which makes set_palette_foreground return before
  // it dereferences setaf.
  if (entry_.string("setaf") != nullptr && entry_.string("setab") != nullptr)
    colour_count_ = entry_.number("colors").value_or(0);
}

void CapabilityColours::set_palette_foreground(unsigned colour) {
  // A bright colour the terminal lacks falls back to its plain one: with 8 colours, 9 becomes 1;
  // with 16 it stays 9.
  if (colour >= 8 && colour <= 15 && colour >= colour_count_) colour -= 8;
  if (colour >= colour_count_) return;
  const TermValue param = static_cast<std::int32_t>(colour);
  write_expanded(*entry_.string("setaf"), std::span(&param, 1));
}

void CapabilityColours::reset_colour() {
  // The first capability present wins, and the rest are not written.
  for (const char* name : {"sgr0", "sgr", "op"}) {
    if (const std::string* capability = entry_.string(name)) {
      write_expanded(*capability, {});
      return;
    }
  }
}

void CapabilityColours::write_expanded(const std::string& capability,
                                      std::span<const TermValue> params) {
  const std::string bytes = expand_capability(capability, params, statics_);
  out_.write(bytes);
}

std::uint16_t console_bits(unsigned colour) {
  // Colour 9 gives 4 for its low three bits plus 8 for brightness, so 12.
  return static_cast<std::uint16_t>(kConsoleBits[colour & 7] + (colour > 7 ? 8 : 0));
}

// The inverse of console_bits: 12 has low bits 4, found at index 1, and the bright bit adds 8,
// giving 9.
unsigned colour_of_console_bits(std::uint16_t bits) {
  unsigned colour = 0;
  for (unsigned i = 0; i < kConsoleBits.size(); ++i) {
    if (kConsoleBits[i] == (bits & 7)) colour = i;
  }
  return colour + ((bits & 8) != 0 ? 8 : 0);
}

ConsoleColours console_defaults(std::optional<std::uint16_t> attributes) {
  if (!attributes) return ConsoleColours{7, 0};
  // The low four bits hold the foreground, the next four the background: 0x1E reads as colours 11
  // and 4.
  return ConsoleColours{colour_of_console_bits(*attributes & 0xF),
                        colour_of_console_bits((*attributes >> 4) & 0xF)};
}

std::uint16_t console_attribute_word(ConsoleColours colours) {
  return static_cast<std::uint16_t>(console_bits(colours.foreground) +
                                    16 * console_bits(colours.background));
}

ConsoleAttributeColours::ConsoleAttributeColours(Output& out, ConsoleColours defaults,
                                                 SetAttributes set_attributes)
    : out_(out),
      defaults_(defaults),
      current_(defaults),
      set_attributes_(std::move(set_attributes)) {}

void ConsoleAttributeColours::set_palette_foreground(unsigned colour) {
  current_.foreground = colour;
  apply();
}

void ConsoleAttributeColours::reset_colour() {
  current_ = defaults_;
  apply();
}

void ConsoleAttributeColours::apply() {
  // Attributes affect only what reaches the console afterwards, so buffered text must go out first
  // or it would take the new colour.
  out_.flush();
  set_attributes_(console_attribute_word(current_));
}

std::unique_ptr<Colours> make_terminal_colours(Output& out) {
  if (std::optional<TermEntry> entry = term_entry_from_env())
    return std::make_unique<CapabilityColours>(std::move(*entry), out);
  if (!platform::has_console_attributes()) return nullptr;
  return std::make_unique<ConsoleAttributeColours>(
      out, console_defaults(platform::stdout_console_attributes()),
      [](std::uint16_t attributes) { platform::set_stdout_console_attributes(attributes); });
}

bool colour_decision(ColourChoice choice, bool capture_off) {
  switch (choice) {
    case ColourChoice::Always: return true;
    case ColourChoice::Never: return false;
    case ColourChoice::Auto: return !capture_off && platform::stdout_is_terminal();
  }
  return false;
}

}  // namespace runner
