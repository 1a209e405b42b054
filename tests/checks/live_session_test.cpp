// The live-session record written under a home.

#include "checks/live_session.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "runner/failure/fail.h"
#include "support/programs.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// The id comes from the running process, so the expected text is built around it; the same number
// must appear as both pid and parent_pid.
TEST(LiveSession, WritesTheRecordWithThisProcessAsTheSession) {
  const TempDir home;
  checks::write_live_session(home.path(), "phase33-test-clear",
                             "00000000-0000-4000-8000-000000000000");
  const std::string pid = std::to_string(platform::process_id());
  const auto record = home.path() / "tolvery" / "phase33-test-clear";
  EXPECT_EQ(read_file(record / "info.json"),
            "{\"tolv_id\":\"phase33-test-clear\",\"started\":\"2026-05-16 00:00:00 PDT\",\"mode\":"
            "\"listen\",\"pid\":" +
                pid +
                ",\"session_id\":\"00000000-0000-4000-8000-"
                "000000000000\",\"state\":\"live\",\"parent_pid\":" +
                pid + "}");
  EXPECT_EQ(read_file(record / "ready"), "");
  // Empty content alone does not pin the kind of entry, so the type is checked as well.
  EXPECT_EQ(platform::entry_type(record / "ready"), platform::EntryType::File);
}

// Both process ids are arguments here, so the whole record can be compared with one fixed text.
TEST(LiveSession, TheExampleOfTheRecord) {
  EXPECT_EQ(
      checks::live_session_info("phase33-test-clear", "00000000-0000-4000-8000-000000000000", 4242,
                                4242),
      R"({"tolv_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":4242,"session_id":"00000000-0000-4000-8000-000000000000","state":"live","parent_pid":4242})");
}

TEST(LiveSession, EscapesQuotesBackslashesAndControlCharactersOnly) {
  EXPECT_EQ(checks::live_session_info("id \"q\"\x01", "s\\/\n\t\x1f\x7f\xc3\xa9", 1, 1),
            "{\"tolv_id\":\"id \\\"q\\\"\\u0001\",\"started\":\"2026-05-16 00:00:00 PDT\","
            "\"mode\":\"listen\",\"pid\":1,\"session_id\":\"s\\\\/\\n\\t\\u001f\x7f\xc3\xa9\","
            "\"state\":\"live\",\"parent_pid\":1}");
}

TEST(LiveSession, ReplacesAnEarlierRecord) {
  const TempDir home;
  const auto record = home.path() / "tolvery" / "x";
  platform::create_dirs(record);
  platform::write_file(record / "ready", "old marker");
  // The old content is longer than the new record, so overwriting without truncating would leave
  // an 'o' as the last byte instead of the closing brace.
  platform::write_file(record / "info.json", std::string(1000, 'o'));
  checks::write_live_session(home.path(), "x", "s");
  EXPECT_EQ(read_file(record / "ready"), "");
  EXPECT_EQ(read_file(record / "info.json").substr(0, 12), "{\"tolv_id\":\"");
  EXPECT_EQ(read_file(record / "info.json").back(), '}');
}

TEST(LiveSession, AFileWhereTheDirectoryMustBeFailsTheCheck) {
  const TempDir home;
  // A regular file takes the name of the parent directory, so the record's directory cannot be
  // created beneath it.
  platform::write_file(home.path() / "tolvery", "in the way");
  try {
    checks::write_live_session(home.path(), "x", "s");
    ADD_FAILURE() << "no failure";
  } catch (const runner::CheckFailure& failure) {
    // A result of 0 from rfind with start 0 means the message begins with this prefix; what
    // follows is left open.
    EXPECT_EQ(failure.message()->rfind("operation that must succeed returned an error: ", 0), 0u);
    EXPECT_EQ(std::string(failure.where().file), "checks/live_session.cpp");
  }
}

}  // namespace
