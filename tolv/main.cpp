// A stand-in for the hook program `tolv`, so that the checks can be run here.
//
// `tolv plugin-session-start` reads a one-line JSON envelope from standard input and answers as
// the session-start hook: on a clean startup it announces the live auto-pick in one SessionStart
// hook-output line; for the ondrel wrapper agent and for a hand-off child it stays silent; on
// `clear` with a live session of that id under its home it prints a reorientation context.

#include <string_view>

#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/system.h"
#include "tolv/session_start.h"

namespace {

void complain(std::string_view text) {
  try {
    platform::write_stderr(text);
  } catch (const platform::IoError&) {}
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_process();
  const auto args = platform::process_arguments(argc, argv);
  if (args.size() == 2 && platform::from_os(args[1]) == "plugin-session-start") {
    return tolv::plugin_session_start();
  }
  complain("usage: tolv plugin-session-start\n");
  return 2;
}
