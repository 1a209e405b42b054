// Errors on POSIX: errno values, their kinds and the texts the system gives them.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace platform {
namespace {

TEST(PosixError, DiagnosticForm) {
  EXPECT_EQ(IoError(ENOENT, "").diagnostic(), "No such file or directory (os error 2, not found)");
  EXPECT_EQ(std::string(IoError(EACCES, "creating scratch home /tmp/.tmpAb12Cd").what()),
            "creating scratch home /tmp/.tmpAb12Cd: Permission denied (os error 13, "
            "permission denied)");
  EXPECT_EQ(kind_of(EPIPE), ErrorKind::BrokenPipe);
  EXPECT_EQ(kind_of(EAGAIN), ErrorKind::WouldBlock);
  EXPECT_EQ(kind_of(EEXIST), ErrorKind::AlreadyExists);
  EXPECT_EQ(kind_of(ENOTEMPTY), ErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(kind_of(EPROTO), ErrorKind::Other);
  EXPECT_EQ(system_message(123456), "Unknown error 123456");
}

}  // namespace
}  // namespace platform
