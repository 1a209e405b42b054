/*
 * Checks how a command line and the CHECK_ environment variables turn into runner options, a
 * refusal text, a help text or a raised check failure. Most tests use a fixture that clears the
 * variables beforehand and puts them back afterwards, with small helpers that each unwrap one
 * alternative of the parse result. The variables are state of the whole process, so a test sets
 * them before it parses, and a value stays in force for the later parses of the same test. Time
 * thresholds are also read directly, without the parser, and the help is compared with a fixture
 * file apart from its first line.
 */
#include "runner/cli/options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "runner/cli/accept_reading.h"
#include "runner/failure/fail.h"
#include "runner/report/figures.h"
#include "runner/report/formats.h"
#include "runner/report/report.h"
#include "support/broken_output.h"
#include "support/programs.h"

namespace runner {
namespace {

using std::chrono::milliseconds;

// Every variable the parser may read, removed for the test and restored afterwards.
class OptionsTest : public ::testing::Test {
 protected:
  // A variable that a test sets must be listed here. Otherwise its value would leak into the tests
  // that follow, and a value from the surrounding environment could change a result.
  static constexpr std::string_view kVariables[] = {
      "CHECK_ALLOW_EXPERIMENTAL", "CHECK_NOCAPTURE", "CHECK_SHUFFLE",
      "CHECK_SHUFFLE_SEED",       "CHECK_TIME_UNIT", "CHECK_TIME_INTEGRATION",
      "CHECK_TIME_DOCEXAMPLE",
  };

  // Each value is saved before the variable is removed, since it could not be read afterwards.
  // Saving an optional keeps an unset variable apart from one set to the empty text, a difference
  // that matters to CHECK_NOCAPTURE.
  void SetUp() override {
    for (std::string_view name : kVariables) {
      saved_.emplace_back(name, platform::env_get(name));
      platform::env_remove(name);
    }
  }

  // GoogleTest calls this even after a fatal assertion, so a test may stop early with variables
  // still set. A variable that had no value before is removed rather than skipped, because the
  // test may have given it one.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::env_set(name, *value);
      } else {
        platform::env_remove(name);
      }
    }
  }

  // Converts ordinary text to the system's string type. The test for invalid Unicode calls
  // platform::env_set itself, as it needs a value that is not proper text.
  static void set(std::string_view name, std::string_view value) {
    platform::env_set(name, platform::to_os(value));
  }

  // The empty value is enough: being set to valid text is what counts, not the content. This is
  // only half of the unlocking, as the command line must also carry -X experimental.
  static void permit() { set("CHECK_ALLOW_EXPERIMENTAL", ""); }

  // Parses "prog" followed by `args`.
  ParseResult parse(std::vector<std::string> args) {
    // The parser takes the first element as the program's path, so without this one the first
    // argument under test would not be read as an argument.
    args.insert(args.begin(), "prog");
    return parse_options(args, report_formats());
  }

  // A refusal is reported as a non-fatal failure and default options are returned, so the caller's
  // remaining expectations still run and may fail as well. The fatal ASSERT macros are no choice
  // here, since they need a function that returns void.
  RunnerOptions accepted(std::vector<std::string> args) {
    ParseResult result = parse(std::move(args));
    if (const auto* error = std::get_if<ParseError>(&result)) {
      ADD_FAILURE() << "refused: " << error->text;
      return {};
    }
    // Catches a result that is neither a refusal nor options, such as a help request. The check is
    // repeated in the return so that std::get does not throw on it.
    EXPECT_TRUE(std::holds_alternative<RunnerOptions>(result));
    return std::holds_alternative<RunnerOptions>(result) ? std::get<RunnerOptions>(result)
                                                         : RunnerOptions{};
  }

  // Gives "(accepted)" for whatever is not a refusal, a help request included, so it cannot be
  // used to tell options from help.
  std::string refused(std::vector<std::string> args) {
    ParseResult result = parse(std::move(args));
    const auto* error = std::get_if<ParseError>(&result);
    return error != nullptr ? error->text : "(accepted)";
  }

  // The message of the check failure that parsing raises, or "(no failure)".
  std::string failure_of(std::vector<std::string> args) {
    // The parse result is dropped because only the exception matters. An ordinary refusal is a
    // returned ParseError, not an exception, and so ends as "(no failure)". A failure without a
    // message gets a text of its own to keep it apart from that.
    try {
      parse(std::move(args));
    } catch (const CheckFailure& failure) {
      return failure.message().value_or("(no message)");
    }
    return "(no failure)";
  }

 private:
  // Starts empty for each test, as GoogleTest builds a new fixture object every time. The names
  // are views of the string literals in kVariables, which outlive the fixture.
  std::vector<std::pair<std::string_view, std::optional<platform::OsString>>> saved_;
};

