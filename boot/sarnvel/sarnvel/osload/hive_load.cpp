// Reading, importing and recovering the SYSTEM hive.
#include "osload/hive_load.h"

#include "lib/fs/fs.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"

// Brings the registry hive and the three code tables into memory and records their addresses for
// the kernel. LoadSystemHive reads the main file and, unless memory ran out or only the control
// set selection failed, falls back to SYSTEM.ALT. Each copy goes through ReadWholeFile and then
// Import, which checks it and replays SYSTEM.LOG when it is refused. An accepted copy becomes the
// shared SystemHive state, from which the control set is selected. Failures gather as lines in
// Detail, which the hive messages print. LoadNlsFiles runs separately, from names its caller
// supplies.
void (*HiveAnnounceFile)(const char* path) = nullptr;

namespace {

constexpr size_t kPartMax = 259;
constexpr size_t kDetailLineMax = 96;
char Detail[512];

// Formats into a line of at most 96 characters first, so one long entry cannot use up the whole
// detail text, then appends it to what earlier failures left there.
void AddDetail(const char* format, ...) {
  char line[kDetailLineMax + 1];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(line, sizeof line, format, arguments);
  va_end(arguments);
  StrAppendN(Detail, sizeof Detail, line);
}

// Hands `kind` back unchanged, so a caller can log and return in one statement.
FileReadKind Fail(const char* name, const char* reason, uint32_t number, FileReadKind kind) {
  AddDetail("%s: %s (%lu)\n", name, reason, number);
  return kind;
}

void* HeapAllocate(size_t size, const char* tag) { return HeapAlloc(size, tag); }
void HeapGiveBack(void* block) { HeapFree(block); }

}  // namespace

const char* HiveDetailText() { return Detail; }

// *file stays zeroed unless the whole requested range was read, so callers may use it only after
// FileReadKind::Read.
FileReadKind ReadWholeFile(const char* directory, const char* name, uint32_t startOffset,
                           HiveHandOff* handOff, WholeFile* file) {
  *file = {};
  // A cut path would name another file: an over-long part cannot be opened.
  if (strlen(directory) > kPartMax || strlen(name) > kPartMax) {
    return Fail(name, "acilamadi / cannot open", uint32_t(DevStatus::NameTooLong),
                FileReadKind::CannotOpen);
  }
  // Room for two parts of 259 characters and the terminator, so after the length check above
  // neither copy can be cut.
  char path[2 * kPartMax + 1];
  StrCopyN(path, sizeof path, directory);
  StrAppendN(path, sizeof path, name);
  if (HiveAnnounceFile) HiveAnnounceFile(path);

  uint32_t handle = kNoHandle;
  DevStatus status = DevOpen(path, OpenMode::ReadOnly, &handle);
  if (status != DevStatus::Success) {
    return Fail(name, "acilamadi / cannot open", uint32_t(status), FileReadKind::CannotOpen);
  }
  FileInfo info{};
  status = DevGetInfo(handle, &info);
  if (status != DevStatus::Success) {
    (void)DevClose(handle);
    return Fail(name, "boyut alinamadi / no size", uint32_t(status),
                FileReadKind::NoSizeOrReadError);
  }
  // The loader block records the size in 32 bits; a larger file cannot be handed over.
  if (info.End > 0xFFFFFFFFull - 2 * kPageSize) {
    (void)DevClose(handle);
    return Fail(name, "bellek yok / no memory", uint32_t(info.End), FileReadKind::NoMemory);
  }
  uint32_t size = uint32_t(info.End);
  uint64_t bytes = (uint64_t(size) + kPageSize - 1) & ~(kPageSize - 1);
  // The extra page depends on size - 1: 4096 bytes take 4096 + 4096 = 8192, while 4097 round up to
  // 8192 and get none. For an empty file size - 1 wraps to 0xFFFFFFFF, so one page is still
  // requested.
  if ((size - 1) % kPageSize != 0) bytes += kPageSize;
  auto* base = static_cast<uint8_t*>(MemAlloc(bytes, MemoryType::RegistryData));
  if (!base) {
    (void)DevClose(handle);
    return Fail(name, "bellek yok / no memory", size, FileReadKind::NoMemory);
  }
  // An offset equal to the size is a successful read of zero bytes; one beyond it becomes
  // InvalidArgument below and is reported as a read error.
  uint32_t wanted = startOffset <= size ? size - startOffset : 0;
  uint32_t got = 0;
  status = startOffset <= size ? DevSeek(handle, startOffset, SeekMode::Absolute)
                               : DevStatus::InvalidArgument;
  if (status == DevStatus::Success && wanted > 0) status = DevRead(handle, base, wanted, &got);
  // A short read counts as an error even when the device reports success, since a partial hive or
  // log must not be passed on.
  if (status == DevStatus::Success && got != wanted) status = DevStatus::IoError;
  // Has to be asked before DevClose, while the handle is still open.
  const char16_t* service = DevServiceName(handle);
  (void)DevClose(handle);
  if (status != DevStatus::Success) {
    return Fail(name, "okunamadi / read error", uint32_t(status), FileReadKind::NoSizeOrReadError);
  }
  *file = {base, size, got};
  // Log reads pass null here, so they leave the registry fields describing the hive. Reading the
  // alternate passes the record again and replaces the main file's address and size.
  if (handOff) {
    handOff->RegistryLength = size;
    handOff->RegistryBase = base;
    SystemHive.BootFileSystem = service;
  }
  return FileReadKind::Read;
}

