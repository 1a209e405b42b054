// An interposing library for fault injection, loaded with LD_PRELOAD into a dynamically linked
// check program. It counts the calls of the C library functions below and fails one chosen call
// with a chosen error, so that a driver (sweep.py beside this file) can first count the calls of
// an ordinary run and then fail each of them in turn.
//
//   FAULT_INJECT_COUNTS     a file the library creates and keeps, through a shared mapping, up to
//                           date at every call (so it holds the counts also when the process is
//                           ended by a signal): one 64-byte record a function, the name padded
//                           with zero bytes to 56 bytes and the count as a little-endian 64-bit
//                           number, then a 256-byte text telling which call failed and on what
//   FAULT_INJECT_FUNCTION   the function whose call fails
//   FAULT_INJECT_CALL       which call of it fails, counted from 1 (all threads together)
//   FAULT_INJECT_ERRNO      the error number it fails with
//
// The constructor reads the variables and removes them and LD_PRELOAD from the environment
// before the program's main starts, so that the hooks and every other program the check program
// starts run without the library.
//
// A failed call fails as the system would fail it: -1 and errno for system calls, the error
// number as the result for posix_spawn and the pthread functions, null and errno for opendir,
// readdir and the allocation functions. close closes the descriptor all the same, as Linux does.
// Calls made before the constructor ran and after the destructor are passed through uncounted.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The mode that open and openat take as a third argument only when they may make a file.
#define OPEN_MODE(flags)                                                     \
  mode_t mode = 0;                                                           \
  if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {     \
    va_list args;                                                            \
    va_start(args, flags);                                                   \
    mode = va_arg(args, mode_t);                                             \
    va_end(args);                                                            \
  }

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Every function the library interposes, in the order of the counts file.
#define FAULT_FUNCTIONS(X)                                                                       \
  X(read) X(write) X(open) X(openat) X(close) X(pipe2) X(dup2) X(fcntl) X(poll) X(posix_spawn)  \
  X(waitpid) X(waitid) X(kill) X(opendir) X(fdopendir) X(readdir) X(lstat) X(stat) X(fstat)      \
  X(fstatat) X(statx) X(unlinkat) X(unlink) X(rmdir) X(mkdir) X(mkdirat) X(fchmod) X(fchmodat)   \
  X(readlink) X(access) X(getpgid) X(sigaction) X(pthread_sigmask) X(sigaltstack) X(pthread_create)         \
  X(pthread_join) X(pthread_getattr_np) X(prctl) X(getrandom) X(sched_getaffinity) X(mmap) X(mremap) X(mprotect) X(setenv)         \
  X(unsetenv) X(nanosleep) X(clock_nanosleep) X(malloc) X(calloc) X(realloc) X(aligned_alloc)    \
  X(posix_memalign)

enum Function : int {
#define FAULT_ENUM(name) fn_##name,
  FAULT_FUNCTIONS(FAULT_ENUM)
#undef FAULT_ENUM
      function_count
};

constexpr const char* kNames[] = {
#define FAULT_NAME(name) #name,
    FAULT_FUNCTIONS(FAULT_NAME)
#undef FAULT_NAME
};

constexpr std::size_t kRecord = 64;
constexpr std::size_t kNameBytes = 56;
constexpr std::size_t kTripBytes = 256;
constexpr std::size_t kFileBytes = kRecord * function_count + kTripBytes;

unsigned char* g_file = nullptr;  // the shared mapping of the counts file
std::atomic<bool> g_active{false};
int g_target = -1;
std::uint64_t g_call = 0;
int g_errno = 0;

std::atomic<std::uint64_t>* counter(int function) {
  return reinterpret_cast<std::atomic<std::uint64_t>*>(g_file + kRecord * function + kNameBytes);
}

