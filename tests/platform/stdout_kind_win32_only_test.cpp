// Standard output as a terminal on Windows: a console, or the pipe of an msys or cygwin
// pseudo-terminal.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/stdout_kind.h"
#include "support/platform_support.h"

namespace platform {
namespace {

// Puts `handle` in place of standard output for its lifetime.
class StdoutSwap {
 public:
  explicit StdoutSwap(HANDLE handle) : saved_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  StdoutSwap(const StdoutSwap&) = delete;
  StdoutSwap& operator=(const StdoutSwap&) = delete;
  ~StdoutSwap() { ::SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

 private:
  HANDLE saved_;
};

// Both ends of a named pipe; the client end is what a terminal window hands its programs.
struct NamedPipe {
  explicit NamedPipe(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    server = ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                4096, 4096, 0, nullptr);
    client = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~NamedPipe() {
    ::CloseHandle(client);
    ::CloseHandle(server);
  }
  HANDLE server;
  HANDLE client;
};

std::wstring unique(const wchar_t* prefix, const wchar_t* suffix) {
  return prefix + std::to_wstring(::GetCurrentProcessId()) + suffix;
}

TEST(Win32StdoutTerminal, PseudoTerminalPipesCountOrdinaryPipesDoNot) {
  NamedPipe msys(unique(L"msys-1888ae32e00d", L"-pty0-to-master"));
  NamedPipe cygwin(unique(L"cygwin-e022582115c", L"-pty4-to-master"));
  NamedPipe other(unique(L"apic-", L"-pty0-to-master"));
  for (const NamedPipe* pipe : {&msys, &cygwin, &other}) {
    ASSERT_NE(pipe->server, INVALID_HANDLE_VALUE);
    ASSERT_NE(pipe->client, INVALID_HANDLE_VALUE);
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  {
    StdoutSwap swap(msys.client);
    EXPECT_TRUE(stdout_is_terminal());
  }
  {
    StdoutSwap swap(cygwin.client);
    EXPECT_TRUE(stdout_is_terminal());
  }
  {
    StdoutSwap swap(other.client);
    EXPECT_FALSE(stdout_is_terminal());
  }
  {
    StdoutSwap swap(write_end);
    EXPECT_FALSE(stdout_is_terminal());
    // Not a console: the attribute query fails and a change is ignored.
    EXPECT_EQ(stdout_console_attributes(), std::nullopt);
    set_stdout_console_attributes(0x0A);
  }
  {
    StdoutSwap swap(nullptr);
    EXPECT_FALSE(stdout_is_terminal());
  }
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
  EXPECT_TRUE(has_console_attributes());
}

// The processes attached to this process's console; none without a console.
std::vector<DWORD> console_processes() {
  std::vector<DWORD> ids(64);
  const DWORD count = ::GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  ids.resize(std::min<std::size_t>(count, ids.size()));
  return ids;
}

// A child started while this process has a console runs in that console, not in one of its own.
// The e2e script child_console_under_wine.py runs this test in a pseudo-terminal, where Wine
// gives the process a console; without a console there is nothing to share.
TEST(Win32ChildConsole, ChildSharesTheConsoleOfItsParent) {
  if (::GetConsoleWindow() == nullptr && ::GetConsoleCP() == 0)
    GTEST_SKIP() << "this process has no console";
  Child child = Child::spawn(fixtures::platform_child({"wait"}));
  // The child prints its id once it runs, and waits for the end of its input.
  std::string line;
  char c = 0;
  while (child.stdout_pipe().read(std::span(&c, 1)) == 1 && c != '\n') line.push_back(c);
  EXPECT_EQ(line, std::to_string(child.id()));
  const std::vector<DWORD> attached = console_processes();
  child.stdin_pipe().close();
  EXPECT_TRUE(child.wait().success());
  EXPECT_NE(std::find(attached.begin(), attached.end(), child.id()), attached.end())
      << "the child is not among the " << attached.size() << " processes of this console";
  EXPECT_NE(std::find(attached.begin(), attached.end(), ::GetCurrentProcessId()), attached.end());
}

}  // namespace
}  // namespace platform
