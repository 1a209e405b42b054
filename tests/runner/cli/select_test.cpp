/*
 * Checks how command-line options turn a table of checks into the list to run, which order a
 * shuffle seed gives, and where that seed comes from. Most tests take records from table() or
 * mixed_table(), pass them with a RunnerOptions or a seed to the function under test, and compare
 * the resulting names or positions. Several tests go on changing one RunnerOptions, so their later
 * expectations depend on the settings made before them.
 */
#include "runner/cli/select.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "runner/failure/fail.h"
#include "support/check_tables.h"

namespace runner {
namespace {

using testing_support::mixed_table;
using testing_support::table;

// Comparing by name and order leaves out the other fields of a record, so tests that care about
// ignore look at it themselves.
std::vector<std::string> names(const std::vector<CheckRecord>& records) {
  std::vector<std::string> out;
  for (const CheckRecord& record : records) out.emplace_back(record.name);
  return out;
}

struct SelectionCase {
  std::vector<std::string> filters;
  std::vector<std::string> skip;
  bool exact;
  std::vector<std::string> expected;
};

TEST(SelectChecks, FiltersThenSkipsKeepingTableOrder) {
  const std::string clear = "coexists_with_halcyra_reorientation_on_clear";
  const std::string emits = "emits_auto_pick_on_clean_startup";
  const std::string ondrel = "rejects_ondrel_wrapper_agent_type";
  const std::string handoff = "rejects_silently_when_handoff_child";
  // The table's order is clear, emits, ondrel, handoff. Without exact, "rejects" is found inside
  // two names; with exact it equals none and selects nothing. Several filters widen the selection,
  // but its order stays the table's. Skips apply to what the filters kept: filter "rejects" gives
  // ondrel and handoff, then skip "handoff" leaves ondrel. The exact setting governs skips too, so
  // skipping ondrel and "emits" exactly removes only ondrel. Matching is case-sensitive.
  const SelectionCase cases[] = {
      {{}, {}, false, {clear, emits, ondrel, handoff}},
      {{"rejects"}, {}, false, {ondrel, handoff}},
      {{"clear", "emits"}, {}, false, {clear, emits}},
      {{"rejects"}, {}, true, {}},
      {{emits}, {}, true, {emits}},
      {{""}, {}, false, {clear, emits, ondrel, handoff}},
      {{""}, {}, true, {}},
      {{"Rejects"}, {}, false, {}},
      {{}, {"rejects_"}, false, {clear, emits}},
      {{}, {"rejects"}, true, {clear, emits, ondrel, handoff}},
      {{}, {ondrel, "emits"}, true, {clear, emits, handoff}},
      {{"rejects"}, {"handoff"}, false, {ondrel}},
      {{emits}, {"auto_pick"}, false, {}},
      {{}, {""}, false, {}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE("filters " + ::testing::PrintToString(c.filters) + " skip " +
                 ::testing::PrintToString(c.skip) + (c.exact ? " exact" : ""));
    RunnerOptions options;
    options.filters = c.filters;
    options.skip = c.skip;
    options.exact = c.exact;
    EXPECT_EQ(names(select_checks(table(), options)), c.expected);
  }
}

TEST(SelectChecks, ExcludesExpectedFailures) {
  RunnerOptions options;
  EXPECT_EQ(select_checks(mixed_table(), options).size(), 5u);
  // One of the five mixed records is expected to fail, so four remain, still in table order.
  options.exclude_expected_failures = true;
  EXPECT_EQ(
      names(select_checks(mixed_table(), options)),
      (std::vector<std::string>{"alpha_ignored", "gamma_bench", "delta_plain", "epsilon_ignored"}));
  // The option is still set here, but table() loses none of its four records to it.
  EXPECT_EQ(select_checks(table(), options).size(), 4u);
}

TEST(SelectChecks, IgnoredModes) {
  RunnerOptions options;
  // By default an ignored check stays in the selection with its flag set. It is not dropped from
  // the list.
  std::vector<CheckRecord> excluded = select_checks(mixed_table(), options);
  ASSERT_EQ(excluded.size(), 5u);
  EXPECT_TRUE(excluded[0].ignore);
  EXPECT_FALSE(excluded[1].ignore);
  EXPECT_TRUE(excluded[4].ignore);

  options.ignored_mode = IgnoredMode::Include;
  // Include clears the flag on the returned records, so checks marked as ignored are handed on
  // like ordinary ones.
  for (const CheckRecord& record : select_checks(mixed_table(), options)) {
    EXPECT_FALSE(record.ignore) << record.name;
  }

  options.ignored_mode = IgnoredMode::Only;
  // Only drops the records that were not ignored and clears the flag on the rest, as Include does.
  const std::vector<CheckRecord> only = select_checks(mixed_table(), options);
  EXPECT_EQ(names(only), (std::vector<std::string>{"alpha_ignored", "epsilon_ignored"}));
  for (const CheckRecord& record : only) EXPECT_FALSE(record.ignore) << record.name;
  EXPECT_TRUE(select_checks(table(), options).empty());

  // Ignore handling comes after the filters.
  options.filters = {"epsilon"};
  // The mode is still Only, so a record must pass both the filter and the ignored test.
  EXPECT_EQ(names(select_checks(mixed_table(), options)),
            (std::vector<std::string>{"epsilon_ignored"}));
}

TEST(ShuffleChecks, SeedsGiveFixedOrders) {
  // Table positions 1 to 4, as the order they start in.
  const std::pair<std::uint64_t, std::vector<std::size_t>> cases[] = {
      {0, {1, 4, 2, 3}},
      {1, {2, 1, 3, 4}},
      {42, {2, 3, 4, 1}},
  };
  const std::vector<CheckRecord> all = table();
  for (const auto& [seed, positions] : cases) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> expected;
    // Positions count from 1 and the vector from 0. Under seed 0, {1, 4, 2, 3} puts the fourth
    // table record second.
    for (std::size_t position : positions) expected.emplace_back(all[position - 1].name);
    std::vector<CheckRecord> shuffled = all;
    shuffle_checks(seed, shuffled);
    EXPECT_EQ(names(shuffled), expected);

    std::vector<std::size_t> order = shuffle_order(seed, all);
    // shuffle_order returns indexes from 0, so {0, 3, 1, 2} becomes {1, 4, 2, 3} before the
    // comparison.
    for (std::size_t& position : order) ++position;
    EXPECT_EQ(order, positions);
  }
}

TEST(ShuffleChecks, OrderDependsOnNamesOnly) {
  std::vector<CheckRecord> renamed = table();
  std::vector<CheckRecord> moved = table();
  for (CheckRecord& record : moved) record.start_line += 1000;
  EXPECT_EQ(shuffle_order(7, renamed), shuffle_order(7, moved));
  renamed[3].name = "rejects_silently_when_handoff_child_";
  // A different set of names gives a different digest; over a few seeds some order changes.
  bool any_differs = false;
  // Four names have only 24 orders, so two digests can agree on one seed by chance. One difference
  // over eight seeds is enough.
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    any_differs = any_differs || shuffle_order(seed, renamed) != shuffle_order(seed, table());
  }
  EXPECT_TRUE(any_differs);
  EXPECT_TRUE(shuffle_order(3, {}).empty());
  EXPECT_EQ(shuffle_order(3, {table()[0]}), std::vector<std::size_t>{0});
}

TEST(ChooseShuffleSeed, SeedOptionThenClock) {
  RunnerOptions options;
  EXPECT_FALSE(choose_shuffle_seed(options));
  // A seed turns shuffling on by itself, without the shuffle flag, and it still wins when both are
  // set.
  options.shuffle_seed = 5;
  EXPECT_EQ(choose_shuffle_seed(options), 5u);
  options.shuffle = true;
  EXPECT_EQ(choose_shuffle_seed(options), 5u);
  options.shuffle_seed.reset();
  // With shuffle alone the seed has no fixed value, so the test asks only that there is one.
  EXPECT_TRUE(choose_shuffle_seed(options));
}

TEST(ChooseShuffleSeed, ClockReadingInNanoseconds) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  EXPECT_EQ(seed_from_clock(epoch), 0u);
  // Three seconds are 3,000,000,000 nanoseconds.
  EXPECT_EQ(seed_from_clock(epoch + std::chrono::seconds(3)), 3'000'000'000u);
  try {
    seed_from_clock(epoch - std::chrono::seconds(1));
    ADD_FAILURE() << "a clock before 1970 gave a seed";
  } catch (const CheckFailure& failure) {
    // rfind with position 0 can match only at the start, so this is a prefix test. A failure
    // without a message gives npos and fails it.
    EXPECT_EQ(failure.message().value_or("").rfind("Failed to get system time", 0), 0u);
  }
}

}  // namespace
}  // namespace runner
