/*
 * Carries a boot from the chosen entry's arguments to the jump into the kernel. BootNtEntry checks
 * the arguments, readies the RAM disk, obtains a SystemBlock and fills it from the hive;
 * BootNtContinue then loads the core modules and the boot drivers and calls the hand-off. The
 * steps share that block, the global SystemHive and the load order list behind ModuleListHead. The
 * hooks must be installed before BootNtEntry runs, because the block comes from one of them.
 * Failures return a status until ReleaseConfiguration; after it a failed driver is dropped, and a
 * missing or failed hand-off ends in ReportBugCheck.
 */
#include "osload/ntboot.h"

#include "crt.h"
#include "lib/report/report.h"
#include "osload/bootargs.h"
#include "osload/bootdrivers.h"
#include "osload/load_file.h"
#include "osload/loader_block.h"
#include "osload/ntboot_args.h"
#include "osload/options.h"
#include "osload/peloader.h"
#include "osload/progress.h"
#include "osload/ramdisk.h"  // the message of a failed RAM disk
#include "osload/video_choice.h"

namespace {

// Room for a path of two joined parts and the words around it: 2 * 260 + 80 = 600 bytes.
constexpr size_t kMessageChars = 2 * kNtPathChars + 80;
constexpr size_t kInfNameBytes = 160;

// Points at the installer's own table, which must therefore outlive the boot. Null until one is
// installed, so the table is tested before an operation is taken from it.
constinit const NtBootHooks* Hooks = nullptr;
constinit NtHandOffProbe HandOffProbe = nullptr;

// The finished text goes on through "%s", so a percent sign in a file name is not read as a format
// a second time.
void ShowMessage(const char* format, ...) {
  char text[kMessageChars];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(text, sizeof text, format, arguments);
  va_end(arguments);
  ReportMessage("%s", text);
}

// directory + file into `out` (kNtPathChars * 2); false when either part is over 259 characters.
bool JoinPath(char* out, size_t size, const char* directory, const char* file) {
  // Two parts of 259 characters make 518 and a terminator, which fits the 520 bytes of the
  // callers' buffers.
  if (strlen(directory) >= kNtPathChars || strlen(file) >= kNtPathChars) return false;
  FormatText(out, size, "%s%s", directory, file);
  return true;
}

// The firmware INF that the control set names (Control\BiosInfo, or Control\Errata from version
// 0x0600 on), loaded as RegistryData. Nothing is said when it cannot be had.
void LoadFirmwareInf(uint16_t version, SystemBlock* block, const char* bootPath) {
  uint32_t key = OpenKey(SystemHive.ControlSet,
                         version >= kNtVersion60 ? u"Control\\Errata" : u"Control\\BiosInfo");
  if (key == kHiveNil) return;
  // One character more than the 160 bytes the query may fill (81 against 80), all zero at first,
  // so a value stored without a terminator still ends.
  char16_t name[kInfNameBytes / 2 + 1] = {};
  uint32_t type = 0, size = kInfNameBytes;
  // The size counts bytes: below 2 there is not even one UTF-16 character.
  if (!QueryValue(key, u"InfName", &type, name, &size) || size < 2) return;
  char path[2 * kNtPathChars];
  FormatText(path, sizeof path, "%s%s%S", bootPath, "inf\\", name);
  uint64_t bytes = 0;
  uint64_t base = LoadDataFile(path, MemoryType::RegistryData, &bytes);
  if (!base) return;
  block->ExtensionBody.FirmwareInf = base;
  block->ExtensionBody.FirmwareInfSize = uint32_t(bytes);
}

// The hive, the boot driver list, the NLS tables and the firmware INF.
bool LoadFromHive(uint16_t version, SystemBlock* block, const char* bootPath) {
  UpdateProgress(15, "Sistem kayit dosyasi / Loading system hive...");
  HiveHandOff hive{};
  // The driver list, the NLS names and the firmware INF are all read through SystemHive, so the
  // hive has to be loaded first.
  if (!LoadSystemHive(&hive, bootPath, false)) return false;
  LoaderBlockSetHive(block, hive);
  // The major number is the high byte: 0x0502 gives 5 and 2.
  block->ExtensionBody.MajorVersion = version >> 8;
  block->ExtensionBody.MinorVersion = version & 0xFF;
  if (!PrepareBootDriverList(&SystemHive.Hive, SystemHive.ControlSet, SystemHive.BootFileSystem,
                             &block->BootDriverList))
    return false;
  NlsNames names{};
  if (!GetNlsNames(SystemHive.ControlSet, &names)) {
    ReportMessage("Getting NLS names from registry failed!");
    return false;
  }
  char directory[kNtPathChars];
  if (!StrCopyN(directory, sizeof directory, bootPath) ||
      !StrAppendN(directory, sizeof directory, "system32\\")) {
    ReportMessage("Error reading NLS file %s", bootPath);
    return false;
  }
  if (!LoadNlsFiles(&hive, directory, &names)) return false;
  // LoadNlsFiles takes the hand-off record by address, so the block is set from it again to pick
  // up what was written there.
  LoaderBlockSetHive(block, hive);
  LoadFirmwareInf(version, block, bootPath);
  return true;
}

// Frees every entry that a failed core load left in the load order list, the last first: the
// core modules and the DLLs their imports brought in, which are bound to this attempt's images
// and must not be found by the next attempt.
void RemoveEntriesAfter(ModuleLink* mark) {
  // The list is a ring, so the head's Previous is the last entry. The mark is the head itself when
  // the list was empty before the attempt; the second test ends the loop once no entry is left.
  ModuleLink* head = ModuleListHead();
  while (head->Previous != mark && head->Previous != head)
    PeRemoveModule(ModuleOfLink(head->Previous));
}

// The base name of a driver's file path and the directory before it (with its "\").
void SplitDriverPath(const CountedString16& path, char* directory, size_t directorySize, char* base,
                     size_t baseSize) {
  char whole[kNtPathChars];
  FormatText(whole, sizeof whole, "%wZ", &path);
  char* slash = strrchr(whole, '\\');
  // The base name is copied before the cut, which overwrites its first character.
  // "system32\drivers\disk.sys" gives "disk.sys" and "system32\drivers\"; a path without a
  // backslash gives an empty directory.
  StrCopyN(base, baseSize, slash ? slash + 1 : whole);
  if (slash) slash[1] = '\0';
  StrCopyN(directory, directorySize, slash ? whole : "");
}

// One boot driver: the module already loaded under its base name, or loaded, entered and
// bound now. Null when it cannot be had (its entry is then gone again).
LoadedModule* LoadBootDriver(const BootDriverEntry* driver, const char* bootPath) {
  char directory[kNtPathChars], base[kNtPathChars];
  SplitDriverPath(driver->FilePath, directory, sizeof directory, base, sizeof base);
  // The imports of an earlier driver may have brought this file in already; its entry is then
  // shared instead of loading a second copy.
  if (LoadedModule* loaded = PeFindModule(ModuleListHead(), base)) return loaded;

  char path[2 * kNtPathChars];
  FormatText(path, sizeof path, "%s%wZ", bootPath, &driver->FilePath);
  AnnounceLoad(path);
  void* image = nullptr;
  if (!PeLoadImage(path, MemoryType::BootDriver, &image)) return nullptr;
  LoadedModule* module = PeAddModule(ModuleListHead(), base, base,
                                     KernelSpaceAddress(reinterpret_cast<uintptr_t>(image)));
  if (!module) return nullptr;
  PeInitCookie(module);
  char imports[2 * kNtPathChars];
  // The directory handed over for the imports is the driver's own one under the boot path, not
  // always system32.
  FormatText(imports, sizeof imports, "%s%s", bootPath, directory);
  if (!PeBindImports(ModuleListHead(), imports, module)) {
    PeRemoveModule(module);
    return nullptr;
  }
  return module;
}

}  // namespace

