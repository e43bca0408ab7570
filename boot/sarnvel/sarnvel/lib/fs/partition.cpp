// Partition tables: style detection, the lookup of one partition (MBR with its extended chain,
// GPT, the fixed Xbox table) and the registration of a disk and its partitions.
//
// The tables come from any disk in the computer, so nothing read is believed: every read is
// checked against the disk's size and the sector buffer, the extended chain is walked at most
// kMaxLogicalPartitions steps and never visits a boot record twice, and GPT entry sizes, entry
// positions and partition ranges are checked before any arithmetic on them.
#include "lib/fs/partition.h"

#include "crt.h"

constinit DiskAccessOps DiskAccess = {nullptr, nullptr};

namespace {

// A longer extended chain is taken for a corrupt one.
constexpr uint32_t kMaxLogicalPartitions = 128;

constexpr uint32_t kIdentifyBytesDisk = 512;
constexpr uint32_t kIdentifyBytesCdrom = 2048;
constexpr uint64_t kCdromIdentifySector = 16;
constexpr uint32_t kMinSectorBytes = 512;
constexpr uint32_t kXboxSectorBytes = 512;
constexpr uint8_t kGptSystemId = 0xEE;
constexpr size_t kDeviceNameChars = 260;

// Every read of this layer lands here: room for kMaxSectorBytes of data read in whole sectors
// of up to kMaxSectorBytes each.
alignas(4096) constinit uint8_t SectorBuffer[2 * kMaxSectorBytes] = {};

struct StyleTable {
  PartitionStyle Style[256];
  constexpr StyleTable() : Style() {
    for (PartitionStyle& style : Style) style = PartitionStyle::Unknown;
  }
};
constinit StyleTable Styles;

constinit DiskRecord Records[kMaxDiskRecords] = {};
constinit uint32_t RecordCount = 0;

struct XboxPartition {
  uint32_t StartSector;
  uint32_t SectorCount;
  uint8_t Type;
};
constexpr XboxPartition kXboxPartitions[5] = {
    {5633024, 10024960, 11}, {4609024, 1024000, 4}, {1024, 1536000, 4},
    {1537024, 1536000, 4},   {3073024, 1536000, 4},
};

// The disk as the reads of one operation see it, from one geometry query.
struct DiskView {
  uint8_t Drive;
  uint32_t BlockBytes;
  uint64_t TotalSectors;  // 0: unknown, reads are not bounded here
};

bool OpenDisk(uint8_t drive, DiskView* disk) {
  DiskGeometry geometry = {};
  if (!DiskAccess.GetGeometry || !DiskAccess.GetGeometry(drive, &geometry)) return false;
  if (geometry.BytesPerSector == 0 || geometry.BytesPerSector > kMaxSectorBytes) return false;
  *disk = DiskView{drive, geometry.BytesPerSector, geometry.TotalSectors};
  return true;
}

// Reads the whole sectors that hold `bytes` bytes from `sector` on; null when they lie outside
// the disk or the read fails.
const uint8_t* ReadBytes(const DiskView& disk, uint64_t sector, uint32_t bytes) {
  if (!DiskAccess.ReadSectors || bytes == 0 || bytes > kMaxSectorBytes) return nullptr;
  uint32_t count = (bytes + disk.BlockBytes - 1) / disk.BlockBytes;
  if (disk.TotalSectors != 0 &&
      (sector >= disk.TotalSectors || count > disk.TotalSectors - sector)) {
    return nullptr;
  }
  if (!DiskAccess.ReadSectors(disk.Drive, sector, count, SectorBuffer)) return nullptr;
  return SectorBuffer;
}

// A boot record (the MBR or an extended boot record) that ends in 55 AA.
bool ReadBootRecord(const DiskView& disk, uint64_t sector, MasterBootRecord* record) {
  const uint8_t* bytes = ReadBytes(disk, sector, sizeof *record);
  if (!bytes) return false;
  memcpy(record, bytes, sizeof *record);
  return HasBootSignature(*record);
}

bool IsGptHeader(const GptHeader& header) {
  return memcmp(header.Signature, kGptSignature, sizeof kGptSignature) == 0 &&
         header.Revision.Get() == kGptRevision10;
}

// Reads sector 1 into *header (zeroed when the read fails); true for a revision 1.0 header.
bool ReadGptHeader(const DiskView& disk, GptHeader* header) {
  memset(header, 0, sizeof *header);
  const uint8_t* bytes = ReadBytes(disk, 1, sizeof *header);
  if (!bytes) return false;
  memcpy(header, bytes, sizeof *header);
  return IsGptHeader(*header);
}

bool HasXboxMark(const DiskView& disk) {
  const uint8_t* bytes = ReadBytes(disk, kXboxMarkSector, sizeof kXboxMark);
  return bytes && memcmp(bytes, kXboxMark, sizeof kXboxMark) == 0;
}

void FillInfo(PartitionInfo* info, uint32_t number, uint64_t startOffset, uint64_t length,
              uint8_t systemId, bool bootable) {
  *info = PartitionInfo{};
  info->StartOffset = startOffset;
  info->Length = length;
  info->Hidden = 0;
  info->Number = number;
  info->SystemId = systemId;
  info->Bootable = bootable;
  info->Recognized = true;
  info->Rewrite = false;
}

bool IsDataEntry(const MbrPartitionEntry& entry) {
  return entry.Type != kMbrTypeEmpty && !IsExtendedType(entry.Type);
}

const MbrPartitionEntry* FirstExtendedEntry(const MasterBootRecord& record) {
  for (const MbrPartitionEntry& entry : record.Partitions) {
    if (IsExtendedType(entry.Type)) return &entry;
  }
  return nullptr;
}

const MbrPartitionEntry* FirstDataEntry(const MasterBootRecord& record) {
  for (const MbrPartitionEntry& entry : record.Partitions) {
    if (IsDataEntry(entry)) return &entry;
  }
  return nullptr;
}

// Start sectors are at most about 3 x 2^32 and sector sizes at most kMaxSectorBytes, so the
// byte values below cannot overflow.
void FillMbrInfo(PartitionInfo* info, uint32_t number, uint64_t startSector,
                 const MbrPartitionEntry& entry, uint32_t sectorBytes) {
  FillInfo(info, number, startSector * sectorBytes, uint64_t(entry.SectorCount.Get()) * sectorBytes,
           entry.Type, entry.Status == kMbrActive);
}

// Primary partitions are numbered in table order (empty and extended entries skipped), then
// the logical partitions of the extended chain follow.
bool LookUpMbr(const DiskView& disk, uint32_t sectorBytes, uint32_t number, PartitionInfo* info) {
  if (number == 0) return false;
  MasterBootRecord record;
  if (!ReadBootRecord(disk, 0, &record)) return false;
  uint32_t primaries = 0;
  for (const MbrPartitionEntry& entry : record.Partitions) {
    if (!IsDataEntry(entry)) continue;
    if (++primaries == number) {
      FillMbrInfo(info, number, entry.StartSector.Get(), entry, sectorBytes);
      return true;
    }
  }

  uint32_t logical = number - primaries;
  if (logical > kMaxLogicalPartitions) return false;
  // Boot records read so far (the MBR included): a link back to any of them is a loop.
  uint64_t visited[kMaxLogicalPartitions + 1];
  uint32_t visitedCount = 0;
  visited[visitedCount++] = 0;
  uint64_t base = 0;  // 0 for the first link, then the start of the first extended partition
  for (uint32_t step = 1; step <= logical; ++step) {
    const MbrPartitionEntry* link = FirstExtendedEntry(record);
    if (!link) return false;
    uint64_t recordSector = uint64_t(link->StartSector.Get()) + base;
    if (step == 1) base = link->StartSector.Get();
    for (uint32_t i = 0; i < visitedCount; ++i) {
      if (visited[i] == recordSector) return false;
    }
    visited[visitedCount++] = recordSector;
    if (!ReadBootRecord(disk, recordSector, &record)) return false;
    const MbrPartitionEntry* entry = FirstDataEntry(record);
    if (!entry) return false;
    if (step == logical) {
      FillMbrInfo(info, number, recordSector + entry->StartSector.Get(), *entry, sectorBytes);
      return true;
    }
  }
  return false;
}

bool IsZeroGuid(const uint8_t* guid) {
  for (size_t i = 0; i < 16; ++i) {
    if (guid[i] != 0) return false;
  }
  return true;
}

bool LookUpGpt(const DiskView& disk, uint32_t sectorBytes, uint32_t number, PartitionInfo* info) {
  GptHeader header;
  if (!ReadGptHeader(disk, &header)) return false;
  uint32_t entryCount = header.NumberOfPartitionEntries.Get();
  uint32_t entrySize = header.SizeOfPartitionEntry.Get();
  if (number == 0 || number > entryCount) return false;
  // An entry must hold the fields read below and fit in one sector (this also keeps the
  // divisions below away from zero).
  if (entrySize < kGptMinEntrySize || entrySize > sectorBytes) return false;
  uint32_t entriesPerSector = sectorBytes / entrySize;
  uint64_t sectorIndex = (number - 1) / entriesPerSector;
  uint64_t entryLba = header.PartitionEntryLba.Get();
  if (entryLba > UINT64_MAX - sectorIndex) return false;
  const uint8_t* bytes = ReadBytes(disk, entryLba + sectorIndex, sectorBytes);
  if (!bytes) return false;
  GptPartitionEntry entry;
  memcpy(&entry, bytes + ((number - 1) % entriesPerSector) * entrySize, sizeof entry);
  if (IsZeroGuid(entry.PartitionTypeGuid)) return false;

  uint64_t first = entry.StartingLba.Get();
  uint64_t last = entry.EndingLba.Get();
  if (last < first || last - first == UINT64_MAX) return false;
  uint64_t sectors = last - first + 1;
  if (first > UINT64_MAX / sectorBytes || sectors > UINT64_MAX / sectorBytes) return false;
  bool esp = memcmp(entry.PartitionTypeGuid, kEfiSystemPartitionGuid, 16) == 0;
  FillInfo(info, number, first * sectorBytes, sectors * sectorBytes, kGptSystemId, esp);
  return true;
}

bool LookUpXbox(const DiskView& disk, uint32_t number, PartitionInfo* info) {
  if (!HasXboxMark(disk)) return false;
  if (number < 1 || number > 5) return false;
  const XboxPartition& partition = kXboxPartitions[number - 1];
  FillInfo(info, number, uint64_t(partition.StartSector) * kXboxSectorBytes,
           uint64_t(partition.SectorCount) * kXboxSectorBytes, partition.Type, number == 1);
  return true;
}

void AppendRecord(uint32_t signature, uint32_t checksum, bool validTable, const uint8_t* gptGuid,
                  const char* deviceName) {
  if (RecordCount >= kMaxDiskRecords) return;
  DiskRecord& record = Records[RecordCount++];
  memset(&record, 0, sizeof record);
  record.Signature = signature;
  record.CheckSum = checksum;
  record.ValidPartitionTable = validTable ? 1 : 0;
  if (gptGuid) {
    record.HasGptGuid = 1;
    memcpy(record.GptDiskGuid, gptGuid, sizeof record.GptDiskGuid);
  }
  StrCopyN(record.Name, sizeof record.Name, deviceName);
  record.ArcName = record.Name;
}

bool PartitionDeviceName(char* name, const char* deviceName, uint32_t number) {
  int length = FormatText(name, kDeviceNameChars, "%spartition(%u)", deviceName, unsigned(number));
  return length >= 0 && size_t(length) < kDeviceNameChars;
}

}  // namespace

