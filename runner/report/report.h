// The event interface that every report implements, and the fan-out that feeds several.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "runner/check.h"

namespace runner {

/// What a listing counted: the selected entries by kind, and how many of them are ignored.
struct ListCounts {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

/// One handler per run event. Only the run loop's main thread calls a report, one event at a time.
/// A report only observes: the run loop decides from the run state whether the run succeeded.
/// Every handler does nothing unless overridden, so a report overrides only the events it
/// writes. Every handler may throw what its output throws (platform::IoError).
class Report {
 public:
  virtual ~Report() = default;
  virtual void run_start(std::size_t /*count*/, std::optional<std::uint64_t> /*shuffle_seed*/) {}
  virtual void check_start(const CheckRecord& /*check*/) {}
  /// A check still running `running_for` after it started (sent once, with several workers).
  virtual void check_long_running(const CheckRecord& /*check*/,
                                  std::chrono::nanoseconds /*running_for*/) {}
  /// The raw completed check (outcome with its message, captured bytes, execution time), which
  /// the report shapes itself.
  virtual void check_result(const CompletedCheck& /*completed*/) {}
  /// Once, after the last result: the report writes its summary. The state holds the counts,
  /// the checks filtered out included.
  virtual void run_finish(const RunState& /*state*/) {}

  /// --list instead of a run: the start, one entry per selected check in table order, the end.
  virtual void list_start() {}
  virtual void list_entry(const CheckRecord& /*check*/) {}
  /// Writes what the format writes after the entries and flushes.
  virtual void list_finish(const ListCounts& /*counts*/) {}
};

/// Several reports fed the same events, in the order given: how the log file sits beside the
/// chosen report, its line written before the report prints the result.
class FanOutReport final : public Report {
 public:
  explicit FanOutReport(std::vector<Report*> reports) : reports_(std::move(reports)) {}
  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    for (Report* report : reports_) report->run_start(count, shuffle_seed);
  }
  void check_start(const CheckRecord& check) override {
    for (Report* report : reports_) report->check_start(check);
  }
  void check_long_running(const CheckRecord& check, std::chrono::nanoseconds running_for) override {
    for (Report* report : reports_) report->check_long_running(check, running_for);
  }
  void check_result(const CompletedCheck& completed) override {
    for (Report* report : reports_) report->check_result(completed);
  }
  void run_finish(const RunState& state) override {
    for (Report* report : reports_) report->run_finish(state);
  }
  void list_start() override {
    for (Report* report : reports_) report->list_start();
  }
  void list_entry(const CheckRecord& check) override {
    for (Report* report : reports_) report->list_entry(check);
  }
  void list_finish(const ListCounts& counts) override {
    for (Report* report : reports_) report->list_finish(counts);
  }

 private:
  std::vector<Report*> reports_;
};

}  // namespace runner
