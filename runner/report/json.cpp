/*
 * Turns run and listing events into JSON objects, one per line. Each handler fills a Line through
 * chained calls, whose order is the order of the members, and write then closes the object and
 * sends it out whole. The report keeps no state between events: a line depends on its event and,
 * for captured output, on the show_output setting.
 */
#include "runner/report/json.h"
#include "text/utf8.h"

#include <string>
#include <string_view>

#include "runner/report/figures.h"
#include "text/json.h"

namespace runner {
namespace {

// One line of the stream, member by member in the order of its template.
class Line {
 public:
  Line& text(std::string_view key, std::string_view value) {
    begin(key);
    text::append_json_string(body_, text::utf8_lossy(value), text::JsonEscape::AlsoDelete);
    return *this;
  }
  // A count, a number of seconds or a flag, written as it is.
  Line& bare(std::string_view key, std::string_view value) {
    // The value goes in without quotes or escaping, so it must already be a valid JSON number or
    // literal.
    begin(key);
    body_ += value;
    return *this;
  }
  Line& count(std::string_view key, std::uint64_t value) {
    return bare(key, std::to_string(value));
  }
  Line& flag(std::string_view key, bool value) { return bare(key, value ? "true" : "false"); }
  std::string finish() const { return body_ + " }\n"; }

 private:
  // The key is not escaped, so it must be plain text. An empty body means no member yet:
  // count("passed", 2) then flag("ignore", false) builds { "passed": 2, "ignore": false, and
  // finish adds the closing brace. A Line without members would lack its opening brace.
  void begin(std::string_view key) {
    body_ += body_.empty() ? "{ \"" : ", \"";
    body_ += key;
    body_ += "\": ";
  }
  std::string body_;
};

class JsonReport final : public Report {
 public:
  JsonReport(bool show_output, Output& out) : show_output_(show_output), out_(out) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    Line line;
    line.text("type", "suite").text("event", "started").count("test_count", count);
    if (shuffle_seed) line.count("shuffle_seed", *shuffle_seed);
    write(line);
  }

  void check_start(const CheckRecord& check) override {
    write(Line().text("type", "test").text("event", "started").text("name", check.name));
  }

  void check_long_running(const CheckRecord& check, std::chrono::nanoseconds) override {
    write(Line().text("type", "test").text("event", "timeout").text("name", check.name));
  }

  void check_result(const CompletedCheck& completed) override {
    const CheckOutcome& outcome = completed.outcome;
    // Handled first because event_word has no case for a benchmark and would call it failed.
    if (outcome.kind == CheckOutcome::Kind::BenchResult) {
      write_bench(completed);
      return;
    }
    Line line;
    line.text("type", "test").text("name", completed.record.name);
    line.text("event", event_word(outcome.kind));
    if (completed.exec_time) line.bare("exec_time", seconds_value(*completed.exec_time));
    // Passed checks need show_output, while every other outcome that gets here, ignored ones
    // included, carries its output whenever there is some.
    if (!completed.captured.empty() &&
        (show_output_ || outcome.kind != CheckOutcome::Kind::Passed)) {
      line.text("stdout", completed.captured);
    }
    // A plain failure, a failure with a message and an exceeded time limit all have the event
    // "failed", so this last member is what tells them apart; a plain failure adds none.
    switch (outcome.kind) {
      case CheckOutcome::Kind::FailedWithMessage: line.text("message", outcome.message); break;
      case CheckOutcome::Kind::TimeLimitExceeded: line.text("reason", "time limit exceeded"); break;
      case CheckOutcome::Kind::Ignored:
        if (completed.record.ignore_message) line.text("message", *completed.record.ignore_message);
        break;
      default: break;
    }
    write(line);
  }

  void run_finish(const RunState& state) override {
    Line line;
    // Ignored checks do not affect the verdict: 3 passed, 0 failed and 2 ignored gives "ok".
    line.text("type", "suite").text("event", state.failed == 0 ? "ok" : "failed");
    line.count("passed", state.passed).count("failed", state.failed);
    line.count("ignored", state.ignored).count("measured", state.measured);
    line.count("filtered_out", state.filtered_out);
    line.bare("exec_time", seconds_value(state.duration));
    write(line);
  }

  void list_start() override { write(Line().text("type", "suite").text("event", "discovery")); }

  void list_entry(const CheckRecord& check) override {
    Line line;
    line.text("type", check.bench_body != nullptr ? "benchmark" : "test");
    line.text("event", "discovered").text("name", check.name).flag("ignore", check.ignore);
    line.text("ignore_message", check.ignore_message.value_or(""));
    line.text("source_path", check.source_path);
    line.count("start_line", check.start_line).count("start_col", check.start_col);
    line.count("end_line", check.end_line).count("end_col", check.end_col);
    write(line);
  }

  void list_finish(const ListCounts& counts) override {
    Line line;
    line.text("type", "suite").text("event", "completed");
    line.count("tests", counts.tests).count("benchmarks", counts.benchmarks);
    // Ignored entries are already among the tests and benchmarks, so they are not added again: 5
    // tests, 1 benchmark and 2 ignored give a total of 6.
    line.count("total", counts.tests + counts.benchmarks).count("ignored", counts.ignored);
    write(line);
  }

 private:
  static std::string_view event_word(CheckOutcome::Kind kind) {
    switch (kind) {
      case CheckOutcome::Kind::Passed: return "ok";
      case CheckOutcome::Kind::Ignored: return "ignored";
      default: return "failed";
    }
  }

  // This program's table holds no benchmark; the line follows the other result lines' layout.
  void write_bench(const CompletedCheck& completed) {
    const BenchSamples& samples = completed.outcome.bench;
    Line line;
    line.text("type", "bench").text("name", completed.record.name);
    line.count("median", samples.median_ns).count("deviation", samples.deviation_ns);
    // A throughput of zero stands for none, and the member is then left out.
    if (samples.mb_per_s != 0) line.count("mb_per_s", samples.mb_per_s);
    write(line);
  }

  void write(const Line& line) {
    out_.write(line.finish());
    out_.flush();
  }

  const bool show_output_;
  Output& out_;
};

}  // namespace

std::unique_ptr<Report> make_json_report(bool show_output, Output& out) {
  return std::make_unique<JsonReport>(show_output, out);
}

}  // namespace runner