void PartitionInit() {
  for (PartitionStyle& style : Styles.Style) style = PartitionStyle::Unknown;
  memset(Records, 0, sizeof Records);
  RecordCount = 0;
}

void DetectPartitionStyle(uint8_t drive) {
  PartitionStyle style = PartitionStyle::Raw;
  DiskView disk;
  if (OpenDisk(drive, &disk)) {
    MasterBootRecord record;
    GptHeader header;
    if (ReadBootRecord(disk, 0, &record)) {
      style = ReadGptHeader(disk, &header) ? PartitionStyle::Gpt : PartitionStyle::Mbr;
    } else if (HasXboxMark(disk)) {
      style = PartitionStyle::Xbox;
    }
  }
  Styles.Style[drive] = style;
}

PartitionStyle GetPartitionStyle(uint8_t drive) { return Styles.Style[drive]; }

bool GetPartitionInfo(uint8_t drive, uint32_t sectorBytes, uint32_t number, PartitionInfo* info) {
  if (!info) return false;
  DiskView disk;
  if (!OpenDisk(drive, &disk)) return false;
  if (sectorBytes == 0) sectorBytes = disk.BlockBytes;
  if (sectorBytes < kMinSectorBytes || sectorBytes > kMaxSectorBytes) return false;
  switch (Styles.Style[drive]) {
    case PartitionStyle::Mbr:
      return LookUpMbr(disk, sectorBytes, number, info);
    case PartitionStyle::Gpt:
      return LookUpGpt(disk, sectorBytes, number, info);
    case PartitionStyle::Xbox:
      return LookUpXbox(disk, number, info);
    default:
      return false;
  }
}

