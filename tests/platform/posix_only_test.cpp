// What only POSIX systems have: signals, raw byte strings, symbolic links, errno texts.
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

#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "platform/thread.h"
#include "support/mounts.h"
#include "support/platform_support.h"
#include "support/posix_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::names_in;
using testing_support::ProgramRun;
using testing_support::run_spec;

TEST(PosixError, DiagnosticForm) {
  EXPECT_EQ(IoError(ENOENT, "").diagnostic(), "No such file or directory (os error 2, not found)");
  EXPECT_EQ(std::string(IoError(EACCES, "creating scratch home /tmp/.tmpAb12Cd").what()),
            "creating scratch home /tmp/.tmpAb12Cd: Permission denied (os error 13, "
            "permission denied)");
  EXPECT_EQ(kind_of(EPIPE), ErrorKind::BrokenPipe);
  EXPECT_EQ(kind_of(EAGAIN), ErrorKind::WouldBlock);
  EXPECT_EQ(kind_of(EEXIST), ErrorKind::AlreadyExists);
  EXPECT_EQ(kind_of(ENOTEMPTY), ErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(kind_of(EPROTO), ErrorKind::Other);
  EXPECT_EQ(system_message(123456), "Unknown error 123456");
}

TEST(PosixChild, KilledBySignal) {
  const auto killed = run_spec(platform_child({"signal", std::to_string(SIGKILL)}));
  EXPECT_EQ(killed.status.signal, SIGKILL);
  EXPECT_EQ(killed.status.code, 0u);
  EXPECT_FALSE(killed.status.success());
  EXPECT_EQ(killed.status.render(), "ExitStatus(ExitStatus(signal 9))");
}

TEST(PosixChild, StartsWithDefaultSignalsAndAnEmptyMask) {
  // This process ignores SIGPIPE (init_process) and this thread blocks SIGTERM; neither may
  // reach the child, which must die of both when it raises them.
  std::string results;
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
    std::string line;
    char c = 0;
    while (child.stdout_pipe().read(std::span<char>(&c, 1)) == 1 && c != '\n') line += c;
    pid = static_cast<pid_t>(std::stol(line));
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
  const auto result = run_spec(platform_child({"list-dir", "/proc/self/fd"}));
  ::close(leaky);
  other.stdin_pipe().close();
  other.wait();
  std::vector<int> fds;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
  std::sort(fds.begin(), fds.end());
  // 0, 1, 2 and the descriptor of the directory being listed.
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3})) << result.out << result.err;
}

TEST(PosixChild, RawBytesInArgumentsAndEnvironment) {
  const std::string raw = "a\xFF\xFE z";
  ChildSpec child_spec = platform_child({"env", "APIC_PLATFORM_TEST_BYTES"});
  child_spec.env_edits = {{"APIC_PLATFORM_TEST_BYTES", raw}};
  EXPECT_EQ(run_spec(child_spec).out, "APIC_PLATFORM_TEST_BYTES=\"a\\xFF\\xFE z\"\n");

  child_spec = platform_child({"args"});
  child_spec.args.push_back(raw);
  EXPECT_EQ(run_spec(child_spec).out, "\"a\\xFF\\xFE z\"\n");
}

TEST(PosixChild, NonUtf8ValueInOwnEnvironmentPassesToTheChild) {
  const std::string raw = "\x80\xC0 mixed \xF0\x9F";
  env_set("APIC_PLATFORM_TEST_OWN_BYTES", raw);
  EXPECT_EQ(env_get("APIC_PLATFORM_TEST_OWN_BYTES"), raw);
  const auto result = run_spec(platform_child({"env", "APIC_PLATFORM_TEST_OWN_BYTES"}));
  env_remove("APIC_PLATFORM_TEST_OWN_BYTES");
  EXPECT_EQ(result.out, "APIC_PLATFORM_TEST_OWN_BYTES=\"\\x80\\xC0 mixed \\xF0\\x9F\"\n");
}

TEST(PosixChild, ProgramWithoutSlashIsSearchedInTheChildsPath) {
  ChildSpec child_spec = platform_child({"exit", "5"});
  child_spec.env_edits = {{"PATH", fixtures::platform_child_path().parent_path().native()}};
  child_spec.program = "platform_child";
  EXPECT_EQ(run_spec(child_spec).status.code, 5u);

  child_spec.env_edits = {{"PATH", "/nonexistent"}};
  try {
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
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  try {
    Child::spawn(ChildSpec{path, {}, {}});
    FAIL() << "started a file of no known format";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), ENOEXEC) << error.what();
  }
  try {
    Child::spawn(ChildSpec{dir.path(), {}, {}});
    FAIL() << "started a directory";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::PermissionDenied) << error.what();
  }
}

