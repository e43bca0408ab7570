// One line of the boot menu: the configuration section it boots, its title and the note that
// the advanced options screen leaves for it. The entry list is one zero-filled array, so an
// entry without a section is an empty slot (a separator line in the menu).
#pragma once

#include <stddef.h>

#include "select/config.h"

// Size of an entry's options note, the terminating NUL included.
inline constexpr size_t kOptionsNoteSize = 260;

struct MenuEntry {
  ConfigHandle Section;  // 0: empty slot
  char* Title;           // own allocation, or null
  // What the advanced options screen chose for this entry ("Guvenli kip / Safe Mode", ...),
  // drawn under the menu; empty at first.
  char OptionsNote[kOptionsNoteSize];
};
