/*
 * Turns the text arguments of a boot entry into the version, path, options and file names that
 * loading works from. Only the partition search touches a disk: BuildNtBootPath parses the GUID,
 * and FindGptPartitionByGuid walks each disk's table with MatchesGuid as the callback.
 * BuildNtOptions has to run before NtCoreFileNames, because it adds the HAL= and KERNEL= tokens
 * read there. Tokens come as a pointer and a length into the options, without a terminator, so
 * values are copied by count.
 */
#include "osload/ntboot_args.h"

#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "lib/fs/partition_format.h"
#include "osload/options.h"

namespace {

// Upper bounds of the GUID search: the disks tried, and the table entries looked at on each.
constexpr uint32_t kSearchDisks = 32;
constexpr uint32_t kSearchEntries = 256;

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

// Carries the wanted GUID into the table walk and the result out of it; the GUID is borrowed, not
// copied.
struct GuidSearch {
  const uint8_t* Guid;
  uint32_t Found;  // 1-based entry number, 0 while none
};

// Answers true to go on to the next entry and false to stop the walk. The index counts from 0 and
// partitions from 1, so a match at index 2 is partition 3.
bool MatchesGuid(void* context, uint32_t index, const GptPartitionEntry& entry) {
  auto* search = static_cast<GuidSearch*>(context);
  if (memcmp(entry.UniquePartitionGuid, search->Guid, 16) != 0) return true;
  search->Found = index + 1;
  return false;
}

}  // namespace

// *version is written only on a match.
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
  // Only digits are counted, so dashes may stand anywhere before the last one. Nothing after the
  // 32nd digit is looked at, which makes the closing brace optional; a text that ends early fails
  // on its terminator.
  for (uint32_t digits = 0; digits < 32; ++text) {
    if (*text == '-') continue;
    int value = HexValue(*text);
    if (value < 0) return false;
    // Two digits share a byte, the high one first: "a7" makes 0x0a, then 0xa7.
    bytes[digits / 2] = uint8_t((bytes[digits / 2] << 4) | value);
    ++digits;
  }
  // The text holds the first three groups most significant byte first; a GPT entry holds them
  // least significant byte first.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // "01234567-89ab" is read as 01 23 45 67 89 ab and comes out as 67 45 23 01 ab 89; the last
  // eight bytes keep their order.
  for (uint32_t i = 0; i < 16; ++i) guid[i] = bytes[order[i]];
  return true;
}

bool FindGptPartitionByGuid(const uint8_t guid[16], uint32_t* disk, uint32_t* partition) {
  for (uint32_t number = 0; number < kSearchDisks; ++number) {
    char name[64];
    FormatText(name, sizeof name, "multi(0)disk(0)rdisk(%lu)partition(0)", number);
    uint32_t device = kNoHandle;
    if (DevOpen(name, OpenMode::ReadOnly, &device) != DevStatus::Success) return false;
    // Started afresh for each disk, so a number in Found belongs to the disk being walked. The
    // device is closed before the result is tested, which covers both ways out.
    GuidSearch search{guid, 0};
    (void)WalkDeviceGpt(device, kSearchEntries, &MatchesGuid, &search);
    (void)DevClose(device);
    if (search.Found) {
      *disk = number;
      *partition = search.Found;
      return true;
    }
  }
  return false;
}

