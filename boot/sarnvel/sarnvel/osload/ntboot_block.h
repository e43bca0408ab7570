// The loader block as the NT boot path sees it: allocated before the hive is read, completed and
// handed to the kernel at the end.
#pragma once

#include <stdint.h>

#include "osload/ntboot.h"

// A zeroed block (memory type SystemBlock) with an empty driver list, or null.
NtLoaderBlock* NtAllocateBlock(uint16_t version);

// Completes the block and enters the kernel. Does not return.
[[noreturn]] void NtHandOff(uint16_t version, NtLoaderBlock* block, const char* options,
                            const char* systemPartition, const char* bootPath);

inline constexpr char kNtHandOffMissingMessage[] =
    "Cekirdege gecis bu yukleyicide henuz yok: yukleme burada durdu.\n"
    "Handing over to the kernel is not built into this loader yet: loading stops here.";
