// A child's run to its end on POSIX: its input written and both output streams drained by one
// poll loop, within the time limit; and the pipes' reads and writes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/byte_buffer.h"
#include "platform/children_posix.h"
#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/process.h"

namespace platform {

namespace {

int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  return deadline ? static_cast<int>(milliseconds_left(*deadline, 60'000)) : -1;
}

}  // namespace

// One poll loop writes the input and drains both outputs, so no helper thread is needed and the
// child never blocks on a full pipe.
ChildRun run_child(const ChildSpec& child_spec, std::optional<std::string_view> input,
                   std::optional<std::chrono::nanoseconds> limit) {
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline = deadline_in(limit);
  Child child = Child::spawn(child_spec);
  ChildRun run;
  run.pid = child.id();
  const auto pid = static_cast<pid_t>(child.id());
  Pipe& in = child.stdin_pipe();
  std::string_view pending = input.value_or(std::string_view());
  if (pending.empty()) {
    in.close();
  } else {
    const int fd = static_cast<int>(in.native_handle());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  struct Stream {
    Pipe* pipe;
    ByteBuffer* into;
    std::optional<IoError>* error;
  };
  Stream streams[] = {{&child.stdout_pipe(), &run.out, &run.out_error},
                      {&child.stderr_pipe(), &run.err, &run.err_error}};
  while (child.stdout_pipe().is_open() || child.stderr_pipe().is_open()) {
    pollfd fds[3];
    nfds_t count = 0;
    for (Stream& stream : streams) {
      if (stream.pipe->is_open())
        fds[count++] = {static_cast<int>(stream.pipe->native_handle()), POLLIN, 0};
    }
    if (in.is_open()) fds[count++] = {static_cast<int>(in.native_handle()), POLLOUT, 0};
    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw last_error("waiting for the output of process " + std::to_string(pid));
    }
    if (ready == 0 && deadline && Clock::now() >= *deadline) {
      run.timed_out = true;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (in.is_open() && fds[i].fd == static_cast<int>(in.native_handle())) {
        const ssize_t written = ::write(fds[i].fd, pending.data(), pending.size());
        if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
          // A child that does not take its input is no error of the run; any other failure is.
          if (errno != EPIPE) run.in_error = last_error("writing to a pipe");
          in.close();
        } else if (pending.empty()) {
          in.close();
        }
        continue;
      }
      for (Stream& stream : streams) {
        if (!stream.pipe->is_open() || fds[i].fd != static_cast<int>(stream.pipe->native_handle()))
          continue;
        const int fd = fds[i].fd;
        // A read gives at most what the pipe holds. The pipes keep the system's size: the kernel
        // copies a read out of the pipe under the pipe's lock, and a child that writes much then
        // waits for all of a larger read at once (1 MiB reads took 1.6 times as long for 64 MiB).
        char* room = nullptr;
        try {
          room = stream.into->room(kReadChunk).data();
        } catch (const std::bad_alloc&) {
          // Output that memory cannot hold was not seen whole: the stream's error, not the run's.
          *stream.error = IoError(ENOMEM, "reading from a pipe");
          stream.pipe->close();
          continue;
        }
        const ssize_t got = ::read(fd, room, kReadChunk);
        if (got > 0) stream.into->commit(static_cast<std::size_t>(got));
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
          *stream.error = last_error("reading from a pipe");
          stream.pipe->close();
        } else if (got == 0) {
          stream.pipe->close();
        }
      }
    }
  }
  in.close();
  if (!run.timed_out && deadline && !exited_by(pid, *deadline)) run.timed_out = true;
  if (run.timed_out) {
    child.end_tree();
    child.stdout_pipe().close();
    child.stderr_pipe().close();
  }
  // Nothing the child started outlives the run: what is left of its tree goes before it is
  // reaped.
  wait_exited(pid);
  Leftovers leftovers = child.end_leftovers();
  // Only a child that exited by itself left them; an interrupt ended them with it.
  if (!run.timed_out && !Groups::instance().ending_all()) {
    run.ended_leftovers = leftovers.ended;
    run.leftovers_unseen = std::move(leftovers.unseen);
  }
  run.status = child.wait();
  // A child ended because the process is ending has no outcome of its own to tell.
  if (g_ending_at_once.load())
    throw IoError("the run is ending", ErrorKind::Interrupted,
                  "running process " + std::to_string(pid));
  return run;
}

std::size_t Pipe::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw last_error("reading from a pipe");
  }
}

void Pipe::write_all(std::string_view bytes) {
  // A reader that is gone gives EPIPE rather than a signal because init_process ignores SIGPIPE.
  while (!bytes.empty()) {
    const ssize_t count = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw last_error("writing to a pipe");
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void Pipe::close() noexcept {
  if (handle_ == kNone) return;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace platform
