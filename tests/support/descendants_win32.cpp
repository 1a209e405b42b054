#include <windows.h>

#include <string>

#include "platform/child_console_win32.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/descendants.h"

namespace testing_support {

namespace {

// Standard handles for a new process: none, or those that this process was given, duplicated
// as inheritable handles. They are closed again when this goes.
class InheritableStreams {
 public:
  InheritableStreams() = default;
  // A copy would close the same handles a second time.
  InheritableStreams(const InheritableStreams&) = delete;
  InheritableStreams& operator=(const InheritableStreams&) = delete;
  ~InheritableStreams() {
    for (HANDLE handle : handles_) {
      if (handle != nullptr) ::CloseHandle(handle);
    }
  }
  HANDLE get(int stream) const { return handles_[stream]; }

  void duplicate_own(const std::string& context) {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE own = ::GetStdHandle(ids[i]);
      // A stream that this process lacks stays null, which get passes on and the destructor skips.
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &handles_[i], 0,
                             TRUE, DUPLICATE_SAME_ACCESS))
        throw platform::last_error(context);
    }
  }

 private:
  HANDLE handles_[3] = {};
};

}  // namespace

std::uint32_t start_descendant(const std::filesystem::path& program,
                               const std::vector<platform::OsString>& args,
                               DescendantOptions options) {
  const std::string context = "starting " + platform::display(program);
  std::vector<std::wstring> words{program.native()};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring command_line = platform::windows_command_line(words);
  // A quiet descendant inherits nothing, so it holds none of this process's pipes.
  InheritableStreams streams;
  if (!options.quiet) streams.duplicate_own(context);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.get(0);
  startup.hStdOutput = streams.get(1);
  startup.hStdError = streams.get(2);
  PROCESS_INFORMATION info = {};
  // A quiet descendant has no console either. One that shared this process's would keep its host
  // alive, and under Wine the host of a console made for a child with CREATE_NO_WINDOW holds
  // that child's inheritable handles, its standard pipes among them: the run that waits for the
  // pipes' end would wait for the descendant after all.
  const DWORD flags = options.quiet ? DETACHED_PROCESS : platform::child_console_flags();
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, !options.quiet, flags,
                        nullptr, nullptr, &startup, &info))
    throw platform::last_error(context);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

bool process_running(std::uint32_t pid) {
  // SYNCHRONIZE is the right that waiting needs. An identifier that cannot be opened counts as not
  // running.
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  // A wait of zero milliseconds returns at once; it times out while the process runs, and a
  // process that has ended is signalled even if its object still exists.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace testing_support
