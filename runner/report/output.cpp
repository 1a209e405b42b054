/*
 * Implements two report outputs: one passes bytes to standard output, the other adds readable
 * colour markers to its text when mark_colours_ is set.
 */
#include "runner/report/report.h"

#include "platform/system.h"  // write_stdout

namespace runner {
namespace {

std::string_view marker(Colour colour) {
  switch (colour) {
    case Colour::Pass: return "<pass>";
    case Colour::Fail: return "<fail>";
    case Colour::Ignored: return "<ignored>";
    case Colour::Bench: return "<bench>";
    case Colour::Warn: return "<warn>";
    case Colour::Critical: return "<critical>";
  }
  // A value that matches no case still leaves a visible mark.
  return "<?>";
}

}  // namespace

void StdoutOutput::write(std::string_view bytes) { platform::write_stdout(bytes); }

void StringOutput::set_foreground(Colour colour) {
  if (mark_colours_) text_ += marker(colour);
}

void StringOutput::reset_colour() {
  if (mark_colours_) text_ += "</>";
}

}  // namespace runner
