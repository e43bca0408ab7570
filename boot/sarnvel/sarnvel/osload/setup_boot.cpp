/*
 * Boots the text-mode installer from the entry's arguments to the shared NT boot path.
 * BootSetupEntry runs in a fixed order: RAM disk, txtsetup.sif, merged options, loader block,
 * setup system, then BootNtContinue. OpenTxtSetup may extend the boot path with the subdirectory
 * where it found the INF, so the hive, the NLS files and the firmware INF are looked for from
 * there. The INF stays open until LoadSetupSystem has answered and is closed on success and
 * failure alike. The loader block gathers the results, and a nonzero status ends the boot.
 */
#include "osload/setup_boot.h"

#include "crt.h"
#include "lib/report/report.h"
#include "osload/bootargs.h"
#include "osload/bootdrivers.h"
#include "osload/load_file.h"
#include "osload/loader_block.h"
#include "osload/ntboot.h"
#include "osload/ntboot_args.h"
#include "osload/options.h"
#include "osload/progress.h"
#include "osload/setup_options.h"

namespace {

constexpr const char* kTxtSetupName = "txtsetup.sif";
// Each nonempty place ends in a backslash because the file name is appended directly; the empty
// one is the boot path itself.
constexpr const char* kTxtSetupPlaces[] = {"", "AMD64\\", "pelora\\"};
constexpr const char* kDriverSections[] = {"SourceDisksFiles.amd64", "SourceDisksFiles"};
// A driver's path: a directory and a file name, each one INF field.
constexpr size_t kDriverPathChars = 2 * kInfMaxField + 2;
constexpr uint32_t kSetupDriverErrorControl = 1;
constexpr char16_t kBootFileSystemGroup[] = u"Boot File System";

// The text of a key's field 1 in a section, or null.
const char* SectionValue(const InfFile* file, const char* section, const char* key) {
  // The line context is gone when the caller reads the text, so this counts on InfGetField
  // answering storage that outlives it. BuildSetupOptions even holds two such answers at once.
  InfLineContext line{};
  return InfFindLine(file, section, key, &line) ? InfGetField(&line, 1) : nullptr;
}

// Widens `length` bytes of text into `out` from position `at`; answers the new position (never
// past count - 1, where the terminator goes).
size_t Widen(char16_t* out, size_t count, size_t at, const char* text, size_t length) {
  // The cast keeps a byte such as 0xE9 at 0x00E9 where char is signed, instead of widening it to
  // 0xFFE9. The caller must pass `at` below `count`, since the terminator is written even when no
  // text is.
  for (size_t i = 0; i < length && at + 1 < count; ++i) out[at++] = uint8_t(text[i]);
  out[at] = u'\0';
  return at;
}

// Length counts bytes without the terminator, MaximumLength the whole buffer: "c_1252.nls" has 10
// characters, so Length is 20. The name points at `buffer`, so a copied NlsNames would still refer
// to the text of the one it was copied from.
void SetNlsName(CountedString16* name, char16_t* buffer, const char* text) {
  size_t length = Widen(buffer, kNlsNameMax + 1, 0, text, strlen(text));
  name->Buffer = buffer;
  name->Length = uint16_t(length * sizeof(char16_t));
  name->MaximumLength = uint16_t((kNlsNameMax + 1) * sizeof(char16_t));
}

// The driver of one [SourceDisksFiles] line, when the line names one.
bool AddDriverOfLine(const InfFile* file, const InfLineContext* line, ListLink* head) {
  const char* name = InfGetField(line, 0);
  const char* copy = InfGetField(line, 7);
  const char* directoryNumber = InfGetField(line, 13);
  // A line that names no boot driver answers true, because false is kept for a failed
  // AddBootDriver and the caller would otherwise report a failure for ordinary files.
  if (!name || !copy || !directoryNumber || strcmp(copy, "x") != 0) return true;
  const char* directory = SectionValue(file, "Directories", directoryNumber);
  if (!directory) return true;
  // The service is the file name without its extension of four characters; a name that short
  // would leave no service name at all.
  size_t nameLength = strlen(name);
  if (nameLength <= 4) return true;
  char16_t path[kDriverPathChars];
  // The directory and the file name are joined with a backslash: "system32\drivers" and "disk.sys"
  // give "system32\drivers\disk.sys".
  size_t at = Widen(path, kDriverPathChars, 0, directory, strlen(directory));
  at = Widen(path, kDriverPathChars, at, "\\", 1);
  Widen(path, kDriverPathChars, at, name, nameLength);
  char16_t service[kInfMaxField + 1];
  // The extension is cut by count, not by looking for a dot: "disk.sys" has 8 characters, so the
  // first 4 make the service name "disk".
  Widen(service, kInfMaxField + 1, 0, name, nameLength - 4);
  return AddBootDriver(head, false, service, path, nullptr, kSetupDriverErrorControl, kTagNone);
}

// The finished text goes out through "%s", so a percent sign in a path is not taken for a
// conversion.
void ShowFormatted(const char* format, ...) {
  char text[2 * kNtPathChars + 80];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(text, sizeof text, format, arguments);
  va_end(arguments);
  ReportMessage("%s", text);
}

bool IsSetupBootType(const char* type) {
  return type && (StrCompareI(type, "KivanosSetup") == 0 || StrCompareI(type, "PeloraSetup") == 0);
}

// The load options of the boot: the medium's merged with the entry's, the advanced-options
// choices, the slash-free form.
void BuildSetupOptions(const InfFile* file, const char* entryOptions,
                       void (*applyAdditions)(char*, size_t), char* out, size_t size) {
  // SectionValue answers null for a missing key, which MergeSetupOptions accepts for both of the
  // medium's texts.
  MergeSetupOptions(entryOptions, SectionValue(file, "SetupData", "OsLoadOptions"),
                    SectionValue(file, "SetupData", "SetupDebugOptions"), out, size);
  // This runs on the merged text so that the advanced choices can also replace options that came
  // from the medium. The slashes go last, which covers whatever the hook added.
  if (applyAdditions) applyAdditions(out, size);
  NtSlashFreeOptions(out, size);
}

// The firmware INF that [BiosInfo] names, from the boot path, as RegistryData. Nothing is said
// when it cannot be had.
void LoadSetupFirmwareInf(const InfFile* file, SystemBlock* block, const char* bootPath) {
  const char* name = SectionValue(file, "BiosInfo", "InfName");
  if (!name || !*name) return;
  char path[kNtPathChars + kInfMaxField + 1];
  // The name is appended without a separator because the boot path already ends in a backslash.
  // The buffer has room for a full path and a full INF field.
  FormatText(path, sizeof path, "%s%s", bootPath, name);
  uint64_t bytes = 0;
  uint64_t base = LoadDataFile(path, MemoryType::RegistryData, &bytes);
  // Both extension fields keep their earlier values when the file was not loaded.
  if (!base) return;
  block->ExtensionBody.FirmwareInf = base;
  block->ExtensionBody.FirmwareInfSize = uint32_t(bytes);
}

// Everything between the txtsetup.sif and the core modules.
uint32_t LoadSetupSystem(const InfFile* file, SystemBlock* block, const char* bootPath) {
  PrepareSetupBlock(block);
  UpdateProgress(15, "Loading setup system hive...");
  HiveHandOff hive{};
  // The hive is the one load here whose failure ends the boot. The NLS files, the firmware INF and
  // the boot drivers may all fail and the function still answers 0.
  if (!LoadSystemHive(&hive, bootPath, true)) return kNtStatusLoadFailed;
  LoaderBlockSetHive(block, hive);

  NlsNames names{};
  if (SetupNlsNames(file, &names)) {
    char directory[kNtPathChars];
    // LoadNlsFiles works on the same hand-off record, so the block is given the record again after
    // it succeeds. When a step fails, the second call is skipped.
    if (StrCopyN(directory, sizeof directory, bootPath) &&
        StrAppendN(directory, sizeof directory, "system32\\") &&
        LoadNlsFiles(&hive, directory, &names))
      LoaderBlockSetHive(block, hive);
  }
  LoadSetupFirmwareInf(file, block, bootPath);

  // The drivers the medium lists, then the one of the file system the setup hive came from.
  (void)AddSetupBootDrivers(file, &block->BootDriverList);
  // This driver goes to the end of the list, behind the medium's, and unlike them it carries a
  // group. A null name adds nothing.
  if (SystemHive.BootFileSystem)
    (void)AddBootDriver(&block->BootDriverList, false, SystemHive.BootFileSystem, nullptr,
                        kBootFileSystemGroup, kErrorControlBootFileSystem, kTagNone);
  return 0;
}

}  // namespace

