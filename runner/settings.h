// Plain settings that the command line chooses and the rest of the runner reads: what each room
// may include without reaching into another.
#pragma once

#include <chrono>

#include "runner/check.h"

namespace runner {

enum class IgnoredMode { Exclude, Include, Only };
enum class ColorChoice { Auto, Always, Never };
enum class OutputFormat { Pretty, Terse, Json, Junit };
/// How much of the stack a failure report shows.
enum class BacktraceStyle { Off, Short, Full };

/// Warn and critical time of one kind of check.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

/// Present when durations are measured and shown.
struct TimeOptions {
  bool enforce = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
};

/// The thresholds that apply to a kind of check.
constexpr TimeThreshold threshold_for(const TimeOptions& options, CheckKind kind) {
  switch (kind) {
    case CheckKind::UnitCheck: return options.unit;
    case CheckKind::IntegrationCheck: return options.integration;
    case CheckKind::DocExample: return options.doc_example;
    case CheckKind::Unspecified: break;
  }
  return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

}  // namespace runner
