/*
 * Passes report bytes on to the platform's standard output and turns a colour's meaning into a
 * palette number or a readable mark.
 */
#include "runner/output.h"

#include "platform/system.h"  // write_stdout, flush_stdout

namespace runner {
namespace {

constexpr unsigned kRed = 1;
constexpr unsigned kGreen = 2;
constexpr unsigned kYellow = 3;
constexpr unsigned kCyan = 6;

std::string_view marker(Colour colour) {
  switch (colour) {
    case Colour::Pass: return "<pass>";
    case Colour::Fail: return "<fail>";
    case Colour::Ignored: return "<ignored>";
    case Colour::Bench: return "<bench>";
    case Colour::Warn: return "<warn>";
    case Colour::Critical: return "<critical>";
  }
  // Reached only by a value that is none of the enumerators.
  return "<?>";
}

}  // namespace

void StdoutOutput::write(std::string_view bytes) { platform::write_stdout(bytes); }

void StdoutOutput::flush() { platform::flush_stdout(); }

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

// The mark goes into the same output as the text, so "ok" written between the two calls reads
// "<pass>ok</>".
void ColourMarks::set_foreground(Colour colour) { out_.write(marker(colour)); }

void ColourMarks::reset_colour() { out_.write("</>"); }

}  // namespace runner