// The time options read from this process's variables; a refused variable fails as the runner
// fails it.
std::optional<TimeOptions> time_options(bool report_time, bool ensure_time) {
  // With neither flag set the result is an empty optional. A refused variable comes out of
  // accept_reading as a thrown CheckFailure, which the threshold tests catch.
  return accept_reading(read_time_thresholds(report_time, ensure_time, platform::env_get_text));
}

// The arguments leave out the program path, which parse() adds. The permitted flag stands for the
// environment variable alone; a row that needs the settings unlocked also has to pass -X
// experimental.
struct RefusalCase {
  std::vector<std::string> args;
  bool permitted;
  std::string error;
};

// Rows with two faults pin down which one is reported. The settings are examined in a fixed order,
// not as they stand on the command line: "--color bad --test-threads 0" is refused for the thread
// count, and "--fail-fast --exclude-expected-failures" for the second flag. An unknown option
// comes before all of these, even before a help request.
TEST_F(OptionsTest, RefusesBadCommandLinesWithTheirTexts) {
  // Some rows sit on a boundary. In "-qx" only the x is named, because q is known. The bytes c3 a9
  // are one UTF-8 character and must be quoted whole. 18446744073709551616 is one more than a
  // 64-bit unsigned number can hold. "+0" and "00" are refused as zero, not as malformed, so the
  // value is judged after parsing. A short and a long spelling, as in "-q --quiet", count as the
  // same option given twice.
  const RefusalCase cases[] = {
      // Reading.
      {{"--colour"}, false, "Unrecognized option: 'colour'"},
      {{"-x"}, false, "Unrecognized option: 'x'"},
      {{"-qx"}, false, "Unrecognized option: 'x'"},
      {{"-\xc3\xa9"}, false, "Unrecognized option: '\xc3\xa9'"},
      {{"--list=yes"}, false, "Option 'list' does not take an argument"},
      {{"--color"}, false, "Argument to option 'color' missing"},
      {{"-X"}, true, "Argument to option 'X' missing"},
      {{"--exact", "--exact"}, false, "Option 'exact' given more than once"},
      {{"-q", "--quiet"}, false, "Option 'quiet' given more than once"},
      {{"-h", "--help"}, false, "Option 'help' given more than once"},
      {{"-Xexperimental", "-X", "experimental"}, true, "Option 'X' given more than once"},
      {{"--test-threads", "1", "--test-threads=2"},
       false,
       "Option 'test-threads' given more than once"},
      // Reading comes before the help.
      {{"--help", "--colour"}, false, "Unrecognized option: 'colour'"},
      // The experimental switch.
      {{"-X", "experimental"},
       false,
       "the option `X` is only accepted on an experimental build (set CHECK_ALLOW_EXPERIMENTAL)"},
      {{"-X", "stable"},
       true,
       "unrecognized value `stable` for option `X`; the only accepted value is `experimental`"},
      // Without the permit its absence is what counts, whatever the value.
      {{"-X", "stable"},
       false,
       "the option `X` is only accepted on an experimental build (set CHECK_ALLOW_EXPERIMENTAL)"},
      // Experimental settings while locked, in the order they are examined.
      {{"--force-run-in-process", "--fail-fast"},
       false,
       "The \"force-run-in-process\" flag is only accepted with -X experimental"},
      {{"--fail-fast", "--exclude-expected-failures"},
       false,
       "The \"exclude-expected-failures\" flag is only accepted with -X experimental"},
      {{"--fail-fast"}, false, "The \"fail-fast\" flag is only accepted with -X experimental"},
      {{"--report-time"}, false, "The \"report-time\" flag is only accepted with -X experimental"},
      {{"--ensure-time"}, false, "The \"ensure-time\" flag is only accepted with -X experimental"},
      {{"--shuffle"}, false, "The \"shuffle\" flag is only accepted with -X experimental"},
      {{"--shuffle-seed", "1"},
       false,
       "The \"shuffle-seed\" option is only accepted with -X experimental"},
      {{"--format", "json"}, false, "The \"json\" format is only accepted with -X experimental"},
      {{"--format", "junit"}, false, "The \"junit\" format is only accepted with -X experimental"},
      // Values.
      {{"-Xexperimental", "--shuffle-seed", ""},
       true,
       "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
       "string)"},
      {{"-Xexperimental", "--shuffle-seed=-1"},
       true,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"-Xexperimental", "--shuffle-seed", "18446744073709551616"},
       true,
       "argument for --shuffle-seed must be a number (error: number too large to fit in target "
       "type)"},
      {{"--include-ignored", "--ignored"},
       false,
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"-Xexperimental", "--ignored", "--include-ignored"},
       true,
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--test-threads", "0"}, false, "argument for --test-threads must not be 0"},
      {{"--test-threads", "+0"}, false, "argument for --test-threads must not be 0"},
      {{"--test-threads", "00"}, false, "argument for --test-threads must not be 0"},
      {{"--test-threads="},
       false,
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
       "string)"},
      {{"--test-threads", "-2"},
       false,
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "+"},
       false,
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "99999999999999999999"},
       false,
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {{"--color", "Always"},
       false,
       "argument for --color must be auto, always, or never (was Always)"},
      {{"--format", "xml"},
       false,
       "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"--format", "Pretty"},
       false,
       "argument for --format must be pretty, terse, json or junit (was Pretty)"},
      // The first failing setting wins.
      {{"--color", "bad", "--test-threads", "0"},
       false,
       "argument for --test-threads must not be 0"},
      {{"--format", "xml", "--color", "bad"},
       false,
       "argument for --color must be auto, always, or never (was bad)"},
  };
  for (const RefusalCase& c : cases) {
    // Names the row in a failure message, since every row reaches the same expectation.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.permitted) {
      permit();
    } else {
      // The rows share one environment, so the permit set for an earlier row has to be taken away
      // again.
      platform::env_remove("CHECK_ALLOW_EXPERIMENTAL");
    }
    EXPECT_EQ(refused(c.args), c.error);
  }

}

