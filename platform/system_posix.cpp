// Process-wide services on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>  // sched_getaffinity
#include <signal.h>
#include <sys/random.h>  // getrandom
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/stream_posix.h"
#include "platform/system.h"

namespace platform {

bool wait_writable(int fd) noexcept {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

namespace {

void write_fd(int fd, std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      // A stream that another program sharing it made non-blocking is waited on, not given up.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
      throw last_error(what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

void init_process() {
  // A standard stream that the launcher left closed stays closed in effect: its number goes to
  // the null device, opened in the direction that fails (input for writing only, output and
  // error for reading only). So no pipe or file of this process ever takes a standard stream's
  // number, and a report to a closed standard output is an ordinary write error.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    // The streams below it are open, so the lowest free number is this one.
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void exit_process(int status) { std::exit(status); }

std::vector<OsString> process_arguments(int argc, char** argv) {
  std::vector<OsString> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

void write_stdout(std::string_view bytes) { write_fd(1, bytes, "writing to standard output"); }

void write_stderr(std::string_view bytes) { write_fd(2, bytes, "writing to standard error"); }

// Nothing is held back on POSIX.
void flush_stdout() {}

std::filesystem::path executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw last_error("reading /proc/self/exe");
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::filesystem::path temp_dir() {
  std::optional<OsString> value = env_get("TMPDIR");
  if (value && !value->empty()) return std::filesystem::path(*value);
  return std::filesystem::path("/tmp");
}

void create_new_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int code = errno;
    throw IoError(code, "creating directory " + display(path));
  }
}

namespace {

// Whether `path` is a directory already, for a mkdir that found something there; any other
// answer leaves `code` naming why not.
bool directory_there(const std::filesystem::path& path, int& code) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    code = errno;
    return false;
  }
  return S_ISDIR(info.st_mode);
}

}  // namespace

// Made by hand rather than by std::filesystem::create_directories, whose error for a parent it
// could not look at is "no such file" whatever the system said.
void create_dirs(const std::filesystem::path& path) {
  if (path.empty()) return;
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    int code = errno;
    if (code == ENOENT && path.has_relative_path() && path.parent_path() != path) {
      create_dirs(path.parent_path());
      if (::mkdir(path.c_str(), 0777) == 0) return;
      code = errno;
    }
    if (code == EEXIST && directory_there(path, code)) return;
    // What was there went before it could be looked at: once more from the start.
    if (code == ENOENT && attempt == 0) continue;
    throw IoError(code, "creating directory " + display(path));
  }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    throw IoError(code, "writing file " + display(path));
  }
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      throw IoError(code, "writing file " + display(path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    throw IoError(code, "writing file " + display(path));
  }
}

EntryType entry_type(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    const int code = errno;
    throw IoError(code, "reading metadata of " + display(path));
  }
  if (S_ISREG(info.st_mode)) return EntryType::File;
  if (S_ISDIR(info.st_mode)) return EntryType::Directory;
  return EntryType::Other;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return true;
  const int code = errno;
  if (code == ENOENT || code == ENOTDIR) return false;
  throw IoError(code, "reading metadata of " + display(path));
}

unsigned logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::uint64_t os_random() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t count = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw last_error("reading the system's random generator");
    }
    filled += static_cast<std::size_t>(count);
  }
  return value;
}

std::string_view target_name() {
#if defined(__x86_64__)
#define APIC_PROCESSOR "X86_64"
#elif defined(__aarch64__)
#define APIC_PROCESSOR "AARCH64"
#elif defined(__i386__)
#define APIC_PROCESSOR "I686"
#elif defined(__arm__)
#define APIC_PROCESSOR "ARM"
#elif defined(__riscv) && __riscv_xlen == 64
#define APIC_PROCESSOR "RISCV64"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define APIC_PROCESSOR "POWERPC64LE"
#elif defined(__powerpc64__)
#define APIC_PROCESSOR "POWERPC64"
#elif defined(__s390x__)
#define APIC_PROCESSOR "S390X"
#elif defined(__loongarch64)
#define APIC_PROCESSOR "LOONGARCH64"
#else
#define APIC_PROCESSOR "UNKNOWN"
#endif
#if defined(__linux__)
#define APIC_SYSTEM "LINUX"
#elif defined(__APPLE__)
#define APIC_SYSTEM "DARWIN"
#elif defined(__FreeBSD__)
#define APIC_SYSTEM "FREEBSD"
#elif defined(__NetBSD__)
#define APIC_SYSTEM "NETBSD"
#elif defined(__OpenBSD__)
#define APIC_SYSTEM "OPENBSD"
#else
#define APIC_SYSTEM "UNKNOWN"
#endif
  return APIC_PROCESSOR "_" APIC_SYSTEM;
#undef APIC_PROCESSOR
#undef APIC_SYSTEM
}

std::string_view exe_suffix() { return ""; }

}  // namespace platform
