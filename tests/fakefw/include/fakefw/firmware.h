// The fake firmware: a real EFI_SYSTEM_TABLE whose boot services, runtime services, console,
// graphics, block devices, file systems and variables are implemented in C++ with the firmware
// calling convention, so that loader code calling gST->BootServices->AllocatePages(...) runs
// unchanged in a host test.
//
//   fakefw::Firmware fw;                         // fresh machine: arena, console, GOP
//   auto& stick = fw.addDisk({.name = "stick", .bytes = image, .removable = true});
//   fw.setBootDevice(stick.partition(1).handle());
//   fw.keys().push(u'e');
//   LoaderEntry(fw.imageHandle(), fw.systemTable());
//
// Only one Firmware exists at a time (it owns the arena at its fixed address); each test makes
// its own, so no state survives between tests.
//
// Ends of a run that real firmware would not come back from are C++ exceptions thrown out of
// the service: Reset (ResetSystem or watchdog), Exited (Exit of the loader's own image), Hang
// (a wait that can never end), Halted (HaltForever of fakefw_hw). They unwind through the code
// under test, which host builds compile with unwind tables; runUntilEnd() catches them.
#pragma once

#include <uefi/system_table.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clock.h"
#include "console.h"
#include "cpu.h"
#include "device_path.h"
#include "filesystem.h"
#include "graphics.h"
#include "handles.h"
#include "images.h"
#include "memory.h"
#include "ports.h"
#include "storage.h"
#include "text.h"
#include "variables.h"

namespace fakefw {

// ResetSystem was called, or the watchdog expired.
struct Reset {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::vector<uint8_t> data;
  bool watchdog = false;
};

// The loader's own image called Exit: control went back to the firmware.
struct Exited {
  EFI_HANDLE image;
  EFI_STATUS status;
};

// The code under test waits for something that can never happen (or spins without end).
struct Hang {
  std::string why;
};

// The processor was halted for good (fakefw_hw's HaltForever).
struct Halted {};

struct Options {
  MemoryOptions memory;
  ConsoleOptions console;
  GraphicsOptions graphics;
  EFI_TIME time{2026, 1, 1, 12, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  std::u16string vendor = u"Pelora fake firmware";
  uint32_t firmwareRevision = 0x00010000;
  uint32_t systemTableRevision = EFI_2_70_SYSTEM_TABLE_REVISION;
  uint64_t loaderImageSize = 1ull << 20;  // pages of type EfiLoaderCode standing for the image
};

class Firmware {
 public:
  explicit Firmware(const Options& options = Options());
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The live instance; aborts when there is none (a service called outside a test's Firmware).
  static Firmware& current();
  static Firmware* active();

  // --- what the loader entry point gets ------------------------------------------------------
  EFI_SYSTEM_TABLE* systemTable() { return st_; }
  EFI_BOOT_SERVICES* bootServices() { return bs_; }
  EFI_RUNTIME_SERVICES* runtimeServices() { return rt_; }
  EFI_HANDLE imageHandle() const;
  EFI_LOADED_IMAGE_PROTOCOL* loadedImage();

  // --- parts of the machine ------------------------------------------------------------------
  Memory& memory() { return *memory_; }
  Handles& handles() { return *handles_; }
  Clock& clock() { return *clock_; }
  Console& console() { return *console_; }
  Keys& keys() { return *keys_; }
  Graphics& graphics() { return *graphics_; }
  Variables& variables() { return *variables_; }
  Images& images() { return *images_; }
  Storage& storage() { return *storage_; }
  Ports& ports() { return *ports_; }

  // --- shorthands ----------------------------------------------------------------------------
  BlockDevice& addDisk(DiskConfig config) { return storage_->addDisk(std::move(config)); }
  // A simple file system on any handle (usually a partition's).
  FileSystem& addFileSystem(EFI_HANDLE handle, const FileTree& tree = FileTree());
  FileSystem* fileSystem(EFI_HANDLE handle) const;
  FileSystem* fileSystemByProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol) const;
  // The open file handle behind a file protocol pointer, on any volume.
  FileSystem::Handle* fileHandle(EFI_FILE_PROTOCOL* protocol) const;
  // The device the loader was started from (its loaded image's DeviceHandle and FilePath).
  void setBootDevice(EFI_HANDLE device, std::u16string_view filePath = u"\\EFI\\BOOT\\BOOTX64.EFI");
  // A removable USB stick with one MBR partition (FAT32 type, starting at 1 MiB) carrying a
  // file system with these files, made the boot device. The partition's blocks are zero: code
  // that reads the volume itself needs an image made by a real tool instead.
  BlockDevice& addBootStick(const FileTree& tree, uint64_t megabytes = 64,
                            uint32_t diskSignature = 0x50454C4F);

  void addConfigurationTable(const EFI_GUID& guid, void* table);
  void removeConfigurationTable(const EFI_GUID& guid);

  // --- observation and fault injection -------------------------------------------------------
  // Every service call in order: "AllocatePages", "GetVariable", "ConOut.OutputString",
  // "BlockIo.ReadBlocks", "File.Open", ...
  const std::vector<std::string>& calls() const { return calls_; }
  size_t callCount(std::string_view name) const;
  // Index of the first call of that name, or -1.
  long firstCall(std::string_view name) const;
  void clearCalls() { calls_.clear(); }
  // The next `times` calls of that service fail with `status` before doing anything.
  void failNext(const std::string& name, EFI_STATUS status, int times = 1);
  // Misuse that real firmware would not survive (stale handles, boot services after exit, ...).
  const std::vector<std::string>& violations() const { return violations_; }
  void violation(std::string what);
  // The first ExitBootServices changes the memory map and fails, as when an event allocated.
  void failExitBootServicesOnce() { exitFailures_ = 1; }
  bool bootServicesExited() const { return exited_; }
  // Bytes sent out of COM1 through the port stand-ins of fakefw_hw.
  std::string& serial() { return serial_; }

  // Runs fn until it returns or the machine resets, exits, hangs, halts or enters a kernel
  // (fakefw_hw's CpuCallKernel); returns which.
  using End = std::variant<std::monostate, Reset, Exited, Hang, Halted, KernelEntered>;
  End runUntilEnd(const std::function<void()>& fn);

  // --- internal ------------------------------------------------------------------------------
  // Called at the start of each service. Logs it; returns a status when the call must fail
  // (injected fault, boot services already gone).
  std::optional<EFI_STATUS> enter(const char* name, bool bootTime = true);
  EFI_STATUS exitBootServices(EFI_HANDLE image, UINTN mapKey);
  EFI_STATUS installConfigurationTable(const EFI_GUID* guid, VOID* table);

 private:
  void buildTables(const Options& options);
  void syncConfigurationTable();

  static Firmware* current_;

  std::unique_ptr<Memory> memory_;
  std::unique_ptr<Handles> handles_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Variables> variables_;
  std::unique_ptr<Keys> keys_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Graphics> graphics_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Images> images_;
  std::unique_ptr<Ports> ports_;
  std::map<EFI_HANDLE, std::unique_ptr<FileSystem>> fileSystems_;

  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_RUNTIME_SERVICES* rt_ = nullptr;
  CHAR16* vendor_ = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> config_;
  EFI_CONFIGURATION_TABLE* configArea_ = nullptr;
  size_t configCapacity_ = 32;

  std::vector<std::string> calls_;
  std::map<std::string, std::pair<EFI_STATUS, int>, std::less<>> faults_;
  std::vector<std::string> violations_;
  std::string serial_;
  bool exited_ = false;
  int exitFailures_ = 0;
};

}  // namespace fakefw
