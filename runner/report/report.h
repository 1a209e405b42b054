// The event interface that every report implements, and the output it writes through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/check.h"

namespace runner {

/// What a coloured word stands for. The terminal output picks the colour of each
/// (runner::palette_colour), so a report only says what it means.
enum class Colour {
  Pass,      ///< a check that passed, a run that succeeded
  Fail,      ///< a check that failed, a run that failed
  Ignored,   ///< a check that was not run
  Bench,     ///< a benchmark's figures
  Warn,      ///< a duration at or above the warn time
  Critical,  ///< a duration at or above the critical time
};

/// Where a report writes: standard output in the program, a string in tests. Every member may
/// throw platform::IoError; the run loop turns that into the run's I/O error.
class ReportOutput {
 public:
  virtual ~ReportOutput() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
  /// Whether a terminal writer stands behind this output, so that colours can be set.
  virtual bool has_terminal() const { return false; }
  virtual void set_foreground(Colour) {}
  virtual void reset_colour() {}
};

/// Standard output, written through platform::write_stdout.
class StdoutOutput final : public ReportOutput {
 public:
  void write(std::string_view bytes) override;
  void flush() override {}
};

/// A string, for tests. With `mark_colours`, colour changes are written by meaning: "<pass>",
/// "<fail>", "<ignored>", "<bench>", "<warn>", "<critical>" ... "</>".
class StringOutput final : public ReportOutput {
 public:
  explicit StringOutput(bool mark_colours = false) : mark_colours_(mark_colours) {}
  void write(std::string_view bytes) override { text_ += bytes; }
  void flush() override {}
  bool has_terminal() const override { return mark_colours_; }
  void set_foreground(Colour colour) override;
  void reset_colour() override;
  const std::string& text() const { return text_; }

 private:
  bool mark_colours_;
  std::string text_;
};

/// One handler per run event. Only the run loop's main thread calls a report, one event at a time.
/// A report only observes: the run loop decides from the run state whether the run succeeded.
/// Every handler may throw what its output throws (platform::IoError).
class Report {
 public:
  virtual ~Report() = default;
  virtual void filtered_out(std::size_t count) = 0;
  virtual void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void check_start(const CheckRecord& check) = 0;
  /// A check still running `running_for` after it started (sent once, with several workers).
  virtual void check_timeout(const CheckRecord& check, std::chrono::nanoseconds running_for) = 0;
  /// The raw completed check (outcome with its message, captured bytes, execution time), which
  /// the report shapes itself.
  virtual void check_result(const CompletedCheck& completed) = 0;
  /// Once, after the last result: the report writes its summary.
  virtual void run_finish(const RunState& state) = 0;
};

/// Several reports fed the same events, in the order given: how the log file sits beside the
/// chosen report, its line written before the report prints the result.
class FanOutReport final : public Report {
 public:
  explicit FanOutReport(std::vector<Report*> reports) : reports_(std::move(reports)) {}
  void filtered_out(std::size_t count) override {
    for (Report* report : reports_) report->filtered_out(count);
  }
  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    for (Report* report : reports_) report->run_start(count, shuffle_seed);
  }
  void check_start(const CheckRecord& check) override {
    for (Report* report : reports_) report->check_start(check);
  }
  void check_timeout(const CheckRecord& check, std::chrono::nanoseconds running_for) override {
    for (Report* report : reports_) report->check_timeout(check, running_for);
  }
  void check_result(const CompletedCheck& completed) override {
    for (Report* report : reports_) report->check_result(completed);
  }
  void run_finish(const RunState& state) override {
    for (Report* report : reports_) report->run_finish(state);
  }

 private:
  std::vector<Report*> reports_;
};

}  // namespace runner
