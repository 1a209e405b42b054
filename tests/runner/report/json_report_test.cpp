// The JSON event stream: every event line, the escaping, the seconds form, and that each line is
// written whole and flushed. Every line made here is read back with a real JSON reader.

#include "runner/report/json.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "runner/report/figures.h"
#include "support/oracles.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing_support::expect_json_lines;

// Drives a JSON report with hand-built events and compares what reaches its output, first as exact
// bytes and then as values read back. Records come from check, are wrapped with an outcome by
// completed, and result turns them into a callable that a table row can hold. The report writes
// into a Writes object, which must outlive it because the report keeps writing there. Joined lines
// then go to expect_json_lines, and a non-empty string from it skips the rest of the test, so the
// exact comparisons come first wherever a test has both.
constexpr std::string_view kEmits = "emits_auto_pick_on_clean_startup";

// The ignore flag follows from whether a message is given, so a record made without one has ignore
// set to false. The "Ignored" row uses such a record, and there the ignored event comes from the
// outcome alone.
CheckRecord check(std::string_view name, std::optional<std::string_view> ignore_message = {}) {
  CheckRecord record;
  record.name = name;
  record.kind = CheckKind::IntegrationCheck;
  record.ignore = ignore_message.has_value();
  record.ignore_message = ignore_message;
  return record;
}

// Defaults describe a check with no output and no measured time. An absent exec_time is not the
// same as zero: rows without a time expect no "exec_time" member at all.
CompletedCheck completed(CheckOutcome outcome, std::string captured = {},
                         std::optional<nanoseconds> exec_time = std::nullopt,
                         CheckRecord record = check(kEmits)) {
  return {0, record, std::move(outcome), exec_time, std::move(captured)};
}

// Keeps every write apart and notes whether a flush followed it, as a reader of a pipe sees them.
class Writes final : public Output {
 public:
  // The bytes are copied because the view is only known to be valid during the call. A new piece
  // starts out unflushed.
  void write(std::string_view bytes) override { writes_.push_back({std::string(bytes), false}); }
  // Only the latest piece is marked. If a report wrote a line in two pieces and flushed once, the
  // first would stay unflushed. A flush before any write has nothing to mark and is ignored.
  void flush() override {
    if (!writes_.empty()) writes_.back().flushed = true;
  }
  struct Piece {
    std::string bytes;
    bool flushed;
  };
  // The reference is into this object, so it must not be used after the Writes is gone.
  const std::vector<Piece>& writes() const { return writes_; }

 private:
  std::vector<Piece> writes_;
};

// One row of the event table: send raises a single event on a report built with show_output, and
// expected is the whole line with its line feed. Rows that leave show_output out get false.
struct EventCase {
  std::string label;
  std::function<void(Report&)> send;
  std::string expected;
  bool show_output = false;
};

// The counts are positional and share one type, so a swapped pair would still compile. Whole
// seconds convert to nanoseconds without loss, which lets a row pass seconds(1) directly.
RunState finished(std::size_t passed, std::size_t failed, std::size_t ignored, std::size_t measured,
                  std::size_t filtered_out, nanoseconds duration) {
  RunState state;
  state.passed = passed;
  state.failed = failed;
  state.ignored = ignored;
  state.measured = measured;
  state.filtered_out = filtered_out;
  state.duration = duration;
  return state;
}

// The check is captured by value since the argument is gone by the time the table row is run.
std::function<void(Report&)> result(CompletedCheck c) {
  return [c](Report& report) { report.check_result(c); };
}

// Starts with a line feed and holds quotes and a tab, so a failed check's output needs several
// kinds of escape in one line.
const std::string kReport =
    "\nthread 'emits_auto_pick_on_clean_startup' (5120) panicked at "
    "checks/auto_pick_integration.cpp:43:7:\nno \"tag\"\tfound\n";
// The same text as kReport written by hand in its escaped form. In a raw literal \n is a backslash
// and an n, so the two constants must be changed together. Both stand above kEvents because
// objects in one source file are initialized from top to bottom.
const std::string kReportEscaped =
    R"(\nthread 'emits_auto_pick_on_clean_startup' (5120) panicked at )"
    R"(checks/auto_pick_integration.cpp:43:7:\nno \"tag\"\tfound\n)";

