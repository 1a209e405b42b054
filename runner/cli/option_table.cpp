#include "runner/cli/option_table.h"

#include <vector>

namespace runner {

constexpr std::array<OptionSpec, kOptionCount> kOptions = {{
    {'\0', "include-ignored", "", "Run ignored and not ignored tests", false, false, false},
    {'\0', "ignored", "", "Run only ignored tests", false, false, false},
    {'\0', "force-run-in-process", "",
     "Forces tests to run in-process when a failure would end the process", false, false, false},
    {'\0', "exclude-expected-failures", "", "Excludes tests marked as expected to fail", false,
     false, false},
    {'\0', "test", "", "Run tests and not benchmarks", false, false, false},
    {'\0', "bench", "", "Run benchmarks instead of tests", false, false, false},
    {'\0', "list", "", "List all tests and benchmarks", false, false, false},
    {'\0', "fail-fast", "", "Don't start new tests after the first failure", false, false, false},
    {'h', "help", "", "Display this message", false, false, false},
    {'\0', "logfile", "PATH", "Write logs to the specified file (deprecated)", true, false, false},
    {'\0', "no-capture", "", "don't capture stdout/stderr of each task, allow printing directly",
     false, false, false},
    {'\0', "test-threads", "n_threads", "Number of threads used for running tests in parallel",
     true, false, false},
    {'\0', "skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", true, true,
     false},
    {'q', "quiet", "",
     "Display one character per test instead of one line. Alias to --format=terse", false, false,
     false},
    {'\0', "exact", "", "Exactly match filters rather than by substring", false, false, false},
    {'\0', "color", "auto|always|never",
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;",
     true, false, false},
    // Its value and its lines are the table of formats' (with_formats).
    {'\0', "format", "", "", true, false, false},
    {'\0', "show-output", "", "Show captured stdout of successful tests", false, false, false},
    {'X', "", "experimental",
     "Enable experimental-only options:\n"
     "experimental = Allow use of experimental features",
     true, false, false},
    {'\0', "report-time", "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colorized output can be configured via\n"
     "`CHECK_TIME_UNIT`, `CHECK_TIME_INTEGRATION` and\n"
     "`CHECK_TIME_DOCEXAMPLE` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse",
     false, false, false},
    {'\0', "ensure-time", "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`CHECK_TIME_UNIT`, `CHECK_TIME_INTEGRATION` and\n"
     "`CHECK_TIME_DOCEXAMPLE` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test.",
     false, false, false},
    {'\0', "shuffle", "", "Run tests in random order", false, false, false},
    {'\0', "shuffle-seed", "SEED",
     "Run tests in random order; seed the random number generator with SEED", true, false, false},
    {'\0', "nocapture", "", "", false, false, true},
}};

namespace {

// Names fill the columns before this one; descriptions and their continuation lines start here.
constexpr std::size_t kOptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

// Already broken into lines by hand: help_text appends it as it is, without the wrapping that
// descriptions get.
constexpr std::string_view kClosingText =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `check_body` - The function run as the test. It takes no arguments; the\n"
    "                   test passes when it returns.\n"
    "    `bench_body` - The function run as a benchmark. It takes one argument,\n"
    "                   the benchmark handle (Bencher&).\n"
    "    `expected_failure` - The test passes only if its body ends in a check\n"
    "                         failure. It may carry a text that the failure\n"
    "                         message must contain.\n"
    "    `ignore` - The runner skips the test in normal runs.\n"
    "               Running with --ignored or --include-ignored will run\n"
    "               these tests.\n";

// Spelled out rather than left to std::isspace, which depends on the locale and is undefined for
// negative char values.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, so it lives no longer than that text; a text of
// blanks alone comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Runs of blanks count as one break, so "auto   = colorize" gives "auto", "=", "colorize", and the
// alignment spaces in the table do not reach the help.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The loop goes one step past the last byte so that a word at the end of the line is closed too;
  // the size test comes first and keeps line[i] in range.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || is_blank(line[i])) {
      // With two blanks in a row, start equals i at the second one and no empty word is added.
      if (i > start) words.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Each line of the description packed greedily into pieces of at most kDescriptionWidth bytes;
// lines without words give no piece.
std::vector<std::string> description_pieces(std::string_view description) {
  std::vector<std::string> pieces;
  std::string_view rest = trim(description);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line has no '\n'. Without this case end + 1 would wrap to 0, rest would stay the
    // same and the loop would never end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string piece;
    for (const std::string_view word : words_of(line)) {
      // The width the piece would have with this word, counting the joining space. "Forces tests
      // to run in-process when a failure would" is 51 bytes; adding "end" makes 55, over 54, so
      // "end" opens the next piece.
      const std::size_t width = piece.empty() ? word.size() : piece.size() + 1 + word.size();
      if (width <= kDescriptionWidth) {
        if (!piece.empty()) piece += ' ';
        piece += word;
        continue;
      }
      // A word longer than the width still makes a piece of its own.
      if (!piece.empty()) pieces.push_back(piece);
      piece = word;
    }
    // Flushed at the end of each source line, so words from two lines never share a piece and the
    // line breaks written in the table survive.
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The row of --format with the names of `formats` as its value ("pretty|terse|json|junit") and a
// line "{name} = {help}" for each below "Configure formatting of output:", the lines but the
// last ending in ";". The texts are kept in `hint` and `description`, which the row points into.
OptionSpec with_formats(OptionSpec option, std::span<const ReportFormat> formats, std::string& hint,
                        std::string& description) {
  description = "Configure formatting of output:";
  for (const ReportFormat& format : formats) {
    if (!hint.empty()) {
      hint += '|';
      description += ';';
    }
    hint += format.name;
    description += "\n" + std::string(format.name) + " = " + std::string(format.help);
  }
  option.hint = hint;
  option.description = description;
  return option;
}

// Builds one help entry without its final line end. "    -h, --help " is 15 bytes and gets 9
// spaces to reach column 24; "        --include-ignored " is 26 bytes, so its description starts
// on the next line.
std::string option_row(const OptionSpec& option, bool any_short) {
  std::string row = "    ";
  if (option.short_name != '\0') {
    row += '-';
    row += option.short_name;
    // An option with only a letter takes a single space, so its hint follows directly: "-X
    // experimental".
    row += option.long_name.empty() ? " " : ", ";
  } else if (any_short) {
    // Four spaces stand in for "-h, ", which keeps the long names aligned across rows with and
    // without a letter.
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  if (option.takes_value) row += option.hint;
  // A row of exactly 24 bytes also breaks, though its text would fit; the test is on bytes, which
  // equal columns only for ASCII names and hints.
  if (row.size() < kOptionColumn) {
    row.append(kOptionColumn - row.size(), ' ');
  } else {
    row += '\n';
    row.append(kOptionColumn, ' ');
  }
  const std::string separator = "\n" + std::string(kOptionColumn, ' ');
  const std::vector<std::string> pieces = description_pieces(option.description);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) row += separator;
    row += pieces[i];
  }
  return row;
}

}  // namespace

std::string help_text(std::string_view program, std::span<const ReportFormat> formats) {
  bool any_short = false;
  for (const OptionSpec& option : kOptions) any_short = any_short || option.short_name != '\0';
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  std::string format_hint;
  std::string format_description;
  for (const OptionSpec& option : kOptions) {
    if (option.hidden) continue;
    text += option_row(&option == &kOptions[kFormat]
                           ? with_formats(option, formats, format_hint, format_description)
                           : option,
                       any_short);
    text += '\n';
  }
  text += "\n\n";
  text += kClosingText;
  return text;
}

// The letter is used for a row such as 'X', whose long name is empty.
std::string display_name(const OptionSpec& option) {
  return option.long_name.empty() ? std::string(1, option.short_name)
                                  : std::string(option.long_name);
}

// When nothing matches, index ends at kOptions.size(), which is no option's Id, so test the
// pointer before using it.
const OptionSpec* find_long(std::string_view name, std::size_t& index) {
  for (index = 0; index < kOptions.size(); ++index) {
    // Without the emptiness test an empty name would match the 'X' row, which has no long name.
    if (!kOptions[index].long_name.empty() && kOptions[index].long_name == name) {
      return &kOptions[index];
    }
  }
  return nullptr;
}

const OptionSpec* find_short(std::string_view letter, std::size_t& index) {
  for (index = 0; index < kOptions.size(); ++index) {
    // The '\0' test keeps a zero byte from matching the rows without a letter. A character of
    // several bytes has a size above 1 and matches nothing.
    if (kOptions[index].short_name != '\0' && letter.size() == 1 &&
        letter[0] == kOptions[index].short_name) {
      return &kOptions[index];
    }
  }
  return nullptr;
}

}  // namespace runner
