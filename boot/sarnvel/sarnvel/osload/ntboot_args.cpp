#include "osload/ntboot_args.h"

#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/fs/le.h"
#include "lib/fs/partition_format.h"
#include "osload/options.h"

namespace {

constexpr uint32_t kSearchDisks = 32;
constexpr uint32_t kSearchEntries = 256;
constexpr uint32_t kSector = 512;

// Copies at most size - 1 characters of `text` (null: none).
void CopyCut(char* out, size_t size, const char* text) {
  if (!size) return;
  size_t length = text ? strnlen(text, size - 1) : 0;
  memcpy(out, text ? text : "", length);
  out[length] = '\0';
}

void ToLower(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = char(*text - 'A' + 'a');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadAt(uint32_t device, uint64_t offset, void* buffer) {
  if (offset > uint64_t(INT64_MAX)) return false;
  if (DevSeek(device, int64_t(offset), SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t got = 0;
  return DevRead(device, buffer, kSector, &got) == DevStatus::Success && got == kSector;
}

// The GPT of one disk device: the 1-based number of the entry with that unique GUID, or 0.
uint32_t SearchDisk(uint32_t device, const uint8_t guid[16]) {
  uint8_t sector[kSector];
  if (!ReadAt(device, kSector, sector)) return 0;
  GptHeader header;
  memcpy(&header, sector, sizeof header);
  if (memcmp(header.Signature, kGptSignature, sizeof kGptSignature) != 0) return 0;
  uint32_t entrySize = header.SizeOfPartitionEntry.Get();
  uint32_t count = header.NumberOfPartitionEntries.Get();
  if (entrySize < kGptMinEntrySize || entrySize > kSector || kSector % entrySize != 0 || !count)
    return 0;
  uint64_t arrayLba = header.PartitionEntryLba.Get();
  if (arrayLba > (UINT64_MAX - kSector) / kSector / 2) return 0;
  uint64_t loaded = UINT64_MAX;
  uint32_t entries = count < kSearchEntries ? count : kSearchEntries;
  for (uint32_t index = 0; index < entries; ++index) {
    uint64_t offset = uint64_t(index) * entrySize;
    uint64_t lba = arrayLba + offset / kSector;
    if (lba != loaded) {
      if (!ReadAt(device, lba * kSector, sector)) return 0;
      loaded = lba;
    }
    const uint8_t* entry = sector + offset % kSector;
    if (memcmp(entry + offsetof(GptPartitionEntry, UniquePartitionGuid), guid, 16) == 0)
      return index + 1;
  }
  return 0;
}

}  // namespace

bool NtVersionOfBootType(const char* bootType, uint16_t* version) {
  if (!bootType || !version) return false;
  static constexpr struct {
    const char* Name;
    uint16_t Version;
  } kTypes[] = {
      {"Windows", kNtVersion52},
      {"Windows2003", kNtVersion52},
      {"WindowsNT40", kNtVersion40},
      {"WindowsVista", kNtVersion60},
  };
  for (const auto& type : kTypes) {
    if (StrCompareI(bootType, type.Name) == 0) {
      *version = type.Version;
      return true;
    }
  }
  return false;
}

bool ParsePartitionGuidText(const char* text, uint8_t guid[16]) {
  if (!text) return false;
  if (*text == '{') ++text;
  uint8_t bytes[16] = {};
  for (uint32_t digits = 0; digits < 32; ++text) {
    if (*text == '-') continue;
    int value = HexValue(*text);
    if (value < 0) return false;
    bytes[digits / 2] = uint8_t((bytes[digits / 2] << 4) | value);
    ++digits;
  }
  // The text holds the first three groups most significant byte first; a GPT entry holds them
  // least significant byte first.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (uint32_t i = 0; i < 16; ++i) guid[i] = bytes[order[i]];
  return true;
}

bool FindGptPartitionByGuid(const uint8_t guid[16], uint32_t* disk, uint32_t* partition) {
  for (uint32_t number = 0; number < kSearchDisks; ++number) {
    char name[64];
    FormatText(name, sizeof name, "multi(0)disk(0)rdisk(%lu)partition(0)", number);
    uint32_t device = kNoHandle;
    if (DevOpen(name, OpenMode::ReadOnly, &device) != DevStatus::Success) return false;
    uint32_t found = SearchDisk(device, guid);
    (void)DevClose(device);
    if (found) {
      *disk = number;
      *partition = found;
      return true;
    }
  }
  return false;
}

void BuildNtBootPath(const char* systemPath, const char* systemPartition, const char* peloraBolum,
                     char* bootPath, size_t size) {
  if (!size) return;
  char path[kNtPathChars];
  CopyCut(path, sizeof path, systemPath);

  uint8_t guid[16];
  uint32_t disk = 0, partition = 0;
  if (peloraBolum && ParsePartitionGuidText(peloraBolum, guid) &&
      FindGptPartitionByGuid(guid, &disk, &partition)) {
    const char* close = strrchr(path, ')');
    char tail[kNtPathChars];
    CopyCut(tail, sizeof tail, close ? close + 1 : path);
    FormatText(path, sizeof path, "multi(0)disk(0)rdisk(%lu)partition(%lu)%s", disk, partition,
               tail);
  }

  if (!strchr(path, ')')) {
    char joined[kNtPathChars];
    bool separated = path[0] == '\\' || path[0] == '/';
    FormatText(joined, sizeof joined, "%s%s%s", systemPartition ? systemPartition : "",
               separated ? "" : "\\", path);
    memcpy(path, joined, sizeof path);
  }
  size_t length = strlen(path);
  if ((length == 0 || path[length - 1] != '\\') && length + 1 < sizeof path) {
    path[length] = '\\';
    path[length + 1] = '\0';
  }
  CopyCut(bootPath, size, path);
}

void NtSlashFreeOptions(char* options, size_t size) {
  if (!options || !size) return;
  char out[kNtOptionChars] = "";
  size_t used = 0;
  const char* cursor = options;
  size_t length = 0;
  while (const char* token = OptNext(&cursor, &length)) {
    size_t need = length + (used ? 1 : 0);
    if (used + need >= sizeof out) break;
    if (used) out[used++] = ' ';
    memcpy(out + used, token, length);
    used += length;
  }
  out[used] = '\0';
  CopyCut(options, size, out);
}

void BuildNtOptions(const char* options, const char* hal, const char* kernel,
                    void (*applyAdditions)(char* options, size_t size), char* out, size_t size) {
  char text[kNtOptionChars];
  CopyCut(text, sizeof text, options);
  char addition[kNtPathChars + 16];
  if (!OptFind(text, "HAL=") && hal && *hal) {
    FormatText(addition, sizeof addition, " /HAL=%s", hal);
    (void)OptAppend(text, sizeof text, true, addition);
  }
  if (!OptFind(text, "KERNEL=") && kernel && *kernel) {
    FormatText(addition, sizeof addition, " /KERNEL=%s", kernel);
    (void)OptAppend(text, sizeof text, true, addition);
  }
  if (applyAdditions) applyAdditions(text, sizeof text);
  NtSlashFreeOptions(text, sizeof text);
  CopyCut(out, size, text);
}

void NtCoreFileNames(const char* options, char* kernel, char* hal) {
  CopyCut(kernel, kNtPathChars, "ntoskrnl.exe");
  CopyCut(hal, kNtPathChars, "hal.dll");
  size_t length = 0;
  const char* token = OptFindLen(options, "HAL=", &length);
  if (token && length > 4) {
    size_t value = length - 4 < kNtPathChars - 1 ? length - 4 : kNtPathChars - 1;
    memcpy(hal, token + 4, value);
    hal[value] = '\0';
  }
  token = OptFindLen(options, "KERNEL=", &length);
  if (token && length > 7) {
    size_t value = length - 7 < kNtPathChars - 1 ? length - 7 : kNtPathChars - 1;
    memcpy(kernel, token + 7, value);
    kernel[value] = '\0';
  }
  ToLower(kernel);
  ToLower(hal);
}

void NtDebugTransportFile(const char* options, char* file, size_t size, bool* standard) {
  const char* port = nullptr;
  size_t portLength = 0;
  // The first DEBUGPORT= token with a value.
  const char* cursor = options ? options : "";
  size_t length = 0;
  while (const char* token = OptNext(&cursor, &length)) {
    if (length > 10 && OptTokenMatches(token, length, "DEBUGPORT=", 10)) {
      port = token + 10;
      portLength = length - 10;
      for (size_t i = 0; i < portLength; ++i) {
        if (port[i] == ':' || port[i] == ' ' || port[i] == '\t') {
          portLength = i;
          break;
        }
      }
      break;
    }
  }
  bool isStandard =
      !port || portLength == 0 ||
      (portLength >= 3 && ToUpperAscii(port[0]) == 'C' && ToUpperAscii(port[1]) == 'O' &&
       ToUpperAscii(port[2]) == 'M' && (portLength == 3 || (port[3] >= '0' && port[3] <= '9')));
  if (isStandard) {
    CopyCut(file, size, "kdcom.dll");
  } else {
    FormatText(file, size, "kd%.*s.dll", int(portLength), port);
    ToLower(file);
  }
  if (standard) *standard = isStandard;
}

bool NtBootVideoFromOptions(const char* options, char* file, size_t size) {
  size_t length = 0;
  const char* token = OptFindLen(options, "BOOTVID=", &length);
  if (!token || length <= 8 || !size) return false;
  size_t value = length - 8 < size - 1 ? length - 8 : size - 1;
  memcpy(file, token + 8, value);
  file[value] = '\0';
  ToLower(file);
  return true;
}
