#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Closes a handle on every path out of spawn.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr)
      ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::operator delete(list);
  }
};

// The parent's end is not inheritable; the child's end is made inheritable, and the handle list
// given to CreateProcessW keeps it from leaking into children started at the same time.
void make_pipe(OwnedHandle& read_end, OwnedHandle& write_end, bool child_reads, const char* what) {
  if (!::CreatePipe(read_end.out(), write_end.out(), nullptr, 0))
    throw last_error(std::string("creating a pipe for the child's ") + what);
  HANDLE child_end = child_reads ? read_end.get() : write_end.get();
  if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    throw last_error(std::string("making the child's end of its ") + what + " pipe inheritable");
}

void check_no_nul(const OsString& text, const char* what, const std::string& context) {
  if (text.find(L'\0') != OsString::npos)
    throw IoError(std::string(what) + " holds a NUL character", ErrorKind::InvalidInput, context);
}

// Windows expects the block sorted by name, ignoring case, in upper-case ordinal order.
bool name_less(const OsString& a, const OsString& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The edits are checked by the caller; what comes from the system's own block is valid.
std::wstring environment_block(const std::vector<EnvEdit>& edits) {
  std::vector<std::pair<OsString, OsString>> environment =
      apply_env_edits(env_snapshot(), edits, true);
  std::stable_sort(environment.begin(), environment.end(),
                   [](const auto& a, const auto& b) { return name_less(a.first, b.first); });
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block.append(name);
    block.push_back(L'=');
    block.append(value);
    block.push_back(L'\0');
  }
  // An empty block still needs its two terminating NULs.
  if (block.empty())
    block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

std::size_t Pipe::read(std::span<char> buffer) {
  DWORD count = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
  if (!::ReadFile(as_handle(handle_), buffer.data(), wanted, &count, nullptr)) {
    // The writer closing its end is the end of the stream.
    if (::GetLastError() == ERROR_BROKEN_PIPE)
      return 0;
    throw last_error("reading from a pipe");
  }
  return count;
}

void Pipe::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    // A reader that has gone gives ERROR_NO_DATA or ERROR_BROKEN_PIPE: kind BrokenPipe.
    if (!::WriteFile(as_handle(handle_), bytes.data(), wanted, &count, nullptr))
      throw last_error("writing to a pipe");
    bytes.remove_prefix(count);
  }
}

void Pipe::close() noexcept {
  if (handle_ != kNone)
    ::CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

Child Child::spawn(const ChildSpec& child_spec) {
  std::string context = "starting " + display(child_spec.program);
  check_no_nul(child_spec.program.native(), "program path", context);
  for (const OsString& arg : child_spec.args)
    check_no_nul(arg, "argument", context);
  for (const EnvEdit& edit : child_spec.env_edits) {
    if (edit.name.empty() || edit.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      throw IoError("invalid environment variable name " + debug_quote_text(edit.name),
                    ErrorKind::InvalidInput, context);
    if (edit.value)
      check_no_nul(*edit.value, "environment value", context);
  }
  // No file name holds a double quote, and the command line could not carry one in the program.
  if (child_spec.program.native().find(L'"') != std::wstring::npos)
    throw IoError("program path holds a double quote", ErrorKind::InvalidInput, context);

  std::vector<std::wstring> words;
  words.reserve(child_spec.args.size() + 1);
  words.push_back(child_spec.program.native());
  words.insert(words.end(), child_spec.args.begin(), child_spec.args.end());
  std::wstring command_line = windows_command_line(words);
  std::wstring environment = environment_block(child_spec.env_edits);

  OwnedHandle stdin_read, stdin_write, stdout_read, stdout_write, stderr_read, stderr_write;
  make_pipe(stdin_read, stdin_write, true, "standard input");
  make_pipe(stdout_read, stdout_write, false, "standard output");
  make_pipe(stderr_read, stderr_write, false, "standard error");

  // Only these three handles are inherited, whatever else is inheritable at the moment.
  HANDLE inherited[] = {stdin_read.get(), stdout_write.get(), stderr_write.get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>
      attributes;
  {
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(list_size));
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
      IoError error = last_error(context);
      ::operator delete(list);
      throw error;
    }
    attributes.reset(list);
  }
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr))
    throw last_error(context);

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_read.get();
  startup.StartupInfo.hStdOutput = stdout_write.get();
  startup.StartupInfo.hStdError = stderr_write.get();
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION info = {};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
  // Wine answers ERROR_INTERNAL_ERROR now and then when a new process dies while it sets itself
  // up, before it runs any of its own code; the same call a moment later succeeds. Windows has
  // no such answer for a program that can be started, so a few more tries change nothing there.
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                         environment.data(), nullptr, &startup.StartupInfo, &info))
      break;
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == kTries)
      throw last_error(context);
    ::Sleep(10 * attempt);
  }
  ::CloseHandle(info.hThread);

  Child child;
  child.process_ = as_value(info.hProcess);
  child.stdin_ = Pipe(as_value(stdin_write.release()));
  child.stdout_ = Pipe(as_value(stdout_read.release()));
  child.stderr_ = Pipe(as_value(stderr_read.release()));
  // The child's ends close here, so that the parent sees the end of each stream when the child
  // (and whatever it passed them on to) is done.
  return child;
}

std::uint32_t Child::id() const { return GetProcessId(as_handle(process_)); }

Child::~Child() {
  if (process_ == -1)
    return;
  HANDLE process = as_handle(process_);
  if (!waited_) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
  }
  ::CloseHandle(process);
}

ExitStatus Child::wait() {
  if (process_ == -1)
    throw IoError("no child process to wait for", ErrorKind::InvalidInput);
  HANDLE process = as_handle(process_);
  if (::WaitForSingleObject(process, INFINITE) == WAIT_FAILED)
    throw last_error("waiting for a child process");
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code))
    throw last_error("reading a child process's exit code");
  waited_ = true;
  ExitStatus status;
  status.code = code;
  return status;
}

}  // namespace platform