// With the variables cleared by the fixture, these are the built-in values alone. For the log
// file, seed, thread count and time options, "not given" is an empty optional, so it stays
// distinct from every real value.
TEST_F(OptionsTest, DefaultsWithoutArguments) {
  const RunnerOptions options = accepted({});
  EXPECT_FALSE(options.list);
  EXPECT_TRUE(options.filters.empty());
  EXPECT_FALSE(options.exact);
  EXPECT_TRUE(options.skip.empty());
  EXPECT_EQ(options.ignored_mode, IgnoredMode::Exclude);
  EXPECT_FALSE(options.exclude_expected_failures);
  EXPECT_FALSE(options.force_run_in_process);
  EXPECT_TRUE(options.run_checks);
  EXPECT_FALSE(options.run_benchmarks);
  EXPECT_FALSE(options.logfile);
  EXPECT_FALSE(options.no_capture);
  EXPECT_EQ(options.colour, ColourChoice::Auto);
  EXPECT_EQ(options.format, "pretty");
  EXPECT_FALSE(options.show_output);
  EXPECT_FALSE(options.shuffle);
  EXPECT_FALSE(options.shuffle_seed);
  EXPECT_FALSE(options.test_threads);
  EXPECT_FALSE(options.time_options);
  EXPECT_FALSE(options.fail_fast);

}

