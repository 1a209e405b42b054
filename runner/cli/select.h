// Which checks run, and in which order: the selection, the shuffle seed, the shuffle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "runner/check.h"
#include "runner/cli/options.h"

namespace runner {

/// The records that take part, in table order: kept by the filters (substring, or equality with
/// `exact`; any filter may match), without those a skip text matches (same rule), without those
/// expecting a failure under `exclude_expected_failures`, then by `ignored_mode`: Include clears
/// every `ignore` flag, Only keeps just the ignored records and clears their flag. Never sorts.
std::vector<CheckRecord> select_checks(std::vector<CheckRecord> records,
                                       const RunnerOptions& options);

/// The shuffle seed: `shuffle_seed` when set; else, with `shuffle`, the system clock; else none.
/// A system clock before 1970 fails the calling thread (runner::fail, CheckFailure).
std::optional<std::uint64_t> choose_shuffle_seed(const RunnerOptions& options);

/// The seed a clock reading gives: nanoseconds since 1970-01-01 00:00:00 UTC, modulo 2^64.
/// A reading before 1970 fails with "Failed to get system time: ..." (runner::fail).
std::uint64_t seed_from_clock(std::chrono::system_clock::time_point now);

/// The start order of `checks` for `seed`: positions into `checks`, first to start first. It
/// depends only on the seed and the names in their current order.
std::vector<std::size_t> shuffle_order(std::uint64_t seed, const std::vector<CheckRecord>& checks);

/// Puts `items` into their start order for `seed`, in place (see shuffle_order); `record_of`
/// gives each item's check record.
template <class Item, class RecordOf>
void shuffle_checks(std::uint64_t seed, std::vector<Item>& items, RecordOf record_of) {
  std::vector<CheckRecord> records;
  records.reserve(items.size());
  for (const Item& item : items) records.push_back(record_of(item));
  const std::vector<std::size_t> order = shuffle_order(seed, records);
  std::vector<Item> shuffled;
  shuffled.reserve(items.size());
  for (const std::size_t position : order) shuffled.push_back(std::move(items[position]));
  items = std::move(shuffled);
}

/// Puts `checks` into their start order for `seed`, in place.
inline void shuffle_checks(std::uint64_t seed, std::vector<CheckRecord>& checks) {
  shuffle_checks(seed, checks,
                 [](const CheckRecord& check) -> const CheckRecord& { return check; });
}

}  // namespace runner
