// What the children's trees leave behind on POSIX: the processes handed to this process as
// orphans (Linux's subreaper), or, where the system refuses that, the processes that carry a
// child's mark in their environment; found, ended and reaped after each child and when every
// child is ended.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/children_posix.h"
#include "platform/error.h"
#include "platform/proc_posix.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/tree_removal.h"

namespace platform {

std::atomic<bool> g_adopting{false};
std::string g_tree_mark;
bool g_hunt_by_mark = false;
std::atomic<std::intptr_t> g_next_mark{0};

namespace {

// The children this process did not start through Child and that were not handed to it from a
// child's tree: those it had before adopt_orphans (inherited through exec, as from
// `sh -c 'job & exec program'`), and what those leave to it. Neither ended nor reaped. Guarded by
// the lock of Groups.
std::set<pid_t>& foreign() {
  static std::set<pid_t>* const pids = new std::set<pid_t>;  // outlives every thread
  return *pids;
}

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

// Ends and reaps every child of this process that it did not start itself (see end_adopted).
// Called under the lock of Groups.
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

// Waits a moment for a process sent SIGKILL to be gone or a zombie, so that the next look does
// not find it again.
void wait_gone(pid_t pid, std::chrono::steady_clock::time_point give_up) {
  while (running_raw(pid) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

Hunt end_adopted() noexcept {
  return Groups::instance().exclusive([](std::set<pid_t>&) { return end_adopted_locked(); });
}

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

std::string child_mark(std::intptr_t number) { return g_tree_mark + "." + std::to_string(number); }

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

}  // namespace platform
