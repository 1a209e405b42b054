// What the POSIX files of the child processes share: the children's process groups and the
// children not reaped yet, the lock-free table of their groups for the allocation-free way out,
// the marks their trees carry, and the sending of SIGKILL. Internal to those files:
// child_posix.cpp (a child's start, wait and end), child_run_posix.cpp (a child's run and its
// streams), leftover_hunt_posix.cpp (what the children's trees leave behind) and
// end_at_once_posix.cpp (ending them all without a lock or an allocation).
#pragma once

#include <sys/types.h>  // pid_t

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/child_trees.h"
#include "platform/error.h"

namespace platform {

// Each child leads a process group; it leaves the set when it is reaped, since after that its
// group id may be given out again. The lock of the set also guards the children that have not
// been reaped yet, so that a hunt for adopted processes never takes one of them.
using Groups = ChildTrees<pid_t>;

/// The children started and not reaped yet. Guarded by the lock of Groups.
std::set<pid_t>& unreaped();

/// Sends SIGKILL to `target`, a process or (negative) a group. A send that fails is tried again a
/// few times: what it fails to reach would be waited for without end.
bool send_kill(pid_t target) noexcept;

/// Ends the group a child started as leader of, or the child alone where the group cannot be
/// signalled (a leader that left its group with setsid is no longer reached through it).
void end_group_of(pid_t child) noexcept;

/// Ends a process, and first the group it leads when `group` is its own id; whether the process
/// itself was sent the signal.
bool end_process(pid_t pid, pid_t group) noexcept;

/// Whether the child has exited, without reaping it; waits until `deadline` at most. A child that
/// has been reaped meanwhile has exited too.
bool exited_by(pid_t pid, std::chrono::steady_clock::time_point deadline);

/// Waits, without reaping it, until the child has exited: its group stays known meanwhile.
void wait_exited(pid_t pid);

// The groups of the children not reaped yet, again, for end_children_at_once: kept without a
// lock, so that a thread that runs out of memory while it holds the lock of Groups can still end
// them. A child beyond the table's room is not in it.
inline constexpr std::size_t kLiveSlots = 64;
extern std::atomic<pid_t> g_live_groups[kLiveSlots];
extern std::atomic<bool> g_ending_at_once;
// The spawns under way, whose children are not in the table yet.
extern std::atomic<int> g_spawning;

/// Puts a child's group into the table (and ends it at once when end_children_at_once is
/// running), and takes it out again.
void note_live(pid_t pid) noexcept;
void forget_live(pid_t pid) noexcept;

/// Reads a file of /proc into `buffer` without allocating: the bytes read, 0 when it cannot be.
std::size_t read_raw(const char* path, char* buffer, std::size_t size) noexcept;

/// Whether a process is still running (not gone, not a zombie), without allocating.
bool running_raw(pid_t pid) noexcept;

// Whether orphans of the children's trees are handed to this process (adopt_orphans).
extern std::atomic<bool> g_adopting;

// "NAME=VALUE" that every child gets in its environment, and so every process it starts unless
// that one changes its environment, when the process had children of its own before
// adopt_orphans: then what is handed to it may come from them, and this tells the children's
// trees apart. Empty otherwise (the common case): everything handed over comes from a child.
// Set before any child starts.
extern std::string g_tree_mark;

// Set where the system refuses to hand orphans over: then each child's tree carries
// g_tree_mark + "." + a number of its own, and its leftovers are found in /proc by it.
extern bool g_hunt_by_mark;
extern std::atomic<std::intptr_t> g_next_mark;

/// The entry that marks the tree of the child with mark number `number`.
std::string child_mark(std::intptr_t number);

/// What a hunt for the children's leftovers gave.
struct Hunt {
  std::size_t ended = 0;
  std::optional<IoError> unseen;
};

/// Ends and reaps every child of this process that it did not start itself: what it adopted
/// from its children's trees, and what those leave to it as they end. Returns how many of them
/// it ended, and why it could not look when it could not.
Hunt end_adopted() noexcept;

/// Where orphans are not handed over: ends the processes whose environment holds `mark`, one
/// child's (`whole`) or the start of every child's, but those of the group `spared` (a child's own
/// group, ended by the group already). They are not this process's children and are not reaped; a
/// process counts as ended once the signal was sent.
Hunt end_marked(const std::string& mark, bool whole, pid_t spared) noexcept;

}  // namespace platform
