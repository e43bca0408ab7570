// Leaving the firmware and entering the kernel: the last part of the NT boot path.
//
//   ExitFirmware          boot services left (retried once), runtime ranges recorded, the
//                         loader's own small descriptor table loaded, interrupts off
//   PrepareMachine        processor tables, page table root, fixed kernel mappings
//   BuildMemoryLayout     page mappings by memory type, then the memory descriptors
//   EnterKernelContext    new page tables and descriptor tables
//   the call              kernel entry point (kernel-space system block as its argument)
//
// With DEBUG among the options (and neither NODEBUG nor CRASHDEBUG) the steps are traced on the
// screen in lines that begin "[0283]".
#pragma once

#include <stdint.h>

#include "osload/loader_block_format.h"

// The RAM disk as the RAM disk loader recorded it, for the debug trace (0 and 0 without one).
void HandOffSetRamDisk(uint64_t base, uint64_t bytes);

// Leaves the boot services: reads the memory map and exits with its key; when that is refused,
// reads the map once more and exits with the new key; when that is refused too, stops on the
// bug-check screen (code 5). Then records the runtime ranges and switches the machine layer and
// the text interface to their "firmware gone" paths. Runs on a stack of its own.
void ExitFirmware();

// What ExitFirmware recorded (all zero before, or when the map or the runtime services table
// was missing).
const FirmwareRuntimeInfo& RecordedFirmwareRuntime();

// Records the runtime ranges of a memory map (`mapSize` bytes of descriptors of `stride`
// bytes): every range whose attribute has the runtime bit, at most kMaxRuntimeRanges, the rest
// counted. Used by ExitFirmware; exposed for tests.
void RecordFirmwareRuntime(const void* map, uint64_t mapSize, uint64_t stride,
                           FirmwareRuntimeInfo* info);

// Whether the options ask for the "[0283]" trace: DEBUG, and neither NODEBUG nor CRASHDEBUG.
bool HandOffTraced(const char* options);

// Everything above in order, then the call. `kernelEntry` is the kernel-space entry point; 0
// takes it from the first entry of the load order list. Does not return.
[[noreturn]] void HandOff(uint32_t version, SystemBlock* block, const char* options,
                          uint64_t kernelEntry);
