// What only POSIX systems have: signals, raw byte strings, owner-only directories, errno texts.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::run_spec;

TEST(PosixError, DiagnosticForm) {
  // diagnostic() gives the system's text, the number and the kind; what() puts the context and a
  // colon in front of that, as the next check shows.
  EXPECT_EQ(IoError(ENOENT, "").diagnostic(), "No such file or directory (os error 2, not found)");
  EXPECT_EQ(std::string(IoError(EACCES, "creating scratch home /tmp/.tmpAb12Cd").what()),
            "creating scratch home /tmp/.tmpAb12Cd: Permission denied (os error 13, "
            "permission denied)");
  EXPECT_EQ(kind_of(EPIPE), ErrorKind::BrokenPipe);
  EXPECT_EQ(kind_of(EAGAIN), ErrorKind::WouldBlock);
  EXPECT_EQ(kind_of(EEXIST), ErrorKind::AlreadyExists);
  EXPECT_EQ(kind_of(ENOTEMPTY), ErrorKind::DirectoryNotEmpty);
  // An errno value without a kind of its own falls to Other.
  EXPECT_EQ(kind_of(EPROTO), ErrorKind::Other);
  EXPECT_EQ(system_message(123456), "Unknown error 123456");
}

TEST(PosixChild, KilledBySignal) {
  const auto killed = run_spec(platform_child({"signal", std::to_string(SIGKILL)}));
  EXPECT_EQ(killed.status.signal, SIGKILL);
  // A death by signal leaves the code at 0, the same as a clean exit, so success() has to look at
  // the signal as well.
  EXPECT_EQ(killed.status.code, 0u);
  EXPECT_FALSE(killed.status.success());
  EXPECT_EQ(killed.status.render(), "ExitStatus(ExitStatus(signal 9))");
}

TEST(PosixChild, StartsWithDefaultSignalsAndAnEmptyMask) {
  // This process ignores SIGPIPE (init_process) and this thread blocks SIGTERM; neither may
  // reach the child, which must die of both when it raises them.
  std::string results;
  // A signal mask belongs to a thread and passes to the processes that thread starts. Blocking
  // SIGTERM in a thread made for this test leaves the mask of the test runner's own thread alone.
  std::thread spawner([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    for (int signo : {SIGPIPE, SIGTERM}) {
      const auto result = run_spec(platform_child({"signal", std::to_string(signo)}));
      results += result.status.render() + "\n";
    }
  });
  spawner.join();
  EXPECT_EQ(results, "ExitStatus(ExitStatus(signal 13))\nExitStatus(ExitStatus(signal 15))\n");
}

TEST(PosixChild, DestroyingAnUnwaitedChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    Child child = Child::spawn(platform_child({"wait"}));
    // The id is read byte by byte up to the newline. The child keeps running with its output open,
    // so a read to the end of the stream would never return.
    std::string line;
    char c = 0;
    while (child.stdout_pipe().read(std::span<char>(&c, 1)) == 1 && c != '\n') line += c;
    pid = static_cast<pid_t>(std::stol(line));
    // Signal 0 sends nothing and merely asks whether the process exists. A zombie would pass this
    // check too, which is why ESRCH after the block proves the wait as well as the kill.
    ASSERT_EQ(::kill(pid, 0), 0) << "the child is not running";
  }
  // Reaped, not a zombie: the process id is gone altogether.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PosixChild, InheritsOnlyItsThreeStreams) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 0);
  Child other = Child::spawn(platform_child({"wait"}));  // its pipe ends are open meanwhile
  // The child lists its own descriptors. Opening the directory takes the lowest free number, which
  // is 3 if nothing leaked; an inherited `leaky` or pipe end would add an entry to the list.
  const auto result = run_spec(platform_child({"list-dir", "/proc/self/fd"}));
  ::close(leaky);
  // The end of its input lets the waiting child finish; without it wait() would block.
  other.stdin_pipe().close();
  other.wait();
  std::vector<int> fds;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
  // A directory is listed in no promised order.
  std::sort(fds.begin(), fds.end());
  // 0, 1, 2 and the descriptor of the directory being listed.
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3})) << result.out << result.err;
}

// An interrupt watcher that meets an error it cannot retry says so once and gives the signals it
// watched their default action back: the next SIGINT ends the process as it ends any other.
TEST(PosixInterrupts, AWatcherThatCannotGoOnGivesTheSignalsBack) {
  const auto run = run_spec(platform_child({"interrupt-watch-broken"}));
  EXPECT_EQ(run.status.signal, SIGINT) << run.status.render() << "\n" << run.err;
  // Comparing the whole of stderr, and not searching in it, is what shows that the warning comes
  // once and alone.
  EXPECT_EQ(run.err,
            "warning: stopped watching for interrupts: Bad file descriptor (os error 9, other "
            "error); an interrupt now ends the program at once, without ending hooks or removing "
            "scratch homes\n");
}

