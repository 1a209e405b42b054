// The stand-in's session-start hook, callable from any program of this project.
#pragma once

namespace tolv {

/// Reads the session-start envelope from standard input and answers as the stand-in does: the
/// live auto-pick line on a clean startup, silence for the ondrel wrapper agent and for a hand-off
/// child, a reorientation line on `clear` with a live session under the home. Returns the exit
/// status: 0, or 2 for a malformed envelope.
int plugin_session_start();

}  // namespace tolv
