/*
 * Checks setting, reading, removing and listing environment variables of the running process,
 * first from one thread and then with readers racing a writer. Values go in as system strings and
 * come back three ways: raw, as text, and in a snapshot of the whole environment, and the tests
 * compare these views with each other. The environment is shared by the whole process, so the
 * fixture records the names it hands out and removes them after the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "support/platform_support.h"

namespace platform {
namespace {

// Each test uses names of its own and removes them again, whatever happens.
class EnvTest : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion ends the test early. Names already removed are removed again
  // here, so removal must accept an unset name.
  void TearDown() override {
    for (const std::string& name : names_) env_remove(name);
  }
  std::string name(const std::string& suffix) {
    names_.push_back("APIC_PLATFORM_TEST_" + suffix);
    return names_.back();
  }

 private:
  std::vector<std::string> names_;
};

// Exactly one match is wanted: a stale duplicate with the same value fails as much as a missing
// entry.
bool snapshot_has(const std::string& name, const OsString& value) {
  const auto snapshot = env_snapshot();
  return std::count(snapshot.begin(), snapshot.end(), std::pair(to_os(name), value)) == 1;
}

bool snapshot_has_name(const std::string& name) {
  const auto snapshot = env_snapshot();
  return std::any_of(snapshot.begin(), snapshot.end(),
                     [&](const auto& entry) { return entry.first == to_os(name); });
}

TEST_F(EnvTest, SetGetRemove) {
  const std::string var = name("SET_GET");
  EXPECT_EQ(env_get(var), std::nullopt);
  EXPECT_EQ(env_get_text(var), std::nullopt);

  env_set(var, to_os("first value"));
  // The value itself holds an equals sign, so a snapshot entry must be split at the one that ends
  // the name.
  env_set(var, to_os("caf\xC3\xA9 = \"second\""));
  EXPECT_EQ(env_get(var), to_os("caf\xC3\xA9 = \"second\""));
  EXPECT_EQ(env_get_text(var), "caf\xC3\xA9 = \"second\"");
  EXPECT_TRUE(snapshot_has(var, to_os("caf\xC3\xA9 = \"second\"")));

  // Set but empty differs from unset: an optional holding an empty string, not nullopt.
  env_set(var, OsString());
  EXPECT_EQ(env_get(var), OsString());

  env_remove(var);
  EXPECT_EQ(env_get(var), std::nullopt);
  EXPECT_FALSE(snapshot_has_name(var));
  EXPECT_NO_THROW(env_remove(var));
}

TEST_F(EnvTest, InvalidUnicodeValueIsKeptExactly) {
  const std::string var = name("RAW");
  const OsString raw = testing_support::invalid_unicode();
  env_set(var, raw);
  EXPECT_EQ(env_get(var), raw);
  // As text, an undecodable value looks just like an unset one; only the raw form tells them
  // apart.
  EXPECT_EQ(env_get_text(var), std::nullopt);
  EXPECT_TRUE(snapshot_has(var, raw));
}

TEST_F(EnvTest, RefusedNamesThrow) {
  EXPECT_THROW(env_set("APIC_PLATFORM=TEST", to_os("x")), IoError);
  EXPECT_THROW(env_set(std::string_view("APIC_PLATFORM\0TEST", 18), to_os("x")), IoError);
  // A name cut at its NUL would read PATH; reading reports nothing where setting throws.
  EXPECT_EQ(env_get(std::string_view("PATH\0X", 6)), std::nullopt);
}

TEST_F(EnvTest, ReadersNeverSeeAHalfWrittenValue) {
  const std::string var = name("RACE");
  const std::string stable = name("STABLE");
  env_set(stable, to_os("stable"));
  // Lengths of 3 and 300 make a mix of the two values differ from both.
  const OsString short_value = to_os("one");
  const OsString long_value = to_os(std::string(300, 'x'));

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      while (!done.load()) {
        if (i % 2 == 0) {
          const std::optional<OsString> value = env_get(var);
          // Unset is a fair answer, as the writer also removes the variable.
          if (value && *value != short_value && *value != long_value) ++bad;
          if (env_get_text(stable) != "stable") ++bad;
        } else {
          for (const auto& [n, v] : env_snapshot()) {
            if (n == to_os(var) && v != short_value && v != long_value) ++bad;
          }
        }
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    env_set(var, round % 2 == 0 ? short_value : long_value);
    if (round % 3 == 0) env_remove(var);
  }
  // Must come before the joins, as the readers loop until they see it.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace platform
