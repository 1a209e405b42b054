// The console that a child of this process gets.
#include <windows.h>

#include "platform/child_console_win32.h"

namespace platform {

// A console program started by a process with a console shares that console; it costs nothing
// and shows nothing new. Only a process without one hands its children a hidden console of their
// own (setting one up costs each child noticeable time, under Wine most of all), so that no
// window pops up for them or anything they start. CREATE_NEW_PROCESS_GROUP keeps Ctrl-C in a
// shared console away from the child: the interrupt is this process's to handle, and it ends
// the child's whole tree.
unsigned long child_console_flags() {
  return ::GetConsoleWindow() != nullptr || ::GetConsoleCP() != 0 ? CREATE_NEW_PROCESS_GROUP
                                                                  : CREATE_NO_WINDOW;
}

}  // namespace platform
