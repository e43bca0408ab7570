// Boot device matching and its diagnostic dump. See bootdev.h.
#include "arch/uefi/bootdev.h"

#include "arch/uefi/disk.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/fs/le.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"

// The first stage to settle a value is FindBootHandle, then BuildDiskTable and the matching, then
// SetBootPath. BootPath, BootDriveNumber and BootPartitionByte are written by SetBootPath alone,
// so they stay in their reset state when an earlier step fails.
constinit char BootPath[kBootPathChars] = {};
constinit uint8_t BootDriveNumber = 0;
constinit uint8_t BootPartitionByte = 0;
constinit uint32_t BootHandleIndex = 0;
constinit bool BootHandleMatched = false;
constinit uint8_t BootDiskIndex = 0;

namespace {

constexpr uint32_t kOpticalBlockBytes = 2048;
constexpr uint32_t kInitialTransferAlign = 4096;
// Doubles as the mark of an optical boot: InitializeBootDevices tests BootPartitionByte against it
// to decide whether a CD device has to be registered.
constexpr uint8_t kOpticalPartitionByte = 0xFF;
// A hard-drive node must hold every field up to its signature type.
constexpr uint16_t kMinHardDriveNodeBytes = 42;

// The dump.
constexpr uint8_t kDumpTitleAttribute = 0x4F;
constexpr uint8_t kDumpTextAttribute = 0x07;
constexpr uint32_t kDumpHandleRows = 8;
// Just long enough for "multi(0)disk(0)rdisk(1)" or "multi(0)disk(0)cdrom(1)", 23 characters each,
// so with a one-digit disk number the partition part is cut off.
constexpr uint32_t kDumpBootPathChars = 23;
constexpr size_t kDevicePathLineChars = 95;  // "\r\n" included
// 450 polls with a pause of 100,000 microseconds after each make the 45 seconds that the dump's
// last line promises.
constexpr uint32_t kKeyPolls = 450;
constexpr UINTN kKeyPollPauseMicroseconds = 100000;
constexpr size_t kDumpLineChars = 160;

// Block I/O handles in the firmware's order. BootHandleIndex, the HandleIndex of a disk row and
// the "#n" of the dump all count positions in this array, so it must not be sorted or compacted.
constinit EFI_HANDLE* Handles = nullptr;
constinit uint32_t HandleCount = 0;
// Without a match of the image's device: some handle carries the configuration (and
// BootHandleIndex is the first that does).
constinit bool ConfigurationHandleFound = false;

// Sector reads of the signature match land here (blocks are at most kMaxDiskBlockBytes).
alignas(4096) constinit uint8_t MatchSector[kMaxDiskBlockBytes] = {};

// Null until the firmware's system table is known; callers check for it, which lets the dump run
// without boot services too.
EFI_BOOT_SERVICES* Boot() {
  return FirmwareSystemTable ? FirmwareSystemTable->BootServices : nullptr;
}

// Null stands for every failure alike: no boot services, a null handle, or a protocol the handle
// does not have. The callers therefore need a single test.
void* ProtocolOf(EFI_HANDLE handle, const EFI_GUID& guid) {
  EFI_BOOT_SERVICES* bs = Boot();
  if (!bs || !handle) return nullptr;
  void* interface = nullptr;
  if (bs->HandleProtocol(handle, &guid, &interface) != EFI_SUCCESS) return nullptr;
  return interface;
}

// Block I/O with its media record.
const EFI_BLOCK_IO_MEDIA* MediaOfHandle(EFI_HANDLE handle) {
  auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(ProtocolOf(handle, EFI_BLOCK_IO_PROTOCOL_GUID));
  return io ? io->Media : nullptr;
}

const EFI_DEVICE_PATH_PROTOCOL* DevicePathOf(EFI_HANDLE handle) {
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
      ProtocolOf(handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
}

// Null when the image handle has no loaded image protocol; FindBootHandle then goes straight to
// its search for the configuration file.
EFI_HANDLE LoadedImageDevice() {
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      ProtocolOf(FirmwareImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  return image ? image->DeviceHandle : nullptr;
}

// Both conditions are needed: a fixed disk with 2,048-byte blocks and a removable stick with
// 512-byte blocks are both treated as ordinary disks. The media must not be null.
bool IsOpticalStyle(const EFI_BLOCK_IO_MEDIA* media) {
  return media->BlockSize == kOpticalBlockBytes && media->RemovableMedia;
}

// The length test keeps a truncated node from being copied out as a full hard-drive node, which
// would read past its end.
bool IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_HARDDRIVE_DP &&
         DevicePathNodeLength(node) >= kMinHardDriveNodeBytes;
}

// The first hard-drive media node of the path, copied out (nodes lie at any byte offset).
bool FirstHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* path, HARDDRIVE_DEVICE_PATH* node) {
  if (!path) return false;
  for (EfiDevicePathCursor cursor(path); cursor.Node(); cursor.Next()) {
    if (IsHardDriveNode(cursor.Node())) {
      memcpy(node, cursor.Node(), sizeof *node);
      return true;
    }
  }
  return false;
}

// --- The handle list and the disk table -------------------------------------------------------

bool LoadHandleList() {
  EFI_BOOT_SERVICES* bs = Boot();
  if (!bs) return false;
  UINTN bytes = 0;
  EFI_STATUS status =
      bs->LocateHandle(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &bytes, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || bytes < sizeof(EFI_HANDLE)) return false;
  auto* list = static_cast<EFI_HANDLE*>(HeapAlloc(bytes, "BDev"));
  if (!list) return false;
  if (bs->LocateHandle(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &bytes, list) !=
      EFI_SUCCESS) {
    return false;
  }
  Handles = list;
  // The second call may have lowered the byte count, so the number of handles comes from what was
  // really returned and not from the size allocated.
  HandleCount = uint32_t(bytes / sizeof(EFI_HANDLE));
  return HandleCount > 0;
}

// Tries the image's own device first and only then looks for a handle that carries the
// configuration file, which means opening volumes. If neither is found, index 0 stands in with
// both flags false, and that combination is how the dump tells this case.
void FindBootHandle() {
  EFI_HANDLE device = LoadedImageDevice();
  for (uint32_t i = 0; device && i < HandleCount; ++i) {
    if (Handles[i] == device) {
      BootHandleIndex = i;
      BootHandleMatched = true;
      return;
    }
  }
  for (uint32_t i = 0; i < HandleCount; ++i) {
    if (DeviceCarriesConfiguration(Handles[i])) {
      BootHandleIndex = i;
      ConfigurationHandleFound = true;
      return;
    }
  }
  BootHandleIndex = 0;
}

// Fixed disks first, then removable ones: a handle is a disk when its media is present, its
// block size is one the layer reads and it is not a partition.
bool BuildDiskTable() {
  // The whole handle list is walked once per kind of media. With a stick at handle 0 and a fixed
  // disk at handle 3, the fixed disk still gets row 0 and the stick row 1.
  for (int removablePass = 0; removablePass < 2; ++removablePass) {
    for (uint32_t i = 0; i < HandleCount; ++i) {
      const EFI_BLOCK_IO_MEDIA* media = MediaOfHandle(Handles[i]);
      if (!media || bool(media->RemovableMedia) != bool(removablePass)) continue;
      if (!media->MediaPresent || media->BlockSize == 0 || media->BlockSize > kMaxDiskBlockBytes ||
          media->LogicalPartition) {
        continue;
      }
      if (!DiskTableAdd(Handles[i], i)) continue;
      // The row just added is the last one, so its number follows from the count after
      // DiskTableAdd.
      uint8_t row = uint8_t(DiskCount - 1);
      // Holds only when the loader was started from a whole device, such as a CD. A boot partition
      // is filtered out above, so its disk has to be found later by MatchBootPartition.
      if (i == BootHandleIndex) {
        DiskTable[row].BootFlag = 1;
        BootDiskIndex = row;
      }
      // Repeated for every disk because each one may bring a stricter alignment or a larger block
      // than those before it. Without a fitting buffer the whole start-up fails, not just this
      // disk.
      if (!DiskEnsureTransferBuffer(media->IoAlign, media->BlockSize)) return false;
      RegisterFirmwareDisk(uint8_t(kFirstHardDiskDrive + row));
    }
  }
  return true;
}

// Clears every flag first so that one row at most is marked and BootDiskIndex agrees with it. The
// row must lie below DiskCount.
void ChooseBootDisk(uint8_t row) {
  for (uint32_t i = 0; i < DiskCount; ++i) DiskTable[i].BootFlag = 0;
  DiskTable[row].BootFlag = 1;
  BootDiskIndex = row;
}

// --- Matching the boot partition to its disk ------------------------------------------------

// The disk's GPT entry for the node's partition number has the node's GUID and start.
bool GptEntryMatches(uint8_t drive, const HARDDRIVE_DEVICE_PATH& node) {
  EFI_BLOCK_IO_PROTOCOL* io = DiskBlockIo(drive);
  if (!io || !io->Media) return false;
  uint32_t block = io->Media->BlockSize;
  GptHeader header;
  if (!LoadGptHeader(drive, &header)) return false;
  uint32_t entrySize = header.SizeOfPartitionEntry.Get();
  uint32_t number = 0;
  // Copied bytewise because the node's packed fields need not be aligned.
  memcpy(&number, &node.PartitionNumber, sizeof number);
  // The upper bound guarantees at least one entry per block, so the division below cannot be by
  // zero and an entry never spans two blocks.
  if (entrySize < kGptMinEntrySize || entrySize > block) return false;
  if (number < 1 || number > header.NumberOfPartitionEntries.Get()) return false;
  // Only the block that holds the entry is read. With 512-byte blocks and 128-byte entries there
  // are 4 per block, so partition 6 has index 5 / 4 = 1 and lies at byte (5 % 4) * 128 = 128 of
  // the second block.
  uint32_t perBlock = block / entrySize;
  uint64_t first = header.PartitionEntryLba.Get();
  uint64_t index = (number - 1) / perBlock;
  // Keeps a damaged header's table address from wrapping around to a low block.
  if (first > UINT64_MAX - index) return false;
  if (!ReadSectors(drive, first + index, 1, MatchSector)) return false;
  GptPartitionEntry entry;
  memcpy(&entry, MatchSector + ((number - 1) % perBlock) * entrySize, sizeof entry);
  uint64_t start = 0;
  memcpy(&start, &node.PartitionStart, sizeof start);
  // The start is compared as well as the GUID, so a disk whose entry has the same GUID but begins
  // elsewhere is not accepted.
  return memcmp(entry.UniquePartitionGuid, node.Signature, sizeof entry.UniquePartitionGuid) == 0 &&
         entry.StartingLba.Get() == start;
}

// The disk signature of sector 0 is the node's; a zero signature never matches.
bool MbrSignatureMatches(uint8_t drive, const HARDDRIVE_DEVICE_PATH& node) {
  uint32_t wanted = ReadLe32(node.Signature);
  if (wanted == 0 || !ReadSectors(drive, 0, 1, MatchSector)) return false;
  return ReadLe32(MatchSector + offsetof(MasterBootRecord, DiskSignature)) == wanted;
}

// The lowest matching row wins, which decides between disks that carry identical signatures. A
// node with any other signature type matches nothing, and the caller goes on to the path
// comparison. Both checks overwrite MatchSector, so nothing may be kept there between rows.
bool MatchBySignature(const HARDDRIVE_DEVICE_PATH& node) {
  for (uint32_t row = 0; row < DiskCount && row < kMaxServedDisks; ++row) {
    uint8_t drive = uint8_t(kFirstHardDiskDrive + row);
    bool match = false;
    if (node.SignatureType == SIGNATURE_TYPE_GUID) {
      match = GptEntryMatches(drive, node);
    } else if (node.SignatureType == SIGNATURE_TYPE_MBR) {
      match = MbrSignatureMatches(drive, node);
    }
    if (match) {
      ChooseBootDisk(uint8_t(row));
      return true;
    }
  }
  return false;
}

// The first removable 2,048-byte disk for an optical boot; otherwise the disk whose device
// path leads to the boot partition's, or else the first disk before the boot handle with its
// block size.
bool MatchByPath(const EFI_DEVICE_PATH_PROTOCOL* bootPath, const EFI_BLOCK_IO_MEDIA* bootMedia,
                 bool optical) {
  UINTN bootBytes = bootPath ? EfiDevicePathSize(bootPath) : 0;
  // Row of the first fallback candidate, or -1. It is used only after the loop, so a device path
  // match in a later row still takes precedence.
  int32_t remembered = -1;
  for (uint32_t row = 0; row < DiskCount; ++row) {
    const EFI_BLOCK_IO_MEDIA* media = MediaOfHandle(DiskTable[row].Handle);
    if (optical) {
      if (media && media->RemovableMedia && media->BlockSize == kOpticalBlockBytes &&
          !media->LogicalPartition) {
        ChooseBootDisk(uint8_t(row));
        return true;
      }
      continue;
    }
    const EFI_DEVICE_PATH_PROTOCOL* diskPath = DevicePathOf(DiskTable[row].Handle);
    UINTN diskBytes = diskPath ? EfiDevicePathSize(diskPath) : 0;
    // A disk path consisting of its end node alone is excluded, since zero bytes would be a prefix
    // of every boot path.
    if (bootBytes > 0 && diskBytes > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      // Both without their end nodes; the boot path must go on after the disk's.
      UINTN diskNodes = diskBytes - sizeof(EFI_DEVICE_PATH_PROTOCOL);
      UINTN bootNodes = bootBytes - sizeof(EFI_DEVICE_PATH_PROTOCOL);
      // A disk path of 32 bytes and a partition path of 74, which adds a 42-byte hard-drive node,
      // leave 28 and 70 bytes without their 4-byte end nodes; the first 28 must agree. Testing the
      // length first also keeps memcmp inside the shorter path.
      if (diskNodes < bootNodes && memcmp(diskPath, bootPath, diskNodes) == 0) {
        ChooseBootDisk(uint8_t(row));
        return true;
      }
    }
    if (remembered < 0 && DiskTable[row].HandleIndex < BootHandleIndex && media &&
        media->BlockSize == bootMedia->BlockSize && !media->LogicalPartition) {
      remembered = int32_t(row);
    }
  }
  if (remembered < 0) return false;
  ChooseBootDisk(uint8_t(remembered));
  return true;
}

// Runs from the strongest evidence to the weakest: signature, device path, then disk 0. Optical
// media skip the signature step. With an empty disk table nothing is chosen, and SetBootPath then
// reports the failure.
void MatchBootPartition(const EFI_BLOCK_IO_MEDIA* bootMedia) {
  const EFI_DEVICE_PATH_PROTOCOL* bootPath = DevicePathOf(Handles[BootHandleIndex]);
  bool optical = IsOpticalStyle(bootMedia);
  HARDDRIVE_DEVICE_PATH node;
  bool decided = false;
  if (!optical && DiskCount > 0 && FirstHardDriveNode(bootPath, &node)) {
    decided = MatchBySignature(node);
  }
  if (!decided) decided = MatchByPath(bootPath, bootMedia, optical);
  if (!decided && DiskCount > 0) ChooseBootDisk(0);
}

// Needs the final BootDiskIndex, so it runs after the matching. Row 1 and a hard-drive node with
// partition number 2 give drive 0x81 and "multi(0)disk(0)rdisk(1)partition(2)".
bool SetBootPath() {
  if (BootHandleIndex >= HandleCount || BootDiskIndex >= DiskCount) return false;
  EFI_HANDLE boot = Handles[BootHandleIndex];
  const EFI_BLOCK_IO_MEDIA* media = MediaOfHandle(boot);
  if (!media) return false;
  BootDriveNumber = uint8_t(kFirstHardDiskDrive + BootDiskIndex);
  if (IsOpticalStyle(media)) {
    BootPartitionByte = kOpticalPartitionByte;
    FormatText(BootPath, sizeof BootPath, "multi(0)disk(0)cdrom(%u)", unsigned(BootDiskIndex));
    return true;
  }
  BootPartitionByte = 0;
  uint32_t partition = 0;
  if (media->LogicalPartition) {
    HARDDRIVE_DEVICE_PATH node;
    // Partition 1 is assumed when the device is a partition but its path has no usable hard-drive
    // node; a whole disk keeps 0.
    partition = 1;
    if (FirstHardDriveNode(DevicePathOf(boot), &node)) {
      memcpy(&partition, &node.PartitionNumber, sizeof partition);
    }
  }
  FormatText(BootPath, sizeof BootPath, "multi(0)disk(0)rdisk(%u)partition(%lu)",
             unsigned(BootDiskIndex), partition);
  return true;
}

// --- The dump --------------------------------------------------------------------------------

// One text to the screen and to the serial port.
void DumpText(const char* text, uint8_t attribute) {
  Machine.ConsoleWrite(text, attribute);
  char16_t wide[kDumpLineChars];
  AsciiToUtf16(wide, kDumpLineChars, text);
  SerialTrace(wide);
}

void DumpLine(uint8_t attribute, const char* format, ...) {
  char line[kDumpLineChars];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(line, sizeof line, format, arguments);
  va_end(arguments);
  DumpText(line, attribute);
}

// The names are coarse: all messaging nodes share one, and the digits added by DescribeNode tell
// them apart. A SATA node, type 3 and subtype 0x12, is shown as "USB(312)".
const char* NodeName(const EFI_DEVICE_PATH_PROTOCOL* node) {
  uint8_t sub = node->SubType;
  switch (node->Type) {
    case HARDWARE_DEVICE_PATH:
      return sub == HW_PCI_DP ? "PCI" : sub == HW_PCCARD_DP ? "PCCARD" : "HW";
    case ACPI_DEVICE_PATH:
      return sub == ACPI_DP ? "ACPI" : "ACPI2";
    case MESSAGING_DEVICE_PATH:
      return "USB";
    case MEDIA_DEVICE_PATH:
      switch (sub) {
        case 1:
          return "HD";
        case 2:
          return "CDROM";
        case 3:
          return "ILKSILO";
        case 4:
          return "USBVERI";
        case 5:
          return "USBKLAVYE";
        case 6:
          return "LVM";
        default:
          return "MEDYA";
      }
    case BBS_DEVICE_PATH:
      return "BBS";
    case END_DEVICE_PATH_TYPE:
      return "SON";
    default:
      return "DIGER";
  }
}

// "HD(1)" for a hard-drive node, otherwise the name with the type's low digit and the subtype
// ("PCI(101)", "USB(305)", "SON(fff)").
void DescribeNode(const EFI_DEVICE_PATH_PROTOCOL* node, char* text, size_t size) {
  if (IsHardDriveNode(node)) {
    HARDDRIVE_DEVICE_PATH hd;
    memcpy(&hd, node, sizeof hd);
    uint32_t number = 0;
    memcpy(&number, &hd.PartitionNumber, sizeof number);
    FormatText(text, size, "HD(%lu)", number);
    return;
  }
  FormatText(text, size, "%s(%x%02x)", NodeName(node), unsigned(node->Type & 0x0F),
             unsigned(node->SubType));
}

// "Aygit yolu: " and the nodes of the loaded image's device path (the end node included) as
// far as they fit in kDevicePathLineChars, or "OKUNAMADI".
void DumpDevicePathLine() {
  char line[kDevicePathLineChars + 1];
  StrCopyN(line, sizeof line, "Aygit yolu: ");
  const EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOf(LoadedImageDevice());
  if (!path || EfiDevicePathSize(path) == 0) {
    StrAppendN(line, sizeof line, "OKUNAMADI\r\n");
    DumpText(line, kDumpTextAttribute);
    return;
  }
  // Of the 95 characters 93 remain for text, and "Aygit yolu: " takes 12 of them, which leaves 81
  // for the nodes and their separating spaces.
  const size_t room = kDevicePathLineChars - 2;  // for "\r\n"
  bool first = true;
  EfiDevicePathCursor cursor(path);
  for (;;) {
    // Node() turns null at the end of the path, so the end node is fetched separately to be
    // printed too.
    const EFI_DEVICE_PATH_PROTOCOL* node = cursor.Node() ? cursor.Node() : cursor.EndNode();
    if (!node) break;
    char piece[40];
    piece[0] = first ? 0 : ' ';
    piece[1] = 0;
    DescribeNode(node, piece + (first ? 0 : 1), sizeof piece - 1);
    // Measured before appending so that a node is shown whole or not at all; the first one that
    // does not fit ends the line.
    if (strlen(line) + strlen(piece) > room) break;
    StrAppendN(line, sizeof line, piece);
    first = false;
    if (!cursor.Node()) break;  // the end node was the last
    cursor.Next();
  }
  StrAppendN(line, sizeof line, "\r\n");
  DumpText(line, kDumpTextAttribute);
}

// Capacity in MiB without overflowing 64 bits: blocks x block size / 2^20.
uint64_t CapacityMib(uint32_t blockBytes, uint64_t blocks) {
  // Each 2^20 blocks hold exactly blockBytes MiB, so only the remainder has to be multiplied out
  // and shifted. For 1,953,525,168 blocks of 512 bytes this is 1863 * 512 + 13 = 953,869 MiB.
  return (blocks >> 20) * blockBytes + (((blocks & 0xFFFFF) * blockBytes) >> 20);
}

void WaitForKey() {
  EFI_BOOT_SERVICES* bs = Boot();
  for (uint32_t poll = 0; poll < kKeyPolls; ++poll) {
    uint16_t scanCode = 0;
    char16_t character = 0;
    if (Machine.ReadKeyStroke && Machine.ReadKeyStroke(&scanCode, &character)) return;
    // Without boot services there is no Stall to pace the loop, so the wait ends after one poll
    // instead of spinning.
    if (!bs) return;
    bs->Stall(kKeyPollPauseMicroseconds);
  }
}

}  // namespace

