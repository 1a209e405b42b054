// The capability colours' rules and the console-attribute colours' portable part.
#include "runner/terminal/terminal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/stdout_kind.h"

namespace runner {
namespace {

// Records writes and flushes in order.
class LogSink final : public Output {
 public:
  // Keeps a reference to the caller's list, so other code can add entries to the same list and the
  // order between them is preserved. The list must outlive the sink.
  explicit LogSink(std::vector<std::string>& log) : log_(log) {}
  void write(std::string_view bytes) override { log_.push_back("write " + std::string(bytes)); }
  void flush() override { log_.push_back("flush"); }

 private:
  std::vector<std::string>& log_;
};

// Joins all writes into one string and does not record flushes. Tests clear or read the text
// directly.
class StringSink final : public Output {
 public:
  void write(std::string_view bytes) override { text += bytes; }
  void flush() override {}
  std::string text;
};

// Passing nullopt leaves the colour count out of the entry altogether, which is a different case
// from a count of 0.
TermEntry entry_with(std::optional<std::uint32_t> colors,
                     std::vector<std::pair<std::string, std::string>> strings) {
  TermEntry entry;
  entry.names = {"test"};
  if (colors) entry.numbers.emplace("colors", *colors);
  for (auto& [name, value] : strings) entry.strings.emplace(name, value);
  return entry;
}

// Pushes the first parameter and prints it as a decimal: 1 gives ESC[31m. It has no upper bound of
// its own, so keeping the number below 8 is up to the caller.
constexpr const char* kSetaf8 = "\x1b[3%p1%dm";
// Chooses by range: below 8 prints 3 and the number, below 16 prints 9 and the number less 8, and
// the rest use the 38;5 form. So 2 gives 32, 10 gives 92 and 100 gives 38;5;100.
constexpr const char* kSetaf256 =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

// A bright colour, 8 to 15, that the terminal lacks is lowered by 8, and the result is written
// only if it is below the colour count. With 2 colours, 9 becomes 1 and is written, while 10
// becomes 2 and is dropped. Without setab the count is taken as 0, so nothing is written; its
// value "x" never reaches the output.
TEST(CapabilityColours, ColourCountDecidesWhatIsWritten) {
  struct Case {
    const char* what;
    TermEntry entry;
    std::vector<std::pair<unsigned, std::string>> colours;
  };
  const std::vector<Case> cases = {
      {"8 colours: bright ones folded down, none at or above 8",
       entry_with(8, {{"setaf", kSetaf8}, {"setab", "x"}}),
       {{0, "\x1b[30m"},
        {1, "\x1b[31m"},
        {3, "\x1b[33m"},
        {6, "\x1b[36m"},
        {7, "\x1b[37m"},
        {8, "\x1b[30m"},
        {9, "\x1b[31m"},
        {15, "\x1b[37m"},
        {16, ""},
        {200, ""}}},
      {"16 colours: bright ones kept",
       entry_with(16, {{"setaf", kSetaf256}, {"setab", "x"}}),
       {{2, "\x1b[32m"}, {10, "\x1b[92m"}, {15, "\x1b[97m"}, {16, ""}}},
      {"256 colours",
       entry_with(256, {{"setaf", kSetaf256}, {"setab", "x"}}),
       {{9, "\x1b[91m"}, {100, "\x1b[38;5;100m"}, {255, "\x1b[38;5;255m"}, {256, ""}}},
      {"2 colours: a bright colour folds to one that is still too high",
       entry_with(2, {{"setaf", kSetaf8}, {"setab", "x"}}),
       {{1, "\x1b[31m"}, {9, "\x1b[31m"}, {2, ""}, {10, ""}}},
      {"no setab: colour count 0", entry_with(8, {{"setaf", kSetaf8}}), {{1, ""}, {9, ""}}},
      {"no colors: colour count 0",
       entry_with(std::nullopt, {{"setaf", kSetaf8}, {"setab", "x"}}),
       {{1, ""}}},
  };
  for (const Case& c : cases) {
    StringSink sink;
    CapabilityColours writer(c.entry, sink);
    for (const auto& [colour, expected] : c.colours) {
      // One writer serves all colours of a case, so the text is cleared to hold the bytes of a
      // single call.
      sink.text.clear();
      writer.set_palette_foreground(colour);
      EXPECT_EQ(sink.text, expected) << c.what << ", colour " << colour;
    }
  }
}

TEST(CapabilityColours, ResetTakesTheFirstOfSgr0SgrOp) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> strings;
    std::string expected;
  };
  // The second case expands sgr with its parameters at zero: the test of p1 fails, so ";7" is left
  // out, and the test of p9 takes its else branch, which emits the byte 0x0f. The last case has
  // none of the three strings and resets to nothing.
  const std::vector<Case> cases = {
      {{{"sgr0", "\x1b[m"}, {"sgr", "S"}, {"op", "O"}}, "\x1b[m"},
      {{{"sgr", "\x1b[0%?%p1%t;7%;%?%p9%t\x0e%e\x0f%;m"}, {"op", "O"}}, "\x1b[0\x0fm"},
      {{{"op", "\x1b[39;49m"}}, "\x1b[39;49m"},
      {{{"sgr0", ""}, {"sgr", "S"}}, ""},  // present though empty: no fall-back
      {{{"setaf", kSetaf8}, {"setab", "x"}}, ""},
  };
  for (const Case& c : cases) {
    StringSink sink;
    // The colour count plays no part in the reset.
    CapabilityColours writer(entry_with(0, c.strings), sink);
    writer.reset_colour();
    EXPECT_EQ(sink.text, c.expected);
  }
}

