// A hook for the benchmarks: answers as the stand-in does, after writing a load to both of its
// output streams. Set through its environment:
//
//   FILLER_MIB=N          N MiB to each of standard output and standard error (default 0)
//   FILLER_WRITE_KIB=K    in writes of K KiB, the two streams taking turns (default 64)
//   FILLER_ANNOUNCE=1     print the live auto-pick line whatever the envelope, so that the three
//                         checks that must not see it fail and quote the whole load
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/system.h"
#include "tolv/session_start.h"

namespace {

std::size_t env_number(std::string_view name, std::size_t fallback) {
  const std::optional<std::string> text = platform::env_get_text(name);
  if (!text || text->empty()) return fallback;
  return static_cast<std::size_t>(std::strtoull(text->c_str(), nullptr, 10));
}

// Lines of plain text that none of the checks looks for.
std::string filler_piece(std::size_t size) {
  constexpr std::string_view kLine = "filler line of the benchmark hook, nothing to see here.\n";
  std::string piece;
  piece.reserve(size);
  while (piece.size() < size) piece.append(kLine.substr(0, size - piece.size()));
  return piece;
}

}  // namespace

int main() {
  platform::init_process();
  try {
    const std::size_t total = env_number("FILLER_MIB", 0) << 20;
    const std::size_t write_size = std::max<std::size_t>(env_number("FILLER_WRITE_KIB", 64), 1)
                                   << 10;
    const std::string piece = filler_piece(write_size);
    for (std::size_t written = 0; written < total; written += piece.size()) {
      const std::string_view part =
          std::string_view(piece).substr(0, std::min(piece.size(), total - written));
      platform::write_stdout(part);
      platform::write_stderr(part);
    }
    if (platform::env_get_text("FILLER_ANNOUNCE") == "1") {
      platform::write_stdout(
          R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)"
          R"("<mox-live-auto-pick>announced by the filler hook</mox-live-auto-pick>"}})"
          "\n");
    }
  } catch (const platform::IoError& error) {
    try {
      platform::write_stderr(std::string("filler_hook: ") + error.what() + "\n");
    } catch (const platform::IoError&) {}
    return 1;
  }
  return tolv::plugin_session_start();
}
