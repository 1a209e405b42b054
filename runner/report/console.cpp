#include "runner/report/console.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/figures.h"
#include "runner/report/listing.h"

namespace runner {
namespace {

using std::chrono::nanoseconds;

constexpr std::string_view kExpectedFailureSuffix = " - expected failure";
constexpr std::string_view kMustNotBuildSuffix = " - must not build";
constexpr std::string_view kBuildOnlySuffix = " - build only";
constexpr std::size_t kTerseLineWidth = 88;

std::string_view mode_suffix(const CheckRecord& check) {
  if (check.ignore) return {};
  if (check.expected_failure.mode != ExpectedFailure::Mode::NotExpected) {
    return kExpectedFailureSuffix;
  }
  if (check.must_not_build) return kMustNotBuildSuffix;
  if (check.build_only) return kBuildOnlySuffix;
  return {};
}

class ConsoleReport final : public Report {
 public:
  ConsoleReport(const ConsoleSettings& settings, Output& out, Colours* colours)
      : settings_(settings), out_(out), colours_(colours) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    write_plain(line + "\n");
    total_ = count;
    send();
  }

  void check_start(const CheckRecord& check) override {
    // With one worker the reader sees which check runs; with several, lines of checks running
    // at the same time would mix, so the name waits for the result.
    if (!settings_.terse && !settings_.several_workers) write_name_part(check);
    send();
  }

  void check_long_running(const CheckRecord& check, nanoseconds running_for) override {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(running_for).count();
    write_plain("test " + std::string(check.name) + " has been running for over " +
                std::to_string(seconds) + " seconds\n");
    send();
  }

  void check_result(const CompletedCheck& completed) override {
    if (settings_.terse) {
      write_terse_result(completed);
    } else {
      write_pretty_result(completed);
    }
    send();
  }

  void run_finish(const RunState& state) override {
    std::vector<const CompletedCheck*> passed;
    std::vector<const CompletedCheck*> failed;
    std::vector<const CompletedCheck*> time_failed;
    std::vector<const CheckRecord*> ignored;
    for (const CompletedCheck& check : state.completed) {
      switch (check.outcome.kind) {
        case CheckOutcome::Kind::Passed: passed.push_back(&check); break;
        case CheckOutcome::Kind::Failed:
        case CheckOutcome::Kind::FailedWithMessage: failed.push_back(&check); break;
        case CheckOutcome::Kind::TimeLimitExceeded: time_failed.push_back(&check); break;
        case CheckOutcome::Kind::Ignored: ignored.push_back(&check.record); break;
        case CheckOutcome::Kind::BenchResult: break;
      }
    }
    if (settings_.show_output) write_output_section("successes", passed);
    if (state.failed != 0) {
      if (settings_.terse) {
        write_output_section("failures", failed);
      } else {
        if (!failed.empty()) write_output_section("failures", failed);
        if (!time_failed.empty()) {
          write_output_section("failures (time limit exceeded)", time_failed);
        }
      }
    }

    write_plain("\ntest result: ");
    if (state.failed == 0) {
      write_coloured("ok", Colour::Pass);
    } else {
      write_coloured("FAILED", Colour::Fail);
    }
    write_plain(". " + std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
                " failed; " + std::to_string(state.ignored) + " ignored; " +
                std::to_string(state.measured) + " measured; " +
                std::to_string(state.filtered_out) + " filtered out");
    write_plain("; finished in " + duration_text(state.duration, 2));
    write_plain("\n\n");

    if (settings_.terse && total_ == 1 && ignored.size() == 1 && ignored.front()->ignore_message) {
      const CheckRecord& check = *ignored.front();
      write_plain("test: " + std::string(check.name) +
                  ", ignore_message: " + std::string(*check.ignore_message) + "\n\n");
    }
    send();
  }

  void list_entry(const CheckRecord& check) override { out_.write(plain_listing_entry(check)); }
  void list_finish(const ListCounts& counts) override {
    if (!settings_.terse) out_.write(plain_listing_counts(counts));
    out_.flush();
  }

 private:
  // Plain text waits for the next coloured word or the end of the event, and goes out with the
  // plain text around it in one write: a console takes each write as a call of its own, and
  // under Wine each call is a round trip to its server.
  void write_plain(std::string_view text) { plain_.append(text); }

  void send() {
    if (plain_.empty()) return;
    const std::string text = std::exchange(plain_, std::string());
    out_.write(text);
    out_.flush();
  }

  // A captured output goes out where it lies, after the plain text before it: it may be large,
  // and a copy into the pending text would hold it twice.
  void write_block(std::string_view text) {
    send();
    out_.write(text);
    out_.flush();
  }

  void write_coloured(std::string_view text, Colour colour) {
    if (colours_ == nullptr) {
      write_plain(text);
      return;
    }
    send();
    colours_->set_foreground(colour);
    out_.write(text);
    colours_->reset_colour();
    out_.flush();
  }