TEST_F(OptionsTest, ReadsFiltersAndValuesWhereverTheyStand) {
  // "--skip" takes the next argument whatever it looks like, so "--exact" becomes a skip text and
  // the exact flag stays off. A lone "-" and the empty string are filters, and "--list" is still
  // read as an option after them.
  const RunnerOptions options =
      accepted({"emits", "--skip", "--exact", "-", "--skip=rejects", "", "--list"});
  EXPECT_EQ(options.filters, (std::vector<std::string>{"emits", "-", ""}));
  EXPECT_EQ(options.skip, (std::vector<std::string>{"--exact", "rejects"}));
  EXPECT_FALSE(options.exact);
  EXPECT_TRUE(options.list);

  // After "--" everything is a filter and the marker itself is dropped. The format staying
  // "pretty" shows that "-q" was not acted on.
  const RunnerOptions after_end = accepted({"--", "--list", "-q"});
  EXPECT_EQ(after_end.filters, (std::vector<std::string>{"--list", "-q"}));
  EXPECT_FALSE(after_end.list);
  EXPECT_EQ(after_end.format, "pretty");

  // A leading plus is allowed in numbers; the refusal table covers the plus with no digits after
  // it.
  EXPECT_EQ(*accepted({"--test-threads", "+4"}).test_threads, 4u);
  EXPECT_EQ(*accepted({"--test-threads=1"}).test_threads, 1u);
  EXPECT_EQ(*accepted({"--logfile", "out.log"}).logfile, std::filesystem::path("out.log"));
}

TEST_F(OptionsTest, ReadsShortOptionGroups) {
  permit();
  // In a group, X takes the rest of the same argument as its value, here "experimental". The json
  // format is accepted only when that worked, and it also overrides the terse format that q asks
  // for.
  const RunnerOptions grouped = accepted({"-qXexperimental", "--format", "json"});
  EXPECT_EQ(grouped.format, "json");

  // Here X ends the group, so its value is the next argument. "terse" proves that q was read, and
  // the accepted "--shuffle" that the settings were unlocked.
  const RunnerOptions split = accepted({"-qX", "experimental", "--shuffle"});
  EXPECT_EQ(split.format, "terse");
  EXPECT_TRUE(split.shuffle);
}

TEST_F(OptionsTest, SetsModesAndChoices) {
  EXPECT_EQ(accepted({"--include-ignored"}).ignored_mode, IgnoredMode::Include);
  EXPECT_EQ(accepted({"--ignored"}).ignored_mode, IgnoredMode::Only);
  EXPECT_EQ(accepted({"--color", "always"}).colour, ColourChoice::Always);
  EXPECT_EQ(accepted({"--color=never"}).colour, ColourChoice::Never);
  EXPECT_EQ(accepted({"--color", "auto"}).colour, ColourChoice::Auto);
  EXPECT_EQ(accepted({"-q"}).format, "terse");
  // A format named outright beats the quiet flag, and the two together are not a conflict.
  EXPECT_EQ(accepted({"-q", "--format", "pretty"}).format, "pretty");
  EXPECT_EQ(accepted({"--quiet", "--format=terse"}).format, "terse");
  EXPECT_TRUE(accepted({"--show-output"}).show_output);
  EXPECT_TRUE(accepted({"--no-capture"}).no_capture);
  EXPECT_TRUE(accepted({"--nocapture"}).no_capture);
  // The two spellings are separate options with one effect, so giving both does not meet the
  // "given more than once" refusal that repeating either kind of flag would.
  EXPECT_TRUE(accepted({"--nocapture", "--no-capture"}).no_capture);
  EXPECT_TRUE(accepted({"--exact"}).exact);

  // Checks are left out only when "--bench" is given without "--test". Benchmarks run only with
  // "--bench".
  const RunnerOptions bench = accepted({"--bench"});
  EXPECT_FALSE(bench.run_checks);
  EXPECT_TRUE(bench.run_benchmarks);
  const RunnerOptions both = accepted({"--bench", "--test"});
  EXPECT_TRUE(both.run_checks);
  EXPECT_TRUE(both.run_benchmarks);
  const RunnerOptions test = accepted({"--test"});
  EXPECT_TRUE(test.run_checks);
  EXPECT_FALSE(test.run_benchmarks);
}

