#include "checks/hook_time_limit.h"

#include "platform/env.h"
#include "platform/os_string.h"
#include "runner/check_body.h"

namespace checks {
namespace {

std::optional<HookTimeLimit> hook_time_limit_from_env() {
  const auto raw = platform::env_get(kHookTimeoutVariable);
  return runner::accept_reading(read_hook_time_limit(raw ? platform::from_os_lossy(*raw) : ""));
}

}  // namespace

std::optional<HookTimeLimit> hook_time_limit() {
  // Read by the main thread before any check starts; the checks read the same answer later.
  // A function-local static rather than std::call_once: the reading throws on a bad value, and
  // an exception through call_once aborts in a statically linked program (glibc's pthread_once
  // has no unwind information). A throw leaves the static to be initialised by the next call.
  static const std::optional<HookTimeLimit> limit = hook_time_limit_from_env();
  return limit;
}

}  // namespace checks