  void write_name_part(const CheckRecord& check) {
    write_plain("test " + std::string(check.name) + std::string(mode_suffix(check)) + " ... ");
  }

  void write_pretty_result(const CompletedCheck& completed) {
    if (settings_.several_workers) write_name_part(completed.record);

    const CheckOutcome& outcome = completed.outcome;
    switch (outcome.kind) {
      case CheckOutcome::Kind::Passed: write_coloured("ok", Colour::Pass); break;
      case CheckOutcome::Kind::Failed:
      case CheckOutcome::Kind::FailedWithMessage: write_coloured("FAILED", Colour::Fail); break;
      case CheckOutcome::Kind::TimeLimitExceeded:
        write_coloured("FAILED (time limit exceeded)", Colour::Fail);
        break;
      case CheckOutcome::Kind::Ignored:
        if (completed.record.ignore_message) {
          write_coloured("ignored, " + std::string(*completed.record.ignore_message),
                         Colour::Ignored);
        } else {
          write_coloured("ignored", Colour::Ignored);
        }
        break;
      case CheckOutcome::Kind::BenchResult:
        write_coloured("bench", Colour::Bench);
        write_plain(" " + bench_figures_text(outcome.bench));
        break;
    }

    if (settings_.time_options && completed.exec_time) write_duration(completed);
    write_plain("\n");
  }

  void write_duration(const CompletedCheck& completed) {
    const nanoseconds time = *completed.exec_time;
    const TimeThreshold threshold = threshold_for(*settings_.time_options, completed.record.kind);
    const std::string text = duration_text(time);
    write_plain(" <");
    if (time >= threshold.critical) {
      write_coloured(text, Colour::Critical);
    } else if (time >= threshold.warn) {
      write_coloured(text, Colour::Warn);
    } else {
      write_plain(text);
    }
    write_plain(">");
  }

  void write_terse_result(const CompletedCheck& completed) {
    const CheckOutcome::Kind kind = completed.outcome.kind;
    if (completed.outcome.is_failure() || kind == CheckOutcome::Kind::BenchResult) {
      // A line of its own: a failure must be found at a glance, and figures need the room.
      if (column_ != 0) write_progress();
      ++reported_;
      write_plain(std::string(completed.record.name) + " --- ");
      if (kind == CheckOutcome::Kind::BenchResult) {
        write_coloured("bench", Colour::Bench);
        write_plain(" " + bench_figures_text(completed.outcome.bench));
      } else {
        write_coloured("FAILED", Colour::Fail);
      }
      write_plain("\n");
      return;
    }

    if (kind == CheckOutcome::Kind::Passed) {
      write_coloured(".", Colour::Pass);
    } else {
      write_coloured("i", Colour::Ignored);
    }
    ++reported_;
    ++column_;
    if (column_ % kTerseLineWidth == kTerseLineWidth - 1) write_progress();
  }

  void write_progress() {
    write_plain(" " + std::to_string(reported_) + "/" + std::to_string(total_) + "\n");
    column_ = 0;
  }

  // A section of captured outputs, each under its check's name, then the names in byte order.
  // A failure with a message shows it as the last words of the check's output, "note: {message}"
  // with no line end of its own.
  void write_output_section(std::string_view title,
                            const std::vector<const CompletedCheck*>& checks) {
    const std::string header = "\n" + std::string(title) + ":\n";
    write_plain(header);

    // Each captured output is written where it lies: valid text needs no copy.
    bool first = true;
    for (const CompletedCheck* check : checks) {
      const bool noted = check->outcome.kind == CheckOutcome::Kind::FailedWithMessage;
      if (check->captured.empty() && !noted) continue;
      if (first) write_plain("\n");
      first = false;
      write_plain("---- " + std::string(check->record.name) + " stdout ----\n");
      if (text::is_utf8(check->captured)) {
        write_block(check->captured);
      } else {
        write_block(text::utf8_lossy(check->captured));
      }
      if (noted) write_plain("note: " + text::utf8_lossy(check->outcome.message));
      write_plain("\n");
    }

    write_plain(header);
    std::vector<std::string_view> names;
    names.reserve(checks.size());
    for (const CompletedCheck* check : checks) names.push_back(check->record.name);
    // string_view compares as unsigned bytes, which is the order the lists promise.
    std::sort(names.begin(), names.end());
    for (std::string_view name : names) write_plain("    " + std::string(name) + "\n");
  }

  const ConsoleSettings settings_;
  Output& out_;
  Colours* const colours_;
  std::size_t total_ = 0;
  std::size_t reported_ = 0;
  std::size_t column_ = 0;
  std::string plain_;  // plain text of the event at hand, not yet written
};

}  // namespace

std::unique_ptr<Report> make_console_report(const ConsoleSettings& settings, Output& out,
                                            Colours* colours) {
  return std::make_unique<ConsoleReport>(settings, out, colours);
}

}  // namespace runner
