// The syntax of disk paths: from an ARC-style device name to a drive and partition number,
// and back.
#include "crt.h"
#include "lib/fs/partition.h"

namespace {

// Moves past `keyword` when the text begins with it, ignoring letter case.
bool TakeKeyword(const char** text, const char* keyword) {
  size_t length = strlen(keyword);
  if (StrCompareNI(*text, keyword, length) != 0) return false;
  *text += length;
  return true;
}

// Reads the number and the closing parenthesis after an opening one. No digits reads as 0, so
// "rdisk()" is rdisk 0.
bool TakeNumber(const char** text, int32_t* value) {
  const char* end = *text;
  *value = StrToInt32(*text, &end, 10);
  if (*end != ')') return false;
  *text = end + 1;
  return true;
}

}  // namespace

bool ParseDiskPath(const char* path, uint8_t* drive, uint32_t* partition, const char** rest) {
  if (!path) return false;
  const char* text = path;
  uint8_t parsedDrive = 0;
  uint32_t parsedPartition = 0;
  int32_t number = 0;
  if (TakeKeyword(&text, "ramdisk(0)")) {
    parsedDrive = kRamDiskDrive;
    parsedPartition = 1;
  } else {
    if (!TakeKeyword(&text, "multi(0)disk(0)")) return false;
    if (TakeKeyword(&text, "fdisk(")) {
      if (!TakeNumber(&text, &number)) return false;
      parsedDrive = uint8_t(number);
      parsedPartition = 0;
    } else if (TakeKeyword(&text, "cdrom(")) {
      if (!TakeNumber(&text, &number)) return false;
      parsedDrive = uint8_t(kFirstHardDiskDrive + number);
      parsedPartition = kCdromPartition;
    } else if (TakeKeyword(&text, "rdisk(")) {
      if (!TakeNumber(&text, &number)) return false;
      parsedDrive = uint8_t(kFirstHardDiskDrive + number);
      parsedPartition = 0;
      if (TakeKeyword(&text, "partition(")) {
        if (!TakeNumber(&text, &number)) return false;
        parsedPartition = uint32_t(number);
      }
    } else {
      return false;
    }
  }
  if (drive) *drive = parsedDrive;
  if (partition) *partition = parsedPartition;
  if (rest) *rest = text;
  return true;
}

bool BuildDiskPath(char* buffer, size_t size, const char* filePath, uint8_t drive,
                   uint32_t partition) {
  if (!buffer || size == 0) return false;
  int length = drive >= kFirstHardDiskDrive
                   ? FormatText(buffer, size, "multi(0)disk(0)rdisk(%u)partition(%u)",
                                unsigned(drive - kFirstHardDiskDrive), unsigned(partition))
                   : FormatText(buffer, size, "multi(0)disk(0)fdisk(%u)", unsigned(drive));
  if (length < 0 || size_t(length) >= size) return false;
  if (!filePath) filePath = "";
  if (filePath[0] != '\\' && filePath[0] != '/' && !StrAppendN(buffer, size, "\\")) return false;
  return StrAppendN(buffer, size, filePath);
}
