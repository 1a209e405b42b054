// The portable half of the error type: kinds as words and the diagnostic forms.
#include "platform/error.h"

#include <utility>

namespace platform {

namespace {

// An empty context adds no separator, so the text never starts with ": ".
std::string with_context(const std::string& context, const std::string& diagnostic) {
  if (context.empty()) return diagnostic;
  return context + ": " + diagnostic;
}

// Message "gone" with code 2 and kind NotFound gives "gone (os error 2, not found)".
std::string coded_diagnostic(const std::string& message, int code, ErrorKind kind) {
  std::string text = message;
  text += " (os error ";
  text += std::to_string(code);
  text += ", ";
  text += kind_text(kind);
  text += ')';
  return text;
}

std::string uncoded_diagnostic(const std::string& message, ErrorKind kind) {
  std::string text = message;
  text += " (";
  text += kind_text(kind);
  text += ')';
  return text;
}

}  // namespace

// The views point at string literals and stay valid for good. There is no default label: Other,
// and a value outside the enumeration, reach the return after the switch.
std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::AlreadyExists: return "already exists";
    case ErrorKind::WouldBlock: return "would block";
    case ErrorKind::BrokenPipe: return "broken pipe";
    case ErrorKind::InvalidInput: return "invalid input";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::Interrupted: return "interrupted";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::IsADirectory: return "is a directory";
    case ErrorKind::NotADirectory: return "not a directory";
    case ErrorKind::DirectoryNotEmpty: return "directory not empty";
    case ErrorKind::ReadOnlyFilesystem: return "read-only filesystem";
    case ErrorKind::StorageFull: return "storage full";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Other: break;
  }
  return "other error";
}

// The base class is initialised before the members, so what() is built from the whole context
// before context_ takes it by move.
IoError::IoError(int code, std::string context)
    : std::runtime_error(
          with_context(context, coded_diagnostic(system_message(code), code, kind_of(code)))),
      has_code_(true),
      code_(code),
      kind_(kind_of(code)),
      message_(system_message(code)),
      context_(std::move(context)) {}

// For errors found by the program itself. The 0 in code_ is no system code; has_code_ tells the
// two forms apart. As above, the base copies both strings into what() before they are moved.
IoError::IoError(std::string message, ErrorKind kind, std::string context)
    : std::runtime_error(with_context(context, uncoded_diagnostic(message, kind))),
      has_code_(false),
      code_(0),
      kind_(kind),
      message_(std::move(message)),
      context_(std::move(context)) {}

// Rebuilds the text from the stored fields without the context, which what() puts in front: with
// context "run", what() gives "run: gone (not found)" and this gives "gone (not found)".
std::string IoError::diagnostic() const {
  if (has_code_) return coded_diagnostic(message_, code_, kind_);
  return uncoded_diagnostic(message_, kind_);
}

}  // namespace platform
