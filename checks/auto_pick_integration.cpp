// The four checks of the session-start hook's live auto-pick announcement, and their table.
//
// The table below records where each check's name stands in this file; a test reads the file
// and keeps the positions honest. Failure reports show positions in this file too, so its layout
// is kept by hand: each failing call stands on the line of its message.
// clang-format off

#include <source_location>
#include <string>
#include <string_view>

#include "checks/hook_runs.h"
#include "checks/live_session.h"
// The checks see the runner through one header: their records, their failures, and the entry
// that runs the table.
#include "runner/check_body.h"
#include "text/search.h"

namespace checks {
namespace {

using runner::fail;

constexpr std::string_view kSessionId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kStartupEnvelope =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kWrapperEnvelope =
    R"({"source":"startup","agent_type":"ondrel","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kTag = "<mox-live-auto-pick>";
constexpr std::string_view kClearTolvId = "phase33-test-clear";

bool contains(std::string_view text, std::string_view part) {
  return text::find_text(text, part) != std::string_view::npos;
}

// The first line of stdout that carries the host's hook output with the tag's name. Lines lose
// their line feed and one carriage return before it. Only the lines that hold the first name are
// looked at, each found by searching the rest of the text for it.
std::string_view find_hook_line(std::string_view out, std::string_view err) {
  constexpr std::size_t npos = std::string_view::npos;
  for (std::size_t from = 0; from < out.size();) {
    const std::size_t found = text::find_text(out.substr(from), "hookSpecificOutput");
    if (found == npos) break;
    const std::size_t start = out.rfind('\n', from + found) + 1;  // npos + 1: the first line
    const std::size_t end = out.find('\n', from + found);
    std::string_view line = out.substr(start, end == npos ? npos : end - start);
    if (end != npos && line.ends_with('\r')) line.remove_suffix(1);
    if (contains(line, "mox-live-auto-pick")) return line;
    from = end == npos ? out.size() : end + 1;
  }
  fail(join_text({"expected stdout to contain a hookSpecificOutput line with "
                  "<mox-live-auto-pick>; got stdout:\n", out, "\nstderr:\n", err}));
}

// What the hook printed, decoded, with its exit status.
struct HookTexts {
  platform::ExitStatus status;
  platform::ByteBuffer out;
  platform::ByteBuffer err;
};
HookTexts run_decoded(const HookCommand& command,
                      std::source_location where = std::source_location::current()) {
  HookRunResult run = run_hook(command, where);
  return {run.status, decode_lossy(std::move(run.stdout_bytes)),
          decode_lossy(std::move(run.stderr_bytes))};
}

// The two assertions of every check after which the hook must stay quiet: no tag on stdout, no
// word of auto-pick on stderr. Each reports the position of its own call.
void fail_on_tag(std::string_view out, std::string_view message,
                 std::source_location where = std::source_location::current()) {
  if (contains(out, kTag)) fail(join_text({message, out}), where);
}

void fail_on_auto_pick(std::string_view err, std::string_view message,
                       std::source_location where = std::source_location::current()) {
  if (contains(err, "auto-pick")) fail(join_text({message, err}), where);
}

// A clean startup: the hook succeeds and announces the live auto-pick.
void emits_auto_pick_on_clean_startup() {
  const IsolatedHome home;
  HookCommand command = hook_command(home.path());
  command.stdin_text(kStartupEnvelope);
  const HookTexts run = run_decoded(command);

  if (!run.status.success()) {
    fail(join_text({"tolv plugin-session-start exited non-zero: status=", run.status.render(),
                    " stderr=", run.err}));
  }
  const std::string_view line = find_hook_line(run.out, run.err);
  if (!contains(line, R"("hookEventName":"SessionStart")")) {
    fail("envelope must carry SessionStart hookEventName; got: " + std::string(line));
  }
  if (!contains(line, kTag)) {
    fail("envelope must contain <mox-live-auto-pick> tag; got: " + std::string(line));
  }
}

// The ondrel wrapper agent gets no announcement and hears nothing about auto-pick.
void rejects_ondrel_wrapper_agent_type() {
  const IsolatedHome home;
  HookCommand command = hook_command(home.path());
  command.stdin_text(kWrapperEnvelope);
  const HookTexts run = run_decoded(command);

  fail_on_tag(run.out, "ondrel-wrapper session must NOT emit <mox-live-auto-pick>; "
                       "got stdout:\n");
  fail_on_auto_pick(run.err, "ondrel-wrapper rejection must be SILENT on stderr; got stderr:\n");
}

// A hand-off child gets no announcement and hears nothing about auto-pick.
void rejects_silently_when_handoff_child() {
  const IsolatedHome home;
  HookCommand command = hook_command(home.path());
  command.env("TOLV_HANDOFF_CHILD", "1");
  command.stdin_text(kStartupEnvelope);
  const HookTexts run = run_decoded(command);

  fail_on_tag(run.out, "TOLV_HANDOFF_CHILD=1 must reject <mox-live-auto-pick> emission; "
                       "got stdout:\n");
  fail_on_auto_pick(run.err, "TOLV_HANDOFF_CHILD=1 rejection must be SILENT on stderr; "
                             "got stderr:\n");
}

// On clear, with a live session of the same id in the home, the announcement stays out of the
// hook's reorientation path.
void coexists_with_halcyra_reorientation_on_clear() {
  const IsolatedHome home;
  write_live_session(home.path(), kClearTolvId, kSessionId);
  const std::string envelope =
      R"({"source":"clear","session_id":")" + std::string(kSessionId) + R"("})";
  HookCommand command = hook_command(home.path());
  command.env("TOLV_SESSION_ID", kSessionId);
  command.env("MOX_TRAMPOLINE_GUARD", "1");
  command.stdin_text(envelope);
  const HookTexts run = run_decoded(command);

  fail_on_tag(run.out, "source=clear must NOT emit <mox-live-auto-pick> (disjointness with "
                       "reorientation path); got stdout:\n");
  fail_on_auto_pick(run.err, "source=clear path must be SILENT on auto-pick stderr; "
                             "got stderr:\n");
}

constexpr std::string_view kSource = "checks\\auto_pick_integration.cpp";

constexpr runner::CheckRecord check(std::string_view name, unsigned line, unsigned col,
                                    runner::CheckBody body) {
  return runner::integration_check(name, kSource, line, col, body);
}

}  // namespace

/// The program's checks, sorted by name.
extern const runner::CheckRecord kCheckTable[] = {
    check("coexists_with_halcyra_reorientation_on_clear", 128, 6,
          coexists_with_halcyra_reorientation_on_clear),
    check("emits_auto_pick_on_clean_startup", 81, 6, emits_auto_pick_on_clean_startup),
    check("rejects_ondrel_wrapper_agent_type", 101, 6, rejects_ondrel_wrapper_agent_type),
    check("rejects_silently_when_handoff_child", 113, 6, rejects_silently_when_handoff_child),
};

}  // namespace checks

int main(int argc, char** argv) {
  // A bad hook time limit stops the run before it starts, not in the first check.
  runner::run_check_table(argc, argv, checks::kCheckTable,
                          [] { (void)checks::hook_time_limit(); });
}
