/*
 * Puts coloured report text on standard output. make_terminal_output builds a TerminalOutput,
 * which turns a report colour into a palette number, on top of a StdoutTerminal, which forwards to
 * the writer that make_terminal_writer picks. That writer either sends control strings through the
 * same byte stream as the text, or changes console attributes outside the stream and so has to
 * flush first. Palette numbers are translated to console bits only when an attribute word is
 * built.
 */
#include "runner/report/terminal.h"

#include <array>
#include <utility>

#include "platform/console.h"
#include "platform/system.h"  // write_stdout, flush_stdout

namespace runner {
namespace {

// Console bits of the palette's eight plain colours: the console orders its bits blue, green,
// red, where the palette counts red, green, blue.
constexpr std::array<std::uint16_t, 8> kConsoleBits = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr unsigned kRed = 1;
constexpr unsigned kGreen = 2;
constexpr unsigned kYellow = 3;
constexpr unsigned kCyan = 6;

// Standard output with the writer that belongs to it; the sink outlives the writer.
class StdoutTerminal final : public TerminalWriter {
 public:
  StdoutTerminal() = default;
  // Must return true before any other member is called, since they use writer_ without a check;
  // make_terminal_output drops the object when it returns false.
  bool attach() {
    writer_ = make_terminal_writer(sink_);
    return writer_ != nullptr;
  }
  void write(std::string_view bytes) override { writer_->write(bytes); }
  void flush() override { writer_->flush(); }
  void set_foreground(unsigned colour) override { writer_->set_foreground(colour); }
  void reset_colours() override { writer_->reset_colours(); }