TEST(PosixFiles, RemoveTreeNeverFollowsSymbolicLinks) {
  testing_support::TempDir scratch;
  const auto outside = scratch.path() / "outside";
  create_dirs(outside / "keep");
  write_file(outside / "keep" / "precious.txt", "keep me");
  const auto tree = scratch.path() / "tree";
  create_dirs(tree / "sub");
  std::filesystem::create_directory_symlink(outside, tree / "sub" / "to-outside");
  std::filesystem::create_symlink(outside / "keep" / "precious.txt", tree / "to-file");
  std::filesystem::create_symlink(scratch.path() / "nowhere", tree / "dangling");
  EXPECT_TRUE(entry_exists(tree / "dangling"));
  EXPECT_THROW(entry_type(tree / "dangling"), IoError);
  EXPECT_EQ(entry_type(tree / "sub" / "to-outside"), EntryType::Directory);

  EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  EXPECT_FALSE(entry_exists(tree));
  EXPECT_EQ(entry_type(outside / "keep" / "precious.txt"), EntryType::File);

  // A link given as the tree itself is removed as a link.
  std::filesystem::create_directory_symlink(outside, scratch.path() / "link");
  EXPECT_EQ(testing_support::removal(remove_tree(scratch.path() / "link")), "removed");
  EXPECT_FALSE(entry_exists(scratch.path() / "link"));
  EXPECT_EQ(entry_type(outside / "keep" / "precious.txt"), EntryType::File);
}

// The path of the deepest directory of a chain made by create_dir_chain, as text: longer than
// the system takes when the chain is deep enough, so only for messages and comparisons.
std::filesystem::path chain_path(std::filesystem::path path, int depth) {
  for (int level = 0; level < depth; ++level) path /= "d";
  return path;
}

TEST(PosixFiles, RemoveTreeKeepsItsDescriptorsBoundedAtAnyDepth) {
  // Deeper than the child's 256 descriptors, and than PATH_MAX (2 bytes a level); the deepest
  // three are locked, which matters when the tests do not run as root.
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_new_dir(tree);
  create_dir_chain(tree, 2100, 3);
  // A link out of the tree deep down, met only after directories above it were closed.
  std::filesystem::create_directory_symlink(scratch.path(), chain_path(tree, 3).string() + "/out");
  const auto result = run_spec(
      testing_support::with_open_file_limit(platform_child({"remove-tree", display(tree)}), 256));
  EXPECT_EQ(result.out, "removed\n") << result.err;
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_FALSE(entry_exists(tree));
  EXPECT_TRUE(entry_exists(scratch.path()));
}

TEST(PosixFiles, RemoveTreeNeedsOnlyAFewDescriptorsBeyondThoseHeld) {
  // Deeper than the directories kept open while descriptors last; the child holds its three
  // standard streams, and gets kRemoveTreeDescriptors more, or one fewer.
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  for (const std::size_t spare : {kRemoveTreeDescriptors, kRemoveTreeDescriptors - 1}) {
    SCOPED_TRACE(std::to_string(spare) + " spare descriptors");
    if (spare < kRemoveTreeDescriptors && testing_support::kSanitized)
      GTEST_SKIP() << "one descriptor fewer leaves the sanitizers none of their own";
    create_new_dir(tree);
    create_dir_chain(tree, 300);
    const auto result = run_spec(testing_support::with_open_file_limit(
        platform_child({"remove-tree", display(tree)}), static_cast<unsigned>(3 + spare)));
    if (spare == kRemoveTreeDescriptors) {
      EXPECT_EQ(result.out, "removed\n") << result.err;
      EXPECT_FALSE(entry_exists(tree));
    } else {
      EXPECT_NE(result.out.find("Too many open files (os error 24, other error)"),
                std::string::npos)
          << result.out << result.err;
      EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
    }
  }
}

// The removal in a child that meets permission bits as any user does: root passes them by, so as
// root the child gives its privileges up, and works on a tree handed to it.
ProgramRun remove_tree_unprivileged(const std::filesystem::path& tree) {
  return run_spec(testing_support::as_unprivileged(platform_child({"remove-tree", display(tree)})));
}

TEST(PosixFiles, RemoveTreeGivesDirectoriesBackToTheirOwner) {
  // Each mode on a directory inside the tree, and on the tree itself.
  for (const mode_t mode : {0000, 0100, 0200, 0300, 0400, 0500, 0600}) {
    for (const bool on_root : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (on_root ? " on the root" : " inside"));
      testing_support::TempDir scratch;
      const auto tree = scratch.path() / "tree";
      create_dirs(tree / "sub" / "inner");
      write_file(tree / "sub" / "file", "x");
      write_file(tree / "sub" / "inner" / "file", "y");
      testing_support::hand_to_unprivileged(scratch.path());
      ASSERT_EQ(::chmod((on_root ? tree : tree / "sub").c_str(), mode), 0);
      const auto result = remove_tree_unprivileged(tree);
      EXPECT_EQ(result.out, "removed\n") << result.err;
      EXPECT_FALSE(entry_exists(tree));
    }
  }
}

