// What the memory manager and the firmware memory map import report through: the loader's
// message sink (critical message box, console text, bug-check screen).
#pragma once

#include <stdint.h>

#include "lib/report/report.h"

// Bug-check code of a failure while the loader's memory is set up ("MEMORY_INIT_FAILURE").
constexpr uint32_t kBugCheckMemoryInitFailure = 3;
