/*
 * Narrows the check records to those that run and works out a repeatable start order. Selection
 * consumes its own copy of the records and keeps their order; the shuffle then hashes the selected
 * names and draws positions from the seed, so a seed gives the same order again only for the same
 * names in the same sequence.
 */
#include "runner/cli/select.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "runner/cli/siphash.h"
#include "runner/failure/fail.h"

namespace runner {
namespace {

// Without exact, an empty pattern is found in each name and so matches all of them.
bool matches(const std::string& pattern, std::string_view name, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view name, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(pattern, name, exact); });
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
      case IgnoredMode::Exclude: break;
      case IgnoredMode::Include: record.ignore = false; break;
      case IgnoredMode::Only:
        // This continue belongs to the for loop, so the record is dropped, not just the switch
        // left.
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
    fail(
        "Failed to get system time: the system clock reads a time before 1970-01-01 00:00:00 "
        "UTC");
  }
  // Unsigned arithmetic wraps: the count modulo 2^64.
  const auto ticks = static_cast<std::uint64_t>(since_epoch.count());
  using Period = std::chrono::system_clock::period;
  // Keeps the factor below a whole number: a clock with 100 ns ticks has den 10'000'000, and each
  // tick counts as 100.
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
    // The 0xff byte marks where a name ends, so "ab", "c" and "a", "bc" feed different bytes. Any
    // change to what is written here changes the order that a known seed gives.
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
    // A Fisher-Yates step: j lies between i and count - 1. With count 5 and i 3, state % 2 picks 3
    // or 4. The divisor is at least 1, so the remainder is always defined.
    const std::size_t j = i + static_cast<std::size_t>(state % (count - i));
    std::swap(order[i], order[j]);
  }
  return order;
}

}  // namespace runner