namespace {

// What the first attempt at a file found, for the detail lines of a failed import.
struct ImportReport {
  uint32_t InitStatus;
  uint32_t CheckResult;
  HiveBaseBlock Header;  // only the first 512 bytes are kept
};

// Folds both steps into one status: a HiveInit error is returned as it is, and a nonzero check
// result becomes kStatusRegistryCorrupt.
uint32_t InitAndCheck(HiveCtx* hive, const WholeFile& file) {
  uint32_t status = HiveInit(hive, file.Base, file.Size, &HeapAllocate, &HeapGiveBack);
  if (status != 0) return status;
  return HiveCheck(hive, kHiveCheckPurgeVolatile | kHiveCheckBins) ? kStatusRegistryCorrupt : 0;
}

// Imports the file copy as the SYSTEM hive, replaying SYSTEM.LOG over it when it is refused.
bool Import(const char* directory, const WholeFile& file, ImportReport* report) {
  memset(report, 0, sizeof *report);
  auto* base = reinterpret_cast<HiveBaseBlock*>(file.Base);
  if (file.Size >= kHiveBaseBlockBytes) base->RecoveryMarker.Set(kHiveRecoveredNone);
  // The header is saved before a log replay can change the file in memory. For a file under 512
  // bytes the rest stays zero from the memset.
  memcpy(&report->Header, file.Base, file.Size < 512 ? file.Size : 512);

  HiveCtx hive{};
  report->InitStatus = HiveInit(&hive, file.Base, file.Size, &HeapAllocate, &HeapGiveBack);
  if (report->InitStatus == 0) {
    report->CheckResult = HiveCheck(&hive, kHiveCheckPurgeVolatile | kHiveCheckBins);
  }
  if (report->InitStatus != 0 || report->CheckResult != 0) {
    // The log is read twice: whole, and again from kLogDirtyOffset on, so that the dirty part
    // starts at the beginning of its own buffer.
    WholeFile log{}, dirty{};
    if (ReadWholeFile(directory, "SYSTEM.LOG", 0, nullptr, &log) != FileReadKind::Read ||
        ReadWholeFile(directory, "SYSTEM.LOG", kLogDirtyOffset, nullptr, &dirty) !=
            FileReadKind::Read) {
      return false;
    }
    if (!HiveApplyLog(file.Base, file.Size, log.Base, log.Bytes, dirty.Base, dirty.Bytes)) {
      return false;
    }
    // The replay rewrote the file copy, so the context is built and checked anew. The report is
    // left alone and still shows the first attempt.
    if (InitAndCheck(&hive, file) != 0) return false;
    base->RecoveryMarker.Set(kHiveRecoveredFromLog);
  }
  // The shared state changes only once a copy is accepted. Fields are set one by one because
  // ReadWholeFile has already stored BootFileSystem. Loaded must be true before SelectControlSet,
  // which refuses otherwise.
  SystemHive.Hive = hive;
  SystemHive.Root = HiveRootCell(&hive);
  SystemHive.ControlSet = kHiveNil;
  SystemHive.Loaded = true;
  return true;
}

void AddImportDetails(const char* name, const WholeFile& file, const ImportReport& report) {
  AddDetail("%s: %s (%lu)\n", name, "ice aktarilamadi / import failed", file.Size);
  AddDetail("%s: Hv 0x%08lx, denetim / check %lu\n", name, report.InitStatus, report.CheckResult);
  const HiveBaseBlock& h = report.Header;
  AddDetail("@%p %08lx %lu %lu %lu.%lu t%lu f%lu c%lu s%08lx\n", file.Base, ReadLe32(h.Signature),
            h.Sequence1.Get(), h.Sequence2.Get(), h.Major.Get(), h.Minor.Get(), h.FileType.Get(),
            h.Format.Get(), h.Cluster.Get(), h.Checksum.Get());
}

bool SelectOrFail() {
  if (SelectControlSet()) return true;
  ReportMessage("Initializing CurrentControlSet link failed!");
  return false;
}

}  // namespace

