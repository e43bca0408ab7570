// The firmware disk layer and boot device matching on the fake firmware: a fresh machine per
// test, disk images with MBR or GPT tables built here, the loader's memory manager over the
// fake's arena, and recorders for what the dump writes to the screen.
#pragma once

#include <fakefw/firmware.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arch/uefi/machops.h"

namespace disktest {

struct MbrPart {
  uint8_t type;
  uint32_t start;
  uint32_t count;
  bool active = false;
};
// A disk of `blocks` blocks with an MBR (signature at byte 440, 55 AA) holding these entries.
std::vector<uint8_t> MbrImage(uint64_t blocks, uint32_t signature,
                              const std::vector<MbrPart>& parts, uint32_t blockSize = 512);

struct GptPart {
  uint32_t number;  // 1-based entry
  uint64_t first;
  uint64_t last;
  EFI_GUID unique;
};
// A disk with a protective MBR, a valid GPT header (CRCs included, so the fake firmware makes
// partition handles of it) and 128 entries of 128 bytes from LBA 2.
std::vector<uint8_t> GptImage(uint64_t blocks, const std::vector<GptPart>& parts,
                              uint32_t blockSize = 512);

// Writes the block's number into the first 8 bytes of every block from `first` to `last`.
void StampBlocks(std::vector<uint8_t>& image, uint32_t blockSize, uint64_t first, uint64_t last);
uint64_t StampAt(const uint8_t* block);

EFI_GUID Guid(uint32_t first);

class LoaderDiskTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fakefw::Firmware& fw() { return *fw_; }

  // The loader's start-up up to the file layer: memory map, memory manager, heaps, devices,
  // partition tables and the disk layer in their start-up state.
  void StartLoader();
  // StartLoader and InitializeBootDevices.
  bool Boot();
  // A blank fixed disk (no table) of `blocks` blocks.
  fakefw::BlockDevice& BlankDisk(uint64_t blocks = 2048, bool removable = false);
  // Loader memory: `bytes` at the top of the free memory, with free memory left below it.
  uint8_t* HighBuffer(uint64_t bytes);

  // Texts the dump wrote with Machine.ConsoleWrite, attributes of its parts, screen clears.
  std::string console_;
  std::vector<std::pair<uint8_t, std::string>> consoleParts_;
  int clears_ = 0;

 private:
  std::unique_ptr<fakefw::Firmware> fw_;
  MachineOps saved_;
};

}  // namespace disktest
