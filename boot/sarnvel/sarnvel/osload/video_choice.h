// Which boot video driver fits the machine, read from the hardware configuration tree.
#pragma once

#include <stddef.h>

struct ConfigurationNode;

// "bootvid.dll", or "lfbbvid.dll" when the system node's identifier names EFI or the display
// controller describes a linear framebuffer (a device-specific block of at least 44 bytes in a
// resource list of version 1.2 or later). `size` bytes at `file` receive the name.
void ChooseVideoDriver(const ConfigurationNode* root, char* file, size_t size);
