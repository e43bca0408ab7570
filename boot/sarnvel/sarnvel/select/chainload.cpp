// Chain loading of another UEFI application: the "EfiApp" boot type.
#include "select/chainload.h"

#include "arch/uefi/machine.h"
#include "arch/uefi/memmap.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "osload/bootargs.h"
#include "select/textui.h"

namespace {

// The firmware arms a watchdog of its own before it starts a boot option; the loader disarms
// it at start-up and arms one here for the application, as the firmware would have.
constexpr UINTN kWatchdogSeconds = 300;

// The "last status" of a search that tried nothing: the firmware's not-found code as the
// 32-bit firmware interface encodes it. It only ever appears in the log and the message.
constexpr EFI_STATUS kNothingTried = 0x8000000E;

// The page type of memory given back to the firmware: no longer ours to hand out, and after
// boot services are gone free for the kernel to take, like the ranges the firmware kept.
constexpr MemoryType kGivenBack = MemoryType::FirmwareTemporary;

constexpr size_t kMessageSize = kChainLogLineMax + 1;
constexpr size_t kPathTextLimit = 96;
constexpr uint32_t kBootOptionCount = 256;
constexpr size_t kBootOptionBytes = 1024;
constexpr size_t kOptionPathMax = 259;
// A file path node's length is 16 bits: 4 header bytes and the path with its NUL in UTF-16.
constexpr size_t kFilePathMax = (0xFFFF - SIZE_OF_FILEPATH_DEVICE_PATH) / 2 - 1;

// The claimed ranges beyond the page table are given back once per start: the firmware may
// hand them out again afterwards, and a second FreePages would free someone else's memory.
constinit bool UpperBlocksGivenBack = false;

EFI_BOOT_SERVICES* BootServices() {
  return FirmwareSystemTable ? FirmwareSystemTable->BootServices : nullptr;
}

bool IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_HARDDRIVE_DP &&
         DevicePathNodeLength(node) >= sizeof(HARDDRIVE_DEVICE_PATH);
}

const HARDDRIVE_DEVICE_PATH* AsHardDrive(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const HARDDRIVE_DEVICE_PATH*>(node);
}

// A handle's path qualifies when it ends cleanly and holds a hard-drive node; with a partition
// filter its first hard-drive node must be the GPT partition with that GUID. *prefixBytes
// receives the size of the path without its end node.
bool PathQualifies(const EFI_DEVICE_PATH_PROTOCOL* path, const uint8_t* partitionGuid,
                   UINTN* prefixBytes) {
  const HARDDRIVE_DEVICE_PATH* first = nullptr;
  EfiDevicePathCursor cursor(path);
  for (; cursor.Node(); cursor.Next())
    if (!first && IsHardDriveNode(cursor.Node())) first = AsHardDrive(cursor.Node());
  if (!cursor.EndNode() || !first) return false;
  if (partitionGuid && (first->SignatureType != SIGNATURE_TYPE_GUID ||
                        memcmp(first->Signature, partitionGuid, 16) != 0))
    return false;
  *prefixBytes = cursor.Offset();
  return true;
}

// The handle's path with a file path node for efiPath ("/" as "\") and an end node, in a pool
// buffer; null when efiPath is too long for a node or the pool is empty.
EFI_DEVICE_PATH_PROTOCOL* AppendFileNode(EFI_BOOT_SERVICES* boot,
                                         const EFI_DEVICE_PATH_PROTOCOL* path, UINTN prefixBytes,
                                         const char* efiPath) {
  size_t characters = strlen(efiPath);
  if (characters > kFilePathMax) return nullptr;
  UINTN nodeBytes = SIZE_OF_FILEPATH_DEVICE_PATH + 2 * (characters + 1);
  UINTN total = prefixBytes + nodeBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  VOID* buffer = nullptr;
  if (EFI_ERROR(boot->AllocatePool(EfiLoaderData, total, &buffer)) || !buffer) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  memcpy(out, path, prefixBytes);
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out + prefixBytes);
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(node, UINT16(nodeBytes));
  // The characters may sit at any byte offset: written byte by byte, little-endian.
  uint8_t* text = out + prefixBytes + SIZE_OF_FILEPATH_DEVICE_PATH;
  for (size_t i = 0; i <= characters; ++i) {
    uint8_t c = uint8_t(efiPath[i]);
    if (c == '/') c = '\\';
    text[2 * i] = c;
    text[2 * i + 1] = 0;
  }
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out + prefixBytes + nodeBytes));
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(buffer);
}

