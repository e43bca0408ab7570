#include "select/oslist.h"

#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/fs/le.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "select/textui.h"

namespace {

constexpr size_t kNameSize = 260;
constexpr size_t kValueSize = 260;
constexpr size_t kScanOptionsSize = 200;
constexpr size_t kBootTypeSize = 80;
constexpr size_t kOptionsSize = 260;
constexpr size_t kPathSize = 260;

constexpr char kDefaultScanOptions[] = "/FASTDETECT";
constexpr char kProbeFile[] = "\\Pelora\\system32\\ntoskrnl.exe";

bool IsBlankOrQuote(char c) { return c == ' ' || c == '\t' || c == '"'; }

char* CopyText(const char* text) {
  size_t length = strlen(text);
  char* copy = static_cast<char*>(HeapAlloc(length + 1, "Menu"));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

// Splits an [Operating Systems] value into its title and the options after a quoted title:
// `"Pelora" /SOS` gives "Pelora" and "/SOS". Both are cut to their buffers.
void SplitEntryValue(const char* value, char* title, size_t titleSize, char* options,
                     size_t optionsSize) {
  while (IsBlankOrQuote(*value)) ++value;
  const char* end = value;
  while (*end && *end != '"') ++end;
  size_t length = size_t(end - value);
  if (length >= titleSize) length = titleSize - 1;
  memcpy(title, value, length);
  title[length] = '\0';
  options[0] = '\0';
  if (*end == '"') {
    const char* rest = end + 1;
    while (IsBlankOrQuote(*rest)) ++rest;
    StrCopyN(options, optionsSize, rest);
  }
}

// An entry whose section exists: gets a "BootType" when it has none, and the options given
// after its title in [Operating Systems] appended to its "Options".
void CompleteEntrySection(ConfigHandle section, const char* legacyOptions) {
  char bootType[kBootTypeSize];
  if (!ReadSetting(section, "BootType", bootType, sizeof(bootType)))
    (void)AddSetting(section, "BootType", "Windows");
  if (legacyOptions[0]) {
    char options[kOptionsSize] = "";
    (void)ReadSetting(section, "Options", options, sizeof(options));
    StrAppendN(options, sizeof(options), " ");
    StrAppendN(options, sizeof(options), legacyOptions);
    (void)SetSetting(section, "Options", options);
  }
}

// A legacy entry names a system directory by its ARC path; it gets a section of its own,
// named after the firmware clock so that it does not clash with the file's sections.
ConfigHandle AddLegacySection(const char* systemPath, const char* legacyOptions) {
  MachineTime time = {};
  if (!Machine.GetTime || !Machine.GetTime(&time)) time = MachineTime{};
  char name[64];
  FormatText(name, sizeof(name), "Windows%u%u%u%u%u%u", unsigned(time.Year), unsigned(time.Day),
             unsigned(time.Month), unsigned(time.Hour), unsigned(time.Minute),
             unsigned(time.Second));
  ConfigHandle section = nullptr;
  if (!AddSection(name, &section) || !section) return nullptr;
  if (!AddSetting(section, "SystemPath", systemPath)) return nullptr;
  if (legacyOptions[0] && !AddSetting(section, "Options", legacyOptions)) return nullptr;
  if (!AddSetting(section, "BootType", "Windows")) return nullptr;
  return section;
}

// Adds the section of found system `index` and fills its entry; false drops the system.
bool AddInstalledSystem(uint32_t index, const ScanCandidate& system, const char* options,
                        MenuEntry* entry) {
  char text[kPathSize];
  FormatText(text, sizeof(text), "PeloraBulunan%lu", index);
  ConfigHandle section = nullptr;
  if (!AddSection(text, &section) || !section) return false;
  if (!AddSetting(section, "BootType", "Windows2003")) return false;
  FormatText(text, sizeof(text), "multi(0)disk(0)rdisk(%lu)partition(%lu)\\Pelora", system.Disk,
             system.Partition);
  if (!AddSetting(section, "SystemPath", text)) return false;
  if (!AddSetting(section, "Options", options)) return false;
  if (system.Gpt) {
    FormatPartitionGuid(system.UniqueGuid, text, sizeof(text));
    if (!AddSetting(section, "PeloraBolum", text)) return false;
  }
  FormatInstalledTitle(system, text, sizeof(text));
  entry->Section = section;
  entry->Title = CopyText(text);
  return true;
}

// --- Scan ------------------------------------------------------------------------------------

// GiB of an LBA range of 512-byte sectors, rounded down: (last - first + 1) / 2^21 without
// overflowing when the range is the whole 64-bit space.
uint32_t RangeGiB(uint64_t first, uint64_t last) {
  uint64_t span = last - first;  // sectors - 1
  uint64_t gib = (span >> 21) + ((span & 0x1FFFFF) == 0x1FFFFF ? 1 : 0);
  return gib > UINT32_MAX ? UINT32_MAX : uint32_t(gib);
}

struct GptCollection {
  uint32_t DiskNumber;
  ScanCandidate* Candidates;
  uint32_t Found;
};

// Every used GPT entry but the EFI system partition is a candidate, at most
// kScanMaxCandidatesPerDisk of them.
bool CollectGptEntry(void* context, uint32_t index, const GptPartitionEntry& entry) {
  auto* collection = static_cast<GptCollection*>(context);
  if (memcmp(entry.PartitionTypeGuid, kEfiSystemPartitionGuid, 16) == 0) return true;
  ScanCandidate& candidate = collection->Candidates[collection->Found++];
  candidate.Disk = collection->DiskNumber;
  candidate.Partition = index + 1;
  candidate.SizeGiB = RangeGiB(entry.StartingLba.Get(), entry.EndingLba.Get());
  candidate.Gpt = 1;
  memcpy(candidate.UniqueGuid, entry.UniquePartitionGuid, 16);
  return collection->Found < kScanMaxCandidatesPerDisk;
}

// The candidates of an open disk: from its GPT, or partitions 1 to 4 when it has none.
uint32_t CollectCandidates(uint32_t disk, uint32_t diskNumber, ScanCandidate* candidates) {
  GptCollection collection{diskNumber, candidates, 0};
  if (WalkDeviceGpt(disk, kScanMaxGptEntries, CollectGptEntry, &collection))
    return collection.Found;
  for (uint32_t number = 1; number <= 4; ++number) {
    candidates[number - 1] = ScanCandidate{};
    candidates[number - 1].Disk = diskNumber;
    candidates[number - 1].Partition = number;
  }
  return 4;
}

// The probe: the partition holds a system when the file layer can open its kernel file. Nobody
// asked for these volumes, so a damaged one is refused without a message, and a volume that
// the probe mounted is let go again: with many disks the readers' caches would otherwise fill
// the heap before the menu is built.
bool HoldsInstalledSystem(const ScanCandidate& candidate) {
  char device[kPathSize];
  FormatText(device, sizeof(device), "multi(0)disk(0)rdisk(%lu)partition(%lu)", candidate.Disk,
             candidate.Partition);
  char path[kPathSize];
  FormatText(path, sizeof(path), "%s%s", device, kProbeFile);
  const bool mountedBefore = DevVolumeKnown(device);
  bool found = false;
  {
    ReportQuietScope quiet;
    uint32_t file = kNoHandle;
    if (DevOpen(path, OpenMode::ReadOnly, &file) == DevStatus::Success) {
      (void)DevClose(file);
      found = true;
    }
  }
  if (!mountedBefore) DevReleaseVolume(device);
  return found;
}

}  // namespace

bool FormatPartitionGuid(const uint8_t guid[16], char* buffer, size_t size) {
  int length =
      FormatText(buffer, size, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                 ReadLe32(guid), unsigned(ReadLe16(guid + 4)), unsigned(ReadLe16(guid + 6)),
                 guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
  return length >= 0 && size_t(length) < size;
}

bool FormatInstalledTitle(const ScanCandidate& system, char* buffer, size_t size) {
  int length =
      system.SizeGiB
          ? FormatText(buffer, size, "Kurulu Pelora - disk %lu bolum %lu (%lu GB) / Installed",
                       system.Disk, system.Partition, system.SizeGiB)
          : FormatText(buffer, size, "Kurulu Pelora - disk %lu bolum %lu / Installed", system.Disk,
                       system.Partition);
  return length >= 0 && size_t(length) < size;
}

uint32_t ScanInstalledSystems(ScanCandidate* candidates, uint32_t max) {
  if (!candidates) return 0;
  uint32_t found = 0;
  for (uint32_t diskNumber = 0; diskNumber < kScanMaxDisks && found < max; ++diskNumber) {
    char path[kPathSize];
    FormatText(path, sizeof(path), "multi(0)disk(0)rdisk(%lu)partition(0)", diskNumber);
    uint32_t disk = kNoHandle;
    if (DevOpen(path, OpenMode::ReadOnly, &disk) != DevStatus::Success) break;
    ScanCandidate onDisk[kScanMaxCandidatesPerDisk];
    uint32_t count = CollectCandidates(disk, diskNumber, onDisk);
    (void)DevClose(disk);
    for (uint32_t i = 0; i < count && found < max; ++i)
      if (HoldsInstalledSystem(onDisk[i])) candidates[found++] = onDisk[i];
  }
  return found;
}

MenuEntry* BuildMenuEntries(uint32_t* count, uint32_t* defaultIndex) {
  *count = 0;
  *defaultIndex = 0;
  ConfigHandle systems = nullptr;
  if (!FindSection("Operating Systems", &systems) || !systems) {
    UiShowMessage("Operating Systems section not found in sarnvel.ini");
    return nullptr;
  }
  uint32_t fileEntries = SettingCount(systems);

  char scanOptions[kScanOptionsSize] = "";
  ScanCandidate found[kMaxInstalledSystems];
  uint32_t foundCount = 0;
  ConfigHandle scan = nullptr;
  if (FindSection("PeloraTarama", &scan) && scan) {
    if (!ReadSetting(scan, "Options", scanOptions, sizeof(scanOptions)) || !scanOptions[0])
      StrCopyN(scanOptions, sizeof(scanOptions), kDefaultScanOptions);
    foundCount = ScanInstalledSystems(found, kMaxInstalledSystems);
  }

  uint32_t total = fileEntries + foundCount;
  if (total == 0) return nullptr;
  MenuEntry* entries = static_cast<MenuEntry*>(HeapAlloc(sizeof(MenuEntry) * total, "Menu"));
  if (!entries) return nullptr;
  memset(entries, 0, sizeof(MenuEntry) * total);

  bool defaultFound = false;
  for (uint32_t i = 0; i < fileEntries; ++i) {
    char name[kNameSize] = "";
    char value[kValueSize] = "";
    if (!ReadSettingAt(systems, i, name, sizeof(name), value, sizeof(value)) || !name[0]) continue;
    char title[kValueSize];
    char legacyOptions[kValueSize];
    SplitEntryValue(value, title, sizeof(title), legacyOptions, sizeof(legacyOptions));
    if (!defaultFound && BootSettings.DefaultOs && StrCompareI(name, BootSettings.DefaultOs) == 0) {
      *defaultIndex = i;
      defaultFound = true;
    }
    ConfigHandle section = nullptr;
    if (FindSection(name, &section) && section) {
      CompleteEntrySection(section, legacyOptions);
    } else {
      section = AddLegacySection(name, legacyOptions);
      if (!section) continue;
    }
    entries[i].Section = section;
    entries[i].Title = CopyText(title);
  }

  uint32_t stored = fileEntries;
  for (uint32_t k = 0; k < foundCount; ++k)
    if (AddInstalledSystem(k, found[k], scanOptions, &entries[stored])) ++stored;
  *count = stored;
  return entries;
}