 private:
  // Has to stay declared above writer_: members are destroyed in reverse order, and the writer is
  // made with a reference to this sink.
  StdoutSink sink_;
  std::unique_ptr<TerminalWriter> writer_;
};

}  // namespace

void StdoutSink::write(std::string_view bytes) { platform::write_stdout(bytes); }

void StdoutSink::flush() { platform::flush_stdout(); }

CapabilityWriter::CapabilityWriter(TermEntry entry, ByteSink& out)
    : entry_(std::move(entry)), out_(out), colour_count_(0) {
  // A count above zero therefore implies that "setaf" exists, which set_foreground relies on when
  // it dereferences the string. With a count of zero, each colour is at or above the count and is
  // dropped.
  if (entry_.string("setaf") != nullptr && entry_.string("setab") != nullptr)
    colour_count_ = entry_.number("colors").value_or(0);
}

void CapabilityWriter::write(std::string_view bytes) { out_.write(bytes); }

void CapabilityWriter::flush() { out_.flush(); }

void CapabilityWriter::set_foreground(unsigned colour) {
  // With 8 colours, 9 (bright red) becomes 1; with 16 it stays 9. With 4 colours, 14 becomes 6,
  // which is still too high, so the next line drops it.
  if (colour >= 8 && colour <= 15 && colour >= colour_count_) colour -= 8;
  if (colour >= colour_count_) return;
  const TermValue param = static_cast<std::int32_t>(colour);
  write_expanded(*entry_.string("setaf"), std::span(&param, 1));
}

void CapabilityWriter::reset_colours() {
  for (const char* name : {"sgr0", "sgr", "op"}) {
    if (const std::string* capability = entry_.string(name)) {
      write_expanded(*capability, {});
      return;
    }
  }
}

void CapabilityWriter::write_expanded(const std::string& capability,
                                      std::span<const TermValue> params) {
  // Expansion finishes before anything is written, so an expansion error leaves no partial control
  // string in the stream. The same statics_ goes into each expansion of this writer.
  const std::string bytes = expand_capability(capability, params, statics_);
  out_.write(bytes);
}

std::uint16_t console_bits(unsigned colour) {
  // For 11 (bright yellow), 11 & 7 is 3, which maps to 6, and the bright bit makes it 14.
  return static_cast<std::uint16_t>(kConsoleBits[colour & 7] + (colour > 7 ? 8 : 0));
}

// The table holds each value from 0 to 7 once, so exactly one index matches. Bits 14 give 14 & 7 =
// 6, found at index 3, and bit 8 adds 8, which is palette number 11.
unsigned colour_of_console_bits(std::uint16_t bits) {
  unsigned colour = 0;
  for (unsigned i = 0; i < kConsoleBits.size(); ++i) {
    if (kConsoleBits[i] == (bits & 7)) colour = i;
  }
  return colour + ((bits & 8) != 0 ? 8 : 0);
}

ConsoleColours console_defaults(std::optional<std::uint16_t> attributes) {
  if (!attributes) return ConsoleColours{7, 0};
  // The word 0x1F splits into 0xF, palette number 15, and 0x1, palette number 4: bright white on
  // blue. Bits above the low eight are dropped, so a later reset does not bring them back.
  return ConsoleColours{colour_of_console_bits(*attributes & 0xF),
                        colour_of_console_bits((*attributes >> 4) & 0xF)};
}

std::uint16_t console_attribute_word(ConsoleColours colours) {
  // The reverse of console_defaults for the low eight bits: foreground 15 on background 4 gives 15
  // + 16 * 1 = 0x1F.
  return static_cast<std::uint16_t>(console_bits(colours.foreground) +
                                    16 * console_bits(colours.background));
}

ConsoleAttributeWriter::ConsoleAttributeWriter(ByteSink& out, ConsoleColours defaults,
                                               SetAttributes set_attributes)
    : out_(out),
      defaults_(defaults),
      current_(defaults),
      set_attributes_(std::move(set_attributes)) {}

void ConsoleAttributeWriter::write(std::string_view bytes) { out_.write(bytes); }

void ConsoleAttributeWriter::flush() { out_.flush(); }

void ConsoleAttributeWriter::set_foreground(unsigned colour) {
  // Only the foreground changes; the background keeps its default, because the attribute word
  // always sets both.
  current_.foreground = colour;
  apply();
}

void ConsoleAttributeWriter::reset_colours() {
  current_ = defaults_;
  apply();
}

void ConsoleAttributeWriter::apply() {
  out_.flush();
  set_attributes_(console_attribute_word(current_));
}

std::unique_ptr<TerminalWriter> make_terminal_writer(ByteSink& out) {
  if (std::optional<TermEntry> entry = term_entry_from_env())
    return std::make_unique<CapabilityWriter>(std::move(*entry), out);
  if (!platform::has_console_attributes()) return nullptr;
  return std::make_unique<ConsoleAttributeWriter>(
      out, console_defaults(platform::stdout_console_attributes()),
      [](std::uint16_t attributes) { platform::set_stdout_console_attributes(attributes); });
}

unsigned palette_colour(Colour colour) {
  switch (colour) {
    case Colour::Pass: return kGreen;
    case Colour::Fail:
    case Colour::Critical: return kRed;
    case Colour::Ignored:
    case Colour::Warn: return kYellow;
    case Colour::Bench: return kCyan;
  }
  return kRed;
}

bool colour_decision(ColorChoice choice, bool capture_off) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    // With capture off the answer is already no, and the terminal is not asked.
    case ColorChoice::Auto: return !capture_off && platform::stdout_is_terminal();
  }
  return false;
}

TerminalOutput::TerminalOutput(std::unique_ptr<TerminalWriter> writer)
    : writer_(std::move(writer)) {}

void TerminalOutput::write(std::string_view bytes) { writer_->write(bytes); }

void TerminalOutput::flush() { writer_->flush(); }

void TerminalOutput::set_foreground(Colour colour) {
  writer_->set_foreground(palette_colour(colour));
}

void TerminalOutput::reset_colour() { writer_->reset_colours(); }

std::unique_ptr<ReportOutput> make_terminal_output() {
  auto terminal = std::make_unique<StdoutTerminal>();
  if (!terminal->attach()) return nullptr;
  return std::make_unique<TerminalOutput>(std::move(terminal));
}

}  // namespace runner