// The text of the failed call: which function, which call, the error, and for calls on a
// descriptor what the descriptor is ("pipe:[123]", a path, "/dev/pts/0").
void note_trip(int function, std::uint64_t call, int fd) {
  char* text = reinterpret_cast<char*>(g_file + kRecord * function_count);
  char target[160] = "";
  if (fd >= 0) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long got = ::syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    target[got > 0 ? got : 0] = '\0';
  }
  std::snprintf(text, kTripBytes, "%s %llu %d fd=%d %s\n", kNames[function],
                static_cast<unsigned long long>(call), g_errno, fd, target);
}

// Counts a call and says whether it is the one to fail.
bool trip(int function, int fd = -1) {
  if (!g_active.load(std::memory_order_relaxed)) return false;
  const std::uint64_t call = counter(function)->fetch_add(1, std::memory_order_relaxed) + 1;
  if (function != g_target || call != g_call) return false;
  note_trip(function, call, fd);
  return true;
}

template <typename Pointer>
Pointer next(const char* name) {
  return reinterpret_cast<Pointer>(::dlsym(RTLD_NEXT, name));
}

#define REAL(name) static const auto real = next<decltype(&::name)>(#name)

__attribute__((constructor)) void start() {
  const char* counts = std::getenv("FAULT_INJECT_COUNTS");
  const char* function = std::getenv("FAULT_INJECT_FUNCTION");
  const char* call = std::getenv("FAULT_INJECT_CALL");
  const char* error = std::getenv("FAULT_INJECT_ERRNO");
  if (function != nullptr) {
    for (int i = 0; i < function_count; ++i) {
      if (std::strcmp(kNames[i], function) == 0) g_target = i;
    }
  }
  if (call != nullptr) g_call = std::strtoull(call, nullptr, 10);
  if (error != nullptr) g_errno = static_cast<int>(std::strtol(error, nullptr, 10));
  if (counts != nullptr) {
    const int fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, counts, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd >= 0 && ::syscall(SYS_ftruncate, fd, kFileBytes) == 0) {
      void* map = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) g_file = static_cast<unsigned char*>(map);
    }
    if (fd >= 0) ::syscall(SYS_close, fd);
  }
  const bool asked = function != nullptr || counts != nullptr;
  for (const char* name : {"LD_PRELOAD", "FAULT_INJECT_COUNTS", "FAULT_INJECT_FUNCTION",
                           "FAULT_INJECT_CALL", "FAULT_INJECT_ERRNO"}) {
    ::unsetenv(name);
  }
  if (!asked) return;
  if (g_file == nullptr || (function != nullptr && g_target < 0)) {
    static const char refusal[] =
        "fault_injection: FAULT_INJECT_COUNTS must name a writable file and "
        "FAULT_INJECT_FUNCTION a function of the library\n";
    ::syscall(SYS_write, 2, refusal, sizeof refusal - 1);
    ::_exit(125);
  }
  for (int i = 0; i < function_count; ++i) {
    std::strncpy(reinterpret_cast<char*>(g_file + kRecord * i), kNames[i], kNameBytes - 1);
  }
  g_active.store(true);
}

__attribute__((destructor)) void stop() { g_active.store(false); }

}  // namespace

#define FAIL_WITH(value) \
  do {                   \
    errno = g_errno;     \
    return value;        \
  } while (false)

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  REAL(read);
  if (trip(fn_read, fd)) FAIL_WITH(-1);
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  REAL(write);
  if (trip(fn_write, fd)) FAIL_WITH(-1);
  return real(fd, buffer, size);
}

