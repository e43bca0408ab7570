// The user-interface operations that the memory manager and the firmware memory map import
// report through: the critical message box and the bug-check screen of the text interface,
// and a plain console print for the one text that goes to the console as it is.
#pragma once

#include <stdint.h>

#include "select/textui.h"

// Prints the text on the console as it is (no line end is added).
void UiConsolePrint(const char* text);

// Bug-check code of a failure while the loader's memory is set up ("MEMORY_INIT_FAILURE").
constexpr uint32_t kBugCheckMemoryInitFailure = 3;
