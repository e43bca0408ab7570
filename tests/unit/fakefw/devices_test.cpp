// Block devices over file-backed images partitioned by a real tool, the simple file system,
// the console and graphics output.
#include <fakefw/firmware.h>
#include <gtest/gtest.h>
#include <uefi/uefi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "test_skip.h"

namespace {

using fakefw::BlockDevice;
using fakefw::DevicePath;
using fakefw::Firmware;

// An image file partitioned by sfdisk from the given script; removed again at the end.
class PartitionedImage {
 public:
  // The process id separates test binaries running at the same time, and the static counter
  // separates images within one process, so two live images don't share a path.
  PartitionedImage(const std::string& script, uint64_t megabytes) {
    path_ = (std::filesystem::temp_directory_path() /
             ("fakefw-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".img"))
                .string();
    // resize_file needs an existing file, so create() first writes a single byte and hands back
    // the path. The shift turns mebibytes into bytes: 16 << 20 is 16777216, or 32768 sectors of
    // 512 bytes.
    std::filesystem::resize_file(create(), megabytes << 20);
    // The quoted 'EOF' keeps the shell from expanding anything in the script, which reaches sfdisk
    // on standard input exactly as given.
    const std::string command = "sfdisk --no-reread --no-tell-kernel -q " + path_ +
                                " >/dev/null 2>&1 <<'EOF'\n" + script + "\nEOF\n";
    // A failed run does not throw here; it leaves ok() false, so a test has to assert ok() before
    // it attaches the image.
    ok_ = std::system(command.c_str()) == 0;
  }
  ~PartitionedImage() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string create() {
    std::ofstream(path_, std::ios::binary).put('\0');
    return path_;
  }
  static inline int counter_ = 0;
  std::string path_;
  bool ok_ = false;
};

bool haveSfdisk() { return std::system("command -v sfdisk >/dev/null 2>&1") == 0; }

// Starts and sizes count 512-byte sectors. The second partition begins right where the first ends,
// 2048 + 4096 = 6144, and itself ends at 14336, well inside a 16 MiB image. The uuids are fixed
// because the expected device path text contains the first one.
const char* kGpt =
    "label: gpt\n"
    "label-id: 0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
    "start=2048, size=4096, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
    "uuid=6E4A1C2B-7D3E-4F5A-9B8C-1D2E3F4A5B6C\n"
    "start=6144, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
    "uuid=A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF\n";

TEST(FakeDisks, GptImageGetsAHandlePerPartitionLikeFirmware) {
  PELORA_NEED(haveSfdisk(), "sfdisk not installed");
  PartitionedImage image(kGpt, 16);
  ASSERT_TRUE(image.ok());
  Firmware fw;
  fakefw::DiskConfig config;
  config.name = "nvme";
  config.imagePath = image.path();
  BlockDevice& disk = fw.addDisk(config);
  ASSERT_EQ(disk.partitions().size(), 2u);

  BlockDevice& esp = disk.partition(1);
  EXPECT_EQ(esp.firstBlock(), 2048u);
  EXPECT_EQ(esp.blockCount(), 4096u);
  EXPECT_TRUE(esp.media().LogicalPartition);
  // The node carries start and size in hexadecimal: 0x800 is 2048 and 0x1000 is 4096.
  EXPECT_EQ(esp.path().text(),
            disk.path().text() + "/HD(1,GPT,6E4A1C2B-7D3E-4F5A-9B8C-1D2E3F4A5B6C,0x800,0x1000)");

  // Every handle with block I/O, in the firmware's order: the disk, then its partitions.
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  UINTN size = 0;
  // The first call passes no buffer and size 0 only to learn the size needed in bytes. Three
  // handles make 24 bytes on a 64-bit host, hence the division by sizeof(EFI_HANDLE).
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_HANDLE> handles(size / sizeof(EFI_HANDLE));
  ASSERT_EQ(
      bs->LocateHandle(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &size, handles.data()),
      EFI_SUCCESS);
  EXPECT_EQ(handles,
            (std::vector<EFI_HANDLE>{disk.handle(), esp.handle(), disk.partition(2).handle()}));

  // The partition's block 0 is the disk's block 2048; its range ends at its own last block.
  EFI_BLOCK_IO_PROTOCOL* io = nullptr;
  ASSERT_EQ(
      bs->HandleProtocol(esp.handle(), &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&io)),
      EFI_SUCCESS);
  // poke takes a byte offset on the whole disk, so the block number is multiplied by the block
  // size: 2048 * 512 = 1048576.
  disk.poke(2048 * 512, {'P', 'E', 'L', 'O'});
  std::vector<uint8_t> block(512);
  ASSERT_EQ(io->ReadBlocks(io, io->Media->MediaId, 0, 512, block.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(block.data(), "PELO", 4), 0);
  // Block 4095 is the partition's last, and 1024 bytes would need one more. The request must be
  // refused before any data moves, since the vector holds only 512 bytes.
  EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, 4095, 1024, block.data()),
            EFI_INVALID_PARAMETER);
  // A refused read still counts as a call but adds no blocks: two calls, one block transferred.
  EXPECT_EQ(esp.readCalls(), 2u);
  EXPECT_EQ(esp.blocksRead(), 1u);
}

// The type 5 entry is only a container for logical partitions and gets no handle of its own. That
// leaves two partitions, numbered 1 and 5, because logical numbering starts at 5 however many
// primary entries are in use.
TEST(FakeDisks, MbrImageWithLogicalPartitionsAndHardDriveNodes) {
  PELORA_NEED(haveSfdisk(), "sfdisk not installed");
  PartitionedImage image(
      "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=4096, type=c, bootable\nstart=6144, "
      "size=10240, type=5\n"
      "start=8192, size=2048, type=83\n",
      16);
  ASSERT_TRUE(image.ok());
  Firmware fw;
  fakefw::DiskConfig config;
  config.imagePath = image.path();
  config.removable = true;
  BlockDevice& disk = fw.addDisk(config);
  ASSERT_EQ(disk.partitions().size(), 2u);
  EXPECT_EQ(disk.partition(1).path().text(),
            disk.path().text() + "/HD(1,MBR,0x1234ABCD,0x800,0x1000)");
  // partition() takes the partition number, not an index into partitions(). The first block is
  // counted from the start of the disk, not from the container at 6144.
  EXPECT_EQ(disk.partition(5).firstBlock(), 8192u);
  EXPECT_EQ(disk.partition(5).blockCount(), 2048u);
}

TEST(FakeDisks, ReadBlocksChecksLikeFirmware) {
  Firmware fw;
  fakefw::DiskConfig config;
  config.blockSize = 4096;
  config.blocks = 16;
  config.ioAlign = 64;
  BlockDevice& disk = fw.addDisk(config);
  EFI_BLOCK_IO_PROTOCOL* io = disk.blockIo();
  // Three blocks cover the largest request in the table. The 64-byte alignment satisfies IoAlign,
  // which makes buffer + 8 a misaligned address that still lies inside the array.
  alignas(64) static uint8_t buffer[3 * 4096 + 64];
  const UINT32 id = io->Media->MediaId;
  struct Case {
    const char* what;
    UINT32 mediaId;
    EFI_LBA lba;
    UINTN size;
    VOID* buffer;
    EFI_STATUS expected;
  } cases[] = {
      {"whole blocks", id, 0, 2 * 4096, buffer, EFI_SUCCESS},
      {"last block", id, 15, 4096, buffer, EFI_SUCCESS},
      {"not a multiple of the block size", id, 0, 512, buffer, EFI_BAD_BUFFER_SIZE},
      {"first block past the end", id, 16, 4096, buffer, EFI_INVALID_PARAMETER},
      {"run past the end", id, 14, 3 * 4096, buffer, EFI_INVALID_PARAMETER},
      {"buffer not aligned to IoAlign", id, 0, 4096, buffer + 8, EFI_INVALID_PARAMETER},
      {"old media id", id + 1, 0, 4096, buffer, EFI_MEDIA_CHANGED},
      {"no buffer", id, 0, 4096, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(io->ReadBlocks(io, c.mediaId, c.lba, c.size, c.buffer), c.expected) << c.what;
  // All eight calls are counted, refused ones included, but only the two successful reads add
  // blocks: 2 + 1 = 3.
  EXPECT_EQ(disk.readCalls(), std::size(cases));
  EXPECT_EQ(disk.blocksRead(), 3u);

  // The fault hits any run that covers block 7. A read of two blocks from 6 matches, since 6 <= 7
  // and 7 < 8.
  disk.setReadFault([](EFI_LBA lba, uint64_t n) {
    return lba <= 7 && 7 < lba + n ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  });
  EXPECT_EQ(io->ReadBlocks(io, id, 6, 2 * 4096, buffer), EFI_DEVICE_ERROR);
  // The next read stays clear of block 7, so its error can come only from the missing medium and
  // not from the fault still installed.
  disk.setMediaPresent(false);
  EXPECT_EQ(io->ReadBlocks(io, id, 0, 4096, buffer), EFI_NO_MEDIA);
  EXPECT_EQ(disk.writeCalls(), 0u);
}

TEST(FakeFiles, RecordFileIsRewrittenInPlaceButNeverCreated) {
  Firmware fw;
  fw.addBootStick(fakefw::FileTree().file("EFI\\Pelora\\acilis.txt", std::string(200, 'x')));
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  // The way the loader reaches its own volume: loaded image -> device -> simple file system.
  EFI_LOADED_IMAGE_PROTOCOL* li = nullptr;
  ASSERT_EQ(bs->HandleProtocol(fw.imageHandle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                               reinterpret_cast<VOID**>(&li)),
            EFI_SUCCESS);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = nullptr;
  ASSERT_EQ(bs->HandleProtocol(li->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                               reinterpret_cast<VOID**>(&sfs)),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL* root = nullptr;
  ASSERT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* file = nullptr;
  const UINT64 rw = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  ASSERT_EQ(root->Open(root, &file, u"\\efi\\PELORA\\ACILIS.TXT", rw, 0), EFI_SUCCESS);  // any case

  UINTN size = 0;
  ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Elements of uint64_t give the buffer the alignment EFI_FILE_INFO needs for its 64-bit fields;
  // the size is rounded up to whole elements.
  std::vector<uint64_t> info((size + 7) / 8);
  ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, info.data()), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO*>(info.data())->FileSize, 200u);
  EXPECT_EQ(fakefw::utf8(reinterpret_cast<EFI_FILE_INFO*>(info.data())->FileName), "acilis.txt");

  const char record[] = "SAYAC=1\r\n";
  ASSERT_EQ(file->SetPosition(file, 0), EFI_SUCCESS);
  // The terminating NUL is not part of the record, so 9 bytes are written out of the array's 10.
  size = sizeof record - 1;
  ASSERT_EQ(file->Write(file, &size, record), EFI_SUCCESS);
  ASSERT_EQ(file->Flush(file), EFI_SUCCESS);
  ASSERT_EQ(file->Close(file), EFI_SUCCESS);
  fakefw::FileSystem* fs = fw.fileSystem(li->DeviceHandle);
  const std::string text = fs->text("EFI\\Pelora\\acilis.txt");
  EXPECT_EQ(text.substr(0, 9), "SAYAC=1\r\n");
  EXPECT_EQ(text.size(), 200u);  // bytes beyond the record stay
  // Only the explicit Flush is counted; the Close after it adds none.
  EXPECT_EQ(fs->flushes(), 1u);

  EXPECT_EQ(root->Open(root, &file, u"\\EFI\\Pelora\\zincir.txt", rw, 0), EFI_NOT_FOUND);
  fs->setAllowCreate(false);
  EXPECT_EQ(root->Open(root, &file, u"\\EFI\\Pelora\\zincir.txt", rw | EFI_FILE_MODE_CREATE, 0),
            EFI_WRITE_PROTECTED);
  // Write without read is not a valid open mode, even for a file that exists.
  EXPECT_EQ(root->Open(root, &file, u"\\EFI\\Pelora\\acilis.txt", EFI_FILE_MODE_WRITE, 0),
            EFI_INVALID_PARAMETER);
  // Directory entries one per read, each in a buffer of exactly the size asked for.
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(root->Open(root, &dir, u"EFI", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  std::vector<std::string> names;
  // A read with size 0 reports the size of the next entry without moving past it, so the second
  // read gets that same entry. Success with size 0 marks the end of the directory.
  for (;;) {
    UINTN need = 0;
    EFI_STATUS s = dir->Read(dir, &need, nullptr);
    if (s == EFI_SUCCESS && need == 0) break;
    ASSERT_EQ(s, EFI_BUFFER_TOO_SMALL);
    std::vector<uint64_t> entry((need + 7) / 8);
    ASSERT_EQ(dir->Read(dir, &need, entry.data()), EFI_SUCCESS);
    names.push_back(fakefw::utf8(reinterpret_cast<EFI_FILE_INFO*>(entry.data())->FileName));
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Pelora"}));
  ASSERT_EQ(dir->Close(dir), EFI_SUCCESS);
  ASSERT_EQ(root->Close(root), EFI_SUCCESS);
  EXPECT_EQ(fs->openFiles(), 0u);
  EXPECT_EQ(root->Close(root), EFI_INVALID_PARAMETER);  // a closed handle is noticed
  // The second Close of root is deliberate and must be the only violation recorded in the whole
  // test.
  EXPECT_EQ(fw.violations().size(), 1u);
}

TEST(FakeConsole, CapturesTextGridAndAttributes) {
  Firmware fw;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = fw.systemTable()->ConOut;
  // The foreground fills the low four bits and the background sits above them: white 0x0F and red
  // 4 << 4 give the 0x4F checked below.
  out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  out->ClearScreen(out);
  out->OutputString(out, u"Güvenli\r\n  Seçiniz - 60");
  // A lone carriage return goes back to column 0 on the same row. The new text is as long as the
  // old one, so nothing of the old one remains.
  out->OutputString(out, u"\r  Seçiniz - 59");
  EXPECT_EQ(fw.console().textSinceClear(), "Güvenli\r\n  Seçiniz - 60\r  Seçiniz - 59");
  EXPECT_EQ(fw.console().row(0), "Güvenli");
  EXPECT_EQ(fw.console().row(1), "  Seçiniz - 59");  // rewritten in place
  EXPECT_EQ(fw.console().attributeAt(0, 0), 0x4F);
  EXPECT_EQ(out->Mode->CursorRow, 1);
  // Two spaces, seven letters, " - " and two digits make 14 columns; ç takes one column although
  // it is two bytes in UTF-8.
  EXPECT_EQ(out->Mode->CursorColumn, 14);

  UINTN cols = 0, rows = 0;
  EXPECT_EQ(out->QueryMode(out, 0, &cols, &rows), EFI_SUCCESS);
  EXPECT_EQ(cols * rows, 80u * 25u);
  EXPECT_EQ(out->QueryMode(out, 1, &cols, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(fw.console().columns(), 100u);
  // Columns count from 0, so 99 is the last valid one in a mode of 100.
  EXPECT_EQ(out->SetCursorPosition(out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetAttribute(out, 0x10F), EFI_SUCCESS);  // recorded as given
  EXPECT_EQ(fw.console().attributeHistory().back(), 0x10Fu);
}

TEST(FakeGraphics, ModesFramebufferAndBlt) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                               reinterpret_cast<VOID**>(&gop)),
            EFI_SUCCESS);
  UINT32 best = 0, bestArea = 0;
  // Picks the largest mode within 1920 by 1200 that has a directly addressable framebuffer, which
  // PixelBltOnly modes lack. The strict comparison keeps the first of several modes with equal
  // area.
  for (UINT32 m = 0; m < gop->Mode->MaxMode; ++m) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, m, &size, &info), EFI_SUCCESS);
    if (info->PixelFormat != PixelBltOnly && info->HorizontalResolution <= 1920 &&
        info->VerticalResolution <= 1200 &&
        info->HorizontalResolution * info->VerticalResolution > bestArea) {
      best = m;
      bestArea = info->HorizontalResolution * info->VerticalResolution;
    }
    // QueryMode allocates the information block from pool for each call, and the caller has to
    // free it.
    bs->FreePool(info);
  }
  ASSERT_EQ(gop->SetMode(gop, best), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1920u);
  EXPECT_TRUE(fw.memory().inArena(gop->Mode->FrameBufferBase, gop->Mode->FrameBufferSize));

  // The members run blue, green, red, reserved, while pixel() returns red in the highest of its
  // three bytes, so this reads back as 0x0000FF.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL blue{0xFF, 0, 0, 0};
  ASSERT_EQ(gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, 10, 20, 8, 16, 0), EFI_SUCCESS);
  EXPECT_EQ(fw.graphics().pixel(10, 20), 0x0000FFu);
  // The fill starts at x 10 and is 8 wide, covering columns 10 to 17; 18 is the first one outside.
  EXPECT_EQ(fw.graphics().pixel(18, 20), 0u);
  // Direct framebuffer writes (what the loader does) show up the same way.
  auto* fb = reinterpret_cast<uint32_t*>(gop->Mode->FrameBufferBase);
  // Rows are PixelsPerScanLine apart, which may exceed the visible width, so the offset of x 3, y
  // 5 must not be computed from the resolution.
  fb[5 * gop->Mode->Info->PixelsPerScanLine + 3] = 0x00FF0000;  // red in blue-green-red order
  EXPECT_EQ(fw.graphics().pixel(3, 5), 0xFF0000u);
  // 1915 + 8 = 1923 runs past the 1920 columns, and the call is refused rather than clipped.
  EXPECT_EQ(gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, 1915, 0, 8, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 99), EFI_UNSUPPORTED);
}

}  // namespace
