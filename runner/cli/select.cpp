#include "runner/cli/select.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "runner/failure/capture.h"  // fail
#include "text/json.h"
#include "runner/report/logfile.h"
#include "runner/report/report.h"
#include "runner/cli/siphash.h"

namespace runner {
namespace {

bool matches(const std::string& pattern, std::string_view name, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view name, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(pattern, name, exact); });
}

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

std::vector<CheckRecord> select_checks(std::vector<CheckRecord> records,
                                       const RunnerOptions& options) {
  std::vector<CheckRecord> selected;
  for (CheckRecord& record : records) {
    if (!options.filters.empty() && !any_matches(options.filters, record.name, options.exact)) {
      continue;
    }
    if (!options.skip.empty() && any_matches(options.skip, record.name, options.exact)) continue;
    if (options.exclude_expected_failures &&
        record.expected_failure.mode != ExpectedFailure::Mode::NotExpected) {
      continue;
    }
    switch (options.ignored_mode) {
      case IgnoredMode::Exclude:
        break;
      case IgnoredMode::Include:
        record.ignore = false;
        break;
      case IgnoredMode::Only:
        if (!record.ignore) continue;
        record.ignore = false;
        break;
    }
    selected.push_back(std::move(record));
  }
  return selected;
}

std::uint64_t seed_from_clock(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    fail("Failed to get system time: the system clock reads a time before 1970-01-01 00:00:00 "
         "UTC");
  }
  // Unsigned arithmetic wraps: the count modulo 2^64.
  const auto ticks = static_cast<std::uint64_t>(since_epoch.count());
  using Period = std::chrono::system_clock::period;
  static_assert(Period::num == 1 && 1'000'000'000 % Period::den == 0,
                "the system clock counts in whole fractions of a second");
  return ticks * static_cast<std::uint64_t>(1'000'000'000 / Period::den);
}

std::optional<std::uint64_t> choose_shuffle_seed(const RunnerOptions& options) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  return seed_from_clock(std::chrono::system_clock::now());
}

std::vector<std::size_t> shuffle_order(std::uint64_t seed, const std::vector<CheckRecord>& checks) {
  const std::size_t count = checks.size();
  SipHasher13 names;
  names.write_u64(count);
  for (const CheckRecord& check : checks) {
    names.write_u64(2);
    names.write(check.name);
    names.write("\xff");
    names.write_u64(0);
  }
  const std::uint64_t digest = names.finish();

  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    SipHasher13 step;
    step.write_u64(state);
    step.write_u64(digest);
    state = step.finish();
    const std::size_t j = i + static_cast<std::size_t>(state % (count - i));
    std::swap(order[i], order[j]);
  }
  return order;
}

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
