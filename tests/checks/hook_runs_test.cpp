// The hook's command and its run, against the fixture hook.

#include "checks/hook_runs.h"

#include <gtest/gtest.h>

#include "platform/os_string.h"
#include "platform/system.h"
#include "support/failure_message.h"
#include "support/programs.h"
#include "support/scoped_env.h"

namespace {

using namespace testing_support;
using platform::OsString;

// The fixture hook as tolv, recording into a directory.
struct Recorded {
  checks::HookRunResult result;
  std::string args, env, input, home;
};

// The value of one variable in the recorded environment, which holds a NAME=value pair per line. A
// newline is put before both the text and the key, so that a name matches only at the start of a
// line: "HOME" does not hit "MOX_HOME=", yet the first line can still match.
std::string env_line(const std::string& env, std::string_view name) {
  const std::string key = "\n" + std::string(name) + "=";
  const std::string text = "\n" + env;
  const std::size_t at = text.find(key);
  // Differs from the empty string, which stands for a variable that is set but empty.
  if (at == std::string::npos) return "(unset)";
  const std::size_t end = text.find('\n', at + key.size());
  return text.substr(at + key.size(), end - at - key.size());
}

// Runs the fixture hook in place of tolv. A test sets FIXTURE_ variables to steer the hook, calls
// run(), and compares the result and the files the hook recorded.
class HookRun : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_os("CHECK_BIN_EXE_tolv", program("fixture_hook").native());
    // Values inherited from the environment of the test program would otherwise change how the
    // hook behaves in tests that do not set them.
    for (const char* name : {"FIXTURE_STDOUT", "FIXTURE_STDERR", "FIXTURE_EXIT", "FIXTURE_STDIN",
                             "FIXTURE_BULK", "FIXTURE_ABORT"}) {
      env_.unset(name);
    }
    env_.set_os("FIXTURE_RECORD", record_.path().native());
  }

  // Builds the base command, lets `adjust` edit it, then sets the input and runs it. Edits thus
  // come after those of hook_command, while an input set by `adjust` is replaced by `input`.
  Recorded run(const std::function<void(checks::HookCommand&)>& adjust = {},
               std::string_view input = "envelope") {
    const checks::ScratchHome home = checks::make_scratch_home();
    // Only the path outlives this call, for comparison with what the hook saw; the directory goes
    // with `home`.
    home_ = home.path();
    checks::HookCommand command = checks::hook_command(home.path());
    // The default argument is an empty function, and calling that would throw.
    if (adjust) adjust(command);
    command.stdin_text(input);
    // The run has to come first, because the hook writes the files read below.
    Recorded recorded{checks::run_hook(command), {}, {}, {}, {}};
    recorded.args = read_file(record_.path() / "args");
    recorded.env = read_file(record_.path() / "env");
    recorded.input = read_file(record_.path() / "stdin");
    return recorded;
  }

  ScopedEnv env_;
  TempDir record_;
  std::filesystem::path home_;
};

TEST_F(HookRun, GivesTheHookTheBaseCommand) {
  env_.set("TOLV_HANDOFF_CHILD", "1")
      .set("MOX_TRAMPOLINE_GUARD", "1")
      .set("TOLV_ECHO_COMMUNE", "1");
  env_.set("TOLV_SKIP_RESUME", "1").set("DADIVO_CODE_TEAM_NAME", "team").set("UNRELATED", "kept");
  const Recorded recorded = run();
  // Set by run(), so it must be read after it.
  const std::string home = platform::display(home_);
  EXPECT_EQ(recorded.args, "plugin-session-start\n");
  EXPECT_EQ(recorded.input, "envelope");
  EXPECT_EQ(env_line(recorded.env, "MOX_HOME"), home);
  EXPECT_EQ(env_line(recorded.env, "HOME"), home);
  EXPECT_EQ(env_line(recorded.env, "USERPROFILE"), home);
  for (const char* removed : {"TOLV_HANDOFF_CHILD", "MOX_TRAMPOLINE_GUARD", "TOLV_ECHO_COMMUNE",
                              "TOLV_SKIP_RESUME", "DADIVO_CODE_TEAM_NAME"}) {
    EXPECT_EQ(env_line(recorded.env, removed), "(unset)") << removed;
  }
  // Shows that the hook inherits the environment minus chosen names, rather than starting from an
  // empty one.
  EXPECT_EQ(env_line(recorded.env, "UNRELATED"), "kept");
  EXPECT_EQ(recorded.result.status.code, 0u);
}

TEST_F(HookRun, ALaterEditOfARemovedNameWins) {
  // The two values tell the outcomes apart: "7" would mean the name was inherited, "(unset)" that
  // the removal won, and "1" that the later edit did.
  env_.set("TOLV_HANDOFF_CHILD", "7");
  const Recorded recorded = run([](checks::HookCommand& c) { c.env("TOLV_HANDOFF_CHILD", "1"); });
  EXPECT_EQ(env_line(recorded.env, "TOLV_HANDOFF_CHILD"), "1");
}

TEST_F(HookRun, CapturesMegabytesOnBothStreams) {
  // 8 << 20 is 8388608 bytes per stream, far more than a pipe usually holds. Reading one stream to
  // its end before the other could leave the hook blocked on the unread one.
  env_.set("FIXTURE_BULK", std::to_string(8 << 20)).set("FIXTURE_EXIT", "3");
  const Recorded recorded = run();
  EXPECT_EQ(recorded.result.stdout_bytes.size(), std::size_t{8} << 20);
  EXPECT_EQ(recorded.result.stderr_bytes.size(), std::size_t{8} << 20);
  EXPECT_EQ(recorded.result.status.render(), "ExitStatus(ExitStatus(3))");
}

