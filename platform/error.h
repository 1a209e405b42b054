// Errors of the operating system, carried with their code, kind and message.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

/// What kind of failure an error is, independent of the platform's codes.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  BrokenPipe,
  InvalidInput,
  InvalidData,
  Interrupted,
  OutOfMemory,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  Unsupported,
  Other,
};

/// The lower-case words that name a kind in diagnostics ("not found").
std::string_view kind_text(ErrorKind kind);

/// An error met while talking to the operating system.
///
/// `what()` gives the context and the diagnostic form together, for logs:
/// "creating scratch home /tmp/.tmpAb12Cd: Permission denied (os error 13, permission denied)".
class IoError : public std::runtime_error {
 public:
  /// An error with a system code (errno on POSIX, GetLastError on Windows).
  IoError(int code, std::string context);
  /// An error without a system code: a message and a kind.
  IoError(std::string message, ErrorKind kind, std::string context = {});

  bool has_code() const { return has_code_; }
  int code() const { return code_; }
  ErrorKind kind() const { return kind_; }
  const std::string& context() const { return context_; }

  /// "{system message} (os error {code}, {kind})", or "{message} ({kind})" without a code.
  std::string diagnostic() const;

 private:
  bool has_code_;
  int code_;
  ErrorKind kind_;
  std::string message_;
  std::string context_;
};

/// The error the last failed system call left behind (errno or GetLastError).
IoError last_error(std::string context);

/// The system's message for a code, without trailing line ends or blanks.
std::string system_message(int code);

/// The system's message for a code, as much of it as `buffer` holds and without trailing line
/// ends or blanks, inserts left as they are: without allocating, for a report when memory may be
/// gone. Empty when the system has no message it can give that way.
std::string_view system_message_raw(int code, std::span<char> buffer) noexcept;

/// The kind of a system code.
ErrorKind kind_of(int code);

/// A system message with its inserts ("%1", "%2!s!") taken out, for messages read without the
/// values they were written for: "Bad EXE format for %1." becomes "Bad EXE format.", and "%1 is
/// not a valid application." becomes "This is not a valid application."; "%%" stays a percent
/// sign, and "%n" a line end, as the system writes them.
std::string without_inserts(std::string_view message);

/// Refuses a string that the system would cut short at a NUL character, and so quietly take for
/// another name or value than the one given: throws IoError of kind InvalidInput, "{what} holds a
/// NUL character", with `context`. `text` is any standard string or view: UTF-8 text, or an
/// OsString of either system.
template <class Text>
void check_no_nul(const Text& text, std::string_view what, const std::string& context) {
  if (text.find(typename Text::value_type()) != Text::npos)
    throw IoError(std::string(what) + " holds a NUL character", ErrorKind::InvalidInput, context);
}

}  // namespace platform
