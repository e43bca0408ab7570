// The loader block: allocation, boot path splits, and phase 1 putting every pointer the kernel
// receives into kernel space, with records the kernel could not reach copied where it can.
#include "osload/loader_block.h"

#include <cstring>
#include <string>

#include "../loader_fs/test_disks.h"
#include "../loader_fs/test_volume.h"
#include "arch/uefi/hwdesc.h"
#include "arch/uefi/video.h"
#include "crt.h"
#include "handoff_fixture.h"
#include "select/serial_redirect.h"

namespace handofftest {
namespace {

// A path splits after the last closing parenthesis of its device part; without one the device is
// empty and the whole text is the directory.
TEST(BootPath, SplitsIntoDeviceAndDirectory) {
  struct Case {
    const char* Path;
    const char* Device;
    const char* Directory;
  } cases[] = {
      {"ramdisk(0)\\pelora\\", "ramdisk(0)", "\\pelora\\"},
      {"multi(0)disk(0)rdisk(0)partition(1)\\pelora\\", "multi(0)disk(0)rdisk(0)partition(1)",
       "\\pelora\\"},
      // Text after the last ")" of the device part belongs to the directory.
      {"multi(0)disk(0)rdisk(0)partition(1)x\\pelora", "multi(0)disk(0)rdisk(0)partition(1)",
       "x\\pelora"},
      {"ramdisk(0)", "ramdisk(0)", ""},
      {"\\pelora\\", "", "\\pelora\\"},
  };
  for (const Case& c : cases) {
    char device[261], directory[261];
    SplitBootPath(c.Path, device, sizeof device, directory, sizeof directory);
    EXPECT_STREQ(device, c.Device) << c.Path;
    EXPECT_STREQ(directory, c.Directory) << c.Path;
  }
  char small[5], rest[261];
  // Five bytes hold four characters and the terminator.
  SplitBootPath("ramdisk(0)\\x", small, sizeof small, rest, sizeof rest);
  EXPECT_STREQ(small, "ramd") << "cut to its buffer";
}

TEST_F(HandOffTest, AllocatedBlockHasItsFixedFields) {
  SystemBlock* block = AllocateLoaderBlock(0x0600);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(PageType(block), MemoryType::SystemBlock);
  // Pointers in the block are still physical here; FinishLoaderBlock turns them into kernel-space
  // addresses later.
  EXPECT_EQ(block->Extension, reinterpret_cast<uint64_t>(&block->ExtensionBody));
  EXPECT_EQ(block->NlsData, reinterpret_cast<uint64_t>(block->NlsPointers));
  const LoaderBlockExtension& extension = block->ExtensionBody;
  EXPECT_EQ(extension.Size, 1752u);
  EXPECT_EQ(extension.Flags, kExtensionFlagAllocated);
  // The version is split by bytes: 0x0600 gives 6 and 0, 0x0502 gives 5 and 2.
  EXPECT_EQ(extension.MajorVersion, 6u);
  EXPECT_EQ(extension.MinorVersion, 0u);
  for (const ListLink* head :
       {&block->LoadOrderList, &block->MemoryDescriptorList, &block->BootDriverList}) {
    // An empty list is a head linked to itself both ways, which ListInsertTail needs before the
    // first entry goes in.
    EXPECT_EQ(head->Next, head);
    EXPECT_EQ(head->Previous, head);
  }
  const uint8_t* reserved = block->Reserved1;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reserved), 32), std::string(32, '\0'));
}

// A counted string over a copy of `text` in memory of the caller's choice.
CountedString16 Counted(const std::u16string& text, void* (*allocate)(size_t, const char*)) {
  // The buffer holds a terminator that Length leaves out: u"disk" has Length 8 and MaximumLength
  // 10. The allocator decides whether the kernel could reach the text: HeapAlloc memory it can,
  // TempAlloc memory it cannot.
  size_t bytes = (text.size() + 1) * sizeof(char16_t);
  auto* buffer = static_cast<char16_t*>(allocate(bytes, "Test"));
  std::memcpy(buffer, text.c_str(), bytes);
  CountedString16 counted = {};
  counted.Length = uint16_t(text.size() * 2);
  counted.MaximumLength = uint16_t(bytes);
  counted.Buffer = buffer;
  return counted;
}

