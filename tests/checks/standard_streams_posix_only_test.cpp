// The program's standard streams as a launcher may leave them on POSIX: made non-blocking by a
// program sharing them, or closed.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/check_program.h"
#include "support/posix_support.h"

namespace {

using namespace testing_support;

// A report well beyond what a pipe holds: the startup check quotes the hook's whole standard
// output in its failure, which comes with the summary.
std::vector<platform::EnvEdit> large_report() {
  return {set("CHECK_BIN_EXE_tolv", platform::display(program("fixture_hook"))),
          set("FIXTURE_BULK", "400000")};
}

// Standard output that a program sharing it set O_NONBLOCK on (as ssh and some CI agents do to a
// terminal) takes the whole report all the same, however slowly it is read: a write that meets
// EAGAIN waits until the stream can take more. The report is the one a blocking stream gets, and
// the status is the run's own.
TEST(NonBlockingOutput, TakesTheWholeReportWhenReadSlowly) {
  const TempDir reference_temp;
  const ProgramRun reference =
      run_spec(check_program_spec({"--test-threads", "1"}, reference_temp.path(), large_report()));
  ASSERT_GT(reference.out.size(), 400000u);
  ASSERT_EQ(reference.status.code, 101u) << reference.err;

  static constexpr std::string_view kScript =
      "import fcntl, os, sys\n"
      "for fd in (1, 2):\n"
      "    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
      "os.execvp(sys.argv[1], sys.argv[1:])\n";
  const TempDir temp;
  platform::Child child = platform::Child::spawn(through_python(
      check_program_spec({"--test-threads", "1"}, temp.path(), large_report()), kScript, {}));
  child.stdin_pipe().close();
  // The pipe fills up before anything is read, and then takes the rest a little at a time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string out;
  std::array<char, 8192> chunk;
  for (std::size_t got; (got = child.stdout_pipe().read(chunk)) > 0;) {
    out.append(chunk.data(), got);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string err = read_to_end(child.stderr_pipe());
  const platform::ExitStatus status = child.wait();

  EXPECT_EQ(err, "");
  EXPECT_EQ(status.render(), reference.status.render());
  EXPECT_EQ(out.size(), reference.out.size());
  EXPECT_TRUE(normalise(out) == normalise(reference.out)) << "the reports differ";
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

std::vector<std::uint32_t> recorded_pids(const std::filesystem::path& file) {
  std::vector<std::uint32_t> pids;
  std::istringstream lines(read_file(file));
  for (std::uint32_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

// What a descriptor of a process is open on, and its open flags' access mode.
struct Descriptor {
  std::string target;
  int access = -1;
};

Descriptor descriptor_of(std::uint32_t pid, int fd) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Descriptor result;
  std::error_code error;
  result.target = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), error).string();
  std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
  for (std::string key; info >> key;) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      result.access = std::stoi(octal, nullptr, 8) & O_ACCMODE;
      break;
    }
  }
  return result;
}

// A closed standard input and error are taken by the null device, in the direction that fails,
// while the run goes on: so none of the program's own pipes (the interrupt pipe, a hook's
// streams) ever takes their numbers, which a warning to standard error would otherwise write into.
TEST(ClosedStandardStreams, AreHeldByTheNullDeviceInTheDirectionThatFails) {
  const TempDir temp;
  const TempDir dir;
  const auto pids = dir.path() / "pids";
  platform::ChildSpec child_spec = check_program_spec(
      {"--test-threads", "4"}, temp.path(),
      {set("FIXTURE_WHEN", "ondrel"), set("FIXTURE_SLEEP", "forever"),
       set("FIXTURE_GRANDCHILD", platform::display(pids))});
  platform::Child runner = platform::Child::spawn(launched_with(std::move(child_spec), {0, 2}, {}));
  runner.stdin_pipe().close();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (recorded_pids(pids).size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(recorded_pids(pids).size(), 2u);

  const Descriptor input = descriptor_of(runner.id(), 0);
  const Descriptor error = descriptor_of(runner.id(), 2);
  ASSERT_EQ(::kill(static_cast<pid_t>(runner.id()), SIGTERM), 0);
  (void)read_to_end(runner.stdout_pipe());
  (void)read_to_end(runner.stderr_pipe());
  EXPECT_EQ(runner.wait().signal, SIGTERM);

  EXPECT_EQ(input.target, "/dev/null");
  EXPECT_EQ(input.access, O_WRONLY);
  EXPECT_EQ(error.target, "/dev/null");
  EXPECT_EQ(error.access, O_RDONLY);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
