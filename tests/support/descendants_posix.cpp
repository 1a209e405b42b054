/*
 * Starts processes with posix_spawn that nobody here waits for, and tells whether a given process
 * still runs. The child keeps this process's streams, group and session unless the options add
 * file actions or attributes to the spawn setup first.
 */
#include "support/descendants.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/proc_posix.h"
#include "platform/spawn_inputs_posix.h"
#include "platform/system.h"

namespace testing_support {

std::uint32_t start_descendant(const std::filesystem::path& program,
                               const std::vector<platform::OsString>& args,
                               DescendantOptions options) {
  const platform::SpawnStrings argv = platform::spawn_arguments(program.native(), args);
  const platform::SpawnStrings envp = platform::spawn_environment(platform::env_snapshot());
  const std::string context = "starting " + platform::display(program);
  platform::SpawnSetup setup;
  int rc = 0;
  // These calls return the error number instead of setting errno, so the first failure ends the
  // loop and its number reaches the IoError.
  for (int fd = 0; fd < 3 && rc == 0 && options.quiet; ++fd) {
    rc = ::posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null",
                                            fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (rc == 0 && options.own_session)
    rc = ::posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
  if (rc != 0) throw platform::IoError(rc, context);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.get(),
                     envp.get());
  if (rc != 0) throw platform::IoError(rc, context);
  return static_cast<std::uint32_t>(pid);
}

bool process_running(std::uint32_t pid) {
  // Signal 0 delivers nothing and only tests for existence; EPERM still means that the process is
  // there.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // An ended process that nobody has reaped yet still answers; Linux tells it apart by its state.
  const std::optional<std::string> fields = platform::stat_after_name(std::to_string(pid));
  // Without readable state fields, the answer of kill stands.
  return !fields || fields->empty() || (*fields)[0] != 'Z';
}

}  // namespace testing_support
