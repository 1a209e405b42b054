// Child processes on POSIX: posix_spawn with three close-on-exec pipes.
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

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"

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

void check_no_nul(const OsString& text, const char* what, const std::string& context) {
  if (text.find('\0') != OsString::npos)
    throw IoError(std::string(what) + " holds a NUL character", ErrorKind::InvalidInput, context);
}

class SpawnSetup {
 public:
  SpawnSetup() {
    if (int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0)
      throw IoError(rc, "preparing to start a child");
    if (int rc = ::posix_spawnattr_init(&attributes_); rc != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      throw IoError(rc, "preparing to start a child");
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Child Child::spawn(const ChildSpec& child_spec) {
  const std::string& program = child_spec.program.native();
  const std::string context = "starting " + display(child_spec.program);
  check_no_nul(program, "program path", context);
  for (const OsString& arg : child_spec.args) check_no_nul(arg, "argument", context);
  for (const EnvEdit& edit : child_spec.env_edits) {
    if (edit.name.empty() || edit.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      throw IoError("invalid environment variable name " + debug_quote_text(edit.name),
                    ErrorKind::InvalidInput, context);
    if (edit.value) check_no_nul(*edit.value, "environment value", context);
  }

  const std::vector<std::pair<OsString, OsString>> environment =
      apply_env_edits(env_snapshot(), child_spec.env_edits, false);
  std::vector<std::string> env_entries;
  env_entries.reserve(environment.size());
  for (const auto& [name, value] : environment) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (std::string& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  arg_strings.reserve(child_spec.args.size() + 1);
  arg_strings.push_back(program);
  arg_strings.insert(arg_strings.end(), child_spec.args.begin(), child_spec.args.end());
  std::vector<char*> argv;
  argv.reserve(arg_strings.size() + 1);
  for (std::string& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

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
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(setup.attributes(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) throw IoError(rc, context);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.data(),
                     envp.data());
  if (rc != 0) throw IoError(rc, context);

  Child child;
  child.process_ = pid;
  child.stdin_ = Pipe(input.write.release());
  child.stdout_ = Pipe(output.read.release());
  child.stderr_ = Pipe(error.read.release());
  return child;
}

std::uint32_t Child::id() const { return static_cast<std::uint32_t>(process_); }

Child::~Child() {
  if (process_ < 0 || waited_) return;
  const auto pid = static_cast<pid_t>(process_);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

ExitStatus Child::wait() {
  if (process_ < 0) throw IoError("no child process to wait for", ErrorKind::InvalidInput);
  const auto pid = static_cast<pid_t>(process_);
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) throw last_error("waiting for process " + std::to_string(pid));
  }
  waited_ = true;
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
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
