/*
 * Keeps the log's whole text in memory and writes the file anew after each added line, so the file
 * holds everything logged up to the latest successful write. with_log_file puts the log in front
 * of the chosen report, so a failure to write the log ends the event before that report sees it.
 */
#include "runner/report/logfile.h"

#include <utility>
#include <vector>

#include "platform/system.h"  // write_file
#include "runner/report/figures.h"

namespace runner {
namespace {

std::string outcome_word(const CompletedCheck& completed) {
  const CheckOutcome& outcome = completed.outcome;
  switch (outcome.kind) {
    case CheckOutcome::Kind::Passed: return "ok";
    case CheckOutcome::Kind::Failed: return "failed";
    // The message goes in as it is, so one with line breaks spreads its entry over several lines.
    case CheckOutcome::Kind::FailedWithMessage: return "failed: " + outcome.message;
    case CheckOutcome::Kind::Ignored:
      if (completed.record.ignore_message) {
        return "ignored: " + std::string(*completed.record.ignore_message);
      }
      return "ignored";
    case CheckOutcome::Kind::TimeLimitExceeded: return "failed (time limit exceeded)";
    case CheckOutcome::Kind::BenchResult: return bench_figures_text(outcome.bench);
  }
  return "failed";
}

}  // namespace

LogFile::LogFile(std::filesystem::path path) : path_(std::move(path)) {
  platform::write_file(path_, {});
}

void LogFile::result_line(const CompletedCheck& completed) {
  std::string line = outcome_word(completed) + " " + std::string(completed.record.name);
  if (completed.exec_time) line += " <" + duration_text(*completed.exec_time) + ">";
  append(line + "\n");
}

void LogFile::listing_line(const CheckRecord& record) {
  const char* type = record.bench_body != nullptr ? "benchmark " : "test ";
  append(type + std::string(record.name) + "\n");
}

void LogFile::append(const std::string& line) {
  // The platform layer writes whole files only; a log holds a line per check, so rewriting it
  // costs little and keeps every system call behind that layer.
  contents_ += line;
  // The line stays in contents_ even when this throws, so a later successful write would include
  // it.
  platform::write_file(path_, contents_);
}

FanOutReport with_log_file(const std::optional<std::filesystem::path>& path,
                           std::optional<LogFile>& log, Report& chosen) {
  if (path) log.emplace(*path);
  std::vector<Report*> reports;
  // Points into the caller's optional, so log must not be reset or reassigned while the fan-out is
  // in use.
  if (log) reports.push_back(&*log);
  reports.push_back(&chosen);
  return FanOutReport(std::move(reports));
}

}  // namespace runner