// Short text of a path for the log: "HD<n> " for a hard-drive node, "<type>.<subtype> " for
// any other, while the text is under 96 characters.
void DescribePath(const EFI_DEVICE_PATH_PROTOCOL* path, char* text, size_t size) {
  text[0] = '\0';
  for (EfiDevicePathCursor cursor(path); cursor.Node(); cursor.Next()) {
    if (strlen(text) >= kPathTextLimit) break;
    const EFI_DEVICE_PATH_PROTOCOL* node = cursor.Node();
    char piece[24];
    if (IsHardDriveNode(node))
      FormatText(piece, sizeof piece, "HD%lu ", uint32_t(AsHardDrive(node)->PartitionNumber));
    else
      FormatText(piece, sizeof piece, "%x.%x ", uint32_t(node->Type), uint32_t(node->SubType));
    StrAppendN(text, size, piece);
  }
}

struct GivenBack {
  uint32_t Pages;       // free pages of the page table
  uint64_t UpperPages;  // claimed pages beyond the page table
  uint32_t Unrecorded;  // claims the memory map import could not remember
};

// Gives the firmware every page the memory manager still holds as free, and the claimed memory
// the page table does not reach. Pages given back are retyped so they are never handed out.
GivenBack GiveMemoryBack(EFI_BOOT_SERVICES* boot) {
  GivenBack result = {};
  uint32_t remembered = 0, total = 0;
  const ClaimedRange* claims = GetClaimedRanges(&remembered, &total);
  result.Unrecorded = total - remembered;

  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  if (!table) return result;
  uint64_t lowest = MemLowestPage();
  uint64_t pages = 0;
  for (uint64_t i = 0; i < entries;) {
    if (table[i].Type != MemoryType::Free) {
      ++i;
      continue;
    }
    uint64_t start = i;
    while (i < entries && table[i].Type == MemoryType::Free) ++i;
    uint64_t first = lowest + start, count = i - start;
    if (!EFI_ERROR(boot->FreePages(first << kPageShift, count))) {
      MemSetType(first, count, kGivenBack);
      pages += count;
    }
  }
  result.Pages = pages > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(pages);

  if (!UpperBlocksGivenBack) {
    UpperBlocksGivenBack = true;
    uint64_t tableEnd = lowest + entries;
    for (uint32_t i = 0; i < remembered; ++i) {
      uint64_t first = claims[i].Start >> kPageShift;
      uint64_t end = first + claims[i].PageCount;
      if (end <= tableEnd) continue;
      if (first < tableEnd) first = tableEnd;
      if (!EFI_ERROR(boot->FreePages(first << kPageShift, end - first)))
        result.UpperPages += end - first;
    }
  }
  return result;
}

void Disarm(EFI_BOOT_SERVICES* boot) { boot->SetWatchdogTimer(0, 0, 0, nullptr); }

void SummarizeMap(const uint8_t* map, UINTN size, UINTN stride) {
  uint32_t count = uint32_t(size / stride);
  uint64_t freeLow = 0, largestLow = 0, freeHigh = 0, loader = 0;
  for (uint32_t i = 0; i < count; ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, map + UINTN(i) * stride, sizeof d);
    if (d.Type == EfiConventionalMemory) {
      if (d.PhysicalStart <= 0xFFFFFFFFull) {
        freeLow += d.NumberOfPages;
        if (d.NumberOfPages > largestLow) largestLow = d.NumberOfPages;
      } else {
        freeHigh += d.NumberOfPages;
      }
    } else if (d.Type == EfiLoaderCode || d.Type == EfiLoaderData) {
      loader += d.NumberOfPages;
    }
  }
  ChainLog("HARITA %lu tanim, bos<4G %llu MB (en buyuk %llu MB), bos>4G %llu MB, yukleyici %llu MB",
           count, freeLow / 256, largestLow / 256, freeHigh / 256, loader / 256);
}