InfFile* OpenTxtSetup(char* bootPath, size_t size) {
  for (const char* place : kTxtSetupPlaces) {
    char directory[kNtPathChars], path[kNtPathChars];
    // A place whose path cannot be built is passed over without a message, and the next one is
    // tried.
    if (!StrCopyN(directory, sizeof directory, bootPath) ||
        !StrAppendN(directory, sizeof directory, place) ||
        !StrCopyN(path, sizeof path, directory) || !StrAppendN(path, sizeof path, kTxtSetupName))
      continue;
    // Stays below 1 unless InfOpen reports a line with a syntax error, which is the only case
    // shown on the screen.
    int32_t errorLine = -1;
    if (InfFile* file = InfOpen(path, &errorLine)) {
      // The boot path changes only after a file has parsed: "X:\" becomes "X:\AMD64\" when the
      // second place succeeds. If the longer path does not fit, the file is given up, since later
      // loads would look in the wrong directory.
      if (!StrCopyN(bootPath, size, directory)) {
        InfClose(file);
        return nullptr;
      }
      return file;
    }
    if (errorLine > 0) ShowFormatted(kTxtSetupErrorFormat, path, (unsigned long)errorLine);
  }
  return nullptr;
}

bool SetupNlsNames(const InfFile* file, NlsNames* names) {
  // Cleared first, so a false answer leaves zeroed names and no stale pointers.
  memset(names, 0, sizeof *names);
  const char* ansi = SectionValue(file, "NLS", "AnsiCodepage");
  const char* oem = SectionValue(file, "NLS", "OemCodepage");
  const char* caseTable = SectionValue(file, "NLS", "UnicodeCasetable");
  // An empty value counts as missing; all three are checked before the first name is set.
  if (!ansi || !oem || !caseTable || !*ansi || !*oem || !*caseTable) return false;
  SetNlsName(&names->Ansi, names->AnsiText, ansi);
  SetNlsName(&names->Oem, names->OemText, oem);
  SetNlsName(&names->Language, names->LanguageText, caseTable);
  return true;
}