TEST_F(OptionsTest, UnlocksExperimentalSettings) {
  set("CHECK_ALLOW_EXPERIMENTAL", "anything");
  // The seed is the largest 64-bit unsigned number, accepted even behind a plus. Giving a seed
  // does not switch shuffling on, and unlocking does not by itself bring time options, as the
  // expectations below show.
  const RunnerOptions options =
      accepted({"-X", "experimental", "--force-run-in-process", "--exclude-expected-failures",
                "--fail-fast", "--shuffle-seed", "+18446744073709551615", "--format", "junit"});
  EXPECT_TRUE(options.force_run_in_process);
  EXPECT_TRUE(options.exclude_expected_failures);
  EXPECT_TRUE(options.fail_fast);
  EXPECT_FALSE(options.shuffle);
  EXPECT_EQ(options.shuffle_seed, 18446744073709551615u);
  EXPECT_EQ(options.format, "junit");
  EXPECT_FALSE(options.time_options);
}

TEST_F(OptionsTest, PermitVariableMustBeValidUnicode) {
  platform::OsString invalid;
  // 0xff never occurs in UTF-8, and 0xd800 alone is half of a UTF-16 surrogate pair, so neither
  // value is valid text on its kind of system. Outside a template the branch not taken is still
  // compiled, which is why both use a cast.
  if constexpr (std::is_same_v<platform::OsString::value_type, char>) {
    invalid.push_back(static_cast<char>(0xff));
  } else {
    invalid.push_back(static_cast<platform::OsString::value_type>(0xd800));
  }
  platform::env_set("CHECK_ALLOW_EXPERIMENTAL", invalid);
  // The text is the same as for an unset variable: a value that is not valid Unicode counts as no
  // permit.
  EXPECT_EQ(
      refused({"-Xexperimental"}),
      "the option `X` is only accepted on an experimental build (set CHECK_ALLOW_EXPERIMENTAL)");
}

// Only the exact text "0" leaves capturing on. The empty text, "false" and "00" all turn it off,
// so the value is compared as text and not read as a number or a truth value.
TEST_F(OptionsTest, NoCaptureVariable) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"0", false}, {"", true}, {"false", true}, {"1", true}, {"00", true},
  };
  for (const auto& [value, no_capture] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    if (value) {
      set("CHECK_NOCAPTURE", *value);
    } else {
      // Needed because a value set for one row would otherwise still be there for an unset one.
      platform::env_remove("CHECK_NOCAPTURE");
    }
    EXPECT_EQ(accepted({}).no_capture, no_capture);
  }
}

TEST_F(OptionsTest, ShuffleVariablesCountOnlyWhenUnlocked) {
  set("CHECK_SHUFFLE", "1");
  set("CHECK_SHUFFLE_SEED", "not a number");
  // The malformed seed neither fails nor shows up here, so while the settings are locked the
  // shuffle variables have no effect.
  const RunnerOptions locked = accepted({});
  EXPECT_FALSE(locked.shuffle);
  EXPECT_FALSE(locked.shuffle_seed);

  permit();
  set("CHECK_SHUFFLE_SEED", "+7");
  const RunnerOptions unlocked = accepted({"-Xexperimental"});
  EXPECT_TRUE(unlocked.shuffle);
  EXPECT_EQ(unlocked.shuffle_seed, 7u);

  set("CHECK_SHUFFLE", "0");
  set("CHECK_SHUFFLE_SEED", "8");
  // The seed 9 from the command line wins over the 8 in the variable. "0" in CHECK_SHUFFLE means
  // off, yet the last expectation shows that the flag still switches shuffling on.
  const RunnerOptions flagged = accepted({"-Xexperimental", "--shuffle-seed", "9"});
  EXPECT_FALSE(flagged.shuffle);
  EXPECT_EQ(flagged.shuffle_seed, 9u);
  EXPECT_TRUE(accepted({"-Xexperimental", "--shuffle"}).shuffle);
}

