// The probe system's kernel. The loader enters it like the Pelora kernel: on the loader's page
// tables and descriptor tables, interrupts off, with the kernel-space address of the system
// block as its only argument. It walks what the loader handed over, checks what the loader
// promised, writes one line per check to COM1 ("PROBE <check>: OK ..." or "PROBE <check>: FAIL
// ..."), then the verdict, and ends QEMU through the isa-debug-exit port.
// The checks of the hand-off itself are shared with the QEMU hand-off test (checks.h); this file
// adds those of what the NT boot path loaded: modules, boot drivers, hive, NLS, RAM disk, and in
// a setup boot the setup block.
#include "kernel/checks.h"
#include "probe.h"

PROBE_IMPORT uint32_t HalProbeMark();
PROBE_IMPORT uint32_t HalKernelMark();  // the HAL's export forwarded back to KeProbeMark
PROBE_IMPORT uint32_t KdProbeMark();
PROBE_IMPORT uint32_t VidProbeMark();

extern "C" uint32_t KeProbeMark() { return kKernelMark; }  // exported by ntoskrnl.def

using namespace probe;

namespace {

struct Image {
  char Name[40];
  uint64_t Base;
  uint32_t Size;
};
Image Images[64];
uint32_t ImageCount = 0;

void CheckModules(SystemBlock* block) {
  char order[400] = "";
  bool links = Walk(&block->LoadOrderList, [&](ListLink* link) {
    auto* m = reinterpret_cast<LoadedModule*>(link);
    if (!Pointer(m, sizeof *m) || ImageCount >= 64) return;
    Image& out = Images[ImageCount++];
    String(m->BaseName);
    String(m->FullName);
    Ascii(m->BaseName, out.Name, sizeof out.Name);
    out.Base = m->ImageBase;
    out.Size = m->ImageSize;
    Pointer(reinterpret_cast<void*>(m->ImageBase), m->ImageSize);
    StrAppendN(order, sizeof order, ImageCount > 1 ? " " : "");
    StrAppendN(order, sizeof order, out.Name);
  });
  const char* expected[] = {"ntoskrnl.exe", "hal.dll", "kdcom.dll"};
  bool ok = links && ImageCount >= 4;
  for (uint32_t i = 0; ok && i < 3; ++i) ok = StrCompareI(Images[i].Name, expected[i]) == 0;
  ok = ok && (StrCompareI(Images[3].Name, "bootvid.dll") == 0 ||
              StrCompareI(Images[3].Name, "lfbbvid.dll") == 0);
  Check("load-order", ok, "%s", order);
  Check("imports", HalProbeMark() == kHalMark && KdProbeMark() == kTransportMark &&
                       VidProbeMark() == kVideoMark && KeProbeMark() == kKernelMark &&
                       HalKernelMark() == kKernelMark);
}

// The boot driver list as "name[group/tag] ..."; false when a link or a record is bad.
bool DriverOrder(SystemBlock* block, char* order, size_t size, uint32_t* count) {
  order[0] = '\0';
  *count = 0;
  bool records = true;
  bool links = Walk(&block->BootDriverList, [&](ListLink* link) {
    auto* d = reinterpret_cast<BootDriverEntry*>(link);
    if (!Pointer(d, sizeof *d)) return;
    records = String(d->FilePath) && String(d->RegistryPath) && String(d->Group) &&
              String(d->Name) && Pointer(d->ModuleEntry, sizeof(LoadedModule)) && records;
    char name[40], group[40];
    Ascii(d->Name, name, sizeof name);
    Ascii(d->Group, group, sizeof group);
    char item[100];
    FormatText(item, sizeof item, "%s%s[%s/%lx]", (*count)++ ? " " : "", name, group, d->Tag);
    StrAppendN(order, size, item);
  });
  return links && records;
}

void CheckDrivers(SystemBlock* block) {
  char order[300];
  uint32_t count = 0;
  bool good = DriverOrder(block, order, sizeof order, &count);
  // probeb and probea in "Boot Bus Extender" (tags 1 and 2 of its tag order), probec in "SCSI
  // miniport" after them.
  bool ok = good && count == 3 && strncmp(order, "probeb[", 7) == 0 && strstr(order, " probea[") &&
            strstr(order, " probec[") && strstr(order, " probea[") < strstr(order, " probec[");
  Check("boot-drivers", ok, "%s", order);
}

// A setup boot: the loader block points at its setup block, which is marked as a setup boot and
// names the boot device in its first field. The drivers are those that txtsetup.sif marks, in
// its order (its amd64 section first), without group or tag, then the file system's driver.
void CheckSetup(SystemBlock* block) {
  const auto* setup = reinterpret_cast<const uint8_t*>(block->SetupBlock);
  bool placed = block->SetupBlock == reinterpret_cast<uint64_t>(block->SetupBlockBody) &&
                GoodPointer(setup, kSetupBlockBytes);
  uint32_t marker = 0;
  uint64_t device = 0;
  if (placed) {
    memcpy(&marker, setup + kSetupBlockMarkerOffset, sizeof marker);
    memcpy(&device, setup, sizeof device);
  }
  const char* name = reinterpret_cast<const char*>(device);
  bool named = placed && device == block->ArcBootDeviceName && GoodPointer(name, 11) &&
               strcmp(name, "ramdisk(0)") == 0;
  Check("setup-block", placed && marker == 1 && named, "marker %lu device %s", marker,
        named ? name : "(bad)");

  char order[300];
  uint32_t count = 0;
  bool good = DriverOrder(block, order, sizeof order, &count);
  Check("boot-drivers",
        good && strcmp(order,
                       "probea[/ffffffff] probec[/ffffffff] probeb[/ffffffff] "
                       "cdfs[Boot File System/ffffffff]") == 0,
        "%s", order);
}

void CheckLoadedData(SystemBlock* block) {
  const void* hive = reinterpret_cast<void*>(block->RegistryBase);
  Check("hive",
        block->RegistryLength >= 4096 && GoodPointer(hive, 4096) && memcmp(hive, "regf", 4) == 0,
        "%lu bytes", block->RegistryLength);

  bool nls = GoodPointer(reinterpret_cast<void*>(block->NlsData), 24);
  for (uint32_t i = 0; nls && i < 3; ++i)
    nls = GoodPointer(reinterpret_cast<void*>(block->NlsPointers[i]), 16);
  Check("nls", nls);

  // The RAM disk of a live boot: its pages hold the ISO, whose volume descriptor says CD001 at
  // byte 32,769. An installed system, started from its own partition, has no RAM disk pages.
  bool cd = false;
  uint32_t ramdiskRuns = 0;
  for (uint32_t i = 0; i < DescriptorCount && !cd; ++i) {
    if (Descriptors[i].Type != uint32_t(MemoryType::RamDiskImage)) continue;
    ++ramdiskRuns;
    uint64_t at = KernelSpaceAddress(Descriptors[i].Base << 12) + 32769;
    cd = Readable(at, 5) && memcmp(reinterpret_cast<const void*>(at), "CD001", 5) == 0;
  }
  if (LiveBoot(block))
    Check("ramdisk", cd);
  else
    Check("ramdisk", ramdiskRuns == 0, "none (installed system)");
}

}  // namespace

extern "C" void KiSystemStartup(SystemBlock* block) {
  SerialSetup();
  Line("PROBE kernel: started, block %p", block);
  Check("block", GoodPointer(block, sizeof *block));
  if (!GoodPointer(block, sizeof *block)) End(false);
  CheckProcessor();
  CheckModules(block);
  if (block->SetupBlock)
    CheckSetup(block);
  else
    CheckDrivers(block);
  ImageRange images[64];
  for (uint32_t i = 0; i < ImageCount; ++i) images[i] = {Images[i].Base, Images[i].Size};
  CheckMemory(block, images, ImageCount);
  CheckLoadedData(block);
  CheckRecords(block);
  Finish();
}
