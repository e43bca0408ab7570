// The NT-style boot types, for now: the RAM disk step and its check.
#include "osload/ntboot.h"

#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "osload/options.h"
#include "osload/ramdisk.h"
#include "select/bootmgr.h"
#include "select/textui.h"

namespace {

constexpr size_t kPathChars = 260;
constexpr size_t kTraceChars = 400;
constexpr uint32_t kReadPiece = 64 * 1024;
constexpr char kCheckedFile[] = "\\system32\\config\\SYSTEM";

void Trace(const char* format, ...) {
  char line[kTraceChars];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(line, sizeof line, format, arguments);
  va_end(arguments);
  if (Machine.SerialWrite) Machine.SerialWrite(line);
}

// Opens the system hive under the system path and reads it whole through the file layer.
void TraceCheckedFile(const char* systemPath) {
  char path[kPathChars];
  if (!StrCopyN(path, sizeof path, systemPath) || !StrAppendN(path, sizeof path, kCheckedFile)) {
    Trace("[ramdisk] %s: path too long\r\n", systemPath);
    return;
  }
  uint32_t handle;
  DevStatus status = DevOpen(path, OpenMode::ReadOnly, &handle);
  uint32_t sum = 2166136261u;
  uint64_t total = 0;
  if (status == DevStatus::Success) {
    auto* piece = static_cast<uint8_t*>(HeapAlloc(kReadPiece, "NtCk"));
    status = piece ? DevStatus::Success : DevStatus::OutOfMemory;
    for (uint32_t got = 1; piece && status == DevStatus::Success && got > 0;) {
      status = DevRead(handle, piece, kReadPiece, &got);
      for (uint32_t i = 0; i < got; ++i) sum = (sum ^ piece[i]) * 16777619u;
      total += got;
    }
    HeapFree(piece);
    (void)DevClose(handle);
  }
  Trace("[ramdisk] %s: status %u, %I64u bytes, sum %08x\r\n", path, uint32_t(status), total, sum);
}

}  // namespace

DevStatus BootNtEntry(int argc, char** argv) {
  const char* options = FindBootArgument(argc, argv, "Options");
  const char* systemPartition = FindBootArgument(argc, argv, "SystemPartition");
  const char* systemPath = FindBootArgument(argc, argv, "SystemPath");
  ActiveUi.FillBackdrop(ScreenHeight);
  ActiveUi.PutStatus("Yukleniyor / Loading...");

  size_t tokenLength = 0;
  const char* token = OptFindLen(options, "RDPATH=", &tokenLength);
  if (token && tokenLength >= 7) {
    Trace("[ramdisk] loading %.*s\r\n", int(tokenLength - 7), token + 7);
    DevStatus status = RdInitFromOptions(options, systemPartition ? systemPartition : "");
    if (status != DevStatus::Success) {
      char message[kPathChars + 80];
      FormatText(message, sizeof message, kRamDiskFailedFormat, int(tokenLength - 7), token + 7);
      UiShowMessage(message);
      return status;
    }
    Trace("[ramdisk] %I64u bytes at %p\r\n", RdState.FileSize, RdState.Base);
    if (systemPath) TraceCheckedFile(systemPath);
  }
  UiShowMessage(kNtBootNotYetMessage);
  return DevStatus::ModeNotAllowed;
}

void BootNtLoad(int argc, char** argv, char**) { (void)BootNtEntry(argc, argv); }
