/*
 * Starts programs for the tests, wraps child descriptions in Python launchers, and provides
 * temporary directories, file reading and process waiting. The ways of running a program meet in
 * run_spec, while the launchers only rewrite a ChildSpec and start nothing.
 */
#include "support/programs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/error.h"
#include "platform/system.h"
#include "support/descendants.h"

namespace testing_support {

std::filesystem::path program(std::string_view name) {
  return platform::executable_path().parent_path() /
         (std::string(name) + std::string(platform::exe_suffix()));
}

ProgramRun run_spec(const platform::ChildSpec& child_spec, std::string_view input) {
  platform::ChildRun run = platform::run_child(child_spec, input);
  // Read errors arrive as values beside the run and are thrown here; when both outputs failed, the
  // one for standard output is reported.
  if (run.out_error) throw *run.out_error;
  if (run.err_error) throw *run.err_error;
  return {run.pid, run.status, std::string(run.out.view()), std::string(run.err.view())};
}

std::string read_to_end(platform::Pipe& pipe) {
  platform::ByteBuffer bytes;
  pipe.read_all(bytes);
  return std::string(bytes.view());
}

platform::ChildSpec through_python(platform::ChildSpec child_spec, std::string_view script,
                                   std::vector<std::string> settings) {
  // The new list is complete before program and args are overwritten, since it is built from both.
  // Setting "64", program /bin/tool and argument "a" give -c SCRIPT 64 /bin/tool a. The program
  // and its arguments stay in the system's own string type, and the other fields of the spec are
  // left as they were.
  std::vector<platform::OsString> args = {platform::to_os("-c"), platform::to_os(script)};
  for (const std::string& setting : settings) args.push_back(platform::to_os(setting));
  args.push_back(child_spec.program.native());
  args.insert(args.end(), child_spec.args.begin(), child_spec.args.end());
  child_spec.program = "python3";
  child_spec.args = std::move(args);
  return child_spec;
}

// The limit is set before the exec and carries over to the program.
platform::ChildSpec with_open_file_limit(platform::ChildSpec child_spec, unsigned limit) {
  static constexpr std::string_view kScript =
      "import os, resource, sys\n"
      "limit = int(sys.argv[1])\n"
      "resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))\n"
      "os.execvp(sys.argv[2], sys.argv[2:])\n";
  return through_python(std::move(child_spec), kScript, {std::to_string(limit)});
}

ProgramRun run_program(const std::filesystem::path& path, const std::vector<std::string>& args,
                       const std::vector<platform::EnvEdit>& edits, std::string_view input) {
  platform::ChildSpec child_spec;
  child_spec.program = path;
  for (const auto& arg : args) child_spec.args.push_back(platform::to_os(arg));
  child_spec.env_edits = edits;
  return run_spec(child_spec, input);
}

platform::OsString invalid_unicode() {
  using Char = platform::OsString::value_type;
  return platform::OsString{Char('a'), static_cast<Char>(sizeof(Char) == 1 ? 0xff : 0xd800),
                            Char('b')};
}

TempDir::TempDir() {
  // The process id keeps test programs running at once apart, the counter the directories within
  // one process: the third in process 4711 is apic-test-4711-2.
  static std::atomic<unsigned> counter{0};
  path_ = platform::temp_dir() /
          ("apic-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
  platform::create_new_dir(path_);
}

// The result is dropped, so a tree that cannot be removed stays behind without failing the test.
TempDir::~TempDir() { (void)platform::remove_tree(path_); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> scratch_homes() { return scratch_homes_in(platform::temp_dir()); }

std::vector<std::string> scratch_homes_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // Ten is the four characters of ".tmp" plus six more, as in ".tmpAb12Cd". Files match as well
    // as directories, and the names are not sorted.
    if (name.size() == 10 && name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

std::string removal(const std::optional<platform::RemoveTreeError>& failure) {
  return failure ? std::string(failure->error.what()) : "removed";
}

// Polls every 10 milliseconds for about 10 seconds. The processes are looked at before the clock,
// so ones that have already ended, or an empty list, give true without waiting.
bool all_ended(const std::vector<std::uint32_t>& pids) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool running = false;
    for (const std::uint32_t pid : pids) running = running || process_running(pid);
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

platform::EnvEdit set(std::string name, std::string_view value) {
  return {std::move(name), platform::to_os(value)};
}

// An edit without a value stands for removal, where set always carries one, even if empty.
platform::EnvEdit unset(std::string name) { return {std::move(name), std::nullopt}; }

}  // namespace testing_support
