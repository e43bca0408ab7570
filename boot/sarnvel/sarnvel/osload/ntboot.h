// The load operation of the NT-style boot types ("Windows", "Windows2003", "WindowsVista"), as
// far as it goes today: the RAM disk of the entry is prepared and checked, then the boot stops
// with a message, because the rest of the system's loading (kernel, HAL, hive, drivers, the
// hand-off) is not built yet. This file gives way to the full boot path.
//
// What the check leaves on the serial port, one line each:
//   "[ramdisk] loading <file>\r\n"                 before the image is read
//   "[ramdisk] <bytes> bytes at <address>\r\n"     once it is in memory
//   "[ramdisk] <path>: status <n>, <bytes> bytes, sum <8 hex digits>\r\n"
// where the path is the system hive under the entry's SystemPath and the sum is the 32-bit
// FNV-1a hash of its bytes as read through the file layer.
#pragma once

#include "lib/fs/fs.h"

// Prepares the RAM disk when the entry's Options hold RDPATH= (its token at least 7
// characters), traces the check and shows that the system cannot be booted yet. The status of
// a failed preparation (after its message), else ModeNotAllowed: the boot never goes on.
DevStatus BootNtEntry(int argc, char** argv);

// The same as a boot type's load operation (BootLoadOperation of select/bootmgr.h).
void BootNtLoad(int argc, char** argv, char** envp);

inline constexpr char kNtBootNotYetMessage[] =
    "Pelora sistemi henuz bu yukleyiciyle acilamiyor.\n"
    "Booting Pelora is not possible with this loader yet.";