// MatchSector may keep its old contents, because both signature checks read a sector into it
// before they look at it.
void ResetBootDevices() {
  DiskLayerReset();
  BootPath[0] = 0;
  BootDriveNumber = 0;
  BootPartitionByte = 0;
  BootHandleIndex = 0;
  BootHandleMatched = false;
  BootDiskIndex = 0;
  Handles = nullptr;
  HandleCount = 0;
  ConfigurationHandleFound = false;
}

// The order matters: disk access and a transfer buffer come before any disk is registered or read,
// and the boot handle is known before BuildDiskTable compares rows with it.
bool InitializeBootDevices() {
  // A first buffer with page alignment and no particular block size; BuildDiskTable asks again
  // with each disk's real needs.
  if (!DiskEnsureTransferBuffer(kInitialTransferAlign, 0)) return false;
  InstallFirmwareDiskAccess();
  if (!LoadHandleList()) return false;
  FindBootHandle();
  if (!BuildDiskTable()) return false;

  const EFI_BLOCK_IO_MEDIA* bootMedia = MediaOfHandle(Handles[BootHandleIndex]);
  // Only a partition needs matching, as a whole device was already marked while the table was
  // built. If the boot handle has no media, this is skipped and SetBootPath returns false.
  if (bootMedia && bootMedia->LogicalPartition) MatchBootPartition(bootMedia);
  if (!SetBootPath()) return false;

  if (BootPartitionByte == kOpticalPartitionByte) {
    // The boot CD as the device BootPath names; the loader reads its files from it.
    (void)RegisterDisk(BootDriveNumber, BootPath, kConfigTypeCdrom, &DiskDeviceOps, nullptr,
                       nullptr, nullptr);
  }
  return true;
}

