#include "runner/failure/outcome.h"
#include "text/utf8.h"

#include <cstdio>

#include "platform/env.h"

namespace runner {
namespace {

using Mode = ExpectedFailure::Mode;

std::string did_not_fail(const CheckRecord& record) {
  std::string message = "test did not panic as expected";
  if (!record.source_path.empty()) {
    message += " at ";
    message += record.source_path;
    message += ':' + std::to_string(record.start_line) + ':' + std::to_string(record.start_col);
  }
  return message;
}

// Whether a code point is printed as it is in the quoted form.
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c >= 0x80 && c < 0xa0) return false;
  // Format characters and separators that would hide or move text.
  if (c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
      (c >= 0x2060 && c <= 0x206f) || c == 0xfeff) {
    return false;
  }
  return true;
}

// Calls `visit` with each code point of valid UTF-8 text and the bytes that encode it.
template <class Visit>
void for_each_code_point(std::string_view valid, Visit visit) {
  for (std::size_t at = 0; at < valid.size();) {
    const text::Utf8Step step = text::decode_utf8(valid, at);
    visit(step.code_point, valid.substr(at, step.length));
    at += step.length;
  }
}

}  // namespace

std::string quote_text(std::string_view text) {
  const std::string valid = text::utf8_lossy(text);
  std::string out = "\"";
  for_each_code_point(valid, [&](char32_t c, std::string_view bytes) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case 0: out += "\\0"; return;
      default: break;
    }
    if (printable(c)) {
      out += bytes;
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
      out += escape;
    }
  });
  out += '"';
  return out;
}

CheckOutcome evaluate_outcome(const CheckRecord& record, const BodyEnding& ending,
                              const std::optional<TimeOptions>& time_options,
                              std::optional<std::chrono::nanoseconds> exec_time) {
  const ExpectedFailure& expected = record.expected_failure;
  CheckOutcome outcome = CheckOutcome::passed();
  if (expected.mode == Mode::NotExpected) {
    if (ending.failed) outcome = CheckOutcome::failed();
  } else if (!ending.failed) {
    outcome = CheckOutcome::failed_with(did_not_fail(record));
  } else if (expected.mode == Mode::ExpectedWithText) {
    if (!ending.message) {
      outcome = CheckOutcome::failed_with(
          "expected panic with string value,\n found non-string value: `runner::CheckFailure`\n"
          "     expected substring: " +
          quote_text(expected.text));
    } else if (ending.message->find(expected.text) == std::string::npos) {
      outcome = CheckOutcome::failed_with(
          "panic did not contain expected string\n"
          "      panic message: " +
          quote_text(*ending.message) + "\n expected substring: " + quote_text(expected.text));
    }
  }
  if (outcome.kind == CheckOutcome::Kind::Passed && time_options && time_options->enforce &&
      exec_time && *exec_time >= threshold_for(*time_options, record.kind).critical) {
    outcome = CheckOutcome::time_limit_exceeded();
  }
  return outcome;
}

}  // namespace runner