TEST(CapabilityColours, ExpansionErrorIsAnOutputErrorAndWritesNothing) {
  StringSink sink;
  // The addition needs two values but only one is pushed, and "%z" is no known operation. Both
  // errors surface when the string is used, not when the writer is built. The sink stays empty
  // although ESC[3 precedes the faulty part, so a string is expanded in full before it is written.
  CapabilityColours writer(
      entry_with(8, {{"setaf", "\x1b[3%p1%+m"}, {"setab", "x"}, {"sgr0", "%z"}}), sink);
  try {
    writer.set_palette_foreground(1);
    FAIL() << "no error";
  } catch (const platform::IoError& error) {
    EXPECT_EQ(error.diagnostic(), "stack is empty (invalid data)");
  }
  try {
    writer.reset_colour();
    FAIL() << "no error";
  } catch (const platform::IoError& error) {
    EXPECT_EQ(error.diagnostic(), "unrecognized format option z (invalid data)");
  }
  EXPECT_EQ(sink.text, "");
}

TEST(CapabilityColours, StaticVariablesBelongToTheWriter) {
  StringSink sink;
  // Reads the static variable N, adds 1, stores it and prints it. N starts at 0 and survives from
  // one call to the next, so the calls print 1 and then 2.
  CapabilityColours writer(entry_with(8, {{"setaf", "%gN%{1}%+%PN%gN%d;"}, {"setab", "x"}}), sink);
  writer.set_palette_foreground(1);
  writer.set_palette_foreground(1);
  EXPECT_EQ(sink.text, "1;2;");
}

// Red and blue trade places while green and brightness keep theirs: colour 1 is bits 4, and colour
// 3, red and green, is 4 + 2 = 6. The swap is its own inverse, so one table serves both
// directions. For 17 the low bits are 1, giving 4, and brightness adds 8, which makes 12.
TEST(ConsoleColours, ColourNumbersAndConsoleBits) {
  // Palette order red-green-blue against the console's blue-green-red bits.
  const std::vector<std::uint16_t> bits = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (unsigned colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(console_bits(colour), bits[colour]) << colour;
    EXPECT_EQ(colour_of_console_bits(bits[colour]), colour) << colour;
  }
  // Numbers above 15 keep their low three bits and the brightness.
  EXPECT_EQ(console_bits(17), 12);
}

