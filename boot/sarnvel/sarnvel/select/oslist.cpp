#include "select/oslist.h"

#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/fs/le.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "select/textui.h"

namespace {

constexpr uint32_t kSectorBytes = 512;  // the scan reads in units of 512 bytes
constexpr size_t kNameSize = 260;
constexpr size_t kValueSize = 260;
constexpr size_t kScanOptionsSize = 200;
constexpr size_t kBootTypeSize = 80;
constexpr size_t kOptionsSize = 260;
constexpr size_t kPathSize = 260;

constexpr char kDefaultScanOptions[] = "/FASTDETECT";
constexpr char kProbeFile[] = "\\Pelora\\system32\\ntoskrnl.exe";

// GPT header fields (little-endian, at these offsets of sector 1).
constexpr uint32_t kGptSignatureOffset = 0;
constexpr uint32_t kGptEntryLbaOffset = 72;
constexpr uint32_t kGptEntryCountOffset = 80;
constexpr uint32_t kGptEntrySizeOffset = 84;
// GPT entry fields.
constexpr uint32_t kEntryTypeOffset = 0;
constexpr uint32_t kEntryUniqueOffset = 16;
constexpr uint32_t kEntryFirstLbaOffset = 32;
constexpr uint32_t kEntryLastLbaOffset = 40;

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B as stored on disk.
constexpr uint8_t kEspType[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

bool IsBlankOrQuote(char c) { return c == ' ' || c == '\t' || c == '"'; }

bool AllZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i]) return false;
  return true;
}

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

// Reads the 512 bytes at `position` of an open disk; false on any failure or a short read.
bool ReadDiskBlock(uint32_t disk, uint64_t position, uint8_t* block) {
  if (position > uint64_t(INT64_MAX)) return false;
  if (DevSeek(disk, int64_t(position), SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t done = 0;
  if (DevRead(disk, block, kSectorBytes, &done) != DevStatus::Success) return false;
  return done == kSectorBytes;
}

// GiB of an LBA range of 512-byte sectors, rounded down: (last - first + 1) / 2^21 without
// overflowing when the range is the whole 64-bit space.
uint32_t RangeGiB(uint64_t first, uint64_t last) {
  uint64_t span = last - first;  // sectors - 1
  uint64_t gib = (span >> 21) + ((span & 0x1FFFFF) == 0x1FFFFF ? 1 : 0);
  return gib > UINT32_MAX ? UINT32_MAX : uint32_t(gib);
}

// The candidates of one GPT disk from its entry array, at most kScanMaxCandidatesPerDisk.
uint32_t CollectGptCandidates(uint32_t disk, uint32_t diskNumber, const uint8_t* header,
                              ScanCandidate* candidates) {
  uint64_t entryLba = ReadLe64(header + kGptEntryLbaOffset);
  uint32_t entryCount = ReadLe32(header + kGptEntryCountOffset);
  uint32_t entrySize = ReadLe32(header + kGptEntrySizeOffset);
  // An entry array that would lie beyond what a 64-bit byte position can name is unreadable.
  if (entryLba > (uint64_t(INT64_MAX) - uint64_t(kScanMaxGptEntries) * kSectorBytes) / kSectorBytes)
    return 0;
  uint64_t arrayStart = entryLba * kSectorBytes;

  uint8_t block[kSectorBytes];
  uint64_t loaded = UINT64_MAX;
  uint32_t found = 0;
  for (uint32_t j = 0;
       j < kScanMaxGptEntries && j < entryCount && found < kScanMaxCandidatesPerDisk; ++j) {
    uint64_t offset = uint64_t(j) * entrySize;
    uint64_t position = (arrayStart + offset) & ~uint64_t(kSectorBytes - 1);
    if (position != loaded) {
      if (!ReadDiskBlock(disk, position, block)) break;
      loaded = position;
    }
    const uint8_t* entry = block + offset % kSectorBytes;
    uint64_t first = ReadLe64(entry + kEntryFirstLbaOffset);
    uint64_t last = ReadLe64(entry + kEntryLastLbaOffset);
    if (AllZero(entry + kEntryTypeOffset, 16)) continue;
    if (memcmp(entry + kEntryTypeOffset, kEspType, 16) == 0) continue;
    if (last < first) continue;
    ScanCandidate& candidate = candidates[found++];
    candidate.Disk = diskNumber;
    candidate.Partition = j + 1;
    candidate.SizeGiB = RangeGiB(first, last);
    candidate.Gpt = 1;
    memcpy(candidate.UniqueGuid, entry + kEntryUniqueOffset, 16);
  }
  return found;
}

// The candidates of an open disk: from its GPT, or partitions 1 to 4 when it has none.
uint32_t CollectCandidates(uint32_t disk, uint32_t diskNumber, ScanCandidate* candidates) {
  uint8_t header[kSectorBytes];
  if (ReadDiskBlock(disk, kSectorBytes, header) &&
      memcmp(header + kGptSignatureOffset, "EFI PART", 8) == 0) {
    uint32_t entrySize = ReadLe32(header + kGptEntrySizeOffset);
    if (entrySize >= 128 && entrySize <= kSectorBytes && kSectorBytes % entrySize == 0)
      return CollectGptCandidates(disk, diskNumber, header, candidates);
  }
  for (uint32_t number = 1; number <= 4; ++number) {
    candidates[number - 1] = ScanCandidate{};
    candidates[number - 1].Disk = diskNumber;
    candidates[number - 1].Partition = number;
  }
  return 4;
}

bool HoldsInstalledSystem(const ScanCandidate& candidate) {
  char path[kPathSize];
  FormatText(path, sizeof(path), "multi(0)disk(0)rdisk(%lu)partition(%lu)%s", candidate.Disk,
             candidate.Partition, kProbeFile);
  uint32_t file = kNoHandle;
  // Nobody asked for this partition: a damaged volume on it is passed over without a box.
  ReportQuietScope quiet;
  if (DevOpen(path, OpenMode::ReadOnly, &file) != DevStatus::Success) return false;
  (void)DevClose(file);
  return true;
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