bool AddSetupBootDrivers(const InfFile* file, ListLink* head) {
  bool all = true;
  for (const char* section : kDriverSections) {
    InfLineContext line{};
    // A null key asks for the section's first line, and InfNextLine walks on from there. A missing
    // section is not an error.
    if (!InfFindLine(file, section, nullptr, &line)) continue;
    do {
      // The call stands left of && so that it still runs after an earlier failure; the other way
      // round, one failed driver would skip all that follow.
      all = AddDriverOfLine(file, &line, head) && all;
    } while (InfNextLine(&line));
  }
  return all;
}

void PrepareSetupBlock(SystemBlock* block) {
  if (!block) return;
  block->SetupBlock = reinterpret_cast<uint64_t>(block->SetupBlockBody);
  const uint32_t setupBoot = 1;
  // Copied as bytes because the marker is a 32-bit value inside a byte array.
  memcpy(block->SetupBlockBody + kSetupBlockMarkerOffset, &setupBoot, sizeof setupBoot);
}

uint32_t BootSetupEntry(int argc, char** argv) {
  const char* systemPartition = FindBootArgument(argc, argv, "SystemPartition");
  // Checked before anything is drawn, so a bad entry returns without touching the screen.
  if (!IsSetupBootType(FindBootArgument(argc, argv, "BootType")) || !systemPartition ||
      !*systemPartition)
    return kNtStatusBadArguments;
  ReportBackdrop();
  ReportStatus("Kurulum yukleniyor / Setup is loading...");
  ReportProgressCentered("Pelora Kurulumu / Loading Pelora Setup...");
  const NtBootHooks* hooks = NtInstalledBootHooks();

  char bootPath[kNtPathChars];
  BuildNtBootPath(FindBootArgument(argc, argv, "SystemPath"), systemPartition, nullptr, bootPath,
                  sizeof bootPath);

  char entryOptions[kNtOptionChars] = "";
  if (const char* options = FindBootArgument(argc, argv, "Options"))
    StrCopyN(entryOptions, sizeof entryOptions, options);  // cut to 255 characters
  // This comes before the first file access, because a RAM disk must exist before txtsetup.sif can
  // be read from it. For the same reason it gets the entry's own options: the merged ones need the
  // INF.
  if (uint32_t status = NtPrepareRamDisk(entryOptions, systemPartition)) return status;

  InfFile* file = OpenTxtSetup(bootPath, sizeof bootPath);
  if (!file) {
    ReportMessage("%s", kTxtSetupMissingMessage);
    return kSetupStatusNoTxtSetup;
  }

  char options[kNtOptionChars];
  BuildSetupOptions(file, entryOptions, hooks ? hooks->ApplyAdvancedOptions : nullptr, options,
                    sizeof options);
  // Looked up in the final options, so SOS counts whether it came from the medium, the entry or
  // the advanced choices. It must be settled before LoadSetupSystem begins to load files.
  SetSosMode(OptFind(options, "SOS") != nullptr);
  if (SosMode()) ReportUseConsole();
  HiveAnnounceFile = AnnounceLoad;

  // Without installed hooks, or without an allocation hook, the block is null and the boot ends as
  // if memory had run out.
  SystemBlock* block =
      hooks && hooks->AllocateLoaderBlock ? hooks->AllocateLoaderBlock(kNtVersion52) : nullptr;
  if (!block) {
    InfClose(file);
    ReportMessage(
        "Sistem blogu icin bellek ayrilamadi!\nFailed to allocate memory for system block!");
    return kNtStatusNoMemory;
  }
  uint32_t status = LoadSetupSystem(file, block, bootPath);
  // Closed before the status is looked at, so both outcomes release it. The options were already
  // built into a local buffer and no longer need the INF.
  InfClose(file);
  if (status) return status;
  ReportStatus("Kurulum baslatiliyor / Setup is starting...");
  return BootNtContinue(kNtVersion52, block, options, systemPartition, bootPath);
}

// The boot manager's signature has no result, so the status is dropped here.
void BootSetupLoad(int argc, char** argv, char**) { (void)BootSetupEntry(argc, argv); }
