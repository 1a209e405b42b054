// The tolv stand-in meets the contract the four checks judge, and refuses a malformed envelope.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/system.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

// Runs the tolv program with a session-start envelope as its input and compares its output, error
// text and exit status with exact expected values. The tests go through run_stand_in, which fixes
// the program's arguments and drops one inherited variable. Where a test depends on state on disk,
// it builds that in a TempDir first and then points MOX_HOME at it for the run.
constexpr std::string_view kStartup =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";

ProgramRun run_stand_in(std::string_view envelope, std::vector<platform::EnvEdit> edits = {}) {
  // The unset goes in front of the caller's edits, so that a value a test sets for the same
  // variable comes later in the list. A variable inherited from the shell that started the tests
  // could otherwise silence the hook.
  edits.insert(edits.begin(), unset("TOLV_HANDOFF_CHILD"));
  return run_program(program("tolv"), {"plugin-session-start"}, edits, envelope);
}

TEST(StandIn, AnnouncesTheLiveAutoPickOnACleanStartup) {
  const TempDir home;
  const ProgramRun run = run_stand_in(kStartup, {set("MOX_HOME", platform::display(home.path()))});
  EXPECT_EQ(run.out,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":"
            "\"<mox-live-auto-pick>Live auto-pick is on: the next task is picked for you."
            "</mox-live-auto-pick>\"}}\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status.code, 0u);
}

TEST(StandIn, StaysSilentForTheWrapperAgentAndAHandoffChild) {
  const ProgramRun wrapper = run_stand_in(
      R"({"source":"startup","agent_type":"ondrel","session_id":"00000000-0000-4000-8000-000000000000"})");
  // Joining the two streams lets one comparison require that both are empty.
  EXPECT_EQ(wrapper.out + wrapper.err, "");
  const ProgramRun child = run_stand_in(kStartup, {set("TOLV_HANDOFF_CHILD", "1")});
  EXPECT_EQ(child.out + child.err, "");
}

TEST(StandIn, ReorientsALiveSessionOnClear) {
  const TempDir home;
  // This directory name, the record's tolv_id and the id in the expected text are one string, and
  // the record's session_id equals the envelope's. Change them together.
  const auto record = home.path() / "tolvery" / "phase33-test-clear";
  platform::create_dirs(record);
  platform::write_file(record / "ready", "");
  platform::write_file(
      record / "info.json",
      R"({"tolv_id":"phase33-test-clear","session_id":"00000000-0000-4000-8000-000000000000","state":"live","pid":1})");
  const std::string envelope =
      R"({"source":"clear","session_id":"00000000-0000-4000-8000-000000000000"})";
  const ProgramRun run = run_stand_in(envelope, {set("MOX_HOME", platform::display(home.path()))});
  EXPECT_EQ(run.out,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":"
            "\"<mox-reorientation>Context was cleared; live session phase33-test-clear "
            "(00000000-0000-4000-8000-000000000000) continues.</mox-reorientation>\"}}\n");
  EXPECT_EQ(run.err, "");

  // Another session id finds no live session: nothing to say.
  const ProgramRun other = run_stand_in(R"({"source":"clear","session_id":"other"})",
                                        {set("MOX_HOME", platform::display(home.path()))});
  EXPECT_EQ(other.out + other.err, "");
}

struct MalformedCase {
  std::string label;
  std::string envelope;
  std::string error;
  // GoogleTest shows this label for a case instead of dumping the struct.
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }
};

class MalformedEnvelope : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedEnvelope, IsRefusedWithAClearMessage) {
  const ProgramRun run = run_stand_in(GetParam().envelope);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tolv plugin-session-start: " + GetParam().error + "\n");
  EXPECT_EQ(run.status.code, 2u);
}

// Byte offsets count from 0. The truncated text is 19 bytes long, so byte 19 is its end. In the
// trailing text the object fills bytes 0 to 30 and the space is byte 31, so the message points at
// the z, byte 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedEnvelope,
    ::testing::Values(
        MalformedCase{"Empty", "", "malformed session-start envelope: expected '{' at byte 0"},
        MalformedCase{"Truncated", R"({"source":"startup")",
                      "malformed session-start envelope: expected ',' or '}' at byte 19"},
        MalformedCase{"TrailingText", R"({"source":"x","session_id":"y"} z)",
                      "malformed session-start envelope: unexpected text after the object at "
                      "byte 32"},
        MalformedCase{"MissingMembers", R"({"source":"startup"})",
                      "the envelope needs \"source\" and \"session_id\""}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
