// The console report's colours through the real program, with a capability entry of the tests'
// own: standard output is a pipe here, so `auto` never colours and `always` shows the entry's
// control strings. The runs in a terminal are tests/e2e/colour_in_terminal.py (Linux) and
// tests/e2e/console_colour_under_wine.py (the Windows build's console).

#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "platform/system.h"
#include "support/check_program.h"
#include "support/term_entry.h"

namespace {

using namespace testing_support;
using namespace testing_support::term_positions;

// The entry's control strings.
const std::string kRed = "\x1b[31m";
// These strings have to stay above kEntryColours, which is built from them: within one file,
// globals are initialised in the order of their definitions.
const std::string kGreen = "\x1b[32m";
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[0m";

std::string red(std::string_view text) { return kRed + std::string(text) + kReset; }
std::string green(std::string_view text) { return kGreen + std::string(text) + kReset; }
std::string yellow(std::string_view text) { return kYellow + std::string(text) + kReset; }

// An entry whose colours come out as the constants above. In setaf, %p1 pushes the first parameter
// and %d prints it, so colour 1 gives ESC[31m, colour 2 ESC[32m and colour 3 ESC[33m. Both strings
// are parameters so that ColourErrors can put a broken one in place of either.
EntryBytes eight_colours(std::string_view setaf = "\x1b[3%p1%dm",
                         std::string_view sgr0 = "\x1b[0m") {
  EntryBytes entry;
  entry.names = "apic-colour|eight colours for the tests";
  entry.number(kColors, 8);
  entry.string(kSgr0, sgr0);
  entry.string(kSetaf, setaf);
  entry.string(kSetab, "\x1b[4%p1%dm");
  return entry;
}

// A database of the tests' own, holding the terminal `name` only, named by TERM.
class TerminalDatabase {
 public:
  // Follows the layout of a terminfo directory, where an entry lies below the first letter of its
  // name: apic-colour is written to a/apic-colour. The letter's directory must exist before the
  // file is written. The file is named after `name`, not after the names inside the entry, so one
  // entry can serve under several terminal names.
  TerminalDatabase(std::string_view name, const EntryBytes& entry) {
    const std::filesystem::path letter_dir = dir_.path() / platform::to_os(name.substr(0, 1));
    platform::create_dirs(letter_dir);
    platform::write_file(letter_dir / platform::to_os(name), entry.bytes());
    name_ = name;
  }
  // Besides naming the database, this removes the variables of the calling shell that could lead
  // the program to another entry or another choice of writer.
  std::vector<platform::EnvEdit> environment() const {
    return {set("TERM", name_), set("TERMINFO", platform::display(dir_.path())),
            unset("TERMINFO_DIRS"), unset("MSYSCON")};
  }

 private:
  TempDir dir_;
  std::string name_;
};

// Appends `more` after `edits`, so on a name found in both the later edit has to win:
// AlwaysWithoutAnEntry relies on this to unset the TERM that the database has set.
std::vector<platform::EnvEdit> with(std::vector<platform::EnvEdit> edits,
                                    const std::vector<platform::EnvEdit>& more) {
  edits.insert(edits.end(), more.begin(), more.end());
  return edits;
}

// The durations of --report-time vary from run to run.
std::string without_durations(const std::string& text) {
  // Matches three decimals only, as in 0.012s. The total time at the end of a run has two, and is
  // already N.NNs after normalise.
  return std::regex_replace(normalise(text), std::regex(R"(\d+\.\d\d\ds)"), "N.NNNs");
}

// The entry's colours for the marks of the golden transcript.
const Palette kEntryColours = {kRed, kGreen, kYellow, kReset};

struct ColourCase {
  std::string label;
  std::vector<std::string> args;
  std::vector<platform::EnvEdit> edits;
  std::string expected;
  // Lets GoogleTest name a failing case by its label instead of dumping the bytes of the struct.
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.label; }
};

class ColourIntoAPipe : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourIntoAPipe, WritesTheEntrysControlStringsOnlyWhenAsked) {
  const TerminalDatabase database("apic-colour", eight_colours());
  // The case's own edits go last, so that they can override those of the database.
  const auto result =
      run_check_program(GetParam().args, with(database.environment(), GetParam().edits));
  EXPECT_EQ(without_durations(result.run.out), GetParam().expected);
  EXPECT_EQ(result.run.err, "");
  EXPECT_TRUE(result.leftovers.empty());
}

const std::vector<platform::EnvEdit> kExperimental = {set("CHECK_ALLOW_EXPERIMENTAL", "")};

// The value holds the warn time, then the critical time. A limit of 0 is reached by every duration
// and 100000 is far beyond what the check takes, so the colour never depends on the speed of the
// machine: "0,100000" always gives yellow and "0,0" always red.
std::vector<platform::EnvEdit> integration_times(std::string_view value) {
  return with(kExperimental, {set("CHECK_TIME_INTEGRATION", value)});
}

