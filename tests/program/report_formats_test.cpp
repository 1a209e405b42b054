// The JSON event stream and the JUnit report of whole runs of the check program, byte for byte,
// with one and with four workers; when their text reaches a reader; hostile hook output; and a
// report that cannot be written. Every document is validated and read back through a JUnit
// reader, every JSON line read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/check_program.h"
#include "support/oracles.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kNames = {
    "coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
    "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"};
const std::string kEmits = "emits_auto_pick_on_clean_startup";

platform::EnvEdit stand_in() {
  return set("CHECK_BIN_EXE_tolv", platform::display(program("tolv")));
}

std::vector<std::string> experimental(std::string_view format, std::vector<std::string> args,
                                      std::string_view threads) {
  std::vector<std::string> all = {"-X",
                                  "experimental",
                                  "--format",
                                  std::string(format),
                                  "--test-threads",
                                  std::string(threads)};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<platform::EnvEdit> unlocked(std::vector<platform::EnvEdit> edits) {
  edits.push_back(set("CHECK_ALLOW_EXPERIMENTAL", "1"));
  return edits;
}

// Measured seconds vary from run to run: each becomes T, once its form has been checked (the
// shortest decimal, no exponent, no trailing zero or point). An unmeasured time="0" stays.
std::string normalise_times(std::string text) {
  const std::string seconds = R"((0\.[0-9]*[1-9]|[1-9][0-9]*(\.[0-9]*[1-9])?))";
  text = std::regex_replace(text, std::regex(R"("exec_time": )" + seconds + "( |,)"),
                            "\"exec_time\": T$3");
  return std::regex_replace(text, std::regex("time=\"" + seconds + "\""), "time=\"T\"");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at != text.size()) lines.push_back(text.substr(at) + "<no line end>");
  return lines;
}

// The failure report that the startup check captures when the fixture hook prints nothing.
std::string startup_failure() {
  return failure_report(
      kEmits, fail_position("checks/auto_pick_integration.cpp", "expected stdout to contain"),
      "expected stdout to contain a hookSpecificOutput line with <mox-live-auto-pick>; got "
      "stdout:\n\nstderr:\n");
}

std::string json_escaped_failure() {
  std::string text;
  for (const char c : startup_failure()) {
    if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::string started(const std::string& name) {
  return R"({ "type": "test", "event": "started", "name": ")" + name + "\" }";
}
std::string result(const std::string& name, const std::string& rest) {
  return R"({ "type": "test", "name": ")" + name + R"(", "event": )" + rest + " }";
}
std::string run_line(std::size_t count, std::string_view extra = "") {
  return R"({ "type": "suite", "event": "started", "test_count": )" + std::to_string(count) +
         std::string(extra) + " }";
}
std::string final_line(std::string_view event, std::string_view counts) {
  return R"({ "type": "suite", "event": ")" + std::string(event) + "\", " + std::string(counts) +
         R"(, "exec_time": T })";
}

// A start line and a result line per check, in table order.
std::vector<std::string> per_check(const std::vector<std::string>& names,
                                   const std::function<std::string(const std::string&)>& rest) {
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    lines.push_back(started(name));
    lines.push_back(result(name, rest(name)));
  }
  return lines;
}

std::vector<std::string> join(std::vector<std::string> first, const std::vector<std::string>& more,
                              const std::vector<std::string>& last = {}) {
  first.insert(first.end(), more.begin(), more.end());
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

struct RunCase {
  std::string label;
  std::vector<std::string> args;
  std::vector<platform::EnvEdit> edits;
  std::uint32_t status;
  std::vector<std::string> json;  // the lines with one worker, in table order
  std::string junit;              // between the declaration and the tail, in table order
  JunitSuite read;                // the document as a JUnit reader takes it
  bool one_worker_only = false;   // fail-fast: with four, which checks get reported varies
  bool shuffled = false;          // the start order depends on the seed
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }
};

