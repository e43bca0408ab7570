/*
 * Turns one fuzz input into a sparse disk image and checks the file layer's answers while opening,
 * reading and seeking on it. RunInput clears the state of the previous input, loads the image,
 * registers it with ReadVolume as its reader, arms the requested failures, then hands each open
 * file to Exercise. The image lives in two parallel lists shared by Write and ReadVolume, so one
 * input runs at a time. An answer that breaks a check aborts the process.
 */
#include "fuzz_volume.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../unit/loader_fat/image_device.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "lib/fs/ntfs.h"
#include "test_heap.h"

namespace fuzzvolume {

namespace {

constexpr uint32_t kBlock = 512;

// The volume's blocks that some chunk wrote, sorted by block number; every other block reads
// as zeros. Kept across inputs (cleared, not freed), so that an input costs no allocations: a
// map of blocks made the FAT target run at some 70 inputs a second.
std::vector<uint64_t> BlockNumbers;
// BlockData[i] holds the bytes of block BlockNumbers[i], so both lists must change together at the
// same index.
std::vector<std::array<uint8_t, kBlock>> BlockData;

// The index of the block in the lists, or the place where it would go.
size_t BlockIndex(uint64_t block) {
  return size_t(std::lower_bound(BlockNumbers.begin(), BlockNumbers.end(), block) -
                BlockNumbers.begin());
}

// Splits the bytes at block boundaries: 4 bytes at offset 510 put 2 at the end of block 0 and 2 at
// the start of block 1. Where chunks overlap, the later one wins.
void Write(uint64_t offset, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    uint64_t block = offset / kBlock;
    uint32_t within = uint32_t(offset % kBlock);
    size_t take = std::min<size_t>(count, kBlock - within);
    size_t index = BlockIndex(block);
    if (index == BlockNumbers.size() || BlockNumbers[index] != block) {
      BlockNumbers.insert(BlockNumbers.begin() + ptrdiff_t(index), block);
      BlockData.insert(BlockData.begin() + ptrdiff_t(index), std::array<uint8_t, kBlock>{});
    }
    memcpy(BlockData[index].data() + within, bytes, take);
    offset += take;
    bytes += take;
    count -= take;
  }
}

}  // namespace

