// The RAM disk: loading the image file and the block device over it.
#include "osload/ramdisk.h"

#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "osload/options.h"

constinit RamDiskState RdState = {};

namespace {

constexpr uint32_t kChunkBytes = 4u << 20;
constexpr size_t kFileNameChars = 260;
constexpr size_t kPartTextChars = 96;
constexpr size_t kProgressTextChars = 160;
constexpr uint32_t kClockEveryChunks = 8;  // 32 MiB between readings of the clock
constexpr uint32_t kSecondsPerDay = 86400;

constexpr char kTitle[] = "RAM disk yukleniyor / Loading RAM disk...";
constexpr char kTooBig[] = "RAM disk cok buyuk.\nRAM disk too big.";
constexpr char kNoMemory[] =
    "RAM disk icin bellek ayrilamadi.\nFailed to allocate memory for RAM disk.";
constexpr char kReadFailed[] = "RAM disk okunamadi.\nFailed to read RAM disk.";

// The decimal number after the '=' of an option token: leading blanks skipped, an optional
// sign, digits up to the first other character; 64-bit, wrapping as the digits run over.
uint64_t OptionNumber(const char* token) {
  const char* p = strchr(token, '=');
  if (!p) return 0;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + uint64_t(*p - '0');
  return negative ? 0 - value : value;
}

// The progress bar of the loading screen; the console variant draws nothing.
void UpdateBar(uint32_t percent, const char* text) { ReportProgress(text, percent * 100); }

// Seconds of the day by the firmware clock, or -1 when it cannot be read.
int32_t ClockSeconds() {
  MachineTime now;
  if (!Machine.GetTime || !Machine.GetTime(&now)) return -1;
  return int32_t(now.Hour) * 3600 + int32_t(now.Minute) * 60 + int32_t(now.Second);
}

// The speed and time left after the megabytes: the firmware clock is slow to read (a trip to
// the real-time clock), so it is read once per kClockEveryChunks chunks and the suffix made then
// stands until the next reading.
struct SpeedSuffix {
  int32_t Started = -1;
  uint32_t ChunksSinceReading = 0;
  char Text[48] = "";
};

// The progress text: the megabytes read of all, then, once at least a second has passed, the
// speed and the time left at that speed.
void ProgressText(char* text, size_t size, uint64_t done, uint64_t total, SpeedSuffix* speed) {
  char part[kPartTextChars];
  FormatText(part, sizeof part, "RAM disk yukleniyor / Loading RAM disk: %lu / %lu MB",
             uint32_t(done >> 20), uint32_t(total >> 20));
  StrCopyN(text, size, part);
  if (done != 0 && speed->Started >= 0 && ++speed->ChunksSinceReading >= kClockEveryChunks) {
    speed->ChunksSinceReading = 0;
    int32_t now = ClockSeconds();
    uint32_t elapsed = uint32_t(now < 0                 ? 0
                                : now >= speed->Started ? now - speed->Started
                                                        : now + kSecondsPerDay - speed->Started);
    if (elapsed != 0) {
      uint64_t perSecond = done / elapsed;
      uint64_t left = (total - done + perSecond - 1) / perSecond;
      FormatText(speed->Text, sizeof speed->Text, "  %lu MB/s  %lu:%02lu",
                 uint32_t(perSecond >> 20), uint32_t(left / 60), uint32_t(left % 60));
    }
  }
  StrAppendN(text, size, speed->Text);
}

void DropImage() {
  RdState.Base = nullptr;
  RdState.FileSize = 0;
}

// --- The device "ramdisk(0)" -------------------------------------------------------------------

DevStatus RdOpen(const char*, OpenMode, uint32_t*) { return DevStatus::Success; }
DevStatus RdClose(uint32_t) { return DevStatus::Success; }

DevStatus RdGetInfo(uint32_t, FileInfo* info) {
  if (!info) return DevStatus::InvalidArgument;
  memset(info, 0, sizeof *info);
  info->End = RdState.ImageLength;
  info->Current = RdState.Position;
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}

// A read that would cross the end is refused whole, never shortened.
DevStatus RdRead(uint32_t, void* buffer, uint32_t count, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!RdState.Base || RdState.Position >= RdState.ImageLength ||
      count > RdState.ImageLength - RdState.Position) {
    return DevStatus::IoError;
  }
  if (count > 0) {
    if (!buffer) return DevStatus::InvalidArgument;
    memcpy(buffer, RdState.Base + RdState.ImageOffset + RdState.Position, count);
  }
  RdState.Position += count;
  *bytesRead = count;
  return DevStatus::Success;
}

DevStatus RdSeek(uint32_t, int64_t position, SeekMode mode) {
  return DevSeekTarget(RdState.Position, position, mode, RdState.ImageLength, &RdState.Position);
}

constexpr DeviceOps kRamDiskOps = {&RdClose, &RdGetInfo, &RdOpen, &RdRead, &RdSeek, nullptr};

