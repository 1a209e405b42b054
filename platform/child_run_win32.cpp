// A child's run to its end on Windows: helper threads write its input and drain both output
// streams while the run waits, within the time limit; and the pipes' reads and writes.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/children_win32.h"
#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace platform {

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

namespace {

// What the helper threads of one run share. It is owned jointly, so that a helper that is still
// blocked when the run gives up on it (a pipe held open by a process that left the job) only
// keeps its own state alive. The run waits for the helpers' threads themselves, which the system
// signals as they end: no signal of the helpers' own can fail to arrive.
struct Transfer {
  Pipe pipe;
  std::string input;  // what the writer writes
  ByteBuffer bytes;   // what a reader read
  std::optional<IoError> error;
  std::atomic<bool> done{false};  // set when the helper has finished, before its thread ends
};

std::shared_ptr<Transfer> make_transfer(Pipe pipe) {
  auto transfer = std::make_shared<Transfer>();
  transfer->pipe = std::move(pipe);
  return transfer;
}

// What a helper that had not finished when the run took its result leaves there: an error, so
// that output that was not read whole is never taken for all the child wrote.
IoError unfinished(const char* what) {
  return IoError(std::string("the ") + what + " of the child's stream had not finished",
                 ErrorKind::Other);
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
    writer->done.store(true, std::memory_order_release);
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
      stream->done.store(true, std::memory_order_release);
    }));
  }

  HANDLE waits[] = {as_handle(child.native_handle()), helpers[1].system_handle(),
                    helpers[2].system_handle()};
  const DWORD waited = ::WaitForMultipleObjects(3, waits, TRUE, wait_time(deadline));
  // The child's tree is ended by the child's destructor on the way out.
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
    HANDLE helpers_done[] = {helpers[0].system_handle(), helpers[1].system_handle(),
                             helpers[2].system_handle()};
    if (::WaitForMultipleObjects(3, helpers_done, TRUE, 5000) != WAIT_OBJECT_0) {
      for (Thread& helper : helpers) {
        if (::WaitForSingleObject(helper.system_handle(), 0) != WAIT_OBJECT_0) helper = Thread();
      }
    }
  }
  for (Thread& helper : helpers) {
    if (helper.joinable()) helper.join();
  }
  run.status = child.wait();
  if (out->done.load(std::memory_order_acquire)) {
    run.out = std::move(out->bytes);
    run.out_error = std::move(out->error);
  } else {
    run.out_error = unfinished("reading");
  }
  if (err->done.load(std::memory_order_acquire)) {
    run.err = std::move(err->bytes);
    run.err_error = std::move(err->error);
  } else {
    run.err_error = unfinished("reading");
  }
  if (writer->done.load(std::memory_order_acquire)) {
    run.in_error = std::move(writer->error);
  } else {
    run.in_error = unfinished("writing");
  }
  return run;
}

}  // namespace platform