bool LoadGptHeader(uint8_t drive, GptHeader* header) {
  if (!header) return false;
  DiskView disk;
  if (!OpenDisk(drive, &disk)) {
    memset(header, 0, sizeof *header);
    return false;
  }
  return ReadGptHeader(disk, header);
}

DevStatus RegisterDisk(uint8_t drive, const char* deviceName, uint32_t configType,
                       const DeviceOps* ops, uint32_t* checksum, uint32_t* signature,
                       bool* validTable) {
  if (!deviceName || !ops) return DevStatus::InvalidArgument;
  DiskView disk;
  if (!OpenDisk(drive, &disk)) return DevStatus::IoError;
  bool cdrom = configType == kConfigTypeCdrom;

  // The identifying sector: its signature word, the checksum over its first 512 bytes (a
  // CD's first 2048) and the boot signature.
  uint32_t identifyBytes = cdrom ? kIdentifyBytesCdrom : kIdentifyBytesDisk;
  const uint8_t* sector = ReadBytes(disk, cdrom ? kCdromIdentifySector : 0, identifyBytes);
  if (!sector) return DevStatus::IoError;
  uint32_t diskSignature = ReadLe32(sector + offsetof(MasterBootRecord, DiskSignature));
  uint32_t sum = 0;
  for (uint32_t offset = 0; offset < identifyBytes; offset += 4) sum += ReadLe32(sector + offset);
  uint32_t diskChecksum = 0u - sum;
  bool valid = cdrom || (sector[510] == 0x55 && sector[511] == 0xAA);

  GptHeader header;
  bool hasGuid = false;
  if (cdrom) {
    if (!DevRegister(deviceName, ops)) return DevStatus::OutOfMemory;
  } else {
    hasGuid = ReadGptHeader(disk, &header);
  }
  AppendRecord(diskSignature, diskChecksum, valid, hasGuid ? header.DiskGuid : nullptr, deviceName);
  if (checksum) *checksum = diskChecksum;
  if (signature) *signature = diskSignature;
  if (validTable) *validTable = valid;
  if (cdrom) return DevStatus::Success;

  char name[kDeviceNameChars];
  if (!PartitionDeviceName(name, deviceName, 0)) return DevStatus::NameTooLong;
  if (!DevRegister(name, ops)) return DevStatus::OutOfMemory;
  DetectPartitionStyle(drive);
  for (uint32_t number = 1; number != 0; ++number) {
    PartitionInfo info;
    if (!GetPartitionInfo(drive, disk.BlockBytes, number, &info)) break;
    if (info.SystemId == 0) continue;
    if (!PartitionDeviceName(name, deviceName, number)) return DevStatus::NameTooLong;
    if (!DevRegister(name, ops)) return DevStatus::OutOfMemory;
  }
  return DevStatus::Success;
}