TEST(PosixFiles, RemoveTreeNeverChangesTheDirectoryAboveAndNamesWhatStays) {
  testing_support::TempDir scratch;
  const auto parent = scratch.path() / "parent";
  const auto tree = parent / "tree";
  create_dirs(tree / "sub");
  write_file(tree / "sub" / "file", "x");
  testing_support::hand_to_unprivileged(scratch.path());
  ASSERT_EQ(::chmod(parent.c_str(), 0500), 0);
  const auto result = remove_tree_unprivileged(tree);
  const auto mode = std::filesystem::status(parent).permissions();
  ::chmod(parent.c_str(), 0700);
  // The entry that stays, then the error.
  EXPECT_EQ(result.out, display(tree) + "\nremoving " + display(tree) +
                            ": Permission denied (os error 13, permission denied)\n")
      << result.err;
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Everything below the tree went all the same.
  EXPECT_TRUE(std::filesystem::is_empty(tree));
}

TEST(PosixFiles, RemoveTreeNamesTheFirstEntryThatStaysAndRemovesTheRest) {
  if (!testing_support::running_as_root())
    GTEST_SKIP() << "the append-only attribute that makes an entry stay needs root";
  testing_support::TempDir scratch;
  const auto tree = scratch.path() / "tree";
  create_dirs(tree / "stuck");
  create_dirs(tree / "other" / "below");
  write_file(tree / "stuck" / "file", "x");
  write_file(tree / "other" / "below" / "file", "y");
  if (!testing_support::set_append_only(tree / "stuck", true))
    GTEST_SKIP() << "this file system has no append-only attribute";
  const auto failure = remove_tree(tree);
  testing_support::set_append_only(tree / "stuck", false);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, tree / "stuck" / "file");
  EXPECT_EQ(std::string(failure->error.what()),
            "removing " + display(tree / "stuck" / "file") +
                ": Operation not permitted (os error 1, permission denied)");
  EXPECT_FALSE(entry_exists(tree / "other"));
  EXPECT_TRUE(entry_exists(tree / "stuck" / "file"));
}

TEST(PosixFiles, RemoveTreeNeverEntersAMountPointAndNamesIt) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "mounting a directory needs root";
  using testing_support::MountKind;
  // A bind mount of a directory of the same file system shows the same device as the tree; only
  // its mount tells it apart. A memory file system is another device.
  for (const MountKind kind : {MountKind::Bind, MountKind::Memory}) {
    SCOPED_TRACE(kind == MountKind::Bind ? "bind mount" : "memory file system");
    testing_support::TempDir scratch;
    const auto outside = scratch.path() / "outside";
    create_dirs(outside / "keep");
    write_file(outside / "keep" / "precious.txt", "keep me");
    const auto tree = scratch.path() / "tree";
    const auto mount_point = tree / "sub" / "mnt";
    create_dirs(mount_point);
    create_dirs(tree / "other" / "below");
    write_file(tree / "sub" / "file", "x");
    write_file(tree / "other" / "below" / "file", "y");
    if (const auto refused = testing_support::mount_at(kind, outside, mount_point))
      GTEST_SKIP() << "this system refuses a mount here: " << *refused;
    testing_support::UnmountAtEnd unmount_at_end(mount_point);
    if (kind == MountKind::Memory) write_file(mount_point / "precious.txt", "keep me too");
    const std::vector<std::string> mounted = names_in(mount_point);

    const auto failure = remove_tree(tree);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, mount_point);
    EXPECT_EQ(std::string(failure->error.what()),
              "removing " + display(mount_point) + ": " + display(mount_point) +
                  " is a mount point, which was not entered (other error)");
    // The mount and what holds it stay whole; the rest of the tree went.
    EXPECT_EQ(names_in(mount_point), mounted);
    EXPECT_EQ(testing_support::read_file(outside / "keep" / "precious.txt"), "keep me");
    EXPECT_EQ(names_in(tree), std::vector<std::string>{"sub"});
    EXPECT_EQ(names_in(tree / "sub"), std::vector<std::string>{"mnt"});

    ASSERT_TRUE(testing_support::unmount(mount_point));
    EXPECT_EQ(testing_support::removal(remove_tree(tree)), "removed");
  }
}

TEST(PosixFiles, NewDirectoriesAreOwnerOnly) {
  testing_support::TempDir scratch;
  const auto dir = scratch.path() / "private";
  create_new_dir(dir);
  const auto perms = std::filesystem::status(dir).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  EXPECT_THROW(write_file("/dev/full", "x"), IoError);
  EXPECT_EQ(temp_dir().empty(), false);
}

TEST(PosixSystem, TempDirFollowsTmpdir) {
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
  thread.join();
  EXPECT_EQ(name, "a-rather-long-t");
  EXPECT_EQ(id, tid);

  try {
    Thread::start("huge", std::size_t{1} << 60, [] {});
    FAIL() << "started a thread with an exabyte of stack";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::WouldBlock) << error.what();
  }
}

}  // namespace
}  // namespace platform
