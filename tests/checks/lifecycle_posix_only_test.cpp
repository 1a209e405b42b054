// Ways out of a run that only POSIX has: signals that interrupt the runner, and a standard output
// that refuses every write because the device is full.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/check_program.h"
#include "support/descendants.h"
#include "support/posix_support.h"

namespace {

using namespace testing_support;

std::vector<std::uint32_t> recorded_pids(const std::filesystem::path& file) {
  std::vector<std::uint32_t> pids;
  std::istringstream lines(read_file(file));
  for (std::uint32_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

std::vector<platform::EnvEdit> private_temp(const TempDir& temp) {
  const std::string path = platform::display(temp.path());
  return {set("TMPDIR", path), set("TMP", path), set("TEMP", path)};
}

class Interrupt : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

// The signal comes while a hook and its grandchild run and the other workers wait their turn.
// The grandchild holds the hook's streams, also when it has left the hook's process group.
TEST_P(Interrupt, EndsHooksRemovesHomesAndEndsAsTheSignalAsked) {
  const auto& [signal_number, how] = GetParam();
  const TempDir temp;
  const TempDir dir;
  const auto pids = dir.path() / "pids";
  platform::ChildSpec child_spec;
  child_spec.program = program("auto_pick_integration");
  child_spec.args = {"--test-threads", "4"};
  child_spec.env_edits = private_temp(temp);
  for (platform::EnvEdit edit :
       {set("CHECK_BIN_EXE_tolv", platform::display(program("fixture_hook"))),
        set("FIXTURE_WHEN", "ondrel"), set("FIXTURE_SLEEP", "forever"),
        set("FIXTURE_GRANDCHILD", platform::display(pids)), set("FIXTURE_GRANDCHILD_HOW", how)}) {
    child_spec.env_edits.push_back(std::move(edit));
  }
  platform::Child runner = platform::Child::spawn(child_spec);
  runner.stdin_pipe().close();

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (recorded_pids(pids).size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::uint32_t> hook_and_grandchild = recorded_pids(pids);
  ASSERT_EQ(hook_and_grandchild.size(), 2u);
  ASSERT_EQ(scratch_homes_in(temp.path()).size(), 1u);

  ASSERT_EQ(::kill(static_cast<pid_t>(runner.id()), signal_number), 0);
  (void)read_to_end(runner.stdout_pipe());
  const std::string err = read_to_end(runner.stderr_pipe());
  const platform::ExitStatus status = runner.wait();
  EXPECT_EQ(status.signal, signal_number) << status.render() << "\n" << err;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  EXPECT_TRUE(all_ended(hook_and_grandchild)) << ::testing::PrintToString(hook_and_grandchild);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Values("", "session")),
                         [](const auto& param_info) {
                           return std::string(sigabbrev_np(std::get<0>(param_info.param))) +
                                  (std::get<1>(param_info.param).empty() ? "" : "_Escaped");
                         });

struct ClosedStreamsCase {
  std::string label;
  std::vector<int> closed;
  std::uint32_t status;
  std::string out;  // what the report starts with, when standard output is open
  std::string err;
  friend void PrintTo(const ClosedStreamsCase& c, std::ostream* os) { *os << c.label; }
};

class ClosedStreams : public ::testing::TestWithParam<ClosedStreamsCase> {};

// A standard stream that the launcher closed stays closed: none of the runner's pipes takes its
// number, so a report to a closed standard output is the ordinary write error, and never bytes
// written into the runner's own interrupt pipe.
TEST_P(ClosedStreams, StayClosed) {
  const ClosedStreamsCase& c = GetParam();
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const TempDir temp;
    const ProgramRun run = run_spec(launched_with(
        check_program_spec({"--test-threads", "4"}, temp.path(),
                           {set("CHECK_BIN_EXE_tolv", platform::display(program("tolv")))}),
        c.closed, {}));
    const platform::ExitStatus expected{c.status, 0};
    EXPECT_EQ(run.status.render(), expected.render()) << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStreams,
    ::testing::Values(
        ClosedStreamsCase{"Input", {0}, 0, "\nrunning 4 tests\n", ""},
        ClosedStreamsCase{"Error", {2}, 0, "\nrunning 4 tests\n", ""},
        ClosedStreamsCase{"InputAndOutput",
                          {0, 1},
                          101,
                          "",
                          "error: io error when listing tests: Bad file descriptor (os error 9, "
                          "other error)\n"},
        ClosedStreamsCase{"OutputAndError", {1, 2}, 101, "", ""},
        ClosedStreamsCase{"All", {0, 1, 2}, 101, "", ""}),
    [](const auto& param_info) { return param_info.param.label; });

struct OwnLeftoverCase {
  std::string label;
  std::string how;  // FIXTURE_GRANDCHILD_HOW; empty: the hook leaves nothing
  std::string err;
  std::size_t left;  // processes the hook's grandchild leaves: itself and the rest of its chain
  friend void PrintTo(const OwnLeftoverCase& c, std::ostream* os) { *os << c.label; }
};

class OwnLeftovers : public ::testing::TestWithParam<OwnLeftoverCase> {};

// Kills the processes of the launching shell when the test ends, whatever it found.
struct KillOnExit {
  std::vector<std::uint32_t> pids;
  ~KillOnExit() {
    for (const std::uint32_t pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

std::vector<std::uint32_t> pids_when_written(const std::filesystem::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return recorded_pids(file);
}

// The run is started the plain way, and as a shell's last command that leaves a background job
// to it through exec. That job, and a process it starts and leaves to the run half a second in,
// are the user's: neither is ended nor named, whatever the hooks leave. What the hook leaves in
// its group, in a session of its own, or as a chain of sessions that takes two rounds of the
// hunt, is ended and named under its own check.
TEST_P(OwnLeftovers, AreEndedAndNamedAndWhatTheRunInheritedIsNot) {
  const OwnLeftoverCase& c = GetParam();
  for (const bool inherits : {false, true}) {
    SCOPED_TRACE(inherits ? "with inherited processes" : "started plainly");
    const TempDir temp;
    const TempDir dir;
    const auto pids = dir.path() / "pids";
    // The hook of the wrapper-agent check outlasts the half second.
    std::vector<platform::EnvEdit> edits = {set("FIXTURE_WHEN", "ondrel"),
                                            set("FIXTURE_SLEEP", "1500")};
    if (!c.how.empty()) {
      edits.push_back(set("FIXTURE_GRANDCHILD", platform::display(pids)));
      edits.push_back(set("FIXTURE_GRANDCHILD_HOW", c.how));
    }
    platform::ChildSpec child_spec = check_program_spec({"--test-threads", "4"}, temp.path(), edits);
    if (inherits) {
      std::vector<platform::OsString> args = {
          "-c",
          "job=$1 handed=$2; shift 2\n"
          "sleep 300 </dev/null >/dev/null 2>&1 &\n"
          "echo $! >\"$job\"\n"
          "(sleep 0.5; sleep 300 & echo $! >\"$handed\") </dev/null >/dev/null 2>&1 &\n"
          "exec \"$0\" \"$@\"\n",
          child_spec.program.native(), (dir.path() / "job").native(),
          (dir.path() / "handed").native()};
      args.insert(args.end(), child_spec.args.begin(), child_spec.args.end());
      child_spec.program = "/bin/sh";
      child_spec.args = std::move(args);
    }
    KillOnExit users;
    // Not run_spec, which ends the launcher's process group, and so the shell's job with it.
    platform::Child launched = platform::Child::spawn(child_spec);
    launched.stdin_pipe().close();
    ProgramRun run;
    run.out = read_to_end(launched.stdout_pipe());
    run.err = read_to_end(launched.stderr_pipe());
    run.status = launched.wait();
    if (inherits) {
      users.pids = pids_when_written(dir.path() / "job");
      const std::vector<std::uint32_t> handed = pids_when_written(dir.path() / "handed");
      users.pids.insert(users.pids.end(), handed.begin(), handed.end());
      ASSERT_EQ(users.pids.size(), 2u);
      for (const std::uint32_t pid : users.pids) EXPECT_TRUE(process_running(pid)) << pid;
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status.code, 101u) << run.err;  // the startup check gets no answer
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    if (c.how.empty()) continue;
    std::vector<std::uint32_t> hooks = recorded_pids(pids);
    EXPECT_EQ(hooks.size(), 2u);
    if (c.left > 1) {
      const std::vector<std::uint32_t> chain = recorded_pids(dir.path() / "pids.chain");
      EXPECT_EQ(chain.size(), c.left - 1);
      hooks.insert(hooks.end(), chain.begin(), chain.end());
    }
    EXPECT_TRUE(all_ended(hooks)) << ::testing::PrintToString(hooks);
  }
}

const std::string kEndedOne =
    "warning: rejects_ondrel_wrapper_agent_type: ended 1 process that tolv plugin-session-start "
    "left running\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnLeftovers,
    ::testing::Values(OwnLeftoverCase{"None", "", "", 0},
                      OwnLeftoverCase{"InTheHooksGroup", "quiet", kEndedOne, 1},
                      OwnLeftoverCase{"InASessionOfItsOwn", "quiet,session", kEndedOne, 1},
                      OwnLeftoverCase{"AChainOfSessions", "quiet,session,chain",
                                      "warning: rejects_ondrel_wrapper_agent_type: ended 2 "
                                      "processes that tolv plugin-session-start left running\n",
                                      2}),
    [](const auto& param_info) { return param_info.param.label; });

// The program runs in a mount namespace of its own whose /proc is an empty directory, so that it
// can read neither the lists of its children nor the processes' status. Each hook leaves a
// process in its own group: that one is ended with the group all the same, and every check says
// that the run could not look for more.
TEST(BlindHunt, EndsTheHooksGroupAndSaysItCouldNotLook) {
  if (!running_as_root()) GTEST_SKIP() << "a mount namespace needs root";
  // Without /proc the sanitizers' runtimes cannot read the program's own executable and memory
  // map: they warn on standard error, and AddressSanitizer, not knowing the stack, reports
  // overflows that are not there.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes need /proc";
  const TempDir temp;
  const TempDir dir;
  const auto hook = dir.path() / "hook";
  const auto pids = dir.path() / "pids";
  platform::write_file(hook,
             "#!/bin/sh\n"
             "cat >/dev/null\n"
             "sleep 300 </dev/null >/dev/null 2>&1 &\n"
             "echo $! >>\"$HUNT_PIDS\"\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  static constexpr std::string_view kHideProc =
      "import ctypes, os, sys\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "if libc.unshare(0x00020000) != 0 or "
      "libc.mount(b'none', b'/proc', b'tmpfs', 0, b'mode=0555') != 0:\n"
      "    sys.exit(77)\n"
      "os.execvp(sys.argv[1], sys.argv[1:])\n";
  const ProgramRun run = run_spec(through_python(
      check_program_spec({"--test-threads", "1"}, temp.path(),
                         {set("CHECK_BIN_EXE_tolv", platform::display(hook)),
                          set("HUNT_PIDS", platform::display(pids))}),
      kHideProc, {}));
  if (run.status.code == 77) GTEST_SKIP() << "this system refuses a mount namespace";
  std::string expected;
  for (const char* check :
       {"coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
        "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"}) {
    expected += std::string("warning: ") + check +
                ": could not look for processes that tolv plugin-session-start left running: "
                "the list of processes lacks this one (not found)\n";
  }
  EXPECT_EQ(run.err, expected);
  EXPECT_EQ(run.status.code, 101u) << run.err;  // the startup check gets no answer
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  const std::vector<std::uint32_t> left = recorded_pids(pids);
  EXPECT_EQ(left.size(), 4u);
  EXPECT_TRUE(all_ended(left)) << ::testing::PrintToString(left);
}

class IgnoredSignal : public ::testing::TestWithParam<int> {};

// A signal that the launcher ignores (nohup, a background job of a shell) leaves the run going on
// to its ordinary end; the hooks still get the default dispositions.
TEST_P(IgnoredSignal, LeavesTheRunGoingOn) {
  const int signal_number = GetParam();
  const TempDir temp;
  platform::Child runner = platform::Child::spawn(launched_with(
      check_program_spec({"--test-threads", "4"}, temp.path(),
                         {set("FIXTURE_WHEN", "ondrel"), set("FIXTURE_SLEEP", "1500")}),
      {}, {signal_number}));
  runner.stdin_pipe().close();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (scratch_homes_in(temp.path()).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(runner.id()), signal_number), 0);
  const std::string out = read_to_end(runner.stdout_pipe());
  const std::string err = read_to_end(runner.stderr_pipe());
  const platform::ExitStatus status = runner.wait();
  // The fixture hook prints nothing, which fails the startup check alone.
  EXPECT_EQ(status.render(), "ExitStatus(ExitStatus(101))") << err;
  EXPECT_NE(out.find("test result: FAILED. 3 passed; 1 failed;"), std::string::npos) << out;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

// Every write to /dev/full fails with "no space": the first report line ends the run, the help
// is an error, and the deprecation warning of --logfile is let go for the run's own error.
TEST(FullOutput, IsAnIoErrorAndLeavesNothingBehind) {
  const std::string kNoSpace = "No space left on device (os error 28, storage full)\n";
  const std::string kRunError = "error: io error when listing tests: " + kNoSpace;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--test-threads", "1"}, kRunError},
      {{"--test-threads", "4"}, kRunError},
      {{"--help"}, "error: failed printing to stdout: " + kNoSpace},
      {{"--logfile", "/dev/null", "--test-threads", "4"}, kRunError},
  };
  for (const auto& [args, expected_err] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const TempDir temp;
    int err_pipe[2];
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::string exe = program("auto_pick_integration").native();
    std::vector<std::string> words = {exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<platform::EnvEdit> edits = private_temp(temp);
    edits.push_back(set("CHECK_BIN_EXE_tolv", platform::display(program("tolv"))));
    std::vector<std::string> entries;
    for (const auto& [name, value] :
         platform::apply_env_edits(platform::env_snapshot(), edits, false)) {
      entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    platform::Pipe err_read(err_pipe[0]);
    const std::string err = read_to_end(err_read);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(err, expected_err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  }
}

}  // namespace
