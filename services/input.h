// Input as the shell's loops see it: press counts per button, the buttons down, the key queue
// and the pointer, all fed from the backend's events. While a command runs, keys go to its
// sink instead of the queue. The one wait every query shares lives here.
#pragma once

#include <cstdint>
#include <functional>

#include "services/backend.h"
#include "services/display.h"

namespace krs {

// Back to the start: no presses, no keys, the pointer hidden at the centre.
void ResetInput();

// Takes pending events; while `ready` is false, presents the frame if it changed and blocks
// until the host has events, once or, with `until_ready`, for as long as it takes.
void WaitFor(const std::function<bool()>& ready, bool until_ready);

struct Presses {
  std::uint16_t count = 0;
  std::int16_t x = 0, y = 0;  // where the last one was
};
std::uint16_t PendingPresses(PointerButton button);
// The presses of a button since the last call, which clears them.
Presses TakePresses(PointerButton button);
ButtonSet ButtonsDown();
void ClearPresses();

bool KeyQueued();
char TakeKey();  // the queue must not be empty
void ClearKeys();

// The pointer's nesting level (0: shown; PointerLevel() reads it) and where it is drawn.
void SetPointerLevel(int level);
PointerView Pointer();
void PlacePointer(int x, int y);

}  // namespace krs
