// Standard output as a terminal device on POSIX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // posix_openpt, grantpt, unlockpt, ptsname
#include <unistd.h>

#include "platform/stdout_kind.h"

namespace platform {
namespace {

// Puts `fd` in place of standard output for its lifetime.
class StdoutSwap {
 public:
  explicit StdoutSwap(int fd) : saved_(::dup(1)) { ::dup2(fd, 1); }
  StdoutSwap(const StdoutSwap&) = delete;
  StdoutSwap& operator=(const StdoutSwap&) = delete;
  ~StdoutSwap() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(PosixStdoutTerminal, OnlyATerminalDeviceCounts) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int pty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  {
    StdoutSwap swap(pty);
    EXPECT_TRUE(stdout_is_terminal());
  }
  {
    StdoutSwap swap(pipe_fds[1]);
    EXPECT_FALSE(stdout_is_terminal());
  }
  {
    StdoutSwap swap(null);
    EXPECT_FALSE(stdout_is_terminal());
  }
  for (int fd : {pty, master, pipe_fds[0], pipe_fds[1], null}) ::close(fd);
  EXPECT_FALSE(has_console_attributes());
}

}  // namespace
}  // namespace platform