// Checks that the buffer pointer is a kernel-space address of memory the kernel can reach, then
// reads the text through its physical address, the one usable in this process.
std::u16string Text(const CountedString16& counted) {
  EXPECT_EQ(reinterpret_cast<uint64_t>(counted.Buffer) & kKernelSpaceBase, kKernelSpaceBase);
  EXPECT_TRUE(KernelCanReach(Phys(counted.Buffer), counted.Length));
  return std::u16string(Phys(counted.Buffer), counted.Length / 2);
}

// Every bit of the base must be set, so null and plain physical addresses fail.
bool InKernelSpace(uint64_t address) { return (address & kKernelSpaceBase) == kKernelSpaceBase; }

// Siblings are walked in the loop and children by recursion. Links are kernel-space addresses and
// need Phys before use, while parent is passed as the physical pointer that each node's converted
// Parent must equal. The count in nodes lets the caller see that the tree was not empty.
void ExpectTreeInKernelSpace(const ConfigurationNode* node, const ConfigurationNode* parent,
                             int* nodes) {
  for (; node; node = node->Sibling ? Phys(node->Sibling) : nullptr) {
    ++*nodes;
    EXPECT_TRUE(KernelCanReach(node, sizeof *node));
    EXPECT_EQ(node->Parent ? Phys(node->Parent) : nullptr, parent);
    // Absent links stay null, so the address test is skipped for them.
    for (const void* p :
         {static_cast<const void*>(node->Parent), static_cast<const void*>(node->Child),
          static_cast<const void*>(node->Sibling),
          static_cast<const void*>(node->Component.Identifier),
          static_cast<const void*>(node->ConfigurationData)})
      if (p) EXPECT_TRUE(InKernelSpace(reinterpret_cast<uint64_t>(p)));
    if (node->Child) ExpectTreeInKernelSpace(Phys(node->Child), node, nodes);
  }
}