// The line feed ending each expected line sits in a separate ordinary literal, since a raw one
// would keep \n as two characters. The seed 18446744073709551615 is the largest 64-bit unsigned
// value, which a signed number or a double could not carry exactly. Captured output appears for a
// failed check even without show_output, but for a passed one only with it, and an empty output
// leaves the member out. A throughput of 0 likewise drops "mb_per_s", while 800 is written.
const std::vector<EventCase> kEvents = {
    {"RunStart", [](Report& r) { r.run_start(4, std::nullopt); },
     R"({ "type": "suite", "event": "started", "test_count": 4 })"
     "\n"},
    {"RunStartShuffled", [](Report& r) { r.run_start(4, 18446744073709551615u); },
     R"({ "type": "suite", "event": "started", "test_count": 4, "shuffle_seed": 18446744073709551615 })"
     "\n"},
    {"CheckStart", [](Report& r) { r.check_start(check(kEmits)); },
     R"({ "type": "test", "event": "started", "name": "emits_auto_pick_on_clean_startup" })"
     "\n"},
    {"CheckTimeout",
     [](Report& r) { r.check_long_running(check(kEmits), std::chrono::seconds(60)); },
     R"({ "type": "test", "event": "timeout", "name": "emits_auto_pick_on_clean_startup" })"
     "\n"},
    {"Passed", result(completed(CheckOutcome::passed())),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "ok" })"
     "\n"},
    {"PassedOutputOnlyWithShowOutput", result(completed(CheckOutcome::passed(), "said\n")),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "ok" })"
     "\n"},
    {"PassedWithShowOutput", result(completed(CheckOutcome::passed(), "said\n")),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "ok", "stdout": "said\n" })"
     "\n",
     true},
    {"PassedEmptyOutputWithShowOutput", result(completed(CheckOutcome::passed())),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "ok" })"
     "\n",
     true},
    {"Failed", result(completed(CheckOutcome::failed(), kReport)),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "failed", "stdout": ")" +
         kReportEscaped + "\" }\n"},
    {"FailedWithEmptyOutput", result(completed(CheckOutcome::failed())),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "failed" })"
     "\n"},
    {"FailedWithMessageAndTime",
     result(completed(CheckOutcome::failed_with("panicked after reporting success"), "x",
                      milliseconds(512))),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "failed", "exec_time": 0.512, "stdout": "x", "message": "panicked after reporting success" })"
     "\n"},
    {"TimeLimitExceeded",
     result(completed(CheckOutcome::time_limit_exceeded(), {}, milliseconds(1200))),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "failed", "exec_time": 1.2, "reason": "time limit exceeded" })"
     "\n"},
    {"TimeLimitExceededWithOutput",
     result(completed(CheckOutcome::time_limit_exceeded(), "slow\n", seconds(2))),
     R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "failed", "exec_time": 2, "stdout": "slow\n", "reason": "time limit exceeded" })"
     "\n"},
    {"Ignored", result(completed(CheckOutcome::ignored(), {}, std::nullopt, check("later"))),
     R"({ "type": "test", "name": "later", "event": "ignored" })"
     "\n"},
    {"IgnoredWithMessage",
     result(completed(CheckOutcome::ignored(), {}, std::nullopt, check("later", "needs \"net\""))),
     R"({ "type": "test", "name": "later", "event": "ignored", "message": "needs \"net\"" })"
     "\n"},
    {"Bench", result(completed({CheckOutcome::Kind::BenchResult, {}, {1200, 35, 0}})),
     R"({ "type": "bench", "name": "emits_auto_pick_on_clean_startup", "median": 1200, "deviation": 35 })"
     "\n"},
    {"BenchWithThroughput",
     result(completed({CheckOutcome::Kind::BenchResult, {}, {1200, 35, 800}})),
     R"({ "type": "bench", "name": "emits_auto_pick_on_clean_startup", "median": 1200, "deviation": 35, "mb_per_s": 800 })"
     "\n"},
    {"RunFinishOk",
     [](Report& r) { r.run_finish(finished(4, 0, 0, 0, 0, nanoseconds(523807000))); },
     R"({ "type": "suite", "event": "ok", "passed": 4, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 0.523807 })"
     "\n"},
    {"RunFinishFailed", [](Report& r) { r.run_finish(finished(1, 2, 3, 0, 4, seconds(1))); },
     R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 2, "ignored": 3, "measured": 0, "filtered_out": 4, "exec_time": 1 })"
     "\n"},
    {"NothingSelected", [](Report& r) { r.run_finish(finished(0, 0, 0, 0, 4, nanoseconds(0))); },
     R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 4, "exec_time": 0 })"
     "\n"},
};

