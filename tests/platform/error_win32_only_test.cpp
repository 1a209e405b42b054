// Errors on Windows: the system's codes, their kinds and their messages.
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace platform {
namespace {

TEST(Win32Error, CodesHaveTheirKindsAndMessages) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // The system's codes by number: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
  // ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY, ERROR_WRITE_PROTECT, ERROR_NOT_SUPPORTED,
  // ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE, ERROR_DISK_FULL,
  // ERROR_INVALID_NAME, ERROR_DIR_NOT_EMPTY, ERROR_ALREADY_EXISTS, ERROR_NO_DATA,
  // ERROR_DIRECTORY, ERROR_PORT_UNREACHABLE.
  const Case cases[] = {
      {2, ErrorKind::NotFound},
      {3, ErrorKind::NotFound},
      {5, ErrorKind::PermissionDenied},
      {8, ErrorKind::OutOfMemory},
      {14, ErrorKind::OutOfMemory},
      {19, ErrorKind::ReadOnlyFilesystem},
      {50, ErrorKind::Unsupported},
      {80, ErrorKind::AlreadyExists},
      {87, ErrorKind::InvalidInput},
      {109, ErrorKind::BrokenPipe},
      {112, ErrorKind::StorageFull},
      {123, ErrorKind::InvalidInput},
      {145, ErrorKind::DirectoryNotEmpty},
      {183, ErrorKind::AlreadyExists},
      {232, ErrorKind::BrokenPipe},
      {267, ErrorKind::NotADirectory},
      {1234, ErrorKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(kind_of(c.code), c.kind);
    const std::string message = system_message(c.code);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  }

  const IoError error(2, "opening C:\\missing");
  EXPECT_EQ(error.diagnostic(), system_message(2) + " (os error 2, not found)");
  EXPECT_EQ(std::string(error.what()), "opening C:\\missing: " + error.diagnostic());
  EXPECT_EQ(system_message(123456), "Unknown error 123456");
}

}  // namespace
}  // namespace platform
