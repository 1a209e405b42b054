// The portable half of the error type: kinds as words and the diagnostic forms.
#include "platform/error.h"

#include <cctype>
#include <utility>

namespace platform {

namespace {

// An empty context drops the ": " as well, so the text never starts with a stray separator.
std::string with_context(const std::string& context, const std::string& diagnostic) {
  if (context.empty()) return diagnostic;
  return context + ": " + diagnostic;
}

// Used both for what() and for diagnostic(), so the two cannot drift apart in wording.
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

// The words that may stand before an insert and mean nothing without it.
bool ends_with_preposition(const std::string& text) {
  // The leading blank makes only whole words match: "plug in" ends with " in", "plugin" does not.
  // The caller relies on that blank to find where to cut.
  for (const std::string_view word :
       {" for", " of", " to", " in", " on", " at", " from", " by", " with", " named", " called"}) {
    if (text.ends_with(word)) return true;
  }
  return false;
}

}  // namespace

// One pass: `at` walks the message while `text` collects the result. Plain characters and escapes
// are copied, and an insert is skipped with the wording around it mended.
std::string without_inserts(std::string_view message) {
  std::string text;
  std::size_t at = 0;
  while (at < message.size()) {
    const char c = message[at];
    // A percent sign that is the last character has nothing to escape and is copied as it stands.
    if (c != '%' || at + 1 == message.size()) {
      text.push_back(c);
      ++at;
      continue;
    }
    const char next = message[at + 1];
    if (next < '1' || next > '9') {
      // "%%", "%!" and "%." escape the character, "%n" is a line end, "%r" a carriage return,
      // "%t" a tab, and "%0" ends the message.
      if (next == 'n') {
        text.push_back('\n');
      } else if (next == 'r') {
        text.push_back('\r');
      } else if (next == 't') {
        text.push_back('\t');
      } else if (next == '0') {
        // This leaves the while loop, so whatever follows "%0" is dropped.
        break;
      } else if (next == '%' || next == '!' || next == '.') {
        text.push_back(next);
      } else {
        // A percent sign of the text itself.
        text.push_back(c);
        // Steps over the percent sign alone; the character after it gets its own turn in the next
        // round.
        ++at;
        continue;
      }
      at += 2;
      continue;
    }
    // The insert: its number, and a printf format between '!'s.
    at += 1;
    while (at < message.size() && std::isdigit(static_cast<unsigned char>(message[at]))) ++at;
    // For "%2!s!" this jumps past the second '!'. With no closing '!' the rest of the message
    // counts as the format and is dropped.
    if (at < message.size() && message[at] == '!') {
      const std::size_t end = message.find('!', at + 1);
      at = end == std::string_view::npos ? message.size() : end + 1;
    }
    if (text.empty()) {
      // At the start, the insert named what the sentence is about.
      text = "This";
      continue;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // "Bad EXE format for %1." has lost its last blank by now, so " for" is cut at that word's own
    // blank and the full stop follows "format" directly. One preposition at most is removed.
    if (ends_with_preposition(text)) text.resize(text.rfind(' '));
    // A blank after the insert stays unless punctuation follows.
    if (at < message.size() && message[at] == ' ') {
      // Drops the blanks in "%1 ." but keeps them before an opening bracket or a quote, which
      // begin something new.
      std::size_t after = at;
      while (after < message.size() && message[after] == ' ') ++after;
      if (after < message.size() && std::ispunct(static_cast<unsigned char>(message[after])) &&
          message[after] != '(' && message[after] != '"' && message[after] != '\'') {
        at = after;
      }
    }
    // The blanks before the insert are already gone, so a word that follows it directly would
    // otherwise run into the text before it.
    if (at < message.size() && message[at] != ' ' &&
        !std::ispunct(static_cast<unsigned char>(message[at])))
      text.push_back(' ');
  }
  return text;
}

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
  // Reached for Other, and for a value that matches no enumerator.
  return "other error";
}

// The base is initialised first, so `context` is still whole when what() is built; it is moved
// only into context_, the last member.
IoError::IoError(int code, std::string context)
    : std::runtime_error(
          with_context(context, coded_diagnostic(system_message(code), code, kind_of(code)))),
      has_code_(true),
      code_(code),
      kind_(kind_of(code)),
      message_(system_message(code)),
      context_(std::move(context)) {}

// The same order matters here for `message` too: the base reads it before message_ takes it over.
IoError::IoError(std::string message, ErrorKind kind, std::string context)
    : std::runtime_error(with_context(context, uncoded_diagnostic(message, kind))),
      has_code_(false),
      code_(0),
      kind_(kind),
      message_(std::move(message)),
      context_(std::move(context)) {}

std::string IoError::diagnostic() const {
  if (has_code_) return coded_diagnostic(message_, code_, kind_);
  return uncoded_diagnostic(message_, kind_);
}

}  // namespace platform