TEST_F(OptionsTest, MalformedShuffleSeedVariableFailsTheRunner) {
  permit();
  // Covers the empty text, a sign that is not allowed, a trailing letter and a number one past the
  // 64-bit limit. Unlike a bad seed on the command line, which is a returned refusal, these raise
  // a check failure that quotes the raw text.
  for (const std::string value : {"", "-1", "12a", "18446744073709551616"}) {
    set("CHECK_SHUFFLE_SEED", value);
    EXPECT_EQ(failure_of({"-Xexperimental"}),
              "CHECK_SHUFFLE_SEED is `" + value + "`, should be a number.");
  }
  // A seed on the command line means the variable is not read.
  EXPECT_EQ(*accepted({"-Xexperimental", "--shuffle-seed=3"}).shuffle_seed, 3u);
}

TEST_F(OptionsTest, TimeOptionsComeWithTheTimeFlags) {
  permit();
  set("CHECK_TIME_INTEGRATION", "+5,+10");
  const RunnerOptions report = accepted({"-Xexperimental", "--report-time"});
  // Fatal on purpose, as the lines below dereference the optional.
  ASSERT_TRUE(report.time_options);
  EXPECT_FALSE(report.time_options->enforce);
  EXPECT_EQ(report.time_options->integration.warn, milliseconds(5));
  EXPECT_EQ(report.time_options->integration.critical, milliseconds(10));

  // "--ensure-time" needs no "--report-time" beside it: alone it brings the time options and also
  // sets enforce, which "--report-time" leaves false.
  const RunnerOptions ensure = accepted({"-Xexperimental", "--ensure-time"});
  ASSERT_TRUE(ensure.time_options);
  EXPECT_TRUE(ensure.time_options->enforce);

  // Without the flags the variables are not read, however malformed.
  set("CHECK_TIME_UNIT", "garbage");
  EXPECT_FALSE(accepted({"-Xexperimental"}).time_options);
  // With them, they are read before the later settings are examined.
  EXPECT_EQ(failure_of({"-Xexperimental", "--report-time", "--color", "bad"}),
            "Duration variable CHECK_TIME_UNIT expected to have 2 numbers separated by comma, but "
            "got garbage");
}

// A row expects either a failure text or a pair of times. Rows that fail leave the expected times
// at their default, and those are never compared.
struct ThresholdCase {
  std::string_view variable;
  std::string value;
  std::string failure;  // empty when the value is accepted
  TimeThreshold expected{};
};