void MapNotRead(EFI_STATUS status, UINTN size) {
  ChainLog("HARITA sorulamadi 0x%llx boy=%lu", uint64_t(status), uint32_t(size));
}

// First GPT hard-drive node of a path; false without one (an MBR partition, a CD).
bool GptSignatureOf(const EFI_DEVICE_PATH_PROTOCOL* path, uint8_t (&guid)[16]) {
  for (EfiDevicePathCursor cursor(path); cursor.Node(); cursor.Next()) {
    const EFI_DEVICE_PATH_PROTOCOL* node = cursor.Node();
    if (IsHardDriveNode(node) && AsHardDrive(node)->SignatureType == SIGNATURE_TYPE_GUID) {
      memcpy(guid, AsHardDrive(node)->Signature, 16);
      return true;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char16_t NormalizePathCharacter(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - u'a' + u'A');
  return c == u'/' ? u'\\' : c;
}

}  // namespace

// --- The load operation ------------------------------------------------------------------------

DevStatus ChainLoad(int argc, char** argv) {
  const char* efiPath = FindBootArgument(argc, argv, "EfiPath");
  if (!efiPath || !*efiPath) {
    UiShowMessage("EfiPath belirtilmemis.");
    return DevStatus::InvalidArgument;
  }
  const char* partitionText = FindBootArgument(argc, argv, "EfiBolum");
  uint8_t partitionGuid[16];
  bool filter = partitionText && ParsePartitionGuid(partitionText, partitionGuid);
  const char* route = FindBootArgument(argc, argv, "EfiYol");
  bool firmwareRoute = !(route && StrCompareI(route, "Zincir") == 0);

  EFI_BOOT_SERVICES* boot = BootServices();
  if (!boot) {
    UiShowMessage("Aygit yollari alinamadi.");
    return DevStatus::IoError;
  }
  boot->SetWatchdogTimer(kWatchdogSeconds, 0, 0, nullptr);
  ChainLog("BASLA %s bolum=%s", efiPath, partitionText && *partitionText ? partitionText : "-");

  GivenBack given = GiveMemoryBack(boot);
  ChainLog("BIRAK %lu sayfa + ust %llu sayfa (tasan %lu)", given.Pages, given.UpperPages,
           given.Unrecorded);
  LogMemoryMap();

  UINTN handleCount = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = boot->LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr,
                                               &handleCount, &handles);
  if (EFI_ERROR(status)) {
    ChainLog("AYGIT HATA 0x%llx", uint64_t(status));
    Disarm(boot);
    UiShowMessage("Aygit yollari alinamadi.");
    return DevStatus::IoError;
  }
  if (!handles) handleCount = 0;
  ChainLog("AYGIT %lu", uint32_t(handleCount));

  EFI_STATUS lastStatus = kNothingTried;
  uint32_t tries = 0;
  for (UINTN i = 0; i < handleCount; ++i) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    if (EFI_ERROR(boot->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                       reinterpret_cast<VOID**>(&path))) ||
        !path)
      continue;
    UINTN prefixBytes = 0;
    if (!PathQualifies(path, filter ? partitionGuid : nullptr, &prefixBytes)) continue;
    EFI_DEVICE_PATH_PROTOCOL* filePath = AppendFileNode(boot, path, prefixBytes, efiPath);
    if (!filePath) continue;

    char description[kPathTextLimit + 32];
    DescribePath(path, description, sizeof description);
    ChainLog("DENE %lu %s", uint32_t(i), description);

    EFI_HANDLE child = nullptr;
    status = boot->LoadImage(FALSE, FirmwareImageHandle, filePath, nullptr, 0, &child);
    boot->FreePool(filePath);
    ++tries;
    ChainLog("YUKLE %lu 0x%llx", uint32_t(i), uint64_t(status));
    if (EFI_ERROR(status)) {
      // A refused signature still leaves a loaded image behind; it is of no use to us.
      if (child) boot->UnloadImage(child);
      lastStatus = status;
      continue;
    }

    boot->FreePool(handles);
    if (firmwareRoute) TryFirmwareBootEntry(path, efiPath);
    ChainLog("BASLAT %lu", uint32_t(i));
    status = boot->StartImage(child, nullptr, nullptr);
    ChainLog("DONDU 0x%llx", uint64_t(status));
    Disarm(boot);
    boot->UnloadImage(child);
    UiShowMessage("EFI uygulamasi baslatilamadi ya da geri dondu.");
    return DevStatus::IoError;
  }

  if (handles) boot->FreePool(handles);
  ChainLog("BULUNAMADI %lu 0x%llx", tries, uint64_t(lastStatus));
  Disarm(boot);
  char message[kMessageSize];
  FormatText(message, sizeof message,
             "EFI uygulamasi bulunamadi:\n%s\n%lu aygit, %lu bolum denendi, son durum 0x%llx\n"
             "firmware'e geri verilen: %lu sayfa",
             efiPath, uint32_t(handleCount), tries, uint64_t(lastStatus), given.Pages);
  UiShowMessage(message);
  return DevStatus::NotFound;
}

