// What the runner writes its text to, and the colours it can give that text.
#pragma once

#include <string>
#include <string_view>

namespace runner {

/// Where text goes: standard output in the program, a string in tests. Both members may throw
/// platform::IoError.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view bytes) = 0;
  /// Sends on what the output holds back; text written before a colour change must be out first.
  virtual void flush() = 0;
};

/// Standard output, through platform::write_stdout and platform::flush_stdout.
class StdoutOutput final : public Output {
 public:
  void write(std::string_view bytes) override;
  void flush() override;
};

/// A string, for tests.
class StringOutput final : public Output {
 public:
  void write(std::string_view bytes) override { text_ += bytes; }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// What a coloured word stands for. The colours of a terminal pick the colour of each
/// (palette_colour), so a report only says what it means.
enum class Colour {
  Pass,      ///< a check that passed, a run that succeeded
  Fail,      ///< a check that failed, a run that failed
  Ignored,   ///< a check that was not run
  Bench,     ///< a benchmark's figures
  Warn,      ///< a duration at or above the warn time
  Critical,  ///< a duration at or above the critical time
};

/// The palette number for what a coloured word stands for: passes green (2), failures and
/// critical durations red (1), ignored checks and warn durations yellow (3), benchmarks cyan (6).
unsigned palette_colour(Colour colour);

/// Colours for the text of an Output: set before the coloured text is written, reset after it.
/// Both members may throw platform::IoError.
class Colours {
 public:
  virtual ~Colours() = default;
  virtual void set_foreground(Colour colour) = 0;
  virtual void reset_colour() = 0;
};

/// Colours written into an output by meaning, for tests: "<pass>", "<fail>", "<ignored>",
/// "<bench>", "<warn>", "<critical>" ... "</>".
class ColourMarks final : public Colours {
 public:
  explicit ColourMarks(Output& out) : out_(out) {}
  void set_foreground(Colour colour) override;
  void reset_colour() override;

 private:
  Output& out_;
};

}  // namespace runner