bool ReadVolume(uint64_t offset, void* buffer, uint32_t bytes) {
  auto* out = static_cast<uint8_t*>(buffer);
  // One binary search is enough: the blocks are sorted and the read moves forward, so index just
  // advances from here.
  size_t index = BlockIndex(offset / kBlock);
  while (bytes > 0) {
    uint64_t block = offset / kBlock;
    uint32_t within = uint32_t(offset % kBlock);
    uint32_t take = std::min(bytes, kBlock - within);
    while (index < BlockNumbers.size() && BlockNumbers[index] < block) ++index;
    if (index < BlockNumbers.size() && BlockNumbers[index] == block) {
      memcpy(out, BlockData[index].data() + within, take);
    } else {
      memset(out, 0, take);
    }
    out += take;
    offset += take;
    bytes -= take;
  }
  return true;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void LoadChunks(const uint8_t* data, size_t size) {
  BlockNumbers.clear();
  BlockData.clear();
  for (size_t at = 0; at + 6 <= size;) {
    uint32_t offset = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 |
                      uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
    size_t length = size_t(data[at + 4]) | size_t(data[at + 5]) << 8;
    at += 6;
    // A length that runs past the input is cut to what is left.
    if (length > size - at) length = size - at;
    Write(offset, data + at, length);
    at += length;
  }
}

void Exercise(uint32_t handle, Random& random, uint64_t& budget) {
  static uint8_t buffer[64 * 1024];
  FileInfo info{};
  Check(DevGetInfo(handle, &info) == DevStatus::Success);
  uint64_t size = info.End;
  for (int step = 0; step < 24 && budget > 0; ++step) {
    uint32_t choice = random.Next();
    FileInfo before{};
    Check(DevGetInfo(handle, &before) == DevStatus::Success);
    Check(before.End == size && before.Current <= size);
    if (choice % 3 == 0) {
      // The range 0 to size + 1 takes in the end and one past it, where a seek must not succeed.
      int64_t target = int64_t(random.Next() % (size + 2));
      SeekMode mode = SeekMode(random.Next() % 3);
      // A relative seek gets the distance to the same target: from 100 to 40 is -60.
      int64_t position = mode == SeekMode::Relative ? target - int64_t(before.Current) : target;
      DevStatus status = DevSeek(handle, position, mode);
      FileInfo after{};
      Check(DevGetInfo(handle, &after) == DevStatus::Success);
      if (status == DevStatus::Success) {
        Check(mode != SeekMode(2) && uint64_t(target) < size && after.Current == uint64_t(target));
      } else {
        Check(after.Current == before.Current);
      }
    } else {
      uint32_t count = random.Next() % sizeof buffer;
      if (count > budget) count = uint32_t(budget);
      // Larger than any count here, so a got that DevRead leaves unset fails the check below.
      uint32_t got = 0xDEADBEEF;
      DevStatus status = DevRead(handle, buffer, count, &got);
      // The requested count is charged, not got, so failing reads use up the budget too.
      budget -= count;
      FileInfo after{};
      Check(DevGetInfo(handle, &after) == DevStatus::Success);
      Check(got <= count && after.Current == before.Current + got);
      if (status == DevStatus::Success) {
        // A successful read may be short just at the end of the file: 300 bytes asked at 900 of
        // 1000 give 100.
        Check(got == std::min<uint64_t>(count, size - before.Current));
      } else {
        Check(status == DevStatus::IoError);
      }
    }
  }
}

void RunInput(const Target& target, const uint8_t* data, size_t size) {
  constexpr size_t kHeaderBytes = 8;
  if (size < kHeaderBytes) return;
  DevInit();
  FatForgetVolumes();
  IsoForgetVolumes();
  NtfsForgetVolumes();
  fattest::ResetImages();
  // Reset frees every recorded block, so it follows the calls that drop the old state of the file
  // layer and the readers.
  testheap::Reset();
  LoadChunks(data + kHeaderBytes, size - kHeaderBytes);
  uint64_t blocks = uint64_t(data[4]) | uint64_t(data[5]) << 8 | uint64_t(data[6]) << 16 |
                    uint64_t(data[7]) << 24;
  Check(fattest::RegisterMemoryImage(
      target.Device, blocks ? blocks * target.BlockBytes : target.DefaultDeviceBytes, &ReadVolume));
  // Armed after the registration, which must succeed. With data[0] = 7, allocation 3 fails,
  // counting from 0 here.
  if (data[0] & 1) testheap::FailOnce(data[0] >> 1);
  if (data[1] & 1) fattest::FailRead(data[1] >> 1);
  Random random{uint32_t(data[2]) | uint32_t(data[3]) << 8};
  uint64_t budget = target.MaxBytesRead;

  uint32_t handles[64];
  Check(target.PathCount <= std::size(handles));
  for (size_t i = 0; i < target.PathCount; ++i) {
    const char* name = target.Paths[i];
    char path[300];
    snprintf(path, sizeof path, "%s%s%s", target.Device, name[0] == '\\' ? "" : "\\", name);
    OpenMode mode =
        random.Next() % target.DirectoryOneIn == 0 ? OpenMode::Directory : OpenMode::ReadOnly;
    DevStatus status = DevOpen(path, mode, &handles[i]);
    // The closing loop relies on a failed open leaving kNoHandle.
    Check((status == DevStatus::Success) == (handles[i] != kNoHandle));
    if (status == DevStatus::Success) {
      Check(DevServiceName(handles[i]) != nullptr);
      Exercise(handles[i], random, budget);
      uint64_t volume = 0;
      Check(DevVolumeSize(DevGetDevice(handles[i]), &volume) == DevStatus::Success);
    }
  }
  // Files stay open until here, so later opens run beside the earlier ones.
  for (size_t i = 0; i < target.PathCount; ++i) {
    if (handles[i] != kNoHandle) Check(DevClose(handles[i]) == DevStatus::Success);
  }
}

}  // namespace fuzzvolume