void ChainLoadEntry(int argc, char** argv, char** /*envp*/) { (void)ChainLoad(argc, argv); }

void ChainLoadEditEntry(MenuEntry* /*entry*/) { UiShowMessage(kChainLoadEditMessage); }

void ChainLoadReset() {
  ChainLogClear();
  UpperBlocksGivenBack = false;
}

// --- The memory map line -----------------------------------------------------------------------

void LogMemoryMap() {
  EFI_BOOT_SERVICES* boot = BootServices();
  if (!boot) return;
  // A deliberately small first call: it only asks how large the map is.
  alignas(8) uint8_t probe[80];
  UINTN size = sizeof probe, key = 0, stride = 0;
  UINT32 version = 0;
  EFI_STATUS status = boot->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(probe),
                                         &key, &stride, &version);
  if (status == EFI_SUCCESS && stride >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    SummarizeMap(probe, size, stride);
    return;
  }
  if (status != EFI_BUFFER_TOO_SMALL) {
    MapNotRead(status, size);
    return;
  }
  // Room for a few more descriptors: the allocation itself may split a free range.
  UINTN bytes = size + 8 * (stride ? stride : 56);
  VOID* map = nullptr;
  status = boot->AllocatePool(EfiLoaderData, bytes, &map);
  if (EFI_ERROR(status) || !map) {
    MapNotRead(status, bytes);
    return;
  }
  size = bytes;
  status =
      boot->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR*>(map), &key, &stride, &version);
  if (EFI_ERROR(status) || stride < sizeof(EFI_MEMORY_DESCRIPTOR) || size > bytes)
    MapNotRead(status, size);
  else
    SummarizeMap(static_cast<const uint8_t*>(map), size, stride);
  boot->FreePool(map);
}

// --- The firmware boot entry route -------------------------------------------------------------

bool ParsePartitionGuid(const char* text, uint8_t (&guid)[16]) {
  if (!text) return false;
  uint8_t bytes[16] = {};
  uint32_t digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '-' || *p == '{' || *p == '}') continue;
    int value = HexDigit(*p);
    if (value < 0 || digits == 32) return false;
    bytes[digits / 2] = uint8_t((bytes[digits / 2] << 4) | value);
    ++digits;
  }
  if (digits != 32) return false;
  // The first three groups are little-endian numbers in the stored form.
  static constexpr uint8_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) guid[i] = bytes[kOrder[i]];
  return true;
}

