// Child processes on POSIX: posix_spawn with three close-on-exec pipes.
//
// glibc's posix_spawn starts the child with clone(CLONE_VM | CLONE_VFORK) and reports a failed
// exec as the function's result, so a missing or unexecutable program is an error here and
// never a child that exits with 127.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_trees.h"
#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/proc_posix.h"
#include "platform/spawn_posix.h"
#include "platform/system.h"
#include "platform/tree_removal.h"

// glibc 2.34 can close every other descriptor in the child; elsewhere only O_CLOEXEC keeps
// this program's own descriptors out of it.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define APIC_HAVE_SPAWN_CLOSEFROM 1
#endif

namespace platform {

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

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

// Each child leads a process group; it leaves the set when it is reaped, since after that its
// group id may be given out again. The lock of the set also guards the children that have not
// been reaped yet, so that a hunt for adopted processes never takes one of them.
using Groups = ChildTrees<pid_t>;

std::set<pid_t>& unreaped() {
  static std::set<pid_t>* const children = new std::set<pid_t>;  // outlives every thread
  return *children;
}

// Sends SIGKILL to `target`, a process or (negative) a group. A send that fails is tried again a
// few times: what it fails to reach would be waited for without end.
bool send_kill(pid_t target) noexcept {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::kill(target, SIGKILL) == 0) return true;
  }
  return false;
}

// Ends the group a child started as leader of, or the child alone where the group cannot be
// signalled (a leader that left its group with setsid is no longer reached through it).
void end_group_of(pid_t child) noexcept {
  if (!send_kill(-child)) (void)send_kill(child);
}

// Ends a process, and first the group it leads when `group` is its own id; whether the process
// itself was sent the signal.
bool end_process(pid_t pid, pid_t group) noexcept {
  if (group == pid) (void)send_kill(-pid);
  return send_kill(pid);
}

// Reads a file of /proc into `buffer` without allocating: the bytes read, 0 when it cannot be.
std::size_t read_raw(const char* path, char* buffer, std::size_t size) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t used = 0;
  while (used < size) {
    const ssize_t got = ::read(fd, buffer + used, size - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return used;
}

// Whether a process is still running (not gone, not a zombie), without allocating.
bool running_raw(pid_t pid) noexcept {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char fields[512];
  const std::size_t size = read_raw(path, fields, sizeof fields);
  // "pid (name) state ...": the name may hold anything but ends at the last ')'.
  const char* const end = fields + size;
  const char* close = nullptr;
  for (const char* at = fields; at < end; ++at) {
    if (*at == ')') close = at;
  }
  if (close == nullptr || end - close < 3) return false;
  return close[2] != 'Z' && close[2] != 'X';
}

// The groups of the children not reaped yet, again, for end_children_at_once: kept without a
// lock, so that a thread that runs out of memory while it holds the lock of Groups can still end
// them. A child beyond the table's room is not in it.
constexpr std::size_t kLiveSlots = 64;
std::atomic<pid_t> g_live_groups[kLiveSlots] = {};
std::atomic<bool> g_ending_at_once{false};
// The spawns under way, whose children are not in the table yet.
std::atomic<int> g_spawning{0};

void note_live(pid_t pid) noexcept {
  for (auto& slot : g_live_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) break;
  }
  // A child started while end_children_at_once runs on another thread: either it sees this one
  // in the table, or this sees it running.
  if (g_ending_at_once.load()) (void)send_kill(-pid);
}

void forget_live(pid_t pid) noexcept {
  for (auto& slot : g_live_groups) {
    pid_t kept = pid;
    if (slot.compare_exchange_strong(kept, 0)) return;
  }
}

// Whether orphans of the children's trees are handed to this process (adopt_orphans).
std::atomic<bool> g_adopting{false};

// The children this process did not start through Child and that were not handed to it from a
// child's tree: those it had before adopt_orphans (inherited through exec, as from
// `sh -c 'job & exec program'`), and what those leave to it. Neither ended nor reaped. Guarded by
// the lock of Groups.
std::set<pid_t>& foreign() {
  static std::set<pid_t>* const pids = new std::set<pid_t>;  // outlives every thread
  return *pids;
}

// "NAME=VALUE" that every child gets in its environment, and so every process it starts unless
// that one changes its environment, when the process had children of its own before
// adopt_orphans: then what is handed to it may come from them, and this tells the children's
// trees apart. Empty otherwise (the common case): everything handed over comes from a child.
// Set before any child starts.
std::string g_tree_mark;

