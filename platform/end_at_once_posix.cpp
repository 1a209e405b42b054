// Ending every child at once on POSIX, for a process about to end abnormally (memory ran out):
// without a lock and without allocating, from the lock-free table of the children's groups and
// what /proc tells of the processes handed to this one.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/children_posix.h"
#include "platform/process.h"

namespace platform {

std::atomic<pid_t> g_live_groups[kLiveSlots] = {};
std::atomic<bool> g_ending_at_once{false};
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

}  // namespace platform