bool LoadOptionMatches(const uint8_t* option, size_t size, const uint8_t (&partitionGuid)[16],
                       const char* efiPath) {
  if (!option || !efiPath || size < 8) return false;
  size_t listLength = size_t(option[4]) | size_t(option[5]) << 8;
  // The description: UTF-16 up to its NUL, which must lie inside the option.
  size_t offset = EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
  for (;;) {
    if (size - offset < 2) return false;
    bool end = option[offset] == 0 && option[offset + 1] == 0;
    offset += 2;
    if (end) break;
  }
  if (listLength > size - offset) return false;

  // The first path of the list: its last GPT hard-drive node and its file path characters.
  char16_t path[kOptionPathMax];
  size_t pathLength = 0;
  bool partitionMatched = false;
  EfiDevicePathCursor cursor(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(option + offset),
                             listLength);
  for (; cursor.Node(); cursor.Next()) {
    const EFI_DEVICE_PATH_PROTOCOL* node = cursor.Node();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(node);
    UINT16 length = DevicePathNodeLength(node);
    if (node->Type == END_DEVICE_PATH_TYPE) break;  // end of the first instance
    if (IsHardDriveNode(node)) {
      if (AsHardDrive(node)->SignatureType == SIGNATURE_TYPE_GUID)
        partitionMatched = memcmp(AsHardDrive(node)->Signature, partitionGuid, 16) == 0;
    } else if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) {
      for (size_t at = SIZE_OF_FILEPATH_DEVICE_PATH; at + 1 < length; at += 2) {
        char16_t c = NormalizePathCharacter(char16_t(bytes[at] | bytes[at + 1] << 8));
        if (c == 0) break;
        if (c == u'\\' && pathLength > 0 && path[pathLength - 1] == u'\\') continue;
        if (pathLength < kOptionPathMax) path[pathLength++] = c;
      }
    }
  }
  if (cursor.Malformed() || !partitionMatched) return false;

  size_t wantedLength = strlen(efiPath);
  if (wantedLength != pathLength) return false;
  for (size_t i = 0; i < pathLength; ++i)
    if (NormalizePathCharacter(char16_t(uint8_t(efiPath[i]))) != path[i]) return false;
  return true;
}

void TryFirmwareBootEntry(const EFI_DEVICE_PATH_PROTOCOL* devicePath, const char* efiPath) {
  uint8_t partitionGuid[16];
  if (!devicePath || !efiPath || !GptSignatureOf(devicePath, partitionGuid)) return;
  if (!FirmwareSystemTable || !FirmwareSystemTable->RuntimeServices) return;
  EFI_RUNTIME_SERVICES* runtime = FirmwareSystemTable->RuntimeServices;

  alignas(8) uint8_t option[kBootOptionBytes];
  uint32_t number = 0;
  for (; number < kBootOptionCount; ++number) {
    char16_t name[16];
    FormatText16(name, 16, "Boot%04X", number);
    UINTN size = sizeof option;
    UINT32 attributes = 0;
    if (!EFI_ERROR(runtime->GetVariable(name, &EFI_GLOBAL_VARIABLE, &attributes, &size, option)) &&
        size <= sizeof option && LoadOptionMatches(option, size, partitionGuid, efiPath))
      break;
  }
  if (number == kBootOptionCount) {
    ChainLog("FIRMWARE girdisi yok");
    return;
  }
  const uint8_t next[2] = {uint8_t(number & 0xFF), uint8_t(number >> 8)};
  EFI_STATUS status = runtime->SetVariable(
      u"BootNext", &EFI_GLOBAL_VARIABLE,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      sizeof next, next);
  ChainLog("FIRMWARE Boot%04X BootNext 0x%llx", number, uint64_t(status));
  // The firmware boots that entry once, natively, after the reset.
  if (!EFI_ERROR(status)) ResetMachine();
}