// Reads the open file whole into RdState.Base, 4 MiB at a time, with the progress bar.
DevStatus ReadImage(uint32_t handle) {
  DEV_TRY(DevSeek(handle, 0, SeekMode::Absolute));
  SpeedSuffix speed;
  speed.Started = ClockSeconds();
  speed.ChunksSinceReading = kClockEveryChunks - 1;  // the first chunk after the start reads it
  char text[kProgressTextChars];
  for (uint64_t done = 0; done < RdState.FileSize;) {
    uint64_t rest = RdState.FileSize - done;
    uint32_t chunk = rest < kChunkBytes ? uint32_t(rest) : kChunkBytes;
    ProgressText(text, sizeof text, done, RdState.FileSize, &speed);
    UpdateBar(uint32_t(done * 100 / RdState.FileSize), text);
    uint32_t got = 0;
    DEV_TRY(DevRead(handle, RdState.Base + done, chunk, &got));
    if (got != chunk) return DevStatus::IoError;
    done += chunk;
  }
  return DevStatus::Success;
}

}  // namespace

DevStatus RdLoadImageFile(const char* fileName, const char* defaultPath) {
  ReportProgressCentered(kTitle);  // the bar starts empty

  uint32_t handle;
  DEV_TRY(DevOpenAt(fileName, defaultPath, OpenMode::ReadOnly, &handle));
  FileInfo info;
  DevStatus status = DevGetInfo(handle, &info);
  if (status != DevStatus::Success) {
    (void)DevClose(handle);
    return status;
  }
  uint64_t size = info.End > info.Start ? info.End - info.Start : 0;
  bool wholeDevice = info.NameLength == 0 && info.Name[0] == 0 &&
                     (info.DeviceType == kDeviceTypeDisk || info.DeviceType == kDeviceTypeFloppy);
  uint64_t volumeSize;
  if (wholeDevice && DevVolumeSize(handle, &volumeSize) == DevStatus::Success) size = volumeSize;

  if (size >> 32) {
    (void)DevClose(handle);
    ReportMessage("%s", kTooBig);
    return DevStatus::OutOfMemory;
  }
  RdState.FileSize = size;
  void* base = RdState.PlaceHigh
                   ? MemAllocHighBelow(size, (MemLowestPage() + MemTablePages()) * kPageSize,
                                       MemoryType::RamDiskImage)
                   : MemAlloc(size, MemoryType::RamDiskImage);
  RdState.Base = static_cast<uint8_t*>(base);
  RdState.LoggedBase = base;
  RdState.LoggedSize = RdState.FileSize;
  if (!base) {
    RdState.FileSize = 0;
    (void)DevClose(handle);
    ReportMessage("%s", kNoMemory);
    return DevStatus::OutOfMemory;
  }

  status = ReadImage(handle);
  if (status != DevStatus::Success) {
    DropImage();
    (void)DevClose(handle);
    ReportMessage("%s", kReadFailed);
    return status;
  }
  UpdateBar(100, nullptr);
  (void)DevClose(handle);
  return DevStatus::Success;
}

DevStatus RdInitFromOptions(const char* options, const char* systemPartition) {
  DropImage();
  RdState.ImageLength = 0;
  RdState.ImageOffset = 0;
  RdState.Position = 0;
  // Whatever volume was recognised on the old image is recognised afresh on the new one.
  if (RdState.Registered) (void)DevForgetFileSystem(kRamDiskDevice);

  char fileName[kFileNameChars];
  fileName[0] = 0;
  size_t tokenLength = 0;
  const char* token = OptFindLen(options, "RDPATH=", &tokenLength);
  if (token && tokenLength > 7) {
    size_t length = tokenLength - 7;
    if (length > kFileNameChars - 1) length = kFileNameChars - 1;
    memcpy(fileName, token + 7, length);
    fileName[length] = 0;
  }
  RdState.PlaceHigh = OptFind(options, "PELORARDUST") != nullptr;
  if (const char* length = OptFind(options, "RDIMAGELENGTH=")) {
    RdState.ImageLength = OptionNumber(length);
  }
  if (const char* offset = OptFind(options, "RDIMAGEOFFSET=")) {
    RdState.ImageOffset = uint32_t(OptionNumber(offset));
  }

  DEV_TRY(fileName[0] ? RdLoadImageFile(fileName, systemPartition)
                      : RdLoadImageFile(systemPartition, nullptr));

  // An offset beyond the file would expose memory outside the image: the boot is refused.
  if (RdState.ImageOffset > RdState.FileSize) {
    DropImage();
    RdState.ImageLength = 0;
    return DevStatus::InvalidArgument;
  }
  uint64_t available = RdState.FileSize - RdState.ImageOffset;
  if (RdState.ImageLength == 0 || RdState.ImageLength > available) {
    RdState.ImageLength = available;
  }
  if (!RdState.Registered) {
    if (!DevRegister(kRamDiskDevice, &kRamDiskOps)) {
      DropImage();
      RdState.ImageLength = 0;
      return DevStatus::OutOfMemory;
    }
    RdState.Registered = true;
  }
  return DevStatus::Success;
}

void RdReset() { RdState = RamDiskState{}; }