uint32_t BlockIoHandleCount() { return HandleCount; }

EFI_HANDLE BlockIoHandleAt(uint32_t index) {
  return index < HandleCount ? Handles[index] : nullptr;
}

// Only tries to open the file and never reads it, so a damaged file still counts as present.
// FindBootHandle uses this to choose a device and the dump to mark one.
bool DeviceCarriesConfiguration(EFI_HANDLE handle) {
  if (!handle || handle == FirmwareImageHandle) return false;
  auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(
      ProtocolOf(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  if (!fs) return false;
  EFI_FILE_PROTOCOL* root = nullptr;
  if (fs->OpenVolume(fs, &root) != EFI_SUCCESS || !root) return false;
  bool found = false;
  static constexpr const CHAR16* kNames[] = {u"EFI\\Pelora\\sarnvel.ini", u"sarnvel.ini"};
  for (const CHAR16* name : kNames) {
    // Reset for each name, so that the null test below judges this attempt and not the previous
    // one.
    EFI_FILE_PROTOCOL* file = nullptr;
    if (root->Open(root, &file, name, EFI_FILE_MODE_READ, 0) == EFI_SUCCESS && file) {
      file->Close(file);
      found = true;
      break;
    }
  }
  // The volume's root is closed whether or not a name opened, since this function may run several
  // times on the same handle.
  root->Close(root);
  return found;
}

void ShowDeviceMatchDump() {
  // The screen hooks are optional; without them the dump simply continues from wherever the cursor
  // is.
  if (Machine.ClearScreen) Machine.ClearScreen(kDumpTextAttribute);
  if (Machine.SetCursorPosition) Machine.SetCursorPosition(0, 0);
  DumpText("=== Pelora: sarnvel.ini BULUNAMADI / cannot open sarnvel.ini ===\r\n",
           kDumpTitleAttribute);
  DumpText("Kurulum baslatilamadi. Aygit eslesme dokumu (fotografini cekin):\r\n",
           kDumpTitleAttribute);

  // The three cases mirror the outcomes of FindBootHandle: the image's device was in the list, a
  // device with the configuration took its place, or index 0 was assumed.
  if (BootHandleMatched) {
    DumpLine(kDumpTextAttribute, "Acilis tutamac: handles[%u] ile ESLISTI\r\n",
             unsigned(BootHandleIndex));
  } else if (ConfigurationHandleFound) {
    DumpLine(kDumpTextAttribute,
             "Acilis tutamac: BlockIo listesinde ESLISMEDI -> ini ile DUZELTILDI: handles[%u]\r\n",
             unsigned(BootHandleIndex));
  } else {
    DumpText("Acilis tutamac: BlockIo listesinde ESLISMEDI (ini tasiyan aygit da YOK)\r\n",
             kDumpTextAttribute);
  }
  DumpLine(kDumpTextAttribute, "ARC yolu: %.*s  surucu=0x%02x bolum=0x%02x\r\n",
           int(kDumpBootPathChars), BootPath, unsigned(BootDriveNumber),
           unsigned(BootPartitionByte));
  DumpDevicePathLine();
  DumpText("--- BlockIo aygitlari (LP=bolum RM=cikarilabilir BS=blok MB=kapasite) ---\r\n",
           kDumpTextAttribute);

  // Stays -1 while no printed handle carries the file; if several do, the last one is kept for the
  // conclusion below.
  int64_t configurationRow = -1;
  uint32_t rows = HandleCount < kDumpHandleRows ? HandleCount : kDumpHandleRows;
  for (uint32_t i = 0; i < rows; ++i) {
    const EFI_BLOCK_IO_MEDIA* media = MediaOfHandle(Handles[i]);
    // A handle without media prints nothing but keeps its number, so the "#n" shown can still be
    // compared with BootHandleIndex.
    if (!media) continue;
    bool fileSystem = ProtocolOf(Handles[i], EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) != nullptr;
    bool configuration = DeviceCarriesConfiguration(Handles[i]);
    if (configuration) configurationRow = i;
    // LastBlock is the address of the last block, counted from 0, so the number of blocks is one
    // more.
    DumpLine(kDumpTextAttribute, "#%u LP=%c RM=%c BS=%u %lluMB FAT=%s%s%s\r\n", unsigned(i),
             media->LogicalPartition ? '1' : '0', media->RemovableMedia ? '1' : '0',
             unsigned(media->BlockSize),
             (unsigned long long)CapacityMib(media->BlockSize, media->LastBlock + 1),
             fileSystem ? "VAR" : "yok", configuration ? " ini=VAR <== BURADA" : " ini=yok",
             i == BootHandleIndex ? " [acilis]" : "");
  }
  if (HandleCount > kDumpHandleRows) DumpText("(diger aygitlar kisildi)\r\n", kDumpTextAttribute);

  // The conclusion separates a file found nowhere, a file on another device than the one chosen,
  // and a file on the boot device itself, where the cause must lie elsewhere.
  if (configurationRow < 0) {
    DumpText(
        "SONUC: hicbir aygitta sarnvel.ini yok - bellekte/kurulum ortaminda dosya eksik mi?\r\n",
        kDumpTextAttribute);
  } else if (uint32_t(configurationRow) != BootHandleIndex) {
    DumpLine(kDumpTextAttribute, "SONUC: ini #%u aygitinda VAR ama acilis baska aygiti secti.\r\n",
             unsigned(configurationRow));
  } else {
    DumpText("SONUC: ini acilis aygitinda gorunuyor; acilamama nedeni baska (dosya bozuk?).\r\n",
             kDumpTextAttribute);
  }
  DumpText("\r\nDevam icin bir tusa basin (45 sn) / press a key to continue...\r\n",
           kDumpTextAttribute);
  WaitForKey();
}