int open(const char* path, int flags, ...) {
  REAL(open);
  OPEN_MODE(flags);
  if (trip(fn_open)) FAIL_WITH(-1);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  OPEN_MODE(flags);
  if (trip(fn_openat)) FAIL_WITH(-1);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

int close(int fd) {
  REAL(close);
  const bool failing = trip(fn_close, fd);
  const int result = real(fd);
  if (failing) FAIL_WITH(-1);
  return result;
}

int pipe2(int fds[2], int flags) {
  REAL(pipe2);
  if (trip(fn_pipe2)) FAIL_WITH(-1);
  return real(fds, flags);
}

int dup2(int from, int to) {
  REAL(dup2);
  if (trip(fn_dup2, from)) FAIL_WITH(-1);
  return real(from, to);
}

int fcntl(int fd, int command, ...) {
  REAL(fcntl);
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (trip(fn_fcntl, fd)) FAIL_WITH(-1);
  return real(fd, command, argument);
}

int fcntl64(int fd, int command, ...) __attribute__((alias("fcntl")));

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  REAL(poll);
  if (trip(fn_poll)) FAIL_WITH(-1);
  return real(fds, count, timeout);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  REAL(posix_spawn);
  if (trip(fn_posix_spawn)) return g_errno;
  return real(pid, path, actions, attributes, argv, envp);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  REAL(waitpid);
  if (trip(fn_waitpid)) FAIL_WITH(-1);
  return real(pid, status, options);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  REAL(waitid);
  if (trip(fn_waitid)) FAIL_WITH(-1);
  return real(type, id, info, options);
}

int kill(pid_t pid, int signal) {
  REAL(kill);
  if (trip(fn_kill)) FAIL_WITH(-1);
  return real(pid, signal);
}

DIR* opendir(const char* path) {
  REAL(opendir);
  if (trip(fn_opendir)) FAIL_WITH(nullptr);
  return real(path);
}

DIR* fdopendir(int fd) {
  REAL(fdopendir);
  if (trip(fn_fdopendir, fd)) FAIL_WITH(nullptr);
  return real(fd);
}

struct dirent* readdir(DIR* dir) {
  REAL(readdir);
  if (trip(fn_readdir, ::dirfd(dir))) FAIL_WITH(nullptr);
  return real(dir);
}

struct dirent64* readdir64(DIR* dir) __attribute__((alias("readdir")));

int lstat(const char* path, struct stat* info) {
  REAL(lstat);
  if (trip(fn_lstat)) FAIL_WITH(-1);
  return real(path, info);
}


int stat(const char* path, struct stat* info) {
  REAL(stat);
  if (trip(fn_stat)) FAIL_WITH(-1);
  return real(path, info);
}


int fstat(int fd, struct stat* info) {
  REAL(fstat);
  if (trip(fn_fstat, fd)) FAIL_WITH(-1);
  return real(fd, info);
}


// The C++ library's file streams call the 64-bit name, counted with fstat.
int fstat64(int fd, struct stat64* info) {
  REAL(fstat64);
  if (trip(fn_fstat, fd)) FAIL_WITH(-1);
  return real(fd, info);
}

int fstatat(int dir, const char* path, struct stat* info, int flags) {
  REAL(fstatat);
  if (trip(fn_fstatat, dir)) FAIL_WITH(-1);
  return real(dir, path, info, flags);
}