std::string suite(std::size_t failures, std::size_t tests, std::size_t skipped) {
  return R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(failures) + R"(" tests=")" + std::to_string(tests) + R"(" skipped=")" +
         std::to_string(skipped) + R"(" >)";
}

std::string testcase(const std::string& name, std::string_view time, std::string_view rest = "/>") {
  return R"(<testcase classname="integration" name=")" + name + R"(" time=")" + std::string(time) +
         "\"" + std::string(rest);
}

std::string passing_cases(std::string_view time = "0", std::vector<std::string> names = kNames) {
  std::string cases;
  for (const std::string& name : names) cases += testcase(name, time);
  return cases;
}

const std::string kFailureBlock =
    "<![CDATA[]]>&#xA;<![CDATA[thread 'emits_auto_pick_on_clean_startup' (TID) panicked at " +
    fail_position("checks/auto_pick_integration.cpp", "expected stdout to contain") +
    ":]]>&#xA;<![CDATA[expected stdout to contain a hookSpecificOutput line with "
    "<mox-live-auto-pick>; got stdout:]]>&#xA;&#xA;<![CDATA[stderr:]]>&#xA;&#xA;<![CDATA[note: "
    "run with `CHECK_BACKTRACE=1` environment variable to display a backtrace]]>&#xA;"
    "<![CDATA[]]>";

std::string failed_emits(std::string_view time) {
  return testcase(
      kEmits, time,
      "><failure type=\"assert\"/><system-out>" + kFailureBlock + "</system-out></testcase>");
}

const auto kOk = [](const std::string&) { return std::string(R"("ok")"); };

// Test cases as a reader takes them; measured times vary, so none is compared.
JunitCase passed_read(const std::string& name) {
  return {"integration", name, "passed", "", "", "", std::nullopt};
}
JunitCase failed_emits_read() {
  return {"integration", kEmits, "failure", "assert", "", startup_failure(), std::nullopt};
}
JunitCase timeout_read(const std::string& name) {
  return {"integration", name, "failure", "timeout", "", "", std::nullopt};
}
std::vector<JunitCase> passed_reads(const std::vector<std::string>& names = kNames) {
  std::vector<JunitCase> cases;
  for (const std::string& name : names) cases.push_back(passed_read(name));
  return cases;
}