TEST_F(OptionsTest, ReadsTimeThresholdVariables) {
  // The value is split at the first comma only: "500,2000,3000" gives 500 and "2000,3000", and the
  // second part is refused as a number. Blanks are not trimmed, so "500, 2000" fails on " 2000".
  // The first part is examined first, which is why "x,y" reports x. Equal times such as "7,7"
  // pass, while a warn time above the critical one does not.
  const ThresholdCase cases[] = {
      {"CHECK_TIME_INTEGRATION", "500,2000", "", {milliseconds(500), milliseconds(2000)}},
      {"CHECK_TIME_INTEGRATION", "+5,+10", "", {milliseconds(5), milliseconds(10)}},
      {"CHECK_TIME_INTEGRATION", "7,7", "", {milliseconds(7), milliseconds(7)}},
      {"CHECK_TIME_UNIT", "0,0", "", {milliseconds(0), milliseconds(0)}},
      {"CHECK_TIME_DOCEXAMPLE", "1,2", "", {milliseconds(1), milliseconds(2)}},
      {"CHECK_TIME_INTEGRATION", "2000,500",
       "Test execution warn time should be less or equal to "
       "the critical time"},
      {"CHECK_TIME_INTEGRATION", "500",
       "Duration variable CHECK_TIME_INTEGRATION expected to "
       "have 2 numbers separated by comma, but got 500"},
      {"CHECK_TIME_INTEGRATION", "",
       "Duration variable CHECK_TIME_INTEGRATION expected to have 2 "
       "numbers separated by comma, but got "},
      {"CHECK_TIME_INTEGRATION", "500,2000,3000",
       "Duration value in variable "
       "CHECK_TIME_INTEGRATION is expected to be a "
       "number, but got 2000,3000"},
      {"CHECK_TIME_INTEGRATION", "500, 2000",
       "Duration value in variable CHECK_TIME_INTEGRATION "
       "is expected to be a number, but got  2000"},
      {"CHECK_TIME_DOCEXAMPLE", "x,y",
       "Duration value in variable CHECK_TIME_DOCEXAMPLE is "
       "expected to be a number, but got x"},
      {"CHECK_TIME_UNIT", ",5",
       "Duration value in variable CHECK_TIME_UNIT is expected to be a "
       "number, but got "},
      {"CHECK_TIME_UNIT", "-1,5",
       "Duration value in variable CHECK_TIME_UNIT is expected to be a "
       "number, but got -1"},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    set(c.variable, c.value);
    // Both ways out are checked. A value that is read although the row expects a failure fails on
    // the comparison with "", and a failure where none is expected fails in the handler, against
    // the empty text.
    try {
      const std::optional<TimeOptions> options = time_options(true, false);
      ASSERT_TRUE(options);
      EXPECT_EQ(c.failure, "");
      // Only the threshold that the row's variable controls is looked at; a name that matches
      // neither comparison falls to the integration times.
      const TimeThreshold& read = c.variable == "CHECK_TIME_UNIT"         ? options->unit
                                  : c.variable == "CHECK_TIME_DOCEXAMPLE" ? options->doc_example
                                                                          : options->integration;
      EXPECT_EQ(read.warn, c.expected.warn);
      EXPECT_EQ(read.critical, c.expected.critical);
    } catch (const CheckFailure& failure) {
      EXPECT_EQ(failure.message(), c.failure);
    }
    // One call reads all three variables, so a malformed value left behind could fail a later row
    // that is about another variable.
    platform::env_remove(c.variable);
  }
}

TEST_F(OptionsTest, TimeThresholdDefaultsAndOrder) {
  EXPECT_FALSE(time_options(false, false));
  // Either flag is enough to get time options. With no variable set, unit checks get 50 and 100
  // milliseconds, and the other two kinds share 500 and 1000.
  const std::optional<TimeOptions> defaults = time_options(false, true);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->enforce);
  EXPECT_EQ(defaults->unit.warn, milliseconds(50));
  EXPECT_EQ(defaults->unit.critical, milliseconds(100));
  EXPECT_EQ(defaults->integration.warn, milliseconds(500));
  EXPECT_EQ(defaults->integration.critical, milliseconds(1000));
  EXPECT_EQ(defaults->doc_example.warn, milliseconds(500));
  EXPECT_EQ(defaults->doc_example.critical, milliseconds(1000));

  // The unit-check variable is examined first, the document-example one last.
  set("CHECK_TIME_DOCEXAMPLE", "bad");
  set("CHECK_TIME_INTEGRATION", "2,1");
  set("CHECK_TIME_UNIT", "a,1");
  try {
    time_options(true, true);
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "accepted";
  } catch (const CheckFailure& failure) {
    EXPECT_EQ(failure.message(),
              "Duration value in variable CHECK_TIME_UNIT is expected to be a number, but got a");
  }
}

