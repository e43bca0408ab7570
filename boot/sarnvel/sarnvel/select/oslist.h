// The boot menu's entry list: the [Operating Systems] section of the configuration turned into
// menu entries, followed by one entry per installed Pelora system found on the computer's
// disks. Found systems are added to the in-memory configuration as sections of their own
// ("PeloraBulunan0", ...) so that they boot exactly like entries from the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "select/menu_entry.h"

// Limits of the installed-system scan.
inline constexpr uint32_t kScanMaxDisks = 32;  // rdisk(0) ... rdisk(31)
inline constexpr uint32_t kScanMaxCandidatesPerDisk = 64;
inline constexpr uint32_t kScanMaxGptEntries = 256;  // GPT entries read per disk
inline constexpr uint32_t kMaxInstalledSystems = 8;  // found systems added to the menu

// A partition that may hold an installed system (and, once probed, one that does).
struct ScanCandidate {
  uint32_t Disk;           // N of rdisk(N)
  uint32_t Partition;      // M of partition(M)
  uint32_t SizeGiB;        // rounded down; 0: unknown (no GPT)
  uint8_t Gpt;             // 1: found in a GUID partition table
  uint8_t UniqueGuid[16];  // the entry's unique partition GUID as stored (only with Gpt)
};

// Builds the menu entries: one per setting of [Operating Systems] in file order (an empty
// setting name gives an empty slot), then the installed systems when the configuration has a
// [PeloraTarama] section. Returns a zero-filled array of *count entries from the temporary
// heap (tag "Menu"), or null: no [Operating Systems] section (after showing a message), no
// entries at all, or no memory. *defaultIndex is the entry named by BootSettings.DefaultOs,
// else 0. Call once per start.
MenuEntry* BuildMenuEntries(uint32_t* count, uint32_t* defaultIndex);

// Walks rdisk(0), rdisk(1), ... through the file layer until a disk cannot be opened, 32 disks
// were seen or `max` systems were found, and stores every partition on which
// "\Pelora\system32\ntoskrnl.exe" can be opened, in scan order. GPT disks give their
// partitions from the entry array (the EFI system partition is skipped); other disks are
// probed on partitions 1 to 4. Returns the number stored (at most max).
uint32_t ScanInstalledSystems(ScanCandidate* candidates, uint32_t max);

// The texts of an installed system's entry: its section name ("PeloraBulunan<index>"), its
// "PeloraBolum" value (the GUID in braces, lower-case) and its menu title. Each is cut to the
// buffer; false when it had to be cut.
bool FormatPartitionGuid(const uint8_t guid[16], char* buffer, size_t size);
bool FormatInstalledTitle(const ScanCandidate& system, char* buffer, size_t size);
