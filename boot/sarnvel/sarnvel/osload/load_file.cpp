/*
 * Reads a boot file into newly allocated pages, after naming it on the console or the status line.
 * One flag, set through SetSosMode, picks between the two for later announcements.
 */
#include "osload/load_file.h"

#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/report/report.h"

namespace {

constinit bool Sos = false;

}  // namespace

void SetSosMode(bool on) { Sos = on; }

bool SosMode() { return Sos; }

void AnnounceLoad(const char* path) {
  char text[300];
  if (Sos) {
    FormatText(text, sizeof text, "  %s\n", path ? path : "");
    ReportConsolePrint(text);
  } else {
    FormatText(text, sizeof text, "Yukleniyor / Loading: %s...", path ? path : "");
    ReportStatus(text);
  }
}

uint64_t LoadDataFile(const char* path, MemoryType type, uint64_t* size) {
  *size = 0;
  AnnounceLoad(path);
  uint32_t handle = kNoHandle;
  if (DevOpen(path, OpenMode::ReadOnly, &handle) != DevStatus::Success) return 0;
  uint64_t base = 0;
  FileInfo info{};
  // An empty file fails here too; the upper bound keeps the narrowing to 32 bits lossless.
  if (DevGetInfo(handle, &info) == DevStatus::Success && info.End > info.Start &&
      info.End - info.Start <= 0xFFFFFFFFull) {
    uint32_t bytes = uint32_t(info.End - info.Start);
    void* pages = MemAlloc(bytes, type);
    uint32_t got = 0;
    // Base and size are set together, only once every byte has arrived, so a short read answers 0.
    if (pages && DevRead(handle, pages, bytes, &got) == DevStatus::Success && got == bytes) {
      base = reinterpret_cast<uint64_t>(pages);
      *size = bytes;
    }
  }
  (void)DevClose(handle);
  return base;
}
