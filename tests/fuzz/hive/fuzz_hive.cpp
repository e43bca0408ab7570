// Fuzz target of the hive library and the boot driver list: a random hive file is imported and
// checked; the lookups run on it whether or not it passed, and when it passed, the control set
// is selected, the NLS names read and the boot driver list built, ordered and freed as the boot
// path does. The input is also replayed as a log over a copy of itself. Nothing may crash, hang
// or touch memory outside the hive, and every block taken must be given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/hive/hive.h"
#include "lib/mm/mm.h"
#include "osload/bootdrivers.h"
#include "osload/hive_load.h"
#include "test_heap.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A few lookups that need no sound hive: each is bounded by the cells it reads.
void Lookups(const HiveCtx* hive) {
  uint32_t root = HiveRootCell(hive);
  uint32_t services = HiveOpenPath(hive, root, u"ControlSet001\\Services");
  uint32_t count = HiveSubkeyCount(hive, services);
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    uint32_t service = HiveSubkeyByIndex(hive, services, i);
    uint32_t value = HiveFindValue(hive, service, u"Start");
    uint32_t type = 0, length = 0;
    uint8_t* data = nullptr;
    if (HiveValueData(hive, value, &type, &data, &length) && length) {
      volatile uint8_t last = data[length - 1];
      (void)last;
    }
  }
  for (uint32_t i = 0; i < HiveValueCount(hive, root) && i < 64; ++i) {
    uint32_t type = 0, length = 0;
    uint8_t* data = nullptr;
    (void)HiveValueData(hive, HiveValueByIndex(hive, root, i), &type, &data, &length);
  }
  (void)HiveFindSubkey(hive, root, u"select");
}

void BootPath(const HiveCtx& hive) {
  SystemHive = {};
  SystemHive.Hive = hive;
  SystemHive.Root = HiveRootCell(&hive);
  SystemHive.Loaded = true;
  if (!SelectControlSet()) return;
  NlsNames names;
  (void)GetNlsNames(SystemHive.ControlSet, &names);
  uint32_t bios = OpenKey(SystemHive.ControlSet, u"Control\\BiosInfo");
  uint8_t inf[160];
  uint32_t type = 0, size = sizeof inf;
  (void)QueryValue(bios, u"InfName", &type, inf, &size);
  ListLink head;
  ListInit(&head);
  if (PrepareBootDriverList(&hive, SystemHive.ControlSet, u"cdfs", &head)) {
    for (ListLink* link = head.Next; link != &head; link = link->Next) {
      BootDriverEntry* entry = BootDriverOf(link);
      Check(entry->Link.Next->Previous == &entry->Link);
      Check(entry->Name.Length > 0 && entry->FilePath.Length > 0);
      Check(entry->Name.Buffer[entry->Name.Length / 2] == 0);
    }
    FreeBootDriverList(&hive, &head);
  }
  Check(ListIsEmpty(&head));
}

// The checksum would stop nearly every mutated input at the header; the header rules have their
// own tests, so the copy gets a matching checksum (and, as a log, the log's file type).
void Seal(std::vector<uint8_t>& bytes, uint32_t fileType) {
  if (bytes.size() < 512) return;
  auto* base = reinterpret_cast<HiveBaseBlock*>(bytes.data());
  if (fileType == kHiveFileTypeLog) base->FileType.Set(fileType);
  base->Checksum.Set(HiveChecksum(base));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 20)) return 0;
  static std::vector<uint8_t> buffer, log;
  testheap::Reset();
  buffer.assign(data, data + size);
  Seal(buffer, kHiveFileTypePrimary);
  HiveCtx hive{};
  if (HiveInit(&hive, buffer.data(), uint32_t(size), &HeapAlloc, &HeapFree) == 0) {
    uint32_t result = HiveCheck(&hive, kHiveCheckPurgeVolatile | kHiveCheckBins);
    Check(result <= 39);
    Lookups(&hive);
    if (result == 0) BootPath(hive);
  }
  Check(testheap::LiveBlocks() == 0);

  if (size >= 512) {
    buffer.assign(data, data + size);
    log.assign(data, data + size);
    Seal(log, kHiveFileTypeLog);
    if (HiveApplyLog(buffer.data(), uint32_t(size), log.data(), uint32_t(size), log.data() + 512,
                     uint32_t(size - 512))) {
      HiveCtx replayed{};
      if (HiveInit(&replayed, buffer.data(), uint32_t(size), &HeapAlloc, &HeapFree) == 0) {
        (void)HiveCheck(&replayed, kHiveCheckPurgeVolatile | kHiveCheckBins);
      }
    }
  }
  Check(testheap::LiveBlocks() == 0);
  return 0;
}