// Set where the system refuses to hand orphans over: then each child's tree carries
// g_tree_mark + "." + a number of its own, and its leftovers are found in /proc by it.
bool g_hunt_by_mark = false;
std::atomic<std::intptr_t> g_next_mark{0};

// Whether a process handed to this process comes from a child's tree. Called under the lock of
// Groups, so the children's groups are those of the children not reaped yet.
bool from_a_child(pid_t pid) {
  if (g_tree_mark.empty()) return true;
  if (foreign().contains(pid)) return false;
  const pid_t group = ::getpgid(pid);
  if (group > 0 && unreaped().contains(group)) return true;
  return started_with_environment(pid, g_tree_mark);
}

// A hunt runs before the scratch home of the child is removed, under the same descriptor limit:
// it needs no more than the removal does beyond the descriptors the run holds.
static_assert(kOwnChildrenDescriptors <= kRemoveTreeDescriptors);

// What a hunt for the children's leftovers gave.
struct Hunt {
  std::size_t ended = 0;
  std::optional<IoError> unseen;
};

// Ends and reaps every child of this process that it did not start itself: what it adopted
// from its children's trees, and what those leave to it as they end. Returns how many of them
// it ended, and why it could not look when it could not. Called under the lock of Groups.
Hunt end_adopted_locked() noexcept {
  Hunt hunt;
  if (!g_adopting) return hunt;
  // A chain of processes hands itself over one link a round; a leader of a group of its own (a
  // new session) goes with its whole group at once.
  constexpr int kMostRounds = 10000;
  try {
    for (int round = 0; round < kMostRounds; ++round) {
      std::vector<pid_t> adopted;
      for (const pid_t pid : own_children()) {
        if (unreaped().contains(pid) || foreign().contains(pid)) continue;
        if (from_a_child(pid)) {
          adopted.push_back(pid);
        } else {
          foreign().insert(pid);
        }
      }
      if (adopted.empty()) break;
      std::vector<pid_t> killed;
      for (const pid_t pid : adopted) {
        // One that cannot be sent the signal is not waited for; a later hunt meets it again.
        if (end_process(pid, ::getpgid(pid))) killed.push_back(pid);
      }
      if (killed.empty()) break;
      for (const pid_t pid : killed) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++hunt.ended;
      }
    }
  } catch (const IoError& error) {
    // What the children's groups held was ended by the groups; the rest cannot be seen.
    hunt.unseen = error;
  } catch (...) {
    // Only memory can run out here; what is left is ended by a later hunt.
  }
  return hunt;
}

Hunt end_adopted() noexcept {
  return Groups::instance().exclusive([](std::set<pid_t>&) { return end_adopted_locked(); });
}

