// Leaving the boot services and the run up to the kernel's entry point.
#include "arch/uefi/handoff.h"

#include <cstring>

#include "arch/uefi/machine.h"
#include "arch/uefi/video.h"
#include "handoff_fixture.h"
#include "osload/loader_block.h"
#include "osload/memory_layout.h"
#include "select/textui.h"

namespace handofftest {
namespace {

EFI_MEMORY_DESCRIPTOR Range(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute) {
  EFI_MEMORY_DESCRIPTOR d{};
  d.Type = type;
  d.PhysicalStart = start;
  d.NumberOfPages = pages;
  d.Attribute = attribute;
  return d;
}

// `count` runtime ranges above 4 GiB (the last two memory-mapped I/O), appended to the map.
void AddRuntimeRanges(fakefw::Firmware& fw, int count) {
  // The filter keeps its own copy of count because it may run after this function has returned.
  // Ranges are two pages long and 64 KiB apart, so none touches its neighbour; with 70 ranges, 0
  // to 67 are data and 68 and 69 memory-mapped I/O.
  fw.memory().setMapFilter([count](std::vector<EFI_MEMORY_DESCRIPTOR>& map) {
    for (int i = 0; i < count; ++i) {
      uint32_t type = i >= count - 2 ? EfiMemoryMappedIO : EfiRuntimeServicesData;
      map.push_back(Range(type, 0x100000000ull + uint64_t(i) * 0x10000, 2,
                          EFI_MEMORY_RUNTIME | EFI_MEMORY_UC));
    }
  });
}

TEST(RuntimeRanges, SixtyFourRecordedTheRestCounted) {
  // Descriptors of 48 bytes: walked by the stride, not by the declaration's size.
  constexpr size_t kStride = 48;
  // The filler shows up in fields read at a wrong offset: a descriptor fills the first 40 bytes of
  // its 48 and the last 8 stay 0xEE.
  std::vector<uint8_t> map(72 * kStride, 0xEE);
  for (int i = 0; i < 72; ++i) {
    // True for 5 and 41, so 70 of the 72 carry the runtime bit: 64 fit and 6 are dropped.
    uint64_t attribute = i % 36 == 5 ? EFI_MEMORY_WB : EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;
    uint32_t type = i == 3 ? EfiMemoryMappedIOPortSpace : EfiRuntimeServicesCode;
    EFI_MEMORY_DESCRIPTOR d = Range(type, uint64_t(i) << 20, i + 1, attribute);
    std::memcpy(map.data() + i * kStride, &d, sizeof d);
  }
  FirmwareRuntimeInfo info;
  RecordFirmwareRuntime(map.data(), map.size(), kStride, &info);
  EXPECT_EQ(info.RangeCount, 64u);
  EXPECT_EQ(info.RangesDropped, 6u) << "70 runtime ranges of 72";
  EXPECT_EQ(info.Ranges[3].FirmwareType, uint32_t(EfiMemoryMappedIOPortSpace));
  EXPECT_EQ(info.Ranges[3].IsMemoryMappedIo, 1u);
  EXPECT_EQ(info.Ranges[4].IsMemoryMappedIo, 0u);
  // Descriptor 5 is skipped without leaving a gap, so record 5 holds descriptor 6: 6 MiB, 7 pages.
  EXPECT_EQ(info.Ranges[5].PhysicalStart, 6ull << 20) << "range 5 has no runtime bit";
  EXPECT_EQ(info.Ranges[5].PageCount, 7u);
  EXPECT_EQ(info.Valid, 0u) << "validity and tables are the caller's";
}

TEST_F(HandOffTest, ExitRecordsTheRuntimeServicesOfTheMapItExitedWith) {
  AddRuntimeRanges(fw(), 70);
  ExitFirmware();
  EXPECT_TRUE(fw().bootServicesExited());
  EXPECT_TRUE(fw().violations().empty()) << fw().violations().front();
  const FirmwareRuntimeInfo& info = RecordedFirmwareRuntime();
  EXPECT_EQ(info.Valid, 1u);
  EXPECT_EQ(info.RangeCount, 64u);
  // At least six, since the fake firmware's own map may add runtime ranges to the 70.
  EXPECT_GE(info.RangesDropped, 6u);
  EXPECT_EQ(info.SystemTable, reinterpret_cast<uint64_t>(fw().systemTable()));
  EXPECT_EQ(info.RuntimeServices, reinterpret_cast<uint64_t>(fw().runtimeServices()));
  EXPECT_EQ(info.FirmwareRevision, fw().systemTable()->FirmwareRevision);
  EXPECT_TRUE(fakefw::cpu().interruptsDisabled);
  // A table limit is its size less one: 0x3F is eight entries of 8 bytes. A selector is the
  // entry's offset, so 0x10 picks entry 2, a 64-bit code segment, and 0x28 entry 5, a writable
  // data segment.
  EXPECT_EQ(fakefw::cpu().exitGdtLimit, 0x3F);
  const uint64_t* gdt = reinterpret_cast<const uint64_t*>(fakefw::cpu().exitGdtBase);
  EXPECT_EQ(gdt[2], 0x0020980000000000ull);
  EXPECT_EQ(gdt[5], 0x000092000000FFFFull);
  EXPECT_EQ(fakefw::cpu().exitSelectors[0], 0x10);
  EXPECT_EQ(fakefw::cpu().exitSelectors[1], 0x18);
  EXPECT_EQ(fakefw::cpu().exitSelectors[2], 0x28);
}

// ExitBootServices takes the key of the latest memory map and refuses a stale one, so a retry
// needs a fresh map as well.
TEST_F(HandOffTest, RefusedExitSucceedsWithTheSecondKey) {
  fw().failExitBootServicesOnce();
  ExitFirmware();
  EXPECT_TRUE(fw().bootServicesExited());
  EXPECT_EQ(fw().callCount("ExitBootServices"), 2u);
  // The second key comes from a second read of the map, between the two exits.
  const auto& calls = fw().calls();
  long first = fw().firstCall("ExitBootServices");
  ASSERT_GE(first, 0);
  EXPECT_EQ(calls[first + 1], "GetMemoryMap");
  EXPECT_EQ(calls[first + 2], "ExitBootServices");
  EXPECT_TRUE(fw().violations().empty()) << fw().violations().front();
}

TEST_F(HandOffTest, ExitRefusedTwiceStopsOnTheBugCheckScreen) {
  // Two failures cover the first try and the retry.
  fw().failNext("ExitBootServices", EFI_INVALID_PARAMETER, 2);
  try {
    ExitFirmware();
    FAIL() << "ExitFirmware returned";
  } catch (const BugCheckRaised& raised) {
    EXPECT_EQ(raised.Code, 5u);
    // EFI_INVALID_PARAMETER is 2 with the top error bit set; the message shows the code without
    // that bit.
    EXPECT_EQ(raised.Message, "Failed to exit boot services with status: 2");
  }
  EXPECT_FALSE(fw().bootServicesExited());
}

TEST_F(HandOffTest, AfterTheExitMessagesGoStraightToTheFramebufferAndTheSerialPort) {
  UiInstallReportSink();
  ASSERT_TRUE(InitializeUi(nullptr));
  ExitFirmware();
  fw().clearCalls();
  fw().serial().clear();
  // Counts the pixels that are not black, reading the framebuffer anew on each call. The first
  // count is taken after the exit, so growth comes from the two messages.
  auto lit = [&] {
    size_t count = 0;
    const VideoState& video = VideoCurrent();
    for (uint32_t y = 0; y < video.PixelHeight; ++y)
      for (uint32_t x = 0; x < video.PixelWidth; ++x) count += fw().graphics().pixel(x, y) != 0;
    return count;
  };
  size_t before = lit();
  // A message box would wait for a key; with the firmware gone the line is shown and the loader
  // goes on.
  EXPECT_EQ(UiShowCriticalMessage("Can not retrieve the current memory map."), 0);
  UiShowMessage("second line");
  EXPECT_TRUE(fw().calls().empty()) << fw().calls().front();
  EXPECT_TRUE(fw().violations().empty()) << fw().violations().front();
  // Searching for both lines as one string also checks their order and the CR LF between them.
  EXPECT_NE(fw().serial().find("Can not retrieve the current memory map.\r\nsecond line"),
            std::string::npos)
      << fw().serial();
  EXPECT_GT(lit(), before) << "nothing drawn into the framebuffer";
  Machine.Idle();
  EXPECT_FALSE(Machine.KeyPending());
  EXPECT_TRUE(fw().calls().empty());
}

// A loader block as phase 1 leaves it, with a kernel module in its load order list.
SystemBlock* FinishedBlock() {
  SystemBlock* block = AllocateLoaderBlock(0x0600);
  auto* kernel = static_cast<LoadedModule*>(HeapAlloc(sizeof(LoadedModule), "Test"));
  kernel->EntryPoint = 0xFFFFF80000401000ull;
  // The kernel goes in behind the loader's own entry that Start made. FinishLoaderBlock leaves
  // that entry out of the block's list, so the kernel comes first there and HandOff takes its
  // entry point.
  ListInsertTail(reinterpret_cast<ListLink*>(ModuleListHead()),
                 reinterpret_cast<ListLink*>(&kernel->LoadOrder));
  EXPECT_TRUE(FinishLoaderBlock(0x0600, block, "", "ramdisk(0)", "ramdisk(0)\\pelora\\"));
  return block;
}

// Tracing needs /DEBUG as an option of its own: /DEBUGPORT=COM1 begins with the same letters and
// does not count. /NODEBUG and /CRASHDEBUG each turn it off even when /DEBUG is given.
TEST_F(HandOffTest, TraceOnlyForDebugWithoutNodebugOrCrashdebug) {
  struct Case {
    const char* Options;
    bool Traced;
  } cases[] = {
      {"/FASTDETECT", false},           {"/DEBUG", true},
      {"/DEBUG /DEBUGPORT=COM1", true}, {"/DEBUG /NODEBUG", false},
      {"/CRASHDEBUG /DEBUG", false},    {"/DEBUGPORT=COM1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HandOffTraced(c.Options), c.Traced) << c.Options;
    // HandOff leaves the boot services for good, so each case needs its own machine. Start also
    // empties the recorded console, or the text of a traced case would still be found in the next.
    Start();
    SystemBlock* block = FinishedBlock();
    auto end = fw().runUntilEnd([&] { HandOff(0x0600, block, c.Options, 0); });
    ASSERT_TRUE(std::holds_alternative<fakefw::KernelEntered>(end)) << c.Options;
    EXPECT_EQ(Reported().Console.find("[0283]") != std::string::npos, c.Traced) << c.Options;
    if (c.Traced) {
      EXPECT_NE(Reported().Console.find("[0283] 1 makine hazirligi\n[0283] 2 bellek duzeni\n"
                                        "[0283] 3 islemci baglami (CR3) -> cekirdek\n"),
                std::string::npos);
      bool com1 = std::strstr(c.Options, "DEBUGPORT=COM1") != nullptr;
      EXPECT_NE(Reported().Console.find(com1 ? "kipi: COM1 portuna" : "kipi: COM portuna"),
                std::string::npos)
          << Reported().Console;
    }
  }
}

TEST_F(HandOffTest, HandOffEntersTheKernelWithItsTables) {
  SystemBlock* block = FinishedBlock();
  auto end = fw().runUntilEnd([&] { HandOff(0x0600, block, "/SOS", 0); });
  ASSERT_TRUE(std::holds_alternative<fakefw::KernelEntered>(end));
  auto entered = std::get<fakefw::KernelEntered>(end);
  EXPECT_EQ(entered.entryPoint, 0xFFFFF80000401000ull) << "from the load order's first module";
  EXPECT_EQ(entered.argument, KernelSpaceAddress(reinterpret_cast<uint64_t>(block)));

  // After the exit no firmware service was called.
  EXPECT_TRUE(fw().violations().empty()) << fw().violations().front();
  const auto& calls = fw().calls();
  // Searching from the back finds the last exit. The range from rbegin up to it is what came
  // later, newest first, and must be the jump to the kernel alone.
  auto exit = std::find(calls.rbegin(), calls.rend(), "ExitBootServices");
  ASSERT_NE(exit, calls.rend());
  EXPECT_EQ(std::vector<std::string>(calls.rbegin(), exit),
            std::vector<std::string>{"CpuCallKernel"});

  const fakefw::Cpu& cpu = fakefw::cpu();
  const MachineTables& tables = CurrentMachineTables();
  ASSERT_TRUE(cpu.kernelContextLoaded);
  EXPECT_EQ(cpu.pageTableRoot, reinterpret_cast<uint64_t>(tables.Root));
  const uint64_t descriptorTables =
      KernelSpaceAddress(reinterpret_cast<uint64_t>(tables.DescriptorTables));
  EXPECT_EQ(cpu.gdtBase, descriptorTables);
  // The two tables lie back to back: 0x800 bytes of GDT, then 0x1000 bytes of IDT, room for 256
  // gates of 16 bytes. Task selector 0x40 is GDT entry 8.
  EXPECT_EQ(cpu.gdtLimit, 0x7FF);
  EXPECT_EQ(cpu.idtBase, descriptorTables + 0x800);
  EXPECT_EQ(cpu.idtLimit, 0xFFF);
  EXPECT_EQ(cpu.taskSelector, 0x40);
  EXPECT_EQ(cpu.zeroedPages, std::vector<uint64_t>{kSharedUserDataAddress});

  const uint64_t* gdt = reinterpret_cast<const uint64_t*>(tables.DescriptorTables);
  EXPECT_EQ(gdt[0], 0u);
  // The access byte in bits 40 to 47 tells these apart: 0x9B is ring 0 code, 0x93 ring 0 data,
  // 0xFB and 0xF3 the same for ring 3. Entries 2 and 6 have the long-mode bit; entry 4 is 32-bit
  // code.
  EXPECT_EQ(gdt[2], 0x00209B0000000000ull);
  EXPECT_EQ(gdt[3], 0x00CF93000000FFFFull);
  EXPECT_EQ(gdt[4], 0x00CFFB000000FFFFull);
  EXPECT_EQ(gdt[5], 0x00CFF3000000FFFFull);
  EXPECT_EQ(gdt[6], 0x0020FB0000000000ull);
  EXPECT_EQ(gdt[10], 0xFF40F3FD50003C00ull);
  // The task state segment descriptor, taken apart again.
  const uint64_t low = gdt[8], high = gdt[9];
  // A 64-bit TSS descriptor takes two entries. Base bits 0 to 23 sit at bit 16 of the first, bits
  // 24 to 31 at bit 56, and the upper half in the second. Limit 0x67 is the 104-byte TSS less one,
  // and 0x89 means present and available.
  const uint64_t tssBase = ((low >> 16) & 0xFFFFFF) | (((low >> 56) & 0xFF) << 24) | (high << 32);
  EXPECT_EQ(tssBase, KernelSpaceAddress(reinterpret_cast<uint64_t>(tables.Tss)));
  EXPECT_EQ(low & 0xFFFF, 0x67u);
  EXPECT_EQ((low >> 40) & 0xFF, 0x89u);
  uint64_t physical = 0;
  EXPECT_TRUE(TranslateAddress(descriptorTables, &physical));
  EXPECT_TRUE(TranslateAddress(tssBase, &physical));

  const LoaderBlockExtension& extension = block->ExtensionBody;
  // The runtime record is made at the exit, after FinishLoaderBlock, so HandOff has to put it into
  // the finished block.
  EXPECT_EQ(extension.FirmwareRuntime.Valid, 1u);
  EXPECT_EQ(extension.PagesSpanned, MemPagesSpanned());
  EXPECT_TRUE(TranslateAddress(block->Extension, &physical));
  EXPECT_TRUE(TranslateAddress(block->LoadOptions, &physical));
  EXPECT_FALSE(DescriptorRuns(block).empty());
}

}  // namespace
}  // namespace handofftest