bool LoadSystemHive(HiveHandOff* handOff, const char* bootPath, bool setup) {
  // Clears what an earlier load left; from here on the lines for the main file, the log and the
  // alternate accumulate.
  Detail[0] = 0;
  SystemHive = {};
  char directory[kPartMax + 1];
  const char* name = setup ? "SETUPREG.HIV" : "SYSTEM";
  // A cut directory would name another folder: it counts as a file that cannot be opened.
  if (!StrCopyN(directory, sizeof directory, bootPath) ||
      (!setup && !StrAppendN(directory, sizeof directory, "system32\\config\\"))) {
    Fail(name, "acilamadi / cannot open", uint32_t(DevStatus::NameTooLong),
         FileReadKind::CannotOpen);
    ReportMessage("Kayit dosyasi yuklenemedi / Could not load hive:\n%s\n%s", bootPath, Detail);
    return false;
  }

  WholeFile file{};
  ImportReport report{};
  FileReadKind kind = ReadWholeFile(directory, name, 0, handOff, &file);
  if (kind == FileReadKind::Read) {
    // Once a copy is imported the result is final: a failed control set selection does not lead to
    // the alternate.
    if (Import(directory, file, &report)) return SelectOrFail();
    AddImportDetails(name, file, report);
  } else if (kind != FileReadKind::NoSizeOrReadError && kind != FileReadKind::CannotOpen) {
    ReportMessage("Kayit dosyasi yuklenemedi / Could not load hive:\n%s\n%s", directory, Detail);
    return false;
  }

  const char* alternate = "SYSTEM.ALT";
  kind = ReadWholeFile(directory, alternate, 0, handOff, &file);
  if (kind != FileReadKind::Read) {
    ReportMessage("Kayit dosyasi yuklenemedi / Could not load hive:\n%s\n%s", directory, Detail);
    return false;
  }
  if (!Import(directory, file, &report)) {
    AddDetail("%s: %s (%lu)\n", alternate, "ice aktarilamadi / import failed", file.Size);
    ReportMessage("Kayit dosyasi ice aktarilamadi / Importing hive failed:\n%s\n%s", directory,
                  Detail);
    return false;
  }
  // Must follow Import, which writes its own marker into the same field; this value replaces it,
  // even after a log replay.
  reinterpret_cast<HiveBaseBlock*>(file.Base)->RecoveryMarker.Set(kHiveLoadedAlternate);
  return SelectOrFail();
}

bool LoadNlsFiles(HiveHandOff* handOff, const char* directory, const NlsNames* names) {
  const CountedString16* files[3] = {&names->Ansi, &names->Oem, &names->Language};
  // With equal names the OEM file is neither opened nor read. Its size stays 0, so it takes no
  // room in the block.
  bool shareOem = StrCompareI16(names->AnsiText, names->OemText) == 0;
  uint32_t handles[3] = {kNoHandle, kNoHandle, kNoHandle};
  uint64_t sizes[3] = {0, 0, 0};
  char paths[3][2 * kPartMax + 2];
  const char* last = "";
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    FormatText(paths[i], sizeof paths[i], "%s%wZ", directory, files[i]);
    if (i == 1 && shareOem) continue;
    // Tracks the file being worked on, so the error message names the one that failed.
    last = paths[i];
    FileInfo info{};
    ok = DevOpen(paths[i], OpenMode::ReadOnly, &handles[i]) == DevStatus::Success &&
         DevGetInfo(handles[i], &info) == DevStatus::Success && info.End <= 0xFFFFFFFFull;
    sizes[i] = info.End;
  }
  uint8_t* block = nullptr;
  uint64_t offsets[3] = {0, 0, 0};
  if (ok) {
    uint64_t total = 0;
    for (int i = 0; i < 3; ++i) {
      // Each table starts on a page boundary. Sizes 5000, 100 and 3000 give offsets 0, 8192 and
      // 12288 and a total of 16384; with a shared OEM file the last table starts at 8192 instead.
      offsets[i] = total;
      total += (sizes[i] + kPageSize - 1) & ~(kPageSize - 1);
    }
    block = static_cast<uint8_t*>(MemAlloc(total, MemoryType::NlsData));
    ok = block != nullptr;
  }
  for (int i = 0; i < 3 && ok; ++i) {
    if (i == 1 && shareOem) continue;
    last = paths[i];
    if (HiveAnnounceFile) HiveAnnounceFile(paths[i]);
    uint32_t got = 0;
    ok = DevRead(handles[i], block + offsets[i], uint32_t(sizes[i]), &got) == DevStatus::Success &&
         got == sizes[i];
  }
  // Runs on success and failure alike; slots never opened still hold kNoHandle and are skipped.
  for (uint32_t handle : handles) {
    if (handle != kNoHandle) (void)DevClose(handle);
  }
  if (!ok) {
    ReportMessage("Error reading NLS file %s", last);
    return false;
  }
  // The hand-off is written only after all reads succeeded, so a failure leaves its fields
  // untouched.
  handOff->AnsiCodePage = block;
  handOff->OemCodePage = shareOem ? block : block + offsets[1];
  handOff->UnicodeCaseTable = block + offsets[2];
  handOff->OemFontFile = reinterpret_cast<uintptr_t>(handOff->UnicodeCaseTable);
  return true;
}
