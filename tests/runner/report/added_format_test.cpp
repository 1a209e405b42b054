// The recipe of a new report format, followed in a test: a report that overrides only the events
// it writes, and one row in the table of formats. Nothing else names the format, yet the help
// lists it, --format takes it (with the permit its row asks for), and a listing and a run write it.
#include "runner/report/formats.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runner/cli/options.h"
#include "runner/failure/fail.h"
#include "runner/run/list_checks.h"
#include "runner/run/run_loop.h"
#include "support/check_tables.h"
#include "support/programs.h"
#include "support/scoped_env.h"

namespace runner {
namespace {

// A TAP-like stream: the plan, then a line per result; a listing is a name per line.
class TapReport final : public Report {
 public:
  explicit TapReport(Output& out) : out_(out) {}

  void run_start(std::size_t count, std::optional<std::uint64_t>) override {
    out_.write("1.." + std::to_string(count) + "\n");
  }

  void check_result(const CompletedCheck& completed) override {
    std::string line = completed.outcome.is_failure() ? "not ok " : "ok ";
    line += std::to_string(++number_) + " - " + std::string(completed.record.name);
    if (completed.outcome.kind == CheckOutcome::Kind::Ignored) line += " # SKIP";
    out_.write(line + "\n");
  }

  void list_entry(const CheckRecord& check) override { out_.write(std::string(check.name) + "\n"); }

 private:
  Output& out_;
  std::size_t number_ = 0;
};

// The format's one row.
constexpr ReportFormat kTap{
    "tap",
    "Output TAP lines",
    /*experimental=*/true,
    /*colours=*/false,
    /*for_programs=*/true,
    [](const ReportSettings&, Output& out, Colours*) -> std::unique_ptr<Report> {
      return std::make_unique<TapReport>(out);
    }};

// The program's help after its usage line (tests/fixtures/help.txt), with `from` replaced.
std::string help_body(const std::vector<std::pair<std::string, std::string>>& replacements = {}) {
  std::string text = testing_support::read_file(std::filesystem::path(APIC_SOURCE_DIR) / "tests" /
                                                "fixtures" / "help.txt");
  text = text.substr(text.find('\n') + 1);
  for (const auto& [from, to] : replacements) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The variables the reading consults, unset for each test.
class AddedFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"CHECK_ALLOW_EXPERIMENTAL", "CHECK_NOCAPTURE", "CHECK_SHUFFLE", "CHECK_SHUFFLE_SEED"}) {
      env_.unset(name);
    }
  }

  void permit() { env_.set("CHECK_ALLOW_EXPERIMENTAL", ""); }

  static ParseResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    return parse_options(args, report_formats());
  }

  testing_support::ScopedEnv env_;
};

TEST_F(AddedFormat, IsListedInTheHelpForAsLongAsItIsAdded) {
  {
    const AddedReportFormat tap(kTap);
    const ParseResult result = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<HelpRequested>(result));
    EXPECT_EQ(std::get<HelpRequested>(result).text,
              "Usage: prog [OPTIONS] [FILTERS...]\n" +
                  help_body({{"--format pretty|terse|json|junit\n",
                              "--format pretty|terse|json|junit|tap\n"},
                             {"junit = Output a JUnit document\n",
                              "junit = Output a JUnit document;\n"
                              "                        tap = Output TAP lines\n"}}));
  }
  const ParseResult result = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<HelpRequested>(result));
  EXPECT_EQ(std::get<HelpRequested>(result).text,
            "Usage: prog [OPTIONS] [FILTERS...]\n" + help_body());
}

TEST_F(AddedFormat, IsTakenByFormatWithThePermitItsRowAsksFor) {
  const AddedReportFormat tap(kTap);
  struct Case {
    std::vector<std::string> args;
    bool permitted;
    std::string error;  // empty when the format is taken
  };
  const Case cases[] = {
      {{"--format", "tap"}, false, "The \"tap\" format is only accepted with -X experimental"},
      {{"--format=tap", "-Xexperimental"}, true, ""},
      {{"--format", "xml"},
       false,
       "argument for --format must be pretty, terse, json, junit or tap (was xml)"},
      {{"--format", "TAP", "-Xexperimental"},
       true,
       "argument for --format must be pretty, terse, json, junit or tap (was TAP)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.permitted) {
      permit();
    } else {
      env_.unset("CHECK_ALLOW_EXPERIMENTAL");
    }
    const ParseResult result = parse(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<RunnerOptions>(result));
      EXPECT_EQ(std::get<RunnerOptions>(result).format, "tap");
    } else {
      ASSERT_TRUE(std::holds_alternative<ParseError>(result));
      EXPECT_EQ(std::get<ParseError>(result).text, c.error);
    }
  }
}

void fails() { fail("no"); }

TEST_F(AddedFormat, ListsAndRunsThroughItsRow) {
  const AddedReportFormat tap(kTap);
  permit();
  const ParseResult listing = parse({"-Xexperimental", "--format", "tap", "--list"});
  ASSERT_TRUE(std::holds_alternative<RunnerOptions>(listing));
  StringOutput listed;
  list_checks(std::get<RunnerOptions>(listing), testing_support::table(), listed);
  EXPECT_EQ(listed.text(),
            "coexists_with_halcyra_reorientation_on_clear\n"
            "emits_auto_pick_on_clean_startup\n"
            "rejects_ondrel_wrapper_agent_type\n"
            "rejects_silently_when_handoff_child\n");

  const ParseResult run = parse({"-Xexperimental", "--format", "tap"});
  ASSERT_TRUE(std::holds_alternative<RunnerOptions>(run));
  const RunnerOptions& options = std::get<RunnerOptions>(run);
  std::vector<CheckRecord> records = testing_support::table();
  records[1].check_body = &fails;
  records[2].ignore = true;
  // As the run makes its report: from the row of the chosen format.
  const ReportFormat& row = report_format(options.format);
  EXPECT_EQ(row.name, "tap");
  StringOutput out;
  const std::unique_ptr<Report> report = row.make(ReportSettings{}, out, nullptr);
  EXPECT_FALSE(run_and_report(options, records, *report, 1));
  EXPECT_EQ(out.text(),
            "1..4\n"
            "ok 1 - coexists_with_halcyra_reorientation_on_clear\n"
            "not ok 2 - emits_auto_pick_on_clean_startup\n"
            "ok 3 - rejects_ondrel_wrapper_agent_type # SKIP\n"
            "ok 4 - rejects_silently_when_handoff_child\n");
}

}  // namespace
}  // namespace runner