void NtInstallBootHooks(const NtBootHooks* hooks) { Hooks = hooks; }

const NtBootHooks* NtInstalledBootHooks() { return Hooks; }

void NtSetHandOffProbe(NtHandOffProbe probe) { HandOffProbe = probe; }

uint32_t NtPrepareRamDisk(const char* options, const char* systemPartition) {
  size_t length = 0;
  const char* ramDisk = OptFindLen(options, "RDPATH=", &length);
  if (!ramDisk || length < 7) return 0;
  DevStatus status = Hooks && Hooks->PrepareRamDisk
                         ? Hooks->PrepareRamDisk(options, systemPartition)
                         : DevStatus::NoSuchDevice;
  if (status == DevStatus::Success) return 0;
  // The token is not terminated inside the options, so the value is printed by length:
  // "RDPATH=boot.iso" has 15 characters, which leaves 8 after the 7 of the name.
  ShowMessage(kRamDiskFailedFormat, int(length - 7), ramDisk + 7);
  return uint32_t(status);
}

// Leaves the imports unbound: LoadNtCore binds them once the core modules are all in the list.
// *module stays null unless every step succeeds.
uint64_t LoadCoreModule(const char* directory, const char* file, const char* importName,
                        MemoryType type, uint32_t percent, LoadedModule** module) {
  *module = nullptr;
  char text[kMessageChars];
  FormatText(text, sizeof text, "Yukleniyor / Loading: %.256s...", file);
  UpdateProgress(percent, text);
  char path[2 * kNtPathChars];
  if (!JoinPath(path, sizeof path, directory, file)) return 0;
  AnnounceLoad(path);
  void* base = nullptr;
  if (!PeLoadImage(path, type, &base)) return 0;
  // The entry holds the kernel space address, while the caller gets the physical base. Entering it
  // as importName keeps a kernel from a differently named file known as ntoskrnl.exe.
  LoadedModule* entry = PeAddModule(ModuleListHead(), importName, path,
                                    KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
  if (!entry) return 0;
  PeInitCookie(entry);
  *module = entry;
  return reinterpret_cast<uintptr_t>(base);
}

bool LoadNtCore(uint16_t version, SystemBlock* block, const char* options, const char* bootPath) {
  char directory[kNtPathChars];
  if (!StrCopyN(directory, sizeof directory, bootPath) ||
      !StrAppendN(directory, sizeof directory, "system32\\")) {
    ShowMessage(kNtCouldNotLoadFormat, "system32\\");
    return false;
  }
  char kernelFile[kNtPathChars], halFile[kNtPathChars];
  NtCoreFileNames(options, kernelFile, halFile);

  // In load order, which is also the order their imports are bound in.
  enum { kKernel, kHal, kTransport, kVideo, kCount };
  LoadedModule* modules[kCount] = {};
  char transportFile[kNtPathChars] = "", videoFile[kNtPathChars] = "";
  // These point at the name buffers, so a transport name replaced by kdcom.dll further down also
  // shows in the binding message.
  const char* files[kCount] = {kernelFile, halFile, transportFile, videoFile};
  // The last entry before this attempt; whatever follows it is removed on failure.
  ModuleLink* mark = ModuleListHead()->Previous;

  // A failed kernel load has entered nothing, so this exit needs no RemoveEntriesAfter, unlike the
  // later ones.
  if (!LoadCoreModule(directory, kernelFile, "ntoskrnl.exe", MemoryType::SystemCode, 30,
                      &modules[kKernel])) {
    ShowMessage(kNtCouldNotLoadFormat, kernelFile);
    return false;
  }
  if (!LoadCoreModule(directory, halFile, "hal.dll", MemoryType::HalCode, 35, &modules[kHal])) {
    ShowMessage(kNtCouldNotLoadFormat, halFile);
    RemoveEntriesAfter(mark);
    return false;
  }

  // The debugger transport: a custom port's file, else (or when that one is missing) kdcom.dll.
  // Without a transport the kernel runs without a debugger.
  if (version > 0x0500) {
    bool standard = true;
    NtDebugTransportFile(options, transportFile, sizeof transportFile, &standard);
    if (!LoadCoreModule(directory, transportFile, "kdcom.dll", MemoryType::SystemCode, 40,
                        &modules[kTransport]) &&
        !standard) {
      // Retried only for a custom port; a standard one has just tried this same file.
      StrCopyN(transportFile, sizeof transportFile, "kdcom.dll");
      (void)LoadCoreModule(directory, transportFile, "kdcom.dll", MemoryType::SystemCode, 40,
                           &modules[kTransport]);
    }
  }

  // Version 0x0400 skips both this block and the transport above; 0x0502 and 0x0600 take both.
  if (version >= 0x0500) {
    // A BOOTVID= option wins. Otherwise the choice is made from the hardware tree, which must be
    // in the block by now.
    if (!NtBootVideoFromOptions(options, videoFile, sizeof videoFile))
      ChooseVideoDriver(reinterpret_cast<const ConfigurationNode*>(block->ConfigurationRoot),
                        videoFile, sizeof videoFile);
    // A missing video driver does not fail the core load; its slot stays null, and only the
    // absence of lfbbvid.dll is reported.
    if (!LoadCoreModule(directory, videoFile, "bootvid.dll", MemoryType::SystemCode, 45,
                        &modules[kVideo]) &&
        StrCompareI(videoFile, "lfbbvid.dll") == 0) {
      ReportMessage(
          "lfbbvid.dll bulunamadi: UEFI ekraninda acilis goruntusu bozuk olabilir.\n"
          "lfbbvid.dll not found: boot screen may be corrupted on UEFI.");
    }
  }

  // Binding is a second pass because the kernel and the HAL import from each other, so both must
  // be in the list before either is bound. Null slots are modules that were not wanted or not
  // found.
  for (int i = 0; i < kCount; ++i) {
    if (modules[i] && !PeBindImports(ModuleListHead(), directory, modules[i])) {
      ShowMessage(kNtCouldNotLoadFormat, files[i]);
      RemoveEntriesAfter(mark);
      return false;
    }
  }
  return true;
}

bool LoadBootDrivers(SystemBlock* block, const char* bootPath) {
  bool all = true;
  ListLink* head = &block->BootDriverList;
  for (ListLink* link = head->Next; link != head;) {
    // Read before the body runs, since a failed driver's link is taken out of the list there.
    ListLink* next = link->Next;
    BootDriverEntry* driver = BootDriverOf(link);
    ProgressStep();
    if (LoadedModule* module = LoadBootDriver(driver, bootPath)) {
      driver->ModuleEntry = module;
    } else {
      ShowMessage(kNtBootDriverFailedFormat, &driver->FilePath);
      // The list is part of the block that goes to the kernel, so an entry without a loaded image
      // must not stay in it.
      ListRemove(link);
      all = false;
    }
    link = next;
  }
  return all;
}

// Returns only when the core modules fail to load, or with 0 when the probe stops the path.
uint32_t BootNtContinue(uint16_t version, SystemBlock* block, const char* options,
                        const char* systemPartition, const char* bootPath) {
  if (Hooks && Hooks->SetupSerialRedirection) Hooks->SetupSerialRedirection(options);

  UpdateProgress(20, "Donanim taniniyor / Detecting hardware...");
  // Has to come before LoadNtCore, whose choice of a video driver reads this tree. Without the
  // hook the root keeps the value it had.
  if (Hooks && Hooks->DescribeHardware)
    block->ConfigurationRoot = reinterpret_cast<uintptr_t>(Hooks->DescribeHardware());

  // Every DLL pulled in through imports is announced like a module.
  PeSetImportCallback(AnnounceLoad);
  if (!LoadNtCore(version, block, options, bootPath)) {
    PeSetImportCallback(nullptr);
    ReportMessage("%s", kNtKernelFailedMessage);
    return kNtStatusLoadFailed;
  }

  // The point of no return: the menu's configuration is gone from here on.
  if (Hooks && Hooks->ReleaseConfiguration) Hooks->ReleaseConfiguration();

  // The driver steps move the bar within 40 to 90; the full range is put back afterwards so that
  // the final 100 means the end of the bar.
  SetProgressRange(40, 90);
  SetProgressText("Acilis suruculeri / Loading boot drivers...");
  (void)LoadBootDrivers(block, bootPath);
  SetProgressRange(0, 100);
  PeSetImportCallback(nullptr);

  // The probe sees the block before FinishLoaderBlock has completed it.
  if (HandOffProbe && HandOffProbe(block, options, bootPath)) return 0;
  if (!Hooks || !Hooks->FinishLoaderBlock || !Hooks->HandOff)
    ReportBugCheck(0, nullptr, 0, "%s", kNtHandOffMissingMessage);
  // The menu's configuration has been released, so a failure here stops the boot instead of
  // returning a status.
  if (!Hooks->FinishLoaderBlock(version, block, options, systemPartition, bootPath))
    ReportBugCheck(0, nullptr, 0, "%s",
                   "Sistem blogu tamamlanamadi.\nThe system block could not be completed.");
  UpdateProgress(100, nullptr);
  // The kernel's entry point is taken from the first entry of the load order list.
  Hooks->HandOff(version, block, options, 0);
  // Reached only if the hand-off comes back.
  ReportBugCheck(0, nullptr, 0, "%s", kNtHandOffMissingMessage);
}

uint32_t BootNtEntry(int argc, char** argv) {
  uint16_t version = 0;
  const char* systemPartition = FindBootArgument(argc, argv, "SystemPartition");
  // Checked before anything is drawn, so an unusable entry returns with the screen untouched.
  if (!NtVersionOfBootType(FindBootArgument(argc, argv, "BootType"), &version) ||
      !systemPartition || !*systemPartition)
    return kNtStatusBadArguments;
  ReportBackdrop();
  ReportStatus("Yukleniyor / Loading...");
  ReportProgressCentered("Pelora yukleniyor / Loading Pelora...");

  char bootPath[kNtPathChars];
  BuildNtBootPath(FindBootArgument(argc, argv, "SystemPath"), systemPartition,
                  FindBootArgument(argc, argv, "PeloraBolum"), bootPath, sizeof bootPath);
  char options[kNtOptionChars];
  BuildNtOptions(FindBootArgument(argc, argv, "Options"), FindBootArgument(argc, argv, "Hal"),
                 FindBootArgument(argc, argv, "Kernel"),
                 Hooks ? Hooks->ApplyAdvancedOptions : nullptr, options, sizeof options);

  // Comes before the hive is loaded, because the boot path may itself lie on the RAM disk.
  if (uint32_t status = NtPrepareRamDisk(options, systemPartition)) return status;

  // Each attempt decides on its own whether files are listed on the console.
  SetSosMode(OptFind(options, "SOS") != nullptr);
  if (SosMode()) ReportUseConsole();
  HiveAnnounceFile = AnnounceLoad;

  // A missing allocation hook ends the same way as a failed allocation, with kNtStatusNoMemory.
  SystemBlock* block =
      Hooks && Hooks->AllocateLoaderBlock ? Hooks->AllocateLoaderBlock(version) : nullptr;
  if (!block) {
    ReportMessage(
        "Sistem blogu icin bellek ayrilamadi!\nFailed to allocate memory for system block!");
    return kNtStatusNoMemory;
  }
  if (!LoadFromHive(version, block, bootPath)) return kNtStatusLoadFailed;
  return BootNtContinue(version, block, options, systemPartition, bootPath);
}

// The status is dropped because this signature has no result; simply returning means that the boot
// did not happen.
void BootNtLoad(int argc, char** argv, char**) { (void)BootNtEntry(argc, argv); }
