// A child process on Windows: its start with CreateProcessW in a job object of its own and
// three pipes, its wait, and the ending of its tree.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/child_console_win32.h"
#include "platform/children_win32.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace {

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
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

void forget_job(HANDLE job) { Jobs::instance().forget(job); }

// A process that TerminateJobObject ends is still ending when the call returns, and may hold
// files of the scratch home open for a moment: waits, within a bound, until the job holds no
// process, so that the home's removal does not race them. A job that cannot be asked, or whose
// processes take longer, is left to its end: the removal then names what stays.
void wait_until_ended(HANDLE job) noexcept {
  constexpr int kMostPolls = 400;  // 5 ms each: 2 s
  for (int poll = 0; poll < kMostPolls; ++poll) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), nullptr) ||
        accounting.ActiveProcesses == 0)
      return;
    ::Sleep(5);
  }
}

}  // namespace

void end_children_at_once() noexcept {
  // Every job is made to end its processes when its last handle closes, as it does when this
  // process ends.
}

void end_all_children() noexcept {
  Jobs::instance().end_all([](HANDLE job) { ::TerminateJobObject(job, kEndedCode); });
}

// The job objects hold every descendant already.
void adopt_orphans() noexcept {}

Child Child::spawn(const ChildSpec& child_spec) {
  std::string context = "starting " + display(child_spec.program);
  check_child_spec(child_spec, context);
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
  // The size query fails by design, with ERROR_INSUFFICIENT_BUFFER; any other error is the
  // cause.
  SIZE_T list_size = 0;
  if (!::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size) &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    throw last_error(context);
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
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof(inherited), nullptr, nullptr))
    throw last_error(context);

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_read.get();
  startup.StartupInfo.hStdOutput = stdout_write.get();
  startup.StartupInfo.hStdError = stderr_write.get();
  startup.lpAttributeList = attributes.get();

  // The child runs in a job object of its own, so that ending the job ends whatever the child
  // started too; closing the last handle of the job ends them as well, so nothing outlives this
  // program. The child starts suspended and runs only once it is in the job: nothing it starts
  // can escape in between. The job allows no breakaway (neither of the breakaway limits is set),
  // so a descendant asking for one is refused its start.
  OwnedHandle job;
  *job.out() = ::CreateJobObjectW(nullptr, nullptr);
  if (job.get() == nullptr) throw last_error(context + ": creating a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits)))
    throw last_error(context + ": setting up a job object");

  // A program named with a directory is started as named: no search order applies and no
  // suffix is added. A bare name is searched for as the system does.
  const wchar_t* application =
      child_spec.program.has_parent_path() ? child_spec.program.c_str() : nullptr;
  PROCESS_INFORMATION info = {};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                      child_console_flags();
  OwnedHandle process;
  OwnedHandle thread;
  // Started under the registry's lock, so that an interrupt either refuses this child or ends it.
  Jobs::instance().start(
      [&] {
        // Wine answers ERROR_INTERNAL_ERROR now and then when a new process dies while it sets
        // itself up, before it runs any of its own code; the same call a moment later succeeds.
        // Windows has no such answer for a program that can be started, so a few more tries change
        // nothing there.
        constexpr int kTries = 3;
        for (int attempt = 1;; ++attempt) {
          if (::CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, flags,
                               environment.data(), nullptr, &startup.StartupInfo, &info))
            break;
          if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == kTries)
            throw last_error(context);
          ::Sleep(10 * attempt);
        }
        *process.out() = info.hProcess;
        *thread.out() = info.hThread;
        if (!::AssignProcessToJobObject(job.get(), process.get())) {
          IoError error = last_error(context + ": putting the child into its job object");
          ::TerminateProcess(process.get(), kEndedCode);
          throw error;
        }
        if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
          IoError error = last_error(context + ": resuming the child");
          ::TerminateJobObject(job.get(), kEndedCode);
          throw error;
        }
        return job.get();
      },
      context);

  Child child;
  child.process_ = as_value(process.release());
  child.tree_ = as_value(job.release());
  child.stdin_ = Pipe(as_value(stdin_write.release()));
  child.stdout_ = Pipe(as_value(stdout_read.release()));
  child.stderr_ = Pipe(as_value(stderr_read.release()));
  // The child's ends close here, so that the parent sees the end of each stream when the child
  // (and whatever it passed them on to) is done.
  return child;
}

std::uint32_t Child::id() const { return GetProcessId(as_handle(process_)); }

Child::~Child() {
  if (process_ == -1) return;
  HANDLE process = as_handle(process_);
  if (!waited_) {
    end_tree();
    ::WaitForSingleObject(process, INFINITE);
  }
  if (tree_ != -1) {
    forget_job(as_handle(tree_));
    // The job's last handle: whatever of the tree still runs ends with it.
    ::CloseHandle(as_handle(tree_));
  }
  ::CloseHandle(process);
}

Leftovers Child::end_leftovers() noexcept {
  Leftovers leftovers;
  if (tree_ == -1) return leftovers;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!::QueryInformationJobObject(as_handle(tree_), JobObjectBasicAccountingInformation,
                                   &accounting, sizeof(accounting), nullptr)) {
    // The job is ended all the same; only how many it held is not known.
    leftovers.unseen = last_error("asking a child's job for its processes");
  } else if (accounting.ActiveProcesses == 0) {
    return leftovers;
  }
  if (::TerminateJobObject(as_handle(tree_), kEndedCode)) wait_until_ended(as_handle(tree_));
  leftovers.ended = accounting.ActiveProcesses;
  return leftovers;
}

void Child::end_tree() noexcept {
  // A job that cannot be ended still has its first process ended, so that a wait for it ends.
  if (tree_ != -1 && ::TerminateJobObject(as_handle(tree_), kEndedCode)) {
    wait_until_ended(as_handle(tree_));
    return;
  }
  if (process_ != -1) ::TerminateProcess(as_handle(process_), kEndedCode);
}

ExitStatus Child::wait() {
  if (process_ == -1) throw IoError("no child process to wait for", ErrorKind::InvalidInput);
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
