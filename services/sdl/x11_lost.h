// What happens when the X server goes away under the window. Kept apart from the SDL code:
// Xlib's header defines macros (None, Status, Bool) that clash with ordinary names.
#pragma once

namespace krs {

// From then on a lost X connection ends the program at once with status 1 and a message,
// and the running command's process group with it.
// Xlib's own handler calls exit(), whose handlers would wait on the dead connection for ever.
void EndWhenDisplayIsLost();

}  // namespace krs