// Halves round up: 1,499,999 ns gives 1 ms and 1,500,000 ns gives 2 ms. Rounding carries into the
// seconds, so 999.6 ms becomes "1.000s". Long times stay in seconds, with no minutes, and a tiny
// negative one prints as zero without a minus sign.
TEST(DurationText, RoundsToMilliseconds) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(duration_text(nanoseconds(0)), "0.000s");
  EXPECT_EQ(duration_text(milliseconds(512)), "0.512s");
  EXPECT_EQ(duration_text(nanoseconds(1'499'999)), "0.001s");
  EXPECT_EQ(duration_text(nanoseconds(1'500'000)), "0.002s");
  EXPECT_EQ(duration_text(nanoseconds(999'600'000)), "1.000s");
  EXPECT_EQ(duration_text(std::chrono::seconds(125)), "125.000s");
  EXPECT_EQ(duration_text(nanoseconds(-5)), "0.000s");
}

// The help after its first line, as tests/fixtures/help.txt holds it (the program tests compare
// the same file).
std::string help_body() {
  const std::string text = testing_support::read_file(std::filesystem::path(APIC_SOURCE_DIR) /
                                                      "tests" / "fixtures" / "help.txt");
  // The first line names the program path, which differs between tests, so each test writes it out
  // itself. Without a line end, npos + 1 would wrap to 0 and give back the whole text.
  return text.substr(text.find('\n') + 1);
}

// The help text of a command line, or "(no help)".
std::string help_of(const std::vector<std::string>& args) {
  // Calls the parser directly rather than through the fixture, so the caller supplies the program
  // path that the usage line repeats.
  const ParseResult result = parse_options(args, report_formats());
  const auto* help = std::get_if<HelpRequested>(&result);
  return help != nullptr ? help->text : "(no help)";
}

TEST_F(OptionsTest, HelpIsPrintedByteForByte) {
  // The path is printed as it was given, with its directories, backslashes and extension.
  EXPECT_EQ(help_of({"C:\\bin\\auto_pick_integration.exe", "--help"}),
            "Usage: C:\\bin\\auto_pick_integration.exe [OPTIONS] [FILTERS...]\n" + help_body());
}

TEST_F(OptionsTest, HelpWinsOverEveryOtherSetting) {
  // The list type is spelled out because a loop cannot deduce it from nested braces. Without the
  // help request, the last three rows would be refused for a bad colour, a zero thread count, a
  // wrong X value or a locked format. Help comes before those examinations, but not before the
  // reading of the options.
  for (const std::vector<std::string>& args : std::initializer_list<std::vector<std::string>>{
           {"prog", "-h"},
           {"prog", "--help", "--color=purple"},
           {"prog", "-qh", "--test-threads", "0", "-X", "wrong"},
           {"prog", "--list", "--format", "json", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(help_of(args), "Usage: prog [OPTIONS] [FILTERS...]\n" + help_body());
  }
  // Without even a program path there is nothing to read: the defaults.
  EXPECT_TRUE(std::holds_alternative<RunnerOptions>(parse_options({}, report_formats())));
}

TEST_F(OptionsTest, NoHelpLineEndsInABlankButTheLongNameRows) {
  const std::string text = help_of({"prog", "-h"});
  std::vector<std::string> ending_in_blank;
  std::size_t start = 0;
  while (start < text.size()) {
    // Every line has to be closed, the last one too. That also lets the loop end exactly at the
    // end of the text.
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the help ends in a line end";
    // For an empty line, end equals start, and the character before it would belong to the
    // previous line or lie before the text.
    if (end > start && text[end - 1] == ' ')
      ending_in_blank.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The blanks at the ends of these rows are part of the exact text. Stripping them from the help
  // fixture would break the byte-for-byte comparison.
  EXPECT_EQ(ending_in_blank, (std::vector<std::string>{"        --include-ignored ",
                                                       "        --force-run-in-process ",
                                                       "        --exclude-expected-failures "}));
}

TEST_F(OptionsTest, LogfileIsAPathOfTheSystem) {
  const RunnerOptions options = accepted({"--logfile=run.log"});
  // Comparing the optional itself with the path means a missing log file fails the expectation
  // instead of being dereferenced.
  EXPECT_EQ(options.logfile, std::filesystem::path("run.log"));
}

}  // namespace
}  // namespace runner
