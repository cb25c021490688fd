// What happens when the X server goes away under the window. Kept apart from the SDL code:
// Xlib's header defines macros (None, Status, Bool) that clash with ordinary names.
#pragma once

namespace krs {

// From then on a lost X connection runs `last_words` (when given: main ends the running
// command's process group there), then ends the program at once with status 1 and a message.
// Xlib's own handler calls exit(), whose handlers would wait on the dead connection for ever.
void EndWhenDisplayIsLost(void (*last_words)());

// The same end for a display connection that is not X's (Wayland's), found lost by its owner.
[[noreturn]] void EndForLostDisplay();

}  // namespace krs