TEST(ConsoleColours, DefaultsFromTheAttributeWord) {
  // Without an attribute word the defaults are light grey on black, the same as for the word 0x07.
  EXPECT_EQ(console_defaults(std::nullopt), (ConsoleColours{7, 0}));
  EXPECT_EQ(console_defaults(0x07), (ConsoleColours{7, 0}));
  // Bright yellow (bits 14) on blue (bits 1); higher bits such as underline are not colours.
  EXPECT_EQ(console_defaults(0x801E), (ConsoleColours{11, 4}));
  // Foreground 11 becomes bits 14 and background 4 becomes bits 1, shifted up by four: 0x1E. The
  // high bits of the original word are not carried along.
  EXPECT_EQ(console_attribute_word(ConsoleColours{11, 4}), 0x1E);
  EXPECT_EQ(console_attribute_word(ConsoleColours{1, 0}), 0x04);
}

TEST(ConsoleAttributeColours, FlushesBeforeEveryChangeAndRestoresTheDefaults) {
  std::vector<std::string> log;
  LogSink sink(log);
  // The callback stands in for the console, so the test runs on every system, and it shares the
  // log with the sink to show flushes and changes in order. Attributes act on the console at once,
  // so text still buffered must go out first or it would appear in the new colour.
  ConsoleAttributeColours colours(sink, console_defaults(0x1E), [&log](std::uint16_t word) {
    log.push_back("attributes " + std::to_string(word));
  });
  sink.write("test ");
  colours.set_palette_foreground(2);
  sink.write("ok");
  colours.reset_colour();
  colours.set_palette_foreground(9);
  // The default word 0x1E is 30, with a blue background worth 16. Green is bits 2, so 16 + 2 = 18;
  // bright red is bits 12, so 16 + 12 = 28. The background is kept throughout.
  EXPECT_EQ(log, (std::vector<std::string>{"write test ", "flush", "attributes 18", "write ok",
                                           "flush", "attributes 30", "flush", "attributes 28"}));
}

TEST(TerminalColours, EachMeaningHasItsPaletteColour) {
  StringSink sink;
  CapabilityColours colours(
      entry_with(8, {{"setaf", kSetaf8}, {"setab", "x"}, {"sgr0", "\x1b[0m"}}), sink);
  // Six meanings share four colours: Ignored and Warn are both yellow, Fail and Critical both red.
  const std::vector<std::pair<Colour, std::string>> cases = {
      {Colour::Pass, "\x1b[32m"},  {Colour::Fail, "\x1b[31m"}, {Colour::Ignored, "\x1b[33m"},
      {Colour::Bench, "\x1b[36m"}, {Colour::Warn, "\x1b[33m"}, {Colour::Critical, "\x1b[31m"}};
  std::string expected;
  for (const auto& [colour, setaf] : cases) {
    colours.set_foreground(colour);
    sink.write("w");
    colours.reset_colour();
    expected += setaf + "w\x1b[0m";
  }
  EXPECT_EQ(sink.text, expected);
}

TEST(TerminalColoursChoice, ConsoleAttributesOnlyWhereTheSystemHasThem) {
  // With TERM removed no capability entry can be chosen. The old value is put back right after the
  // call, before the assertions, because a failing ASSERT leaves the test early.
  const std::optional<platform::OsString> saved = platform::env_get("TERM");
  platform::env_remove("TERM");
  StringSink sink;
  const std::unique_ptr<Colours> colours = make_terminal_colours(sink);
  if (saved) platform::env_set("TERM", *saved);
  if (platform::has_console_attributes()) {
    ASSERT_NE(dynamic_cast<ConsoleAttributeColours*>(colours.get()), nullptr);
    // Standard output is not a console here: the colour changes put nothing into the stream.
    colours->set_foreground(Colour::Pass);
    sink.write("ok");
    colours->reset_colour();
    EXPECT_EQ(sink.text, "ok");
  } else {
    // Where there are no console attributes either, a null pointer stands for no colours.
    EXPECT_EQ(colours, nullptr);
  }
}

}  // namespace
}  // namespace runner