// Waits a moment for a process sent SIGKILL to be gone or a zombie, so that the next look does
// not find it again.
void wait_gone(pid_t pid, std::chrono::steady_clock::time_point give_up) {
  while (running_raw(pid) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Where orphans are not handed over: ends the processes whose environment holds `mark`, one
// child's (`whole`) or the start of every child's, but those of the group `spared` (a child's own
// group, ended by the group already). They are not this process's children and are not reaped; a
// process counts as ended once the signal was sent.
Hunt end_marked(const std::string& mark, bool whole, pid_t spared) noexcept {
  Hunt hunt;
  if (!g_hunt_by_mark) return hunt;
  constexpr int kMostRounds = 100;
  try {
    // A process in the middle of exec shows an empty environment for a moment: nothing found is
    // believed only when a second look, a moment later, agrees.
    bool looked_again = false;
    for (int round = 0; round < kMostRounds; ++round) {
      std::vector<pid_t> sent;
      for (const pid_t pid : processes_started_with(mark, whole)) {
        const pid_t group = ::getpgid(pid);
        if (spared > 0 && group == spared) continue;
        if (end_process(pid, group)) sent.push_back(pid);
      }
      if (sent.empty()) {
        if (looked_again) break;
        looked_again = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      looked_again = false;
      hunt.ended += sent.size();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (const pid_t pid : sent) wait_gone(pid, give_up);
    }
  } catch (const IoError& error) {
    hunt.unseen = error;
  } catch (...) {
    // Only memory can run out here.
  }
  return hunt;
}

// The entry that marks the tree of the child with mark number `number`.
std::string child_mark(std::intptr_t number) {
  return g_tree_mark + "." + std::to_string(number);
}

// Whether the child has exited, without reaping it; waits until `deadline` at most. A child that
// has been reaped meanwhile has exited too.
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

// Waits, without reaping it, until the child has exited: its group stays known meanwhile.
void wait_exited(pid_t pid) {
  siginfo_t info;
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return;
    if (errno != EINTR) throw last_error("waiting for process " + std::to_string(pid));
  }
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

void end_all_children() noexcept {
  Groups::instance().end_all(end_group_of);
  // The children die at once, and what their trees leave is handed to this process as they do:
  // the hunt waits for them a moment (a child that is reaped meanwhile counts as gone).
  const std::set<pid_t> children =
      Groups::instance().exclusive([](std::set<pid_t>&) { return unreaped(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const pid_t pid : children) {
    if (!exited_by(pid, give_up)) break;
  }
  end_adopted();
  if (g_hunt_by_mark) (void)end_marked(g_tree_mark + ".", false, -1);
}

namespace {

// Whether the environment a process started with holds g_tree_mark, without allocating. The
// buffer is the one thread's that ends the process.
bool carries_tree_mark_raw(pid_t pid) noexcept {
  static char environment[256 * 1024];
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  const std::size_t size = read_raw(path, environment, sizeof environment);
  const std::string_view entries(environment, size);
  for (std::size_t start = 0; start < entries.size();) {
    const std::size_t end = entries.find('\0', start);
    if (end == std::string_view::npos) break;
    if (entries.substr(start, end - start) == g_tree_mark) return true;
    start = end + 1;
  }
  return false;
}

// Calls `visit` with each thread of this process, without allocating.
template <class Visit>
void each_thread_raw(const Visit& visit) noexcept {
  const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    visit(static_cast<long>(::getpid()));
    return;
  }
  alignas(8) char entries[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length = 0;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* const name = entries + at + 19;
      if (name[0] >= '0' && name[0] <= '9') visit(std::strtol(name, nullptr, 10));
      at += length;
    }
  }
  ::close(fd);
}

}  // namespace

void end_children_at_once() noexcept {
  g_ending_at_once.store(true);
  // A child being started now is not in the table yet: its starter ends it once it is (see
  // note_live), given a moment to get there.
  const timespec pause{0, 1'000'000};
  for (int wait = 0; wait < 100 && g_spawning.load() > 0; ++wait) ::nanosleep(&pause, nullptr);
  for (auto& slot : g_live_groups) {
    const pid_t pid = slot.load();
    if (pid > 0) end_group_of(pid);
  }
  if (!g_adopting) return;
  // What the hooks' trees hand to this process as they go would outlive it, handed on to init:
  // until the hooks are gone and two looks in a row find nothing running handed over (for a
  // second at most), that is ended too.
  static char list[16 * 1024];
  int quiet = 0;
  for (int round = 0; round < 1000 && quiet < 2; ++round) {
    bool waiting = false;
    for (auto& slot : g_live_groups) {
      const pid_t pid = slot.load();
      waiting = waiting || (pid > 0 && running_raw(pid));
    }
    each_thread_raw([&](long thread) {
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", thread);
      const std::size_t size = read_raw(path, list, sizeof list - 1);
      list[size] = '\0';
      char* end = nullptr;
      for (char* at = list;; at = end) {
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        const auto child = static_cast<pid_t>(pid);
        if (!running_raw(child)) continue;
        if (!g_tree_mark.empty() && !carries_tree_mark_raw(child)) continue;  // not a hook's
        waiting = true;
        (void)end_process(child, ::getpgid(child));
      }
    });
    quiet = waiting ? 0 : quiet + 1;
    ::nanosleep(&pause, nullptr);
  }
}

void adopt_orphans() noexcept {
#ifdef __linux__
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    // Orphans go to init or another subreaper: the children's marks find them in /proc.
    try {
      g_tree_mark =
          "APIC_TREE_OF=" + std::to_string(::getpid()) + "." + std::to_string(os_random());
      g_hunt_by_mark = true;
    } catch (...) {
      // Without memory for a mark, the process groups alone serve.
    }
    return;
  }
  // Taken after the prctl, so that whatever this process had before, or has been handed from it
  // since, is among them.
  Groups::instance().exclusive([](std::set<pid_t>&) {
    try {
      for (const pid_t pid : own_children()) {
        if (!unreaped().contains(pid)) foreign().insert(pid);
      }
      if (foreign().empty()) return;
    } catch (...) {
      // Whether it had any cannot be told: the mark tells the children's trees apart.
    }
    g_tree_mark = "APIC_TREE_OF=" + std::to_string(::getpid()) + "." + std::to_string(os_random());
  });
  g_adopting = true;
#endif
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

namespace {

int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  return deadline ? static_cast<int>(milliseconds_left(*deadline, 60'000)) : -1;
}

}  // namespace

// One poll loop writes the input and drains both outputs, so no helper thread is needed and the
// child never blocks on a full pipe.
ChildRun run_child(const ChildSpec& child_spec, std::optional<std::string_view> input,
                   std::optional<std::chrono::nanoseconds> limit) {
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline = deadline_in(limit);
  Child child = Child::spawn(child_spec);
  ChildRun run;
  run.pid = child.id();
  const auto pid = static_cast<pid_t>(child.id());
  Pipe& in = child.stdin_pipe();
  std::string_view pending = input.value_or(std::string_view());
  if (pending.empty()) {
    in.close();
  } else {
    const int fd = static_cast<int>(in.native_handle());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  struct Stream {
    Pipe* pipe;
    ByteBuffer* into;
    std::optional<IoError>* error;
  };
  Stream streams[] = {{&child.stdout_pipe(), &run.out, &run.out_error},
                      {&child.stderr_pipe(), &run.err, &run.err_error}};
  while (child.stdout_pipe().is_open() || child.stderr_pipe().is_open()) {
    pollfd fds[3];
    nfds_t count = 0;
    for (Stream& stream : streams) {
      if (stream.pipe->is_open())
        fds[count++] = {static_cast<int>(stream.pipe->native_handle()), POLLIN, 0};
    }
    if (in.is_open()) fds[count++] = {static_cast<int>(in.native_handle()), POLLOUT, 0};
    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw last_error("waiting for the output of process " + std::to_string(pid));
    }
    if (ready == 0 && deadline && Clock::now() >= *deadline) {
      run.timed_out = true;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (in.is_open() && fds[i].fd == static_cast<int>(in.native_handle())) {
        const ssize_t written = ::write(fds[i].fd, pending.data(), pending.size());
        if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
          // A child that does not take its input is no error of the run; any other failure is.
          if (errno != EPIPE) run.in_error = last_error("writing to a pipe");
          in.close();
        } else if (pending.empty()) {
          in.close();
        }
        continue;
      }
      for (Stream& stream : streams) {
        if (!stream.pipe->is_open() || fds[i].fd != static_cast<int>(stream.pipe->native_handle()))
          continue;
        const int fd = fds[i].fd;
        // A read gives at most what the pipe holds. The pipes keep the system's size: the kernel
        // copies a read out of the pipe under the pipe's lock, and a child that writes much then
        // waits for all of a larger read at once (1 MiB reads took 1.6 times as long for 64 MiB).
        char* room = nullptr;
        try {
          room = stream.into->room(kReadChunk).data();
        } catch (const std::bad_alloc&) {
          // Output that memory cannot hold was not seen whole: the stream's error, not the run's.
          *stream.error = IoError(ENOMEM, "reading from a pipe");
          stream.pipe->close();
          continue;
        }
        const ssize_t got = ::read(fd, room, kReadChunk);
        if (got > 0) stream.into->commit(static_cast<std::size_t>(got));
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
          *stream.error = last_error("reading from a pipe");
          stream.pipe->close();
        } else if (got == 0) {
          stream.pipe->close();
        }
      }
    }
  }
  in.close();
  if (!run.timed_out && deadline && !exited_by(pid, *deadline)) run.timed_out = true;
  if (run.timed_out) {
    child.end_tree();
    child.stdout_pipe().close();
    child.stderr_pipe().close();
  }
  // Nothing the child started outlives the run: what is left of its tree goes before it is
  // reaped.
  wait_exited(pid);
  Leftovers leftovers = child.end_leftovers();
  // Only a child that exited by itself left them; an interrupt ended them with it.
  if (!run.timed_out && !Groups::instance().ending_all()) {
    run.ended_leftovers = leftovers.ended;
    run.leftovers_unseen = std::move(leftovers.unseen);
  }
  run.status = child.wait();
  // A child ended because the process is ending has no outcome of its own to tell.
  if (g_ending_at_once.load())
    throw IoError("the run is ending", ErrorKind::Interrupted,
                  "running process " + std::to_string(pid));
  return run;
}

std::size_t Pipe::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw last_error("reading from a pipe");
  }
}

void Pipe::write_all(std::string_view bytes) {
  // A reader that is gone gives EPIPE rather than a signal because init_process ignores SIGPIPE.
  while (!bytes.empty()) {
    const ssize_t count = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw last_error("writing to a pipe");
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void Pipe::close() noexcept {
  if (handle_ == kNone) return;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace platform