int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* info) {
  REAL(statx);
  if (trip(fn_statx, dir)) FAIL_WITH(-1);
  return real(dir, path, flags, mask, info);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  if (trip(fn_unlinkat, dir)) FAIL_WITH(-1);
  return real(dir, path, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  if (trip(fn_unlink)) FAIL_WITH(-1);
  return real(path);
}

int rmdir(const char* path) {
  REAL(rmdir);
  if (trip(fn_rmdir)) FAIL_WITH(-1);
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  if (trip(fn_mkdir)) FAIL_WITH(-1);
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  if (trip(fn_mkdirat, dir)) FAIL_WITH(-1);
  return real(dir, path, mode);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  if (trip(fn_fchmod, fd)) FAIL_WITH(-1);
  return real(fd, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  if (trip(fn_fchmodat, dir)) FAIL_WITH(-1);
  return real(dir, path, mode, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  REAL(readlink);
  if (trip(fn_readlink)) FAIL_WITH(-1);
  return real(path, buffer, size);
}

int access(const char* path, int mode) {
  REAL(access);
  if (trip(fn_access)) FAIL_WITH(-1);
  return real(path, mode);
}

pid_t getpgid(pid_t pid) {
  REAL(getpgid);
  if (trip(fn_getpgid)) FAIL_WITH(-1);
  return real(pid);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  REAL(sigaction);
  if (trip(fn_sigaction)) FAIL_WITH(-1);
  return real(signal, action, old);
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  REAL(pthread_sigmask);
  if (trip(fn_pthread_sigmask)) return g_errno;
  return real(how, set, old);
}

int sigaltstack(const stack_t* stack, stack_t* old) {
  REAL(sigaltstack);
  if (trip(fn_sigaltstack)) FAIL_WITH(-1);
  return real(stack, old);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* argument) {
  REAL(pthread_create);
  if (trip(fn_pthread_create)) return g_errno;
  return real(thread, attributes, body, argument);
}

int pthread_join(pthread_t thread, void** result) {
  REAL(pthread_join);
  if (trip(fn_pthread_join)) return g_errno;
  return real(thread, result);
}

int pthread_getattr_np(pthread_t thread, pthread_attr_t* attributes) {
  REAL(pthread_getattr_np);
  if (trip(fn_pthread_getattr_np)) return g_errno;
  return real(thread, attributes);
}

int prctl(int option, ...) {
  REAL(prctl);
  va_list args;
  va_start(args, option);
  const unsigned long a = va_arg(args, unsigned long);
  const unsigned long b = va_arg(args, unsigned long);
  const unsigned long c = va_arg(args, unsigned long);
  const unsigned long d = va_arg(args, unsigned long);
  va_end(args);
  if (trip(fn_prctl)) FAIL_WITH(-1);
  return real(option, a, b, c, d);
}

ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
  REAL(getrandom);
  if (trip(fn_getrandom)) FAIL_WITH(-1);
  return real(buffer, size, flags);
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  REAL(sched_getaffinity);
  if (trip(fn_sched_getaffinity)) FAIL_WITH(-1);
  return real(pid, size, set);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  REAL(mmap);
  if (trip(fn_mmap, fd)) FAIL_WITH(MAP_FAILED);
  return real(address, size, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

void* mremap(void* address, size_t size, size_t new_size, int flags, ...) {
  REAL(mremap);
  va_list args;
  va_start(args, flags);
  void* moved_to = va_arg(args, void*);
  va_end(args);
  if (trip(fn_mremap)) FAIL_WITH(MAP_FAILED);
  return real(address, size, new_size, flags, moved_to);
}

int mprotect(void* address, size_t size, int protection) {
  REAL(mprotect);
  if (trip(fn_mprotect)) FAIL_WITH(-1);
  return real(address, size, protection);
}

int setenv(const char* name, const char* value, int overwrite) {
  REAL(setenv);
  if (trip(fn_setenv)) FAIL_WITH(-1);
  return real(name, value, overwrite);
}

int unsetenv(const char* name) {
  REAL(unsetenv);
  if (trip(fn_unsetenv)) FAIL_WITH(-1);
  return real(name);
}

int nanosleep(const struct timespec* duration, struct timespec* left) {
  REAL(nanosleep);
  if (trip(fn_nanosleep)) FAIL_WITH(-1);
  return real(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration,
                    struct timespec* left) {
  REAL(clock_nanosleep);
  if (trip(fn_clock_nanosleep)) return g_errno;
  return real(clock, flags, duration, left);
}

// The allocation functions reach the C library's own, without dlsym, which allocates itself.
void* malloc(size_t size) {
  if (trip(fn_malloc)) FAIL_WITH(nullptr);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (trip(fn_calloc)) FAIL_WITH(nullptr);
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (trip(fn_realloc)) FAIL_WITH(nullptr);
  return __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (trip(fn_aligned_alloc)) FAIL_WITH(nullptr);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (trip(fn_posix_memalign)) return g_errno;
  void* got = __libc_memalign(alignment, size);
  if (got == nullptr) return ENOMEM;
  *block = got;
  return 0;
}

}  // extern "C"