TEST(PosixChild, RawBytesInArgumentsAndEnvironment) {
  // Neither 0xFF nor 0xFE can occur in UTF-8, so a detour through text on the way to the child
  // would change or refuse this value.
  const std::string raw = "a\xFF\xFE z";
  ChildSpec child_spec = platform_child({"env", "APIC_PLATFORM_TEST_BYTES"});
  child_spec.env_edits = {{"APIC_PLATFORM_TEST_BYTES", raw}};
  EXPECT_EQ(run_spec(child_spec).out, "APIC_PLATFORM_TEST_BYTES=\"a\\xFF\\xFE z\"\n");

  child_spec = platform_child({"args"});
  child_spec.args.push_back(raw);
  EXPECT_EQ(run_spec(child_spec).out, "\"a\\xFF\\xFE z\"\n");
}

TEST(PosixChild, NonUtf8ValueInOwnEnvironmentPassesToTheChild) {
  // Three kinds of bad UTF-8: a continuation byte with no lead, a byte that is never valid, and a
  // four-byte character cut off after two bytes.
  const std::string raw = "\x80\xC0 mixed \xF0\x9F";
  env_set("APIC_PLATFORM_TEST_OWN_BYTES", raw);
  EXPECT_EQ(env_get("APIC_PLATFORM_TEST_OWN_BYTES"), raw);
  const auto result = run_spec(platform_child({"env", "APIC_PLATFORM_TEST_OWN_BYTES"}));
  // Removed before the check, so that the children of later tests do not inherit it.
  env_remove("APIC_PLATFORM_TEST_OWN_BYTES");
  EXPECT_EQ(result.out, "APIC_PLATFORM_TEST_OWN_BYTES=\"\\x80\\xC0 mixed \\xF0\\x9F\"\n");
}

TEST(PosixChild, ProgramWithoutSlashIsSearchedInTheChildsPath) {
  ChildSpec child_spec = platform_child({"exit", "5"});
  // The edit changes PATH for the child alone. The bare name below is found through this edited
  // value, not through the PATH of the test process.
  child_spec.env_edits = {{"PATH", fixtures::platform_child_path().parent_path().native()}};
  child_spec.program = "platform_child";
  EXPECT_EQ(run_spec(child_spec).status.code, 5u);

  child_spec.env_edits = {{"PATH", "/nonexistent"}};
  try {
    // The failed search has to come back from spawn as an exception, not as the exit code of a
    // child that started and gave up.
    Child::spawn(child_spec);
    FAIL() << "found a program outside PATH";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::NotFound);
  }
}

TEST(PosixChild, ExecutableFileThatIsNoProgram) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "garbage";
  write_file(path, "\x01\x02\x03 not an executable format\n");
  // Without the execute bit the system would answer EACCES before looking at the contents.
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  try {
    Child::spawn(ChildSpec{path, {}, {}});
    FAIL() << "started a file of no known format";
  } catch (const IoError& error) {
    // execvp would hand such a file to /bin/sh; here the error itself must reach the caller.
    EXPECT_EQ(error.code(), ENOEXEC) << error.what();
  }
  try {
    Child::spawn(ChildSpec{dir.path(), {}, {}});
    FAIL() << "started a directory";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::PermissionDenied) << error.what();
  }
}

TEST(PosixFiles, NewDirectoriesAreOwnerOnly) {
  testing_support::TempDir scratch;
  const auto dir = scratch.path() / "private";
  create_new_dir(dir);
  const auto perms = std::filesystem::status(dir).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // Every write to /dev/full fails for lack of space, which tests the error path without filling a
  // disk.
  EXPECT_THROW(write_file("/dev/full", "x"), IoError);
  EXPECT_EQ(temp_dir().empty(), false);
}

TEST(PosixSystem, TempDirFollowsTmpdir) {
  // The optional keeps an unset TMPDIR apart from an empty one, so that the restore below puts
  // back exactly what was there.
  const std::optional<OsString> saved = env_get("TMPDIR");
  env_set("TMPDIR", "/var/tmp/elsewhere");
  const auto chosen = temp_dir();
  env_set("TMPDIR", "");
  const auto empty_means_default = temp_dir();
  if (saved)
    env_set("TMPDIR", *saved);
  else
    env_remove("TMPDIR");
  EXPECT_EQ(chosen, "/var/tmp/elsewhere");
  // An empty TMPDIR counts as unset; taken literally it would give an empty path.
  EXPECT_EQ(empty_means_default, "/tmp");
}

TEST(PosixThread, NameStackAndRefusal) {
  std::string name;
  std::uint64_t id = 0;
  std::uint64_t tid = 0;
  Thread thread = Thread::start("a-rather-long-thread-name", 512 * 1024, [&] {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    id = current_thread_id();
    tid = static_cast<std::uint64_t>(::gettid());
  });
  // The thread writes the locals through references; they may be read only after the join.
  thread.join();
  // Linux keeps 15 characters of a thread name and a closing NUL, so the 25-character name is cut,
  // not refused.
  EXPECT_EQ(name, "a-rather-long-t");
  EXPECT_EQ(id, tid);

  try {
    Thread::start("huge", std::size_t{1} << 60, [] {});
    FAIL() << "started a thread with an exabyte of stack";
  } catch (const IoError& error) {
    // pthread_create reports a stack it cannot get as EAGAIN, and kind_of turns that into
    // WouldBlock.
    EXPECT_EQ(error.kind(), ErrorKind::WouldBlock) << error.what();
  }
}

}  // namespace
}  // namespace platform