TEST_F(HandOffTest, PhaseOnePutsEveryPointerInKernelSpace) {
  // A framebuffer whose mode reports more bytes than its visible lines need.
  fakefw::Options options;
  options.graphics.modes = {{800, 600, PixelBlueGreenRedReserved8BitPerColor, 0, {}, 4u << 20}};
  // Replaces the machine made by SetUp, so it has to come before the devices, the serial record
  // and the allocations below.
  Start(options);
  fstest::TestReaders readers;
  fstest::ClearTestDevices();
  fstest::AddTestDevice("ramdisk(0)",
                        fstest::TestVolumeBytes({{"pelora\\AppPatch\\drvmain.sdb", "sdb-bytes"}}));
  // One disk with an MBR signature: its record is copied into the block.
  fstest::TestDisks disks;
  fstest::DiskImage image;
  // A minimal master boot record: the disk signature at offset 440 and the bytes 0x55 0xAA at 510,
  // which mark the sector as valid.
  image.Bytes.assign(64 * 512, 0);
  const uint32_t signature = 0x1234ABCD;
  std::memcpy(image.At(440), &signature, 4);
  image.At(510)[0] = 0x55;
  image.At(510)[1] = 0xAA;
  disks.Add(0x80, image);
  PartitionInit();
  ASSERT_EQ(RegisterDisk(0x80, "multi(0)disk(0)rdisk(0)", 25, &fstest::kTestDeviceOps, nullptr,
                         nullptr, nullptr),
            DevStatus::Success);
  ASSERT_EQ(DiskRecordCount(), 1u);
  SerialRedirection = SerialRedirectionRecord{};
  SerialRedirection.PortNumber = 1;
  SerialRedirection.BaudRate = 115200;
  SerialRedirectionActive = true;

  SystemBlock* block = AllocateLoaderBlock(0x0600);
  ASSERT_NE(block, nullptr);
  // A kernel module whose entry and names lie on the temporary heap (mapped only at its
  // physical address), and a boot driver record of the default heap pointing at it.
  auto* module = static_cast<LoadedModule*>(TempAlloc(sizeof(LoadedModule), "Test"));
  // The two names lie on different heaps, so text the kernel could not reach and text it could are
  // both tested.
  module->BaseName = Counted(u"ntoskrnl.exe", TempAlloc);
  module->FullName = Counted(u"\\pelora\\system32\\ntoskrnl.exe", HeapAlloc);
  // Already a kernel-space address; phase 1 must leave it as it is, which is checked below.
  module->EntryPoint = KernelSpaceAddress(0x123000);
  ListInsertTail(reinterpret_cast<ListLink*>(ModuleListHead()),
                 reinterpret_cast<ListLink*>(&module->LoadOrder));
  // Record and path are scratch memory while the name is on the default heap, and ModuleEntry
  // still holds the module's old physical address.
  auto* driver = static_cast<BootDriverEntry*>(TempAlloc(sizeof(BootDriverEntry), "Test"));
  driver->FilePath = Counted(u"System32\\Drivers\\disk.sys", TempAlloc);
  driver->Name = Counted(u"disk", HeapAlloc);
  driver->ModuleEntry = module;
  driver->Tag = kTagNone;
  ListInsertTail(&block->BootDriverList, &driver->Link);

  // The HAL path comes before the boot path here: the fourth argument fills the Hal fields and the
  // fifth the Boot fields.
  ASSERT_TRUE(FinishLoaderBlock(0x0600, block, "/FASTDETECT /SOS",
                                "multi(0)disk(0)rdisk(0)partition(1)", "ramdisk(0)\\pelora\\"));

  EXPECT_STREQ(Phys<char>(block->ArcBootDeviceName), "ramdisk(0)");
  EXPECT_STREQ(Phys<char>(block->BootPathName), "\\pelora\\");
  EXPECT_STREQ(Phys<char>(block->ArcHalDeviceName), "multi(0)disk(0)rdisk(0)partition(1)");
  // The HAL path has no directory, for which SplitBootPath yields an empty string; the block gets
  // the root instead.
  EXPECT_STREQ(Phys<char>(block->HalPathName), "\\");
  EXPECT_STREQ(Phys<char>(block->LoadOptions), "/FASTDETECT /SOS");
  for (uint64_t pointer : {block->ArcBootDeviceName, block->ArcHalDeviceName, block->BootPathName,
                           block->HalPathName, block->LoadOptions, block->NlsData,
                           block->ArcDiskInformation, block->ConfigurationRoot, block->Extension})
    EXPECT_TRUE(InKernelSpace(pointer));
  EXPECT_EQ(Phys<LoaderBlockExtension>(block->Extension), &block->ExtensionBody);

  // The module was copied off the temporary heap, and the driver follows the copy.
  const ListLink* head = &block->LoadOrderList;
  ASSERT_TRUE(InKernelSpace(reinterpret_cast<uint64_t>(head->Next)));
  auto* moved = reinterpret_cast<LoadedModule*>(Phys(head->Next));
  EXPECT_NE(moved, module);
  EXPECT_TRUE(KernelCanReach(moved, sizeof *moved));
  EXPECT_EQ(Phys(reinterpret_cast<ListLink*>(moved->LoadOrder.Next)), head)
      << "the kernel's list holds the kernel alone: the loader's own entry stays behind";
  // The backward link is checked too, since the copy must replace the old record in both
  // directions.
  EXPECT_EQ(Phys(head->Previous), reinterpret_cast<ListLink*>(&moved->LoadOrder));
  // The kernel's entry has left the loader's own list, whose remaining entry keeps physical
  // pointers and can be read without Phys.
  ASSERT_EQ(ModuleCount(), 1u);
  const LoadedModule* own = ModuleFirst();
  EXPECT_EQ(std::u16string(own->BaseName.Buffer, own->BaseName.Length / 2), u"sarnvel.sys");
  EXPECT_EQ(Text(moved->BaseName), u"ntoskrnl.exe");
  EXPECT_EQ(Text(moved->FullName), u"\\pelora\\system32\\ntoskrnl.exe");
  EXPECT_EQ(moved->EntryPoint, KernelSpaceAddress(0x123000));

  auto* copied = reinterpret_cast<BootDriverEntry*>(Phys(block->BootDriverList.Next));
  EXPECT_TRUE(KernelCanReach(copied, sizeof *copied));
  EXPECT_EQ(Text(copied->FilePath), u"System32\\Drivers\\disk.sys");
  EXPECT_EQ(Text(copied->Name), u"disk");
  EXPECT_EQ(copied->Group.Buffer, nullptr);
  // Converting the old address would lead the kernel to scratch memory it has not mapped, so the
  // pointer must name the copy.
  EXPECT_EQ(Phys(static_cast<LoadedModule*>(copied->ModuleEntry)), moved);
  EXPECT_EQ(Phys(copied->Link.Next), &block->BootDriverList);

  // The hardware tree; the framebuffer's size is the mode's.
  auto* root = Phys<ConfigurationNode>(block->ConfigurationRoot);
  int nodes = 0;
  ExpectTreeInKernelSpace(root, nullptr, &nodes);
  // Root, its child and the framebuffer below that make three.
  EXPECT_GE(nodes, 3);
  const ConfigurationNode* gop = Phys(Phys(root->Child)->Child);
  ASSERT_STREQ(Phys(gop->Component.Identifier), "UEFI GOP Framebuffer");
  auto* list = Phys(static_cast<CmPartialResourceList*>(gop->ConfigurationData));
  // At 4 bytes a pixel, 800 by 600 needs 1,920,000 bytes; finding 4,194,304 shows that the length
  // is the one the mode reports.
  EXPECT_EQ(uint32_t{list->PartialDescriptors[0].u.Memory.Length}, 4u << 20);
  EXPECT_EQ(VideoCurrent().FrameBufferSize, 4u << 20);

  const LoaderBlockExtension& extension = block->ExtensionBody;
  EXPECT_EQ(extension.Status, 2);
  EXPECT_EQ(extension.Flags, kExtensionFlagAllocated | kExtensionFlagVersion6);
  EXPECT_EQ(Phys<uint8_t>(extension.Version6Area), block->Version6Area);
  EXPECT_EQ(Phys(extension.Version6List.Next), &extension.Version6List);
  // Nine is the length of sdb-bytes with no terminator. The file was found under the boot path's
  // directory, pelora, on ramdisk(0).
  ASSERT_EQ(extension.DriverDatabaseSize, 9u);
  EXPECT_EQ(std::string(Phys<char>(extension.DriverDatabase), 9), "sdb-bytes");
  EXPECT_EQ(PageType(Phys<char>(extension.DriverDatabase)), MemoryType::RegistryData);
  // The extension points at the copy inside the block, not at the loader's global record.
  EXPECT_EQ(Phys<SerialRedirectionRecord>(extension.SerialRedirection), &block->SerialRedirection);
  EXPECT_EQ(block->SerialRedirection.BaudRate, 115200u);
  // The disk record: a copy of its own, its name pointer at its own name text.
  const ListLink* disksHead = Phys<ListLink>(block->ArcDiskInformation);
  EXPECT_EQ(disksHead, &block->ArcDiskList);
  auto* record = reinterpret_cast<DiskRecord*>(Phys(disksHead->Next));
  EXPECT_NE(record, DiskRecordAt(0));
  EXPECT_TRUE(KernelCanReach(record, sizeof *record));
  EXPECT_EQ(record->Signature, signature);
  EXPECT_EQ(record->ValidPartitionTable, 1);
  // ArcName has to be set anew for the copy, so that it names the text inside this record and not
  // that of the loader's table.
  EXPECT_EQ(record->ArcName, KernelPointer(record->Name));
  EXPECT_STREQ(record->Name, "multi(0)disk(0)rdisk(0)");
  EXPECT_EQ(Phys(reinterpret_cast<ListLink*>(record)->Next), disksHead);
  // Test devices are kept outside the fixture, so TearDown does not remove them.
  fstest::ClearTestDevices();
}

