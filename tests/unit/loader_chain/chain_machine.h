// A machine for the chain-load tests: the fake firmware started from a stick that carries
// \EFI\Pelora\zincir.txt, with the loader's memory manager built over its memory map and the
// messages of the user interface recorded instead of shown.
#pragma once

#include <fakefw/firmware.h>

#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace chaintest {

// 16 bytes in the stored (mixed-endian) order of a GPT partition signature.
struct Signature {
  uint8_t bytes[16];
};
Signature SignatureOf(const EFI_GUID& guid);

// The bytes of a load option: attributes, path list length, description, the path list.
std::vector<uint8_t> LoadOption(const fakefw::DevicePath& path,
                                std::u16string_view description = u"Other system",
                                uint32_t attributes = LOAD_OPTION_ACTIVE);

// A small PE-looking file: the fake's LoadImage takes anything that begins with "MZ".
inline const std::string kApplication = "MZ chained application";

struct Machine {
  // withLogFile: the stick carries a 1,024-byte \EFI\Pelora\zincir.txt.
  // claimOnlyArenaBelow4GiB: the firmware refuses claims of the memory below 4 GiB that has
  // nothing behind it, so the page table and the heaps land in the arena while the memory above
  // 4 GiB (never touched, only claimed and given back) may be unbacked.
  explicit Machine(bool withLogFile = true, fakefw::Options options = fakefw::Options(),
                   bool claimOnlyArenaBelow4GiB = false);
  ~Machine();

  // A fixed (NVMe) GPT disk with one partition per GUID; each partition gets a file system
  // with the given files.
  fakefw::BlockDevice& AddGptDisk(const std::vector<EFI_GUID>& partitions,
                                  const fakefw::FileTree& files);
  // A fixed disk with one MBR partition carrying these files.
  fakefw::BlockDevice& AddMbrDisk(const fakefw::FileTree& files);

  // Runs ChainLoad with these "Name=value" settings (argv[0] null, as the boot manager builds
  // it). Returns the load status, or -1 when the run ended in a reset (kept in `reset`).
  int Run(const std::vector<std::string>& settings);

  std::string Log() const;       // the in-memory log text
  std::string LogFile() const;   // \EFI\Pelora\zincir.txt
  std::vector<std::string> LogLines() const;
  // Timeouts of every SetWatchdogTimer call, "300 0".
  std::string WatchdogCalls() const;

  fakefw::Firmware fw;
  fakefw::BlockDevice* stick = nullptr;
  std::unique_ptr<fakefw::Reset> reset;
};

// Messages shown through the user interface since the machine was made.
std::vector<std::string>& Messages();

}  // namespace chaintest
