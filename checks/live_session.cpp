/*
 * Puts a live session record on disk in three steps, directories, empty marker and JSON text, and
 * turns a platform::IoError from any of them into a failed check.
 */
#include "checks/live_session.h"

#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/system.h"
#include "runner/check_body.h"
#include "text/json.h"

namespace checks {
namespace {

// The default position is taken where fail_with is called, so a failure points at the step in
// write_live_session that failed, not at the check that asked for the record.
[[noreturn]] void fail_with(const platform::IoError& error,
                            std::source_location where = std::source_location::current()) {
  runner::fail(std::string(runner::kUnexpectedError) + ": " + error.diagnostic(), where);
}

}  // namespace

std::string live_session_info(std::string_view tolv_id, std::string_view session_id,
                              std::uint32_t pid, std::uint32_t parent_pid) {
  // The start time is fixed, so the text depends on the four arguments alone.
  return text::JsonObject()
      .text("tolv_id", tolv_id)
      .text("started", "2026-05-16 00:00:00 PDT")
      .text("mode", "listen")
      .number("pid", pid)
      .text("session_id", session_id)
      .text("state", "live")
      .number("parent_pid", parent_pid)
      .finish();
}

void write_live_session(const std::filesystem::path& home, std::string_view tolv_id,
                        std::string_view session_id) {
  const std::filesystem::path record = home / "tolvery" / platform::to_os(tolv_id);
  try {
    platform::create_dirs(record);
  } catch (const platform::IoError& error) {
    fail_with(error);
  }
  try {
    platform::write_file(record / "ready", "");
  } catch (const platform::IoError& error) {
    fail_with(error);
  }
  // Both ids are this process's own: in process 4242, "pid" and "parent_pid" are both 4242.
  const std::uint32_t parent_pid = platform::process_id();
  const std::string info =
      live_session_info(tolv_id, session_id, platform::process_id(), parent_pid);
  try {
    platform::write_file(record / "info.json", info);
  } catch (const platform::IoError& error) {
    fail_with(error);
  }
}

}  // namespace checks
