// The boot driver list: every service of the control set that starts at boot, plus the driver
// of the file system the hive was read from, ordered by service group and tag as the kernel
// expects to find it in the loader block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crt.h"
#include "lib/hive/hive.h"
#include "osload/list_link.h"

// One list entry, handed to the kernel as it lies.
struct BootDriverEntry {
  ListLink Link;
  CountedString16 FilePath;      // "System32\Drivers\name.sys" or the service's ImagePath
  CountedString16 RegistryPath;  // kServiceRegistryPrefix + name
  void* ModuleEntry;             // the loaded-module entry, once the driver is loaded
  CountedString16 Group;         // points into the hive's value data; empty without a group
  CountedString16 Name;          // the service's key name
  uint32_t Tag;                  // 1-based position in the group's tag order, or below
  uint32_t ErrorControl;
};
static_assert(sizeof(BootDriverEntry) == 96);
static_assert(offsetof(BootDriverEntry, Link) == 0);
static_assert(offsetof(BootDriverEntry, FilePath) == 16);
static_assert(offsetof(BootDriverEntry, RegistryPath) == 32);
static_assert(offsetof(BootDriverEntry, ModuleEntry) == 48);
static_assert(offsetof(BootDriverEntry, Group) == 56);
static_assert(offsetof(BootDriverEntry, Name) == 72);
static_assert(offsetof(BootDriverEntry, Tag) == 88);
static_assert(offsetof(BootDriverEntry, ErrorControl) == 92);

constexpr uint32_t kTagNone = 0xFFFFFFFFu;      // the service has no Tag value
constexpr uint32_t kTagNotFound = 0xFFFFFFFEu;  // its tag is not in the group's order
constexpr uint32_t kErrorControlBootFileSystem = 3;
extern const char16_t kServiceRegistryPrefix[];

inline BootDriverEntry* BootDriverOf(ListLink* link) {
  return reinterpret_cast<BootDriverEntry*>(link);
}

// Adds every service under Services whose Start value (type 4) equals `startValue`, each at the
// front of the list, then the service named `bootFileSystem` (when given and present) with
// error control 3. False when Services, Control or Control\GroupOrderList is missing.
bool BuildBootDriverList(const HiveCtx* hive, uint32_t controlSet, uint32_t startValue,
                         const char16_t* bootFileSystem, ListLink* head);

// Moves the entries of each group of Control\ServiceGroupOrder's "list" to the front, so that
// the first listed group comes first; the others keep their order behind them. False when the
// key or a well-formed "list" (type 7, ending in a zero character) is missing.
bool OrderByGroup(const HiveCtx* hive, uint32_t controlSet, ListLink* head);

// Sorts each run of entries of one group by Tag, stably.
void OrderByTag(ListLink* head);

// Unlinks and frees every entry and its FilePath, RegistryPath and Name texts.
void FreeBootDriverList(const HiveCtx* hive, ListLink* head);

// Updates the entry of that service name (case-insensitive) or makes a new one at the front or
// the back. No file path: "system32\drivers\" + name + ".sys". The group text is not copied and
// must stay where it is. False when memory runs out.
bool AddBootDriver(ListLink* head, bool atFront, const char16_t* name, const char16_t* filePath,
                   const char16_t* group, uint32_t errorControl, uint32_t tag);

// The three steps of the boot path in order; on failure the list is freed, "Failed to load boot
// drivers!" is shown and the result is false.
bool PrepareBootDriverList(const HiveCtx* hive, uint32_t controlSet, const char16_t* bootFileSystem,
                           ListLink* head);
