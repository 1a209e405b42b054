// The plain log file of --logfile: one line per result, or per listed entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runner/check.h"
#include "runner/report/report.h"

namespace runner {

/// A log file, created (or truncated) when it is opened. Lines are never coloured. Every member
/// that writes throws platform::IoError when the file cannot be written. As a report it writes
/// one line per result or per listed entry, and nothing for the other events.
class LogFile final : public Report {
 public:
  /// Creates or truncates the file.
  explicit LogFile(std::filesystem::path path);

  /// Appends "{outcome word} {name}", then " <{duration text}>" when the check carries an
  /// execution time, and a line end. Outcome words: "ok", "failed", "failed: {message}",
  /// "ignored", "ignored: {ignore message}", "failed (time limit exceeded)", or the benchmark
  /// figures "{median} ns/iter (+/- {deviation})" with " = {n} MB/s" when there is a throughput.
  void result_line(const CompletedCheck& completed);

  /// Appends "test {name}" (or "benchmark {name}" for a benchmark body) and a line end.
  void listing_line(const CheckRecord& record);

  void check_result(const CompletedCheck& completed) override { result_line(completed); }
  void list_entry(const CheckRecord& check) override { listing_line(check); }

 private:
  void append(const std::string& line);

  std::filesystem::path path_;
  std::string contents_;
};

/// The reports of a run or a listing: the log file at `path`, when there is one (opened into
/// `log`, which must outlive the result), fed first, and the chosen report.
FanOutReport with_log_file(const std::optional<std::filesystem::path>& path,
                           std::optional<LogFile>& log, Report& chosen);

}  // namespace runner
