/*
 * Feeds the selected records to the chosen report and the optional log file through one fan-out,
 * tallying them for the closing call.
 */
#include "runner/run/list_checks.h"

#include <memory>
#include <optional>
#include <vector>

#include "runner/cli/select.h"
#include "runner/report/formats.h"
#include "runner/report/logfile.h"

namespace runner {

void list_checks(const RunnerOptions& options, std::span<const CheckRecord> records, Output& out) {
  const std::unique_ptr<Report> chosen =
      report_format(options.format).make(ReportSettings{}, out, nullptr);
  std::optional<LogFile> log;
  FanOutReport report = with_log_file(options.logfile, log, *chosen);
  report.list_start();
  ListCounts counts;
  for (const CheckRecord& record :
       select_checks(std::vector<CheckRecord>(records.begin(), records.end()), options)) {
    ++(record.bench_body != nullptr ? counts.benchmarks : counts.tests);
    // Ignored entries are counted on top of their kind: one ignored benchmark adds 1 to benchmarks
    // and 1 to ignored.
    if (record.ignore) ++counts.ignored;
    report.list_entry(record);
  }
  report.list_finish(counts);
}

}  // namespace runner