std::vector<RunCase> run_cases() {
  const auto fails_emits = [](const std::string& name) -> std::string {
    if (name != kEmits) return R"("ok")";
    return R"("failed", "stdout": ")" + json_escaped_failure() + "\"";
  };
  return {
      {"AllPassAgainstTheStandIn",
       {},
       {stand_in()},
       0,
       join({run_line(4)}, per_check(kNames, kOk),
            {final_line(
                "ok",
                R"("passed": 4, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0)")}),
       suite(0, 4, 0) + passing_cases(),
       {.tests = 4, .cases = passed_reads()}},
      {"OneFails",
       {},
       {},
       101,
       join({run_line(4)}, per_check(kNames, fails_emits),
            {final_line(
                "failed",
                R"("passed": 3, "failed": 1, "ignored": 0, "measured": 0, "filtered_out": 0)")}),
       suite(1, 4, 0) + testcase(kNames[0], "0") + failed_emits("0") + testcase(kNames[2], "0") +
           testcase(kNames[3], "0"),
       {.tests = 4,
        .failures = 1,
        .cases = {passed_read(kNames[0]), failed_emits_read(), passed_read(kNames[2]),
                  passed_read(kNames[3])}}},
      {"ReportTime",
       {"--report-time"},
       {stand_in()},
       0,
       join({run_line(4)},
            per_check(kNames,
                      [](const std::string&) { return std::string(R"("ok", "exec_time": T)"); }),
            {final_line(
                "ok",
                R"("passed": 4, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0)")}),
       suite(0, 4, 0) + passing_cases("T"),
       {.tests = 4, .cases = passed_reads()}},
      // Every check takes longer than no time at all; the one that failed its assertions stays
      // failed, with its output.
      {"TimeLimit",
       {"--ensure-time"},
       {set("CHECK_TIME_INTEGRATION", "0,0")},
       101,
       join({run_line(4)},
            per_check(kNames,
                      [](const std::string& name) -> std::string {
                        if (name == kEmits) {
                          return R"("failed", "exec_time": T, "stdout": ")" +
                                 json_escaped_failure() + "\"";
                        }
                        return R"("failed", "exec_time": T, "reason": "time limit exceeded")";
                      }),
            {final_line(
                "failed",
                R"("passed": 0, "failed": 4, "ignored": 0, "measured": 0, "filtered_out": 0)")}),
       suite(4, 4, 0) + testcase(kNames[0], "T", R"(><failure type="timeout"/></testcase>)") +
           failed_emits("T") +
           testcase(kNames[2], "T", R"(><failure type="timeout"/></testcase>)") +
           testcase(kNames[3], "T", R"(><failure type="timeout"/></testcase>)"),
       {.tests = 4,
        .failures = 4,
        .cases = {timeout_read(kNames[0]), failed_emits_read(), timeout_read(kNames[2]),
                  timeout_read(kNames[3])}}},
      // A time-limit failure alone fails the run.
      {"TimeLimitAlone",
       {"--ensure-time", "emits"},
       {stand_in(), set("CHECK_TIME_INTEGRATION", "0,0")},
       101,
       join({run_line(1)},
            per_check({kEmits},
                      [](const std::string&) {
                        return std::string(
                            R"("failed", "exec_time": T, "reason": "time limit exceeded")");
                      }),
            {final_line(
                "failed",
                R"("passed": 0, "failed": 1, "ignored": 0, "measured": 0, "filtered_out": 3)")}),
       suite(1, 1, 0) + testcase(kEmits, "T", R"(><failure type="timeout"/></testcase>)"),
       {.tests = 1, .failures = 1, .cases = {timeout_read(kEmits)}}},
      // Benchmarks only: the checks are reported ignored.
      {"Ignored",
       {"--bench"},
       {stand_in()},
       0,
       join({run_line(4)},
            per_check(kNames, [](const std::string&) { return std::string(R"("ignored")"); }),
            {final_line(
                "ok",
                R"("passed": 0, "failed": 0, "ignored": 4, "measured": 0, "filtered_out": 0)")}),
       suite(0, 4, 4),
       {.tests = 4, .skipped = 4, .cases = {}}},
      {"Filtered",
       {"emits"},
       {stand_in()},
       0,
       join({run_line(1)}, per_check({kEmits}, kOk),
            {final_line(
                "ok",
                R"("passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 3)")}),
       suite(0, 1, 0) + passing_cases("0", {kEmits}),
       {.tests = 1, .cases = passed_reads({kEmits})}},
      {"NothingSelected",
       {"no_such_check"},
       {stand_in()},
       0,
       {run_line(0),
        final_line("ok",
                   R"("passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 4)")},
       suite(0, 0, 0),
       {}},
      {"Shuffled",
       {"--shuffle-seed", "42"},
       {stand_in()},
       0,
       join({run_line(4, R"(, "shuffle_seed": 42)")}, per_check(kNames, kOk),
            {final_line(
                "ok",
                R"("passed": 4, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0)")}),
       suite(0, 4, 0) + passing_cases(),
       {.tests = 4, .cases = passed_reads()},
       false,
       true},
      // The second check fails: nothing starts after it, and the suite still counts four.
      {"FailFast",
       {"--fail-fast"},
       {},
       101,
       join({run_line(4)}, per_check({kNames[0], kNames[1]}, fails_emits),
            {final_line(
                "failed",
                R"("passed": 1, "failed": 1, "ignored": 0, "measured": 0, "filtered_out": 0)")}),
       suite(1, 4, 0) + testcase(kNames[0], "0") + failed_emits("0"),
       {.tests = 4, .failures = 1, .cases = {passed_read(kNames[0]), failed_emits_read()}},
       true},
  };
}

class ReportedRun : public ::testing::TestWithParam<RunCase> {};

// With four workers results come in completion order: the same lines, each check's start line
// before its result line, the run line first and the final line last.
void expect_same_lines_in_event_order(std::vector<std::string> lines,
                                      std::vector<std::string> expected) {
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines.front(), expected.front());
  EXPECT_EQ(lines.back(), expected.back());
  for (const std::string& name : kNames) {
    const auto start = std::find(lines.begin(), lines.end(), started(name));
    const auto finish = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(R"({ "type": "test", "name": ")" + name + "\"");
    });
    EXPECT_TRUE(start < finish || (start == lines.end() && finish == lines.end())) << name;
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_P(ReportedRun, JsonEventStream) {
  const RunCase& c = GetParam();
  std::string skipped;
  for (const std::string threads : {"1", "4"}) {
    if (threads == "4" && c.one_worker_only) continue;
    SCOPED_TRACE(threads + " workers");
    const auto run = run_check_program(experimental("json", c.args, threads), unlocked(c.edits));
    const std::vector<std::string> lines = split_lines(normalise_times(normalise(run.run.out)));
    if (threads == "1" && !c.shuffled) {
      EXPECT_EQ(lines, c.json);
    } else {
      expect_same_lines_in_event_order(lines, c.json);
    }
    EXPECT_EQ(run.run.err, "");
    EXPECT_EQ(run.run.status.code, c.status);
    EXPECT_TRUE(run.leftovers.empty());
    skipped = expect_json_lines(run.run.out);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The test case elements of a document, in their order.
std::vector<std::string> testcases(const std::string& document) {
  std::vector<std::string> cases;
  std::size_t at = document.find("<testcase ");
  while (at != std::string::npos) {
    const std::size_t next = document.find("<testcase ", at + 1);
    const std::size_t end =
        next != std::string::npos ? next : document.find("<system-out/><system-err/>", at);
    cases.push_back(document.substr(at, end - at));
    at = next;
  }
  return cases;
}

TEST_P(ReportedRun, JunitDocument) {
  const RunCase& c = GetParam();
  const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>)" + c.junit +
                               "<system-out/><system-err/></testsuite></testsuites>\n";
  std::string skipped;
  for (const std::string threads : {"1", "4"}) {
    if (threads == "4" && c.one_worker_only) continue;
    SCOPED_TRACE(threads + " workers");
    const auto run = run_check_program(experimental("junit", c.args, threads), unlocked(c.edits));
    const std::string document = normalise_times(normalise(run.run.out));
    if (threads == "1" && !c.shuffled) {
      EXPECT_EQ(document, expected);
    } else {
      // Test cases come in arrival order; everything around them stays.
      auto got = testcases(document);
      auto want = testcases(expected);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(document.size(), expected.size());
      const std::size_t head = expected.find("<testcase ");
      EXPECT_EQ(document.substr(0, std::min(head, expected.find("<system-out/>"))),
                expected.substr(0, std::min(head, expected.find("<system-out/>"))));
    }
    EXPECT_EQ(std::count(run.run.out.begin(), run.run.out.end(), '\n'), 1);
    EXPECT_EQ(run.run.err, "");
    EXPECT_EQ(run.run.status.code, c.status);
    EXPECT_TRUE(run.leftovers.empty());
    skipped = expect_junit(run.run.out, c.read, normalise);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportedRun, ::testing::ValuesIn(run_cases()),
                         [](const auto& param_info) { return param_info.param.label; });

// What the hook printed comes back in the startup check's failure report: control bytes, CDATA
// ends, processing-instruction starts, quotes, ampersands and bytes that are not UTF-8.
TEST(HostileOutput, GivesParsableLinesAndAWellFormedDocument) {
  const std::string printed = "\\x1b[31mred\\x0c ]]> <?xml \"q\" & &amp; \\xff\\xfe\\x01 end";
  const std::string decoded =
      "\x1b[31mred\x0c ]]> <?xml \"q\" & &amp; \xEF\xBF\xBD\xEF\xBF\xBD\x01 end";
  const std::vector<platform::EnvEdit> edits = unlocked({set("FIXTURE_STDOUT", printed)});

  const auto json = run_check_program(experimental("json", {kEmits}, "1"), edits);
  EXPECT_EQ(json.run.status.code, 101u);
  const std::string escaped = R"(\u001b[31mred\f ]]> <?xml \"q\" & &amp; )"
                              "\xEF\xBF\xBD\xEF\xBF\xBD"
                              R"(\u0001 end)";
  EXPECT_NE(json.run.out.find(escaped), std::string::npos) << json.run.out;

  const auto junit = run_check_program(experimental("junit", {kEmits}, "1"), edits);
  EXPECT_EQ(junit.run.status.code, 101u);
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string block = "<![CDATA[" + fffd + "[31mred" + fffd + " ]]]]><![CDATA[> <]]>" +
                            "<![CDATA[?xml \"q\" & &amp; " + fffd + fffd + fffd + " end]]>";
  EXPECT_NE(junit.run.out.find(block), std::string::npos) << junit.run.out;
  EXPECT_TRUE(json.leftovers.empty());
  EXPECT_TRUE(junit.leftovers.empty());

  std::vector<std::optional<std::string>> stdout_values;
  std::string skipped = expect_json_lines(json.run.out, "stdout", &stdout_values);
  if (skipped.empty()) {
    ASSERT_EQ(stdout_values.size(), 4u);
    const std::string report = failure_report(
        kEmits, fail_position("checks/auto_pick_integration.cpp", "expected stdout to contain"),
        "expected stdout to contain a hookSpecificOutput line with <mox-live-auto-pick>; got "
        "stdout:\n" +
            decoded + "\nstderr:\n");
    EXPECT_EQ(normalise(stdout_values[2].value_or("(none)")), report);
    // A JUnit reader gets the same report, U+FFFD where XML cannot hold a character.
    std::string read = report;
    for (const std::string control : {"\x1b", "\x0c", "\x01"}) {
      read.replace(read.find(control), 1, fffd);
    }
    const JunitSuite document{
        .tests = 1,
        .failures = 1,
        .cases = {{"integration", kEmits, "failure", "assert", "", read, std::nullopt}}};
    skipped = expect_junit(junit.run.out, document, normalise);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The check program started with its standard output on a pipe that the test reads as it goes.
class PipedRun {
 public:
  PipedRun(const std::vector<std::string>& args, std::vector<platform::EnvEdit> edits)
      : child_(platform::Child::spawn(program(args, std::move(edits)))) {
    child_.stdin_pipe().close();
  }

  /// Reads one piece; false at the end of the stream.
  bool read() {
    char buffer[4096];
    const std::size_t got = child_.stdout_pipe().read(buffer);
    if (got == 0) return false;
    pieces_.push_back({Clock::now(), std::string(buffer, got)});
    return true;
  }

  /// Reads until the text read so far holds `text`; false when the stream ended first.
  bool read_until(std::string_view text) {
    while (this->text().find(text) == std::string::npos) {
      if (!read()) return false;
    }
    return true;
  }

  void close_output() { child_.stdout_pipe().close(); }

  /// Reads to the end, then waits: standard error and the exit status.
  std::pair<std::string, platform::ExitStatus> finish() {
    if (child_.stdout_pipe().is_open()) {
      while (read()) {}
    }
    std::string err = read_to_end(child_.stderr_pipe());
    return {std::move(err), child_.wait()};
  }

  std::string text() const {
    std::string all;
    for (const auto& piece : pieces_) all += piece.bytes;
    return all;
  }

  /// When the first byte of `text` arrived.
  Clock::time_point arrival(std::string_view text) const {
    const std::size_t at = this->text().find(text);
    std::size_t seen = 0;
    for (const auto& piece : pieces_) {
      seen += piece.bytes.size();
      if (at < seen) return piece.at;
    }
    return Clock::time_point::max();
  }

  /// What had arrived before `moment`.
  std::string before(Clock::time_point moment) const {
    std::string all;
    for (const auto& piece : pieces_) {
      if (piece.at < moment) all += piece.bytes;
    }
    return all;
  }

  const TempDir& temp() const { return temp_; }

 private:
  platform::ChildSpec program(const std::vector<std::string>& args,
                              std::vector<platform::EnvEdit> edits) const {
    edits.insert(edits.begin(), set("CHECK_ALLOW_EXPERIMENTAL", "1"));
    return check_program_spec(args, temp_.path(), edits);
  }

  struct Piece {
    Clock::time_point at;
    std::string bytes;
  };
  TempDir temp_;  // declared first: removed after the child has been waited for
  platform::Child child_;
  std::vector<Piece> pieces_;
};

constexpr auto kHookSleep = std::chrono::milliseconds(600);
// Well below the hook's sleep, well above a pipe's delay.
constexpr auto kMargin = std::chrono::milliseconds(400);

// Each hook sleeps after printing: a reader of the pipe must see a check's start line that long
// before its result line.
TEST(JsonEventStream, EachStartLineIsReadWhileItsHookRuns) {
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads + " workers");
    PipedRun run(experimental("json", {}, threads),
                 {set("FIXTURE_SLEEP", std::to_string(kHookSleep.count()))});
    const auto [err, status] = run.finish();
    EXPECT_EQ(err, "");
    EXPECT_EQ(status.code, 101u);  // the fixture hook prints no announcement
    for (const std::string& name : kNames) {
      const auto start = run.arrival(started(name));
      const auto end = run.arrival(R"({ "type": "test", "name": ")" + name + "\"");
      ASSERT_NE(end, Clock::time_point::max()) << run.text();
      EXPECT_GE(end - start, kMargin) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(run.temp().path()));
  }
}

// Until the run ends, a reader sees the declaration and nothing else.
TEST(JunitDocument, NothingButTheDeclarationBeforeTheRunEnds) {
  const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads + " workers");
    PipedRun run(experimental("junit", {}, threads),
                 {set("FIXTURE_SLEEP", std::to_string(kHookSleep.count()))});
    ASSERT_TRUE(run.read_until(declaration));
    const auto declared = run.arrival(declaration);
    const auto [err, status] = run.finish();
    EXPECT_EQ(err, "");
    EXPECT_EQ(status.code, 101u);  // the fixture hook prints no announcement
    // The four hooks sleep one after the other; the rest may come only after the last.
    EXPECT_EQ(run.before(declared + 3 * kHookSleep), declaration);
    EXPECT_EQ(run.text().substr(0, declaration.size() + 12), declaration + "<testsuites>");
    EXPECT_TRUE(run.text().ends_with("</testsuites>\n"));
    EXPECT_TRUE(std::filesystem::is_empty(run.temp().path()));
  }
}

struct ClosedCase {
  std::string label;
  std::string format;
  std::string seen;  // close the output once this has been read
  friend void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.label; }
};

class ClosedReportOutput : public ::testing::TestWithParam<ClosedCase> {};

// The next write fails while checks run; the run waits for them and ends as for any I/O error.
TEST_P(ClosedReportOutput, IsAnIoErrorAndLeavesNothingBehind) {
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads + " workers");
    PipedRun run(experimental(GetParam().format, {}, threads), {set("FIXTURE_SLEEP", "200")});
    ASSERT_TRUE(run.read_until(GetParam().seen)) << run.text();
    run.close_output();
    const auto [err, status] = run.finish();
    EXPECT_EQ(err.rfind("error: io error when listing tests: ", 0), 0u) << err;
    EXPECT_EQ(status.code, 101u);
    EXPECT_TRUE(std::filesystem::is_empty(run.temp().path()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedReportOutput,
                         ::testing::Values(ClosedCase{"Json", "json",
                                                      R"("event": "started", "name": )"},
                                           ClosedCase{"Junit", "junit", "?>"}),
                         [](const auto& param_info) { return param_info.param.label; });

}  // namespace
