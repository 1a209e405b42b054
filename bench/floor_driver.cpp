// The floor of a check run: starts a hook RUNS times, one after another, the way the check
// program does (the platform's child start, with its flags and the same environment edits),
// writes the startup envelope, drains both output streams and waits. Nothing else: no scratch
// home, no decoding, no report. What the check program takes beyond this is its own cost.
//
//   floor_driver [--keep] [--home] RUNS HOOK
//
// --keep holds each run's output in memory until the run has ended, as a capture must, read
// straight into the buffers the program reads into (growing in place, each byte written once):
// what it takes beyond the floor is what keeping the output costs on the machine. --home gives
// each run a fresh directory in the system's temporary directory as its home (MOX_HOME, HOME and
// USERPROFILE), removed after the run, as a check does: what that costs on the machine. On
// Windows the hook shares this process's console, or gets a hidden one when there is none, as
// the check program's hooks do.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/tree_removal.h"

namespace {

constexpr std::string_view kEnvelope =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
using platform::kReadChunk;

// Reads a stream to its end; with `keep`, into `kept`. False when a read failed.
bool drain(platform::Pipe& pipe, bool keep, platform::ByteBuffer& kept) {
  std::vector<char> buffer(kReadChunk);
  bool read_all = true;
  try {
    for (;;) {
      const std::size_t got =
          pipe.read(keep ? kept.room(kReadChunk).first(kReadChunk) : std::span<char>(buffer));
      if (got == 0) break;
      if (keep) kept.commit(got);
    }
  } catch (const platform::IoError&) {
    read_all = false;
  }
  pipe.close();
  return read_all;
}

// A run's home, removed with everything in it when the run ends, however it ends.
struct RunHome {
  std::filesystem::path path;
  RunHome() = default;
  RunHome(const RunHome&) = delete;
  RunHome& operator=(const RunHome&) = delete;
  ~RunHome() {
    if (!path.empty()) (void)platform::remove_tree(path);
  }
};

int usage() {
  platform::write_stderr("usage: floor_driver [--keep] [--home] RUNS HOOK\n");
  return 2;
}

int run(const std::vector<platform::OsString>& args) {
  bool keep = false;
  bool home = false;
  std::size_t next = 1;
  for (; next < args.size(); ++next) {
    const auto word = platform::from_os(args[next]);
    if (word == "--keep") {
      keep = true;
    } else if (word == "--home") {
      home = true;
    } else {
      break;
    }
  }
  if (args.size() - next != 2) return usage();
  const auto runs_text = platform::from_os(args[next]);
  const int runs = runs_text ? std::atoi(runs_text->c_str()) : 0;
  if (runs <= 0) return usage();

  platform::ChildSpec hook;
  hook.program = std::filesystem::path(args[next + 1]);
  hook.args = {platform::to_os("plugin-session-start")};
  for (const char* name : {"TOLV_HANDOFF_CHILD", "MOX_TRAMPOLINE_GUARD", "TOLV_ECHO_COMMUNE",
                           "TOLV_SKIP_RESUME", "DADIVO_CODE_TEAM_NAME"}) {
    hook.env_edits.push_back({name, std::nullopt});
  }

  for (int i = 0; i < runs; ++i) {
    RunHome run_home;
    platform::ChildSpec run_hook = hook;
    if (home) {
      const std::filesystem::path path =
          platform::temp_dir() /
          (".floor" + std::to_string(platform::process_id()) + "-" + std::to_string(i));
      platform::create_new_dir(path);
      run_home.path = path;
      for (const char* name : {"MOX_HOME", "HOME", "USERPROFILE"})
        run_hook.env_edits.push_back({name, path.native()});
    }
    platform::Child child = platform::Child::spawn(run_hook);
    platform::ByteBuffer out;
    platform::ByteBuffer err;
    bool err_read = false;
    std::thread err_reader([&] { err_read = drain(child.stderr_pipe(), keep, err); });
    try {
      child.stdin_pipe().write_all(kEnvelope);
    } catch (const platform::IoError&) {
      // A hook that does not read its input is no error of the run.
    }
    child.stdin_pipe().close();
    const bool out_read = drain(child.stdout_pipe(), keep, out);
    err_reader.join();
    const platform::ExitStatus status = child.wait();
    if (!out_read || !err_read) {
      platform::write_stderr("floor_driver: a read from the hook's output failed\n");
      return 1;
    }
    if (!status.success()) {
      platform::write_stderr("floor_driver: the hook ended with " + status.render() + "\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_process();
  try {
    return run(platform::process_arguments(argc, argv));
  } catch (const std::exception& error) {
    platform::write_stderr(std::string("floor_driver: ") + error.what() + "\n");
    return 1;
  }
}
