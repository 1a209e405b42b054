// The console a child gets on Windows: the creation flags CreateProcessW is given for every
// child, shared by Child and the tests' own starts. Windows only.
#pragma once

namespace platform {

/// The creation flags that give a child the console it should have (a DWORD): this process's
/// own when it has one, else a hidden one of the child's own.
unsigned long child_console_flags();

}  // namespace platform