TEST_F(HookRun, AHookThatNeverReadsItsInputStillGivesItsResult) {
  env_.set("FIXTURE_STDIN", "ignore").set("FIXTURE_STDOUT", "out").set("FIXTURE_EXIT", "1");
  // 4 MiB do not fit into an ordinary pipe, so the write cannot finish while the hook leaves its
  // input unread. The run must still end with the hook's own output and status.
  const Recorded recorded = run({}, std::string(4 << 20, 'e'));
  EXPECT_EQ(recorded.result.stdout_bytes.view(), "out");
  EXPECT_EQ(recorded.result.status.code, 1u);
}

TEST_F(HookRun, AHookThatClosesItsInputEarlyStillGivesItsResult) {
  env_.set("FIXTURE_STDIN", "close").set("FIXTURE_STDERR", "err");
  // Here the reading end goes away during the write. That is the hook's choice and no failure of
  // the run, unlike the in_error case of JudgeHookRun below.
  const Recorded recorded = run({}, std::string(4 << 20, 'e'));
  EXPECT_EQ(recorded.result.stderr_bytes.view(), "err");
  EXPECT_TRUE(recorded.result.status.success());
}

TEST_F(HookRun, AnAbnormalEndIsNotSuccess) {
  env_.set("FIXTURE_ABORT", "1");
  EXPECT_FALSE(run().result.status.success());
}

TEST(DecodeLossy, ValidOutputKeepsItsBufferAndInvalidBytesAreReplaced) {
  std::string valid(4096, 'x');
  valid += "\xC3\xA9\xF0\x9F\x98\x80";
  platform::ByteBuffer bytes = platform::ByteBuffer::copy_of(valid);
  // Taken before the move; finding the same address afterwards proves that valid text was handed
  // on without a copy.
  const char* const data = bytes.view().data();
  const platform::ByteBuffer decoded = checks::decode_lossy(std::move(bytes));
  EXPECT_EQ(decoded.view().data(), data);
  EXPECT_EQ(decoded.view(), valid);

  // FF can start no sequence, and C3 needs a continuation byte but meets a space. Each becomes one
  // U+FFFD, and the space stays.
  const platform::ByteBuffer replaced =
      checks::decode_lossy(platform::ByteBuffer::copy_of("ok \xFF\xC3 end"));
  EXPECT_EQ(replaced.view(), "ok \uFFFD\uFFFD end");
}

TEST_F(HookRun, TheRunnerVariableStartsItsWordsBeforeTheHook) {
  const std::string variable = "CHECK_TARGET_" + std::string(platform::target_name()) + "_RUNNER";
  // The fixture hook plays the runner too and records the arguments it gets, one per line. The two
  // blanks are deliberate: words are split at each single blank, so an empty word arrives between
  // "--first" and "second" and shows as an empty line.
  env_.set(variable, platform::display(program("fixture_hook")) + " --first  second");
  const Recorded recorded = run();
  EXPECT_EQ(recorded.args, "--first\n\nsecond\n" + platform::display(program("fixture_hook")) +
                               "\nplugin-session-start\n");
  // SetUp does not clear this name, so the test removes it itself.
  env_.unset(variable);
}

TEST_F(HookRun, LookupFailuresNameThePath) {
  const TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing";
  env_.set_os("CHECK_BIN_EXE_tolv", missing.native());
  // rfind from position 0 returns 0 only when the message starts with this text. The system's own
  // wording after it is left open.
  EXPECT_EQ(
      failure_message([&] { checks::hook_command(dir.path()); })
          .rfind("tolv binary must be built: failed to find `" + platform::display(missing) + "`: ",
                 0),
      0u);
  // A directory does exist, so this gets past the lookup and fails on the kind of entry instead.
  env_.set_os("CHECK_BIN_EXE_tolv", dir.path().native());
  EXPECT_EQ(
      failure_message([&] { checks::hook_command(dir.path()); }),
      "tolv binary must be built: `" + platform::display(dir.path()) + "` is not a regular file");
}

// A stream the run could not read, or input it could not write, leaves the check blind: it fails
// with the error named, whatever the stream held, since "nothing seen" is just what a rejection
// check wants to see.
TEST(JudgeHookRun, AStreamThatFailedFailsTheCheckWithItsError) {
  struct Case {
    // A pointer to a member, so that one loop can set a different error field of ChildRun in each
    // case.
    std::optional<platform::IoError> platform::ChildRun::*error;
    std::string_view text;
  };
  for (const Case& c : {Case{&platform::ChildRun::out_error,
                             "failed to run tolv plugin-session-start: reading its standard "
                             "output: device fault (other error)"},
                        Case{&platform::ChildRun::err_error,
                             "failed to run tolv plugin-session-start: reading its standard "
                             "error: device fault (other error)"},
                        Case{&platform::ChildRun::in_error,
                             "failed to run tolv plugin-session-start: writing its standard "
                             "input: device fault (other error)"}}) {
    platform::ChildRun run;
    run.out = platform::ByteBuffer::copy_of("<mox-live-auto-pick>");
    run.*c.error = platform::IoError("device fault", platform::ErrorKind::Other);
    EXPECT_EQ(failure_message([&] { checks::judge_hook_run(std::move(run), std::nullopt); }),
              c.text);
  }
  // The counterpart without errors: both streams pass through. Their texts differ, so that swapped
  // streams would be noticed.
  platform::ChildRun clean;
  clean.out = platform::ByteBuffer::copy_of("out");
  clean.err = platform::ByteBuffer::copy_of("err");
  const checks::HookRunResult result = checks::judge_hook_run(std::move(clean), std::nullopt);
  EXPECT_EQ(result.stdout_bytes.view(), "out");
  EXPECT_EQ(result.stderr_bytes.view(), "err");
}

}  // namespace