// For 0x0502 the version 6 area, driver database and redirection fields stay zero, and phase 1
// still succeeds.
TEST_F(HandOffTest, OlderVersionWithoutDriverDatabaseOrRedirection) {
  SystemBlock* block = AllocateLoaderBlock(0x0502);
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(FinishLoaderBlock(0x0502, block, "", "ramdisk(0)", "ramdisk(0)\\pelora\\"));
  const LoaderBlockExtension& extension = block->ExtensionBody;
  EXPECT_EQ(extension.MajorVersion, 5u);
  EXPECT_EQ(extension.MinorVersion, 2u);
  EXPECT_EQ(extension.Flags, kExtensionFlagAllocated);
  EXPECT_EQ(extension.Version6Area, 0u);
  EXPECT_EQ(extension.DriverDatabase, 0u);
  EXPECT_EQ(extension.DriverDatabaseSize, 0u);
  EXPECT_EQ(extension.SerialRedirection, 0u);
  EXPECT_TRUE(Reported().Messages.empty()) << "a missing database is not reported";
  // Self-linked lists stay self-linked, through their kernel-space addresses.
  EXPECT_EQ(Phys(block->LoadOrderList.Next), &block->LoadOrderList);
  EXPECT_EQ(Phys(block->BootDriverList.Previous), &block->BootDriverList);
}

}  // namespace
}  // namespace handofftest
