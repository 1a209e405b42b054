// A child process on POSIX: its start with posix_spawn and three close-on-exec pipes, its wait
// and reaping, and the ending of its tree.
//
// glibc's posix_spawn starts the child with clone(CLONE_VM | CLONE_VFORK) and reports a failed
// exec as the function's result, so a missing or unexecutable program is an error here and
// never a child that exits with 127.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/children_posix.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/spawn_inputs_posix.h"
#include "platform/system.h"
#include "platform/unique_fd_posix.h"

// glibc 2.34 can close every other descriptor in the child; elsewhere only O_CLOEXEC keeps
// this program's own descriptors out of it.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define APIC_HAVE_SPAWN_CLOSEFROM 1
#endif

namespace platform {

namespace {

struct FdPair {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are never 0, 1 or 2, so that the child's dup2 onto its standard streams
// always makes a new descriptor (dup2 onto itself would keep the close-on-exec flag).
FdPair make_pipe(const char* what) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw last_error(std::string("creating a pipe for the child's ") + what);
  FdPair pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&pair.read, &pair.write}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw last_error(std::string("creating a pipe for the child's ") + what);
    *end = UniqueFd(moved);
  }
  return pair;
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

// A program named without a slash is looked up in the child's PATH, as execvp would, but here
// in the parent and without reading the environment outside its lock.
std::string resolve_program(const std::string& program,
                            const std::vector<std::pair<OsString, OsString>>& environment,
                            const std::string& context) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  std::string search = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& [name, value] : environment) {
    if (name == "PATH") {
      search = value;
      break;
    }
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw IoError(ENOENT, context);
}

// Reaps a child that has exited, and lets go of its group and of its place among the unreaped
// children at the same moment.
int reap(pid_t pid) {
  return Groups::instance().exclusive([pid](std::set<pid_t>& groups) {
    groups.erase(pid);
    int status = 0;
    for (;;) {
      if (::waitpid(pid, &status, 0) == pid) break;
      if (errno != EINTR) throw last_error("waiting for process " + std::to_string(pid));
    }
    unreaped().erase(pid);
    forget_live(pid);
    return status;
  });
}

ExitStatus status_from(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

std::set<pid_t>& unreaped() {
  static std::set<pid_t>* const children = new std::set<pid_t>;  // outlives every thread
  return *children;
}

bool send_kill(pid_t target) noexcept {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::kill(target, SIGKILL) == 0) return true;
  }
  return false;
}

void end_group_of(pid_t child) noexcept {
  if (!send_kill(-child)) (void)send_kill(child);
}

bool end_process(pid_t pid, pid_t group) noexcept {
  if (group == pid) (void)send_kill(-pid);
  return send_kill(pid);
}

bool exited_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((rc == 0 && info.si_pid == pid) || (rc != 0 && errno == ECHILD)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(10)));
  }
}

void wait_exited(pid_t pid) {
  siginfo_t info;
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return;
    if (errno != EINTR) throw last_error("waiting for process " + std::to_string(pid));
  }
}

Child Child::spawn(const ChildSpec& child_spec) {
  const std::string& program = child_spec.program.native();
  const std::string context = "starting " + display(child_spec.program);
  check_child_spec(child_spec, context);

  std::vector<std::pair<OsString, OsString>> environment =
      apply_env_edits(env_snapshot(), child_spec.env_edits, false);
  std::intptr_t mark = -1;
  if (!g_tree_mark.empty()) {
    std::string entry = g_tree_mark;
    if (g_hunt_by_mark) {
      mark = g_next_mark.fetch_add(1);
      entry = child_mark(mark);
    }
    const std::size_t equals = entry.find('=');
    environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  const SpawnStrings envp = spawn_environment(environment);
  const SpawnStrings argv = spawn_arguments(program, child_spec.args);

  const std::string path = resolve_program(program, environment, context);

  FdPair input = make_pipe("standard input");
  FdPair output = make_pipe("standard output");
  FdPair error = make_pipe("standard error");

  SpawnSetup setup;
  int rc = ::posix_spawn_file_actions_adddup2(setup.actions(), input.read.get(), 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(setup.actions(), output.write.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(setup.actions(), error.write.get(), 2);
#ifdef APIC_HAVE_SPAWN_CLOSEFROM
  // Descriptors that another part of the process opened without O_CLOEXEC stay behind too.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
#endif
  if (rc != 0) throw IoError(rc, context);

  sigset_t signals;
  sigemptyset(&signals);
  rc = ::posix_spawnattr_setsigmask(setup.attributes(), &signals);
  sigfillset(&signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(setup.attributes(), &signals);
  // The child leads a process group of its own, so that ending the group ends whatever it
  // started too (unless a descendant leaves the group on purpose).
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(setup.attributes(), 0);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(
        setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  if (rc != 0) throw IoError(rc, context);

  const pid_t pid = Groups::instance().start(
      [&] {
        pid_t started = -1;
        // Counted while the child is not in the table (end_children_at_once waits for it), and
        // noted before the insertion, which may run out of memory and so end the process.
        ++g_spawning;
        if (g_ending_at_once.load()) {
          --g_spawning;
          throw IoError("the run is ending", ErrorKind::Interrupted, context);
        }
        const int spawned = ::posix_spawn(&started, path.c_str(), setup.actions(),
                                          setup.attributes(), argv.get(), envp.get());
        if (spawned == 0) note_live(started);
        --g_spawning;
        if (spawned != 0) throw IoError(spawned, context);
        unreaped().insert(started);
        return started;
      },
      context);

  Child child;
  child.process_ = pid;
  child.tree_ = mark;
  child.stdin_ = Pipe(input.write.release());
  child.stdout_ = Pipe(output.read.release());
  child.stderr_ = Pipe(error.read.release());
  return child;
}

std::uint32_t Child::id() const { return static_cast<std::uint32_t>(process_); }

Child::~Child() {
  if (process_ < 0 || waited_) return;
  const auto pid = static_cast<pid_t>(process_);
  end_tree();
  try {
    wait_exited(pid);
    (void)reap(pid);
  } catch (const IoError&) {
    // Reaped already by someone else: nothing is left to wait for.
  }
  end_adopted();
  if (tree_ >= 0) (void)end_marked(child_mark(tree_), true, -1);
}

void Child::end_tree() noexcept {
  // The group outlives its leader's exit until the leader is reaped, so this never reaches a
  // group that another process has taken over.
  if (process_ >= 0 && !waited_) end_group_of(static_cast<pid_t>(process_));
}

Leftovers Child::end_leftovers() noexcept {
  // While the child is a zombie its group id is still its own, so this reaches no one else.
  end_tree();
  Hunt hunt = end_adopted();
  if (tree_ >= 0) {
    Hunt marked = end_marked(child_mark(tree_), true, static_cast<pid_t>(process_));
    hunt.ended += marked.ended;
    if (marked.unseen) hunt.unseen = std::move(marked.unseen);
  }
  return {hunt.ended, std::move(hunt.unseen)};
}

ExitStatus Child::wait() {
  if (process_ < 0) throw IoError("no child process to wait for", ErrorKind::InvalidInput);
  const auto pid = static_cast<pid_t>(process_);
  // Waiting without reaping first: the group stays known while its leader is a zombie.
  wait_exited(pid);
  const int status = reap(pid);
  waited_ = true;
  return status_from(status);
}

}  // namespace platform