// The program has four checks and --exact picks one, hence 3 filtered out. The duration comes in
// already coloured, or plain when it is below the warn time.
std::string one_check_with_time(std::string_view duration) {
  return "\nrunning 1 test\ntest rejects_ondrel_wrapper_agent_type ... " + green("ok") + " <" +
         std::string(duration) + ">\n\ntest result: " + green("ok") +
         ". 1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in N.NNs\n\n";
}

const std::vector<std::string> kTimedCheck = {"--color",
                                              "always",
                                              "-X",
                                              "experimental",
                                              "--report-time",
                                              "--exact",
                                              "rejects_ondrel_wrapper_agent_type"};

// One worker keeps the order of the lines fixed wherever all four checks run, as the whole output
// is compared. The labels become part of the test names, so they must be unique and made of
// letters, digits and underscores. In IgnoredAlways the mark is yellow but the result stays green,
// since an ignored check is no failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourIntoAPipe,
    ::testing::Values(
        ColourCase{"PrettyAlways",
                   {"--color", "always", "--test-threads", "1"},
                   {},
                   four_check_run("pretty", kEntryColours)},
        ColourCase{"TerseAlways",
                   {"--color", "always", "--test-threads", "1", "-q"},
                   {},
                   four_check_run("terse", kEntryColours)},
        ColourCase{"IgnoredAlways",
                   {"--color", "always", "--test-threads", "1", "--bench", "--exact",
                    "rejects_ondrel_wrapper_agent_type"},
                   {},
                   "\nrunning 1 test\ntest rejects_ondrel_wrapper_agent_type ... " +
                       yellow("ignored") + "\n\ntest result: " + green("ok") +
                       ". 0 passed; 0 failed; 1 ignored; 0 measured; 3 filtered out; "
                       "finished in N.NNs\n\n"},
        ColourCase{"AutoIsPlainWhenOutputIsNoTerminal",
                   {"--test-threads", "1"},
                   {},
                   four_check_run("pretty")},
        ColourCase{
            "Never", {"--color", "never", "--test-threads", "1"}, {}, four_check_run("pretty")},
        // No entry: on Windows the console-attribute writer, which puts nothing into a pipe;
        // elsewhere no terminal writer at all.
        ColourCase{"AlwaysWithoutAnEntry",
                   {"--color", "always", "--test-threads", "1"},
                   {unset("TERM")},
                   four_check_run("pretty")},
        ColourCase{"DurationBelowTheWarnTime", kTimedCheck, integration_times("100000,200000"),
                   one_check_with_time("N.NNNs")},
        ColourCase{"DurationAtTheWarnTime", kTimedCheck, integration_times("0,100000"),
                   one_check_with_time(yellow("N.NNNs"))},
        ColourCase{"DurationAtTheCriticalTime", kTimedCheck, integration_times("0,0"),
                   one_check_with_time(red("N.NNNs"))},
        ColourCase{"DurationsOnlyWithColour",
                   {"--color", "never", "-X", "experimental", "--report-time", "--exact",
                    "rejects_ondrel_wrapper_agent_type"},
                   integration_times("0,0"),
                   "\nrunning 1 test\ntest rejects_ondrel_wrapper_agent_type ... ok <N.NNNs>\n\n"
                   "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; "
                   "finished in N.NNs\n\n"}),
    [](const auto& param_info) { return param_info.param.label; });

// A control string that cannot be expanded is an output error like a closed pipe: the run ends
// with it after what was written before, and leaves nothing behind.
TEST(ColourErrors, AnExpansionErrorEndsTheRunAsAnIoError) {
  // The name of a check is written before its result, so this much is already out when the first
  // colour is needed.
  const std::string first_name =
      "\nrunning 4 tests\ntest coexists_with_halcyra_reorientation_on_clear ... ";
  struct Case {
    const char* what;
    EntryBytes entry;
    std::string out;
    std::string message;
  };
  // The two entries fail at different points. With setaf broken, nothing follows the name: %l
  // wants a string, but the colour is a number. With sgr0 broken, the green and the "ok" are out
  // before the reset fails, because parameters are numbered from 1 and %p0 names none.
  const std::vector<Case> cases = {
      {"setaf", eight_colours("\x1b[3%p1%l"), first_name,
       "a non-str was used with %l (invalid data)"},
      {"sgr0", eight_colours("\x1b[3%p1%dm", "%p0"), first_name + kGreen + "ok",
       "bad param number (invalid data)"},
  };
  for (const Case& c : cases) {
    const TerminalDatabase database("apic-broken", c.entry);
    for (const char* workers : {"1", "4"}) {
      const auto result = run_check_program({"--color", "always", "--test-threads", workers},
                                            database.environment());
      // With four workers the output before the error is not compared, as it may depend on which
      // check finishes first; the message, the exit code and the leftovers must be the same for
      // both counts.
      if (std::string(workers) == "1") {
        EXPECT_EQ(result.run.out, c.out) << c.what;
      }
      EXPECT_EQ(result.run.err, "error: io error when listing tests: " + c.message + "\n")
          << c.what << ", " << workers << " workers";
      EXPECT_EQ(result.run.status.code, 101u) << c.what;
      EXPECT_TRUE(result.leftovers.empty()) << c.what;
    }
  }
}

}  // namespace
