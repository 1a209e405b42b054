#include "runner/report/listing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/select.h"
#include "runner/report/logfile.h"
#include "text/json.h"

namespace runner {
namespace {

std::string count_text(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += 's';
  return text;
}

std::string json_text(std::string_view text) {
  std::string out;
  text::append_json_string(out, text, text::JsonEscape::AlsoDelete);
  return out;
}

std::string discovered_line(const CheckRecord& record) {
  std::string line = "{ \"type\": \"";
  line += record.bench_body != nullptr ? "benchmark" : "test";
  line += "\", \"event\": \"discovered\", \"name\": " + json_text(record.name);
  line += ", \"ignore\": ";
  line += record.ignore ? "true" : "false";
  line += ", \"ignore_message\": " + json_text(record.ignore_message.value_or(""));
  line += ", \"source_path\": " + json_text(record.source_path);
  line += ", \"start_line\": " + std::to_string(record.start_line);
  line += ", \"start_col\": " + std::to_string(record.start_col);
  line += ", \"end_line\": " + std::to_string(record.end_line);
  line += ", \"end_col\": " + std::to_string(record.end_col);
  line += " }\n";
  return line;
}

}  // namespace

void list_checks(const RunnerOptions& options, std::span<const CheckRecord> records,
                 ReportOutput& out) {
  std::optional<LogFile> log;
  if (options.logfile) log.emplace(*options.logfile);
  const bool json = options.format == OutputFormat::Json;
  const bool terse = options.format == OutputFormat::Terse;

  if (json) out.write("{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
  for (const CheckRecord& record :
       select_checks(std::vector<CheckRecord>(records.begin(), records.end()), options)) {
    const bool benchmark = record.bench_body != nullptr;
    ++(benchmark ? benchmarks : tests);
    if (record.ignore) ++ignored;
    if (json) {
      out.write(discovered_line(record));
    } else {
      out.write(std::string(record.name) + (benchmark ? ": benchmark\n" : ": test\n"));
    }
    if (log) log->listing_line(record);
  }

  if (json) {
    out.write("{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " +
              std::to_string(tests) + ", \"benchmarks\": " + std::to_string(benchmarks) +
              ", \"total\": " + std::to_string(tests + benchmarks) +
              ", \"ignored\": " + std::to_string(ignored) + " }\n");
  } else if (!terse) {
    if (tests != 0 || benchmarks != 0) out.write("\n");
    out.write(count_text(tests, "test") + ", " + count_text(benchmarks, "benchmark") + "\n");
  }
  out.flush();
}

}  // namespace runner