// Each event is one line written in one piece and flushed at once, or nothing at all.
TEST(JsonReport, EveryEventLineInOneFlushedWrite) {
  // Collects the lines of all rows so that the JSON reader runs once, after the loop.
  std::string all;
  for (const EventCase& c : kEvents) {
    SCOPED_TRACE(c.label);
    // A fresh output for each row means the piece count below belongs to one event only.
    Writes out;
    const auto report = make_json_report(c.show_output, out);
    c.send(*report);
    if (c.expected.empty()) {
      EXPECT_TRUE(out.writes().empty());
      continue;
    }
    // An ASSERT leaves the test on failure, so the indexing below never reaches into an empty
    // list.
    ASSERT_EQ(out.writes().size(), 1u);
    EXPECT_EQ(out.writes()[0].bytes, c.expected);
    EXPECT_TRUE(out.writes()[0].flushed);
    all += out.writes()[0].bytes;
  }
  if (const std::string skipped = expect_json_lines(all); !skipped.empty()) GTEST_SKIP() << skipped;
}

// Returns the escaped form of captured as it stands between the quotes of "stdout". A failed check
// is used because its output is written even though show_output is false. What follows the value
// is a quote, a space, a brace and a line feed, hence the 4 taken off the end.
std::string stdout_member(std::string_view captured) {
  Writes out;
  make_json_report(false, out)
      ->check_result(completed(CheckOutcome::failed(), std::string(captured)));
  const std::string& line = out.writes().at(0).bytes;
  const std::string head =
      R"({ "type": "test", "name": "emits_auto_pick_on_clean_startup", "event": "failed", "stdout": ")";
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(line.size() - 4), "\" }\n");
  return line.substr(head.size(), line.size() - head.size() - 4);
}

TEST(JsonReport, EscapesTextByteByByte) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\b", R"(\b)"},
      {"\t", R"(\t)"},
      {"\n", R"(\n)"},
      {"\f", R"(\f)"},
      {"\r", R"(\r)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x0b", R"(\u000b)"},
      {"\x1b[31m", R"(\u001b[31m)"},
      {"\x1f", R"(\u001f)"},
      {"\x7f", R"(\u007f)"},
      {"/ '<>&", "/ '<>&"},
      {"\xC3\xA9", "\xC3\xA9"},                  // é stays as its two bytes
      {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},  // so does a character beyond the BMP
      {"a\xFFz", "a\xEF\xBF\xBDz"},              // an invalid byte becomes U+FFFD
      {"\xE2\x82", "\xEF\xBF\xBD"},              // a cut-off sequence too, once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(stdout_member(c.text), c.written);
  }
}