namespace {

constexpr uint32_t kWalkBlockBytes = 512;

// The 512 bytes at `position` of an open device; false on any failure or a short read.
bool ReadDeviceBlock(uint32_t device, uint64_t position, uint8_t* block) {
  if (position > uint64_t(INT64_MAX)) return false;
  if (DevSeek(device, int64_t(position), SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t done = 0;
  if (DevRead(device, block, kWalkBlockBytes, &done) != DevStatus::Success) return false;
  return done == kWalkBlockBytes;
}

}  // namespace

bool WalkDeviceGpt(uint32_t device, uint32_t maxEntries, GptEntryVisitor visit, void* context) {
  uint8_t block[kWalkBlockBytes];
  if (!visit || !ReadDeviceBlock(device, kWalkBlockBytes, block)) return false;
  GptHeader header;
  memcpy(&header, block, sizeof header);
  if (memcmp(header.Signature, kGptSignature, sizeof kGptSignature) != 0) return false;
  const uint32_t entrySize = header.SizeOfPartitionEntry.Get();
  if (entrySize < kGptMinEntrySize || entrySize > kWalkBlockBytes ||
      kWalkBlockBytes % entrySize != 0)
    return false;

  uint32_t count = header.NumberOfPartitionEntries.Get();
  if (count > maxEntries) count = maxEntries;
  const uint64_t entryLba = header.PartitionEntryLba.Get();
  // The whole walk must stay within what a 64-bit byte position can name.
  if (entryLba > (uint64_t(INT64_MAX) - uint64_t(count) * entrySize) / kWalkBlockBytes) return true;
  const uint64_t arrayStart = entryLba * kWalkBlockBytes;

  uint64_t loaded = UINT64_MAX;
  for (uint32_t index = 0; index < count; ++index) {
    const uint64_t offset = uint64_t(index) * entrySize;
    const uint64_t position = (arrayStart + offset) & ~uint64_t(kWalkBlockBytes - 1);
    if (position != loaded) {
      if (!ReadDeviceBlock(device, position, block)) break;
      loaded = position;
    }
    // entrySize divides 512, so the entry lies inside the block.
    GptPartitionEntry entry;
    memcpy(&entry, block + offset % kWalkBlockBytes, sizeof entry);
    if (IsZeroGuid(entry.PartitionTypeGuid)) continue;
    if (entry.EndingLba.Get() < entry.StartingLba.Get()) continue;
    if (!visit(context, index, entry)) break;
  }
  return true;
}

uint32_t DiskRecordCount() { return RecordCount; }

const DiskRecord* DiskRecordAt(uint32_t index) {
  return index < RecordCount ? &Records[index] : nullptr;
}