void BuildNtBootPath(const char* systemPath, const char* systemPartition, const char* peloraBolum,
                     char* bootPath, size_t size) {
  if (!size) return;
  char path[kNtPathChars];
  (void)StrCopyN(path, sizeof path, systemPath ? systemPath : "");

  uint8_t guid[16];
  uint32_t disk = 0, partition = 0;
  if (peloraBolum && ParsePartitionGuidText(peloraBolum, guid) &&
      FindGptPartitionByGuid(guid, &disk, &partition)) {
    // The tail is copied out first because path is then rewritten in place. With the GUID found as
    // entry 3 of disk 1, "multi(0)disk(0)rdisk(0)partition(1)\WINDOWS" becomes
    // "multi(0)disk(0)rdisk(1)partition(3)\WINDOWS".
    const char* close = strrchr(path, ')');
    char tail[kNtPathChars];
    (void)StrCopyN(tail, sizeof tail, close ? close + 1 : path);
    FormatText(path, sizeof path, "multi(0)disk(0)rdisk(%lu)partition(%lu)%s", disk, partition,
               tail);
  }

  if (!strchr(path, ')')) {
    char joined[kNtPathChars];
    // An empty path does not count as separated, so it gives the partition name and one backslash,
    // and the step below adds no second one.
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
  (void)StrCopyN(bootPath, size, path);
}

void NtSlashFreeOptions(char* options, size_t size) {
  if (!options || !size) return;
  // Built in a separate buffer because the tokens still point into the options being rewritten.
  char out[kNtOptionChars] = "";
  size_t used = 0;
  const char* cursor = options;
  size_t length = 0;
  while (const char* token = OptNext(&cursor, &length)) {
    size_t need = length + (used ? 1 : 0);
    // A token that does not fit whole is dropped with all that follow. With 250 characters used,
    // one of 5 needs 6 with its blank; 256 would leave no room for the terminator.
    if (used + need >= sizeof out) break;
    if (used) out[used++] = ' ';
    memcpy(out + used, token, length);
    used += length;
  }
  out[used] = '\0';
  (void)StrCopyN(options, size, out);
}

void BuildNtOptions(const char* options, const char* hal, const char* kernel,
                    void (*applyAdditions)(char* options, size_t size), char* out, size_t size) {
  char text[kNtOptionChars];
  (void)StrCopyN(text, sizeof text, options ? options : "");
  char addition[kNtPathChars + 16];
  // A HAL= already in the options wins over the argument, and KERNEL= below works the same way.
  if (!OptFind(text, "HAL=") && hal && *hal) {
    FormatText(addition, sizeof addition, " /HAL=%s", hal);
    (void)OptAppend(text, sizeof text, true, addition);
  }
  if (!OptFind(text, "KERNEL=") && kernel && *kernel) {
    FormatText(addition, sizeof addition, " /KERNEL=%s", kernel);
    (void)OptAppend(text, sizeof text, true, addition);
  }
  // Runs on the text with its slashes still in place; the rewrite comes after it so that added
  // tokens lose theirs too.
  if (applyAdditions) applyAdditions(text, sizeof text);
  NtSlashFreeOptions(text, sizeof text);
  (void)StrCopyN(out, size, text);
}

void NtCoreFileNames(const char* options, char* kernel, char* hal) {
  (void)StrCopyN(kernel, kNtPathChars, "ntoskrnl.exe");
  (void)StrCopyN(hal, kNtPathChars, "hal.dll");
  size_t length = 0;
  const char* token = OptFindLen(options, "HAL=", &length);
  // The length includes the name, so a bare "HAL=" keeps the default file. "KERNEL=NTKRPAMP.EXE"
  // below has 19 characters, and the 12 after the name become "ntkrpamp.exe".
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
      // Cuts the value at its first separator: "COM1:115200" leaves "COM1", which counts as a
      // standard port.
      for (size_t i = 0; i < portLength; ++i) {
        if (port[i] == ':' || port[i] == ' ' || port[i] == '\t') {
          portLength = i;
          break;
        }
      }
      break;
    }
  }
  // Only the character right after COM is tested, so "COM10" is standard while "COMX" gives
  // kdcomx.dll.
  bool isStandard =
      !port || portLength == 0 ||
      (portLength >= 3 && ToUpperAscii(port[0]) == 'C' && ToUpperAscii(port[1]) == 'O' &&
       ToUpperAscii(port[2]) == 'M' && (portLength == 3 || (port[3] >= '0' && port[3] <= '9')));
  if (isStandard) {
    (void)StrCopyN(file, size, "kdcom.dll");
  } else {
    FormatText(file, size, "kd%.*s.dll", int(portLength), port);
    ToLower(file);
  }
  if (standard) *standard = isStandard;
}

bool NtBootVideoFromOptions(const char* options, char* file, size_t size) {
  size_t length = 0;
  const char* token = OptFindLen(options, "BOOTVID=", &length);
  // A zero size is refused here because size - 1 below would wrap around. On false the file buffer
  // is left untouched, and LoadNtCore chooses the driver itself.
  if (!token || length <= 8 || !size) return false;
  size_t value = length - 8 < size - 1 ? length - 8 : size - 1;
  memcpy(file, token + 8, value);
  file[value] = '\0';
  ToLower(file);
  return true;
}