// What a reader gets back is the captured text, whatever it holds; invalid UTF-8 comes back with
// U+FFFD in place of each bad sequence.
TEST(JsonReport, ReadersGetTheCapturedOutputBack) {
  // Runs from 0x00 to 0x7f, so NUL, each control byte, the quote and the backslash all pass
  // through a single value.
  std::string every_ascii_byte;
  for (int byte = 0; byte < 0x80; ++byte) every_ascii_byte += static_cast<char>(byte);
  // The third text ends in U+FFFE and U+FFFF, which are valid UTF-8 and must survive. The last
  // holds stray bytes, an overlong form and an encoded surrogate, none of which is valid.
  const std::vector<std::string> outputs = {
      every_ascii_byte,
      "\nthread 'x' panicked at a.cpp:1:2:\ngot stdout:\n\x1b[1m]]><?xml \"q\" & 'a'\r\n",
      "caf\xC3\xA9 \xF0\x9F\x99\x82 \xEF\xBF\xBE\xEF\xBF\xBF",
      "bad \xFF\xFE utf-8 \xC0\xAF \xED\xA0\x80 end",
  };
  Writes out;
  const auto report = make_json_report(true, out);
  for (const std::string& output : outputs) {
    report->check_result(completed(CheckOutcome::passed(), output));
  }
  std::string lines;
  for (const auto& piece : out.writes()) lines += piece.bytes;
  std::vector<std::optional<std::string>> values;
  if (const std::string skipped = expect_json_lines(lines, "stdout", &values); !skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
  ASSERT_EQ(values.size(), outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // The expected text comes from utf8_lossy, so the report has to replace bad sequences exactly
    // as that function does, including how many U+FFFD it puts in.
    EXPECT_EQ(values[i], text::utf8_lossy(outputs[i])) << i;
  }
}

// Arbitrary bytes in random mixes: every line parses, and gives back the text with U+FFFD in
// place of what is not UTF-8.
TEST(JsonReport, AnyBytesComeBackAsTheirText) {
  // The seed is fixed and the standard defines the output of mt19937, so each run tests the same
  // bytes. Plain remainders keep it so, whereas library distributions may differ between
  // implementations.
  std::mt19937 random(20261216);
  Writes out;
  const auto report = make_json_report(true, out);
  std::vector<std::string> outputs;
  for (int i = 0; i < 200; ++i) {
    std::string bytes;
    // Gives 0 to 23 bytes, so empty texts can occur.
    const int count = static_cast<int>(random() % 24);
    for (int j = 0; j < count; ++j) {
      // Mostly ASCII and control bytes, sometimes a byte of a multi-byte sequence.
      bytes += static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x80);
    }
    outputs.push_back(bytes);
    // The same bytes serve as message and as output, which puts both members of one line to the
    // test.
    report->check_result(completed(CheckOutcome::failed_with(bytes), bytes));
  }
  std::string lines;
  for (const auto& piece : out.writes()) lines += piece.bytes;
  std::vector<std::optional<std::string>> values;
  std::vector<std::optional<std::string>> messages;
  // The same lines are read twice, once for each member. The second pass is pointless if the first
  // could not run.
  std::string skipped = expect_json_lines(lines, "stdout", &values);
  if (skipped.empty()) skipped = expect_json_lines(lines, "message", &messages);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_EQ(values.size(), outputs.size());
  ASSERT_EQ(messages.size(), outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // An empty output has no "stdout" member.
    const auto expected =
        outputs[i].empty() ? std::nullopt : std::optional(text::utf8_lossy(outputs[i]));
    EXPECT_EQ(values[i], expected) << i;
    // Unlike the output, an empty message is still written, so the expected value here is an empty
    // string and not an absent one.
    EXPECT_EQ(messages[i], text::utf8_lossy(outputs[i])) << i;
  }
}

// Nanoseconds are nine decimal places with the trailing zeros dropped: 523,807,000 ns is
// 0.523807000 s and is written 0.523807. Whole seconds lose the point as well, 1 ns stays
// 0.000000001 where a general number format might give 1e-09, and a negative duration is written
// as 0.
TEST(SecondsValue, ShortestDecimalWithoutExponent) {
  const struct {
    nanoseconds duration;
    std::string text;
  } cases[] = {
      {nanoseconds(0), "0"},
      {milliseconds(500), "0.5"},
      {seconds(2), "2"},
      {seconds(1), "1"},
      {milliseconds(1500), "1.5"},
      {milliseconds(512), "0.512"},
      {milliseconds(1200), "1.2"},
      {nanoseconds(123), "0.000000123"},
      {nanoseconds(1), "0.000000001"},
      {nanoseconds(1'000'000'001), "1.000000001"},
      {nanoseconds(523'807'000), "0.523807"},
      {seconds(86400 * 365), "31536000"},
      {nanoseconds(-5), "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds_value(c.duration), c.text) << c.duration.count() << " ns";
  }
}

}  // namespace
}  // namespace runner
