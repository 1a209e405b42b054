#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/child_trees.h"
#include "platform/deadline.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/spawn_win32.h"
#include "platform/system.h"
#include "platform/thread.h"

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
    if (handle_ != nullptr) ::CloseHandle(handle_);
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

// Each child runs in a job object of its own, kept until the job's handle is closed.
using Jobs = ChildTrees<HANDLE>;

void forget_job(HANDLE job) { Jobs::instance().forget(job); }

// Ends every process of a job with the given exit code.
constexpr UINT kEndedCode = 1;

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

std::size_t Pipe::read(std::span<char> buffer) {
  DWORD count = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
  if (!::ReadFile(as_handle(handle_), buffer.data(), wanted, &count, nullptr)) {
    // The writer closing its end is the end of the stream.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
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
  if (handle_ != kNone) ::CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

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
  ::TerminateJobObject(as_handle(tree_), kEndedCode);
  leftovers.ended = accounting.ActiveProcesses;
  return leftovers;
}

void Child::end_tree() noexcept {
  // A job that cannot be ended still has its first process ended, so that a wait for it ends.
  if (tree_ != -1 && ::TerminateJobObject(as_handle(tree_), kEndedCode)) return;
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

namespace {

// What the helper threads of one run share. It is owned jointly, so that a helper that is still
// blocked when the run gives up on it (a pipe held open by a process that left the job) only
// keeps its own state alive.
struct Transfer {
  Pipe pipe;
  std::string input;  // what the writer writes
  ByteBuffer bytes;   // what a reader read
  std::optional<IoError> error;
  OwnedHandle done;  // an event, set when the helper has finished
};

std::shared_ptr<Transfer> make_transfer(Pipe pipe) {
  auto transfer = std::make_shared<Transfer>();
  transfer->pipe = std::move(pipe);
  *transfer->done.out() = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (transfer->done.get() == nullptr) throw last_error("creating an event for a child's pipe");
  return transfer;
}

// Helpers need little stack: they move bytes through heap buffers only.
constexpr std::size_t kHelperStack = 256 * 1024;

Thread start_helper(std::function<void()> body) {
  return Thread::start(std::string(), kHelperStack, std::move(body));
}

DWORD wait_time(std::optional<std::chrono::steady_clock::time_point> deadline) {
  return deadline ? static_cast<DWORD>(milliseconds_left(*deadline, 0x7FFFFFFF)) : INFINITE;
}

}  // namespace

// Anonymous pipes have no overlapped reads, so one thread writes the input and one drains each
// output stream while this thread waits for the child and both streams, or for the deadline.
ChildRun run_child(const ChildSpec& child_spec, std::optional<std::string_view> input,
                   std::optional<std::chrono::nanoseconds> limit) {
  const std::optional<std::chrono::steady_clock::time_point> deadline = deadline_in(limit);
  Child child = Child::spawn(child_spec);
  ChildRun run;
  run.pid = child.id();
  auto writer = make_transfer(std::move(child.stdin_pipe()));
  auto out = make_transfer(std::move(child.stdout_pipe()));
  auto err = make_transfer(std::move(child.stderr_pipe()));
  writer->input = std::string(input.value_or(std::string_view()));

  std::vector<Thread> helpers;
  helpers.push_back(start_helper([writer] {
    try {
      writer->pipe.write_all(writer->input);
    } catch (const IoError& error) {
      // A child that does not take its input is no error of the run; any other failure is.
      if (error.kind() != ErrorKind::BrokenPipe) writer->error = error;
    }
    writer->pipe.close();
    ::SetEvent(writer->done.get());
  }));
  for (const auto& stream : {out, err}) {
    helpers.push_back(start_helper([stream] {
      try {
        stream->pipe.read_all(stream->bytes);
      } catch (const IoError& error) {
        stream->error = error;
      } catch (const std::bad_alloc&) {
        // Output that memory cannot hold was not seen whole: the stream's error, not the run's.
        stream->error = IoError(ERROR_NOT_ENOUGH_MEMORY, "reading from a pipe");
      }
      stream->pipe.close();
      ::SetEvent(stream->done.get());
    }));
  }

  HANDLE waits[] = {as_handle(child.native_handle()), out->done.get(), err->done.get()};
  const DWORD waited = ::WaitForMultipleObjects(3, waits, TRUE, wait_time(deadline));
  if (waited == WAIT_FAILED) throw last_error("waiting for a child process");
  // Nothing the child started outlives the run. Only a child that exited by itself left them;
  // an interrupt ended them with it.
  if (waited != WAIT_TIMEOUT) {
    Leftovers leftovers = child.end_leftovers();
    if (!Jobs::instance().ending_all()) {
      run.ended_leftovers = leftovers.ended;
      run.leftovers_unseen = std::move(leftovers.unseen);
    }
  }
  if (waited == WAIT_TIMEOUT) {
    run.timed_out = true;
    child.end_tree();
    // With the whole job ended, the pipes close and the helpers finish. One that still hangs
    // on a pipe held from outside the job is left to finish on its own.
    HANDLE helpers_done[] = {writer->done.get(), out->done.get(), err->done.get()};
    if (::WaitForMultipleObjects(3, helpers_done, TRUE, 5000) != WAIT_OBJECT_0) {
      for (Thread& helper : helpers) helper = Thread();
    }
  }
  for (Thread& helper : helpers) {
    if (helper.joinable()) helper.join();
  }
  run.status = child.wait();
  if (::WaitForSingleObject(out->done.get(), 0) == WAIT_OBJECT_0) {
    run.out = std::move(out->bytes);
    run.out_error = std::move(out->error);
  }
  if (::WaitForSingleObject(err->done.get(), 0) == WAIT_OBJECT_0) {
    run.err = std::move(err->bytes);
    run.err_error = std::move(err->error);
  }
  if (::WaitForSingleObject(writer->done.get(), 0) == WAIT_OBJECT_0) {
    run.in_error = std::move(writer->error);
  }
  return run;
}

}  // namespace platform
