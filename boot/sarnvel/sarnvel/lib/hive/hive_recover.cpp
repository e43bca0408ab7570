// Replaying the hive's log file over a damaged copy of the hive.
#include "crt.h"
#include "lib/hive/hive.h"

bool HiveApplyLog(void* hive, uint32_t hiveBytes, const uint8_t* log, uint32_t logBytes,
                  const uint8_t* dirty, uint32_t dirtyBytes) {
  if (!hive || !log || !dirty || hiveBytes < kHiveBaseBlockBytes) return false;
  auto* logBase = reinterpret_cast<const HiveBaseBlock*>(log);
  if (!HiveHeaderValid(logBase, logBytes, kHiveFileTypeLog)) return false;
  // The log's base block is one cluster of 512 bytes (the header check asks for cluster 1).
  constexpr uint32_t kLogBaseBytes = 512;
  if (logBytes < kLogBaseBytes) return false;
  uint32_t length = logBase->Length.Get();
  if (length > hiveBytes - kHiveBaseBlockBytes) return false;
  uint32_t pages = length / kHivePageBytes;
  if (dirtyBytes < kLogDirtyPagesOffset || memcmp(dirty, "DIRT", 4) != 0) return false;
  if (pages > dirtyBytes - kLogDirtyPagesOffset) return false;
  // Every page to be replaced must be in the log before anything is written.
  uint64_t replaced = 0;
  for (uint32_t m = 0; m < pages; ++m) replaced += dirty[kLogDirtyPagesOffset + m] == kLogPageDirty;
  if (dirtyBytes < kLogPageDataOffset ||
      replaced * kHivePageBytes > dirtyBytes - kLogPageDataOffset) {
    return false;
  }

  auto* bytes = static_cast<uint8_t*>(hive);
  memcpy(bytes, log, kLogBaseBytes);
  auto* base = static_cast<HiveBaseBlock*>(hive);
  base->FileType.Set(kHiveFileTypePrimary);
  const uint8_t* page = dirty + kLogPageDataOffset;
  for (uint32_t m = 0; m < pages; ++m) {
    if (dirty[kLogDirtyPagesOffset + m] != kLogPageDirty) continue;
    memcpy(bytes + kHiveBaseBlockBytes + uint64_t(m) * kHivePageBytes, page, kHivePageBytes);
    page += kHivePageBytes;
  }
  base->Sequence2.Set(base->Sequence1.Get());
  base->Checksum.Set(HiveChecksum(base));
  return true;
}
