// The keys of the host's keyboard as the keys of a PC's: SDL's scan codes (the USB positions)
// to the scan codes of set 1 that a PC keyboard sends, so that a guest (a DOS program) gets the
// key where it is, whatever the host's layout.
#pragma once

#include "services/input.h"

namespace krs {

// The PC key at SDL scan code `scancode`, going down or up; false for a key a PC has not.
bool PcKeyOf(int scancode, bool down, PcKey& key);

}  // namespace krs
