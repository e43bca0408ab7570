// The fake's memory: allocations are real pointers in the arena, the map is walked by the
// reported descriptor size, grows as allocations split ranges, and its key guards
// ExitBootServices.
#include <fakefw/firmware.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using fakefw::Firmware;

// Reads the map the way a loader must: ask for the size, allocate with room to spare from the
// pool (which may itself change the map), then walk by the reported descriptor size.
std::vector<EFI_MEMORY_DESCRIPTOR> readMap(EFI_BOOT_SERVICES* bs, UINTN* key = nullptr) {
  UINTN size = 0, mapKey = 0, descriptorSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &mapKey, &descriptorSize, &version),
            EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (int attempt = 0; attempt < 4; ++attempt) {
    VOID* buffer = nullptr;
    size += 4 * descriptorSize;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, size, &buffer), EFI_SUCCESS);
    const EFI_STATUS s = bs->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer),
                                          &mapKey, &descriptorSize, &version);
    if (s == EFI_SUCCESS) {
      for (UINTN off = 0; off < size; off += descriptorSize) {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, static_cast<uint8_t*>(buffer) + off, sizeof d);
        out.push_back(d);
      }
      if (key) *key = mapKey;
      bs->FreePool(buffer);
      return out;
    }
    EXPECT_EQ(s, EFI_BUFFER_TOO_SMALL);
    bs->FreePool(buffer);
  }
  ADD_FAILURE() << "memory map never fitted";
  return out;
}

// The key of the map as it is now, read into memory of the test's own (touching no pool).
UINTN currentKey(EFI_BOOT_SERVICES* bs) {
  std::vector<uint64_t> map(64 * 1024);
  UINTN size = map.size() * 8, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key,
                             &descriptorSize, &version),
            EFI_SUCCESS);
  return key;
}

const EFI_MEMORY_DESCRIPTOR* containing(const std::vector<EFI_MEMORY_DESCRIPTOR>& map,
                                        uint64_t address) {
  for (const auto& d : map)
    if (address >= d.PhysicalStart && address < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE)
      return &d;
  return nullptr;
}

TEST(FakeMemory, AllocationsAreRealPointersInTheArena) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  EFI_PHYSICAL_ADDRESS any = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 16, &any), EFI_SUCCESS);
  EXPECT_TRUE(fw.memory().inArena(any, 16 * EFI_PAGE_SIZE));
  std::memset(reinterpret_cast<void*>(any), 0x5A, 16 * EFI_PAGE_SIZE);  // really writable
  EXPECT_EQ(fw.memory().typeAt(any), EfiLoaderData);

  EFI_PHYSICAL_ADDRESS below = fw.memory().arenaBase() + 0x100000 - 1;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderCode, 4, &below), EFI_SUCCESS);
  EXPECT_LE(below + 4 * EFI_PAGE_SIZE, fw.memory().arenaBase() + 0x100000);

  EFI_PHYSICAL_ADDRESS exact = fw.memory().arenaBase() + 0x200000;
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 2, &exact), EFI_SUCCESS);
  EXPECT_EQ(exact, fw.memory().arenaBase() + 0x200000);
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &exact), EFI_NOT_FOUND);  // taken

  VOID* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 100, &pool), EFI_SUCCESS);
  EXPECT_TRUE(fw.memory().inArena(reinterpret_cast<uint64_t>(pool), 100));
  EXPECT_EQ(reinterpret_cast<uint64_t>(pool) % 8, 0u);
  EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
  EXPECT_TRUE(fw.violations().empty());
}

TEST(FakeMemory, RefusesWhatFirmwareRefuses) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  EFI_PHYSICAL_ADDRESS a = fw.memory().arenaBase() + 123;
  struct Case {
    EFI_ALLOCATE_TYPE type;
    uint32_t memoryType;
    UINTN pages;
    EFI_PHYSICAL_ADDRESS* out;
    EFI_STATUS expected;
  } cases[] = {
      {AllocateAddress, EfiLoaderData, 1, &a, EFI_INVALID_PARAMETER},  // not page-aligned
      {AllocateAnyPages, EfiConventionalMemory, 1, &a,
       EFI_INVALID_PARAMETER},                                  // not a type to allocate
      {AllocateAnyPages, 0x100, 1, &a, EFI_INVALID_PARAMETER},  // reserved range of types
      {MaxAllocateType, EfiLoaderData, 1, &a, EFI_INVALID_PARAMETER},
      {AllocateAnyPages, EfiLoaderData, 1, nullptr, EFI_INVALID_PARAMETER},
      {AllocateAnyPages, EfiLoaderData, (1ull << 30), &a, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bs->AllocatePages(c.type, static_cast<EFI_MEMORY_TYPE>(c.memoryType), c.pages, c.out),
              c.expected)
        << "type " << c.type << " memory type " << c.memoryType;
  EXPECT_EQ(bs->FreePages(fw.memory().arenaBase() + 0x300000, 1),
            EFI_NOT_FOUND);  // never allocated
  int junk = 0;
  EXPECT_EQ(bs->FreePool(&junk), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.violations().size(), 1u);
}

TEST(FakeMemory, MapIsWalkedByDescriptorSizeAndGrowsWithAllocations) {
  Firmware fw;  // descriptor size 48 by default
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(descriptorSize, 48u);
  EXPECT_EQ(size % 48, 0u);

  UINTN key1 = 0;
  const auto before = readMap(bs, &key1);
  const EFI_MEMORY_DESCRIPTOR* free = nullptr;
  for (const auto& d : before)
    if (d.Type == EfiConventionalMemory && d.NumberOfPages > 64) free = &d;
  ASSERT_NE(free, nullptr);
  // A claim in the middle of a free range splits it into three.
  EFI_PHYSICAL_ADDRESS middle = free->PhysicalStart + 32 * EFI_PAGE_SIZE;
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &middle), EFI_SUCCESS);
  UINTN key2 = 0;
  const auto after = readMap(bs, &key2);
  EXPECT_NE(key1, key2);
  EXPECT_GE(after.size(), before.size() + 2);
  ASSERT_NE(containing(after, middle), nullptr);
  EXPECT_EQ(containing(after, middle)->Type, EfiLoaderData);
  EXPECT_EQ(containing(after, middle)->NumberOfPages, 1u);
  // The firmware's own tables are in the map too.
  ASSERT_NE(containing(after, reinterpret_cast<uint64_t>(fw.systemTable())), nullptr);
  EXPECT_EQ(containing(after, reinterpret_cast<uint64_t>(fw.systemTable()))->Type,
            EfiRuntimeServicesData);
}

TEST(FakeMemory, DescribedMachineIsListedButOnlyTheArenaIsBacked) {
  fakefw::Options options;
  options.memory.regions = fakefw::pcMemoryLayout12GiB();
  options.memory.descriptorSize = 40;
  Firmware fw(options);
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  uint64_t ramPages = 0;
  const auto map = readMap(bs);
  for (const auto& d : map)
    if (d.Type != EfiMemoryMappedIO && d.Type != EfiReservedMemoryType) ramPages += d.NumberOfPages;
  EXPECT_GT(ramPages * EFI_PAGE_SIZE, 11ull << 30);

  // Claiming free memory outside the arena is refused, unless the test allows it.
  EFI_PHYSICAL_ADDRESS high = 0x100000000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 256, &high), EFI_NOT_FOUND);
  fw.memory().setAcceptUnbackedClaims(true);
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 256, &high), EFI_SUCCESS);
  EXPECT_EQ(fw.memory().typeAt(high), EfiLoaderData);
  // Ordinary allocations never land outside the arena.
  EFI_PHYSICAL_ADDRESS any = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &any), EFI_SUCCESS);
  EXPECT_TRUE(fw.memory().inArena(any));
  // A test can refuse chosen claims inside the arena too.
  fw.memory().refuseAddressClaims([](uint64_t, uint64_t pages) { return pages > 1000; });
  EFI_PHYSICAL_ADDRESS big = fw.memory().arenaBase();
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 2000, &big), EFI_NOT_FOUND);
}

TEST(FakeMemory, ClaimingAllFreeMemoryLeavesTheFirmwareItsPool) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  // What a loader does at start-up: take every conventional range at its exact address.
  EFI_PHYSICAL_ADDRESS firstClaim = 0;
  for (const auto& d : readMap(bs)) {
    if (d.Type != EfiConventionalMemory) continue;
    EFI_PHYSICAL_ADDRESS at = d.PhysicalStart;
    ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, d.NumberOfPages, &at), EFI_SUCCESS);
    if (!firstClaim) firstClaim = at;
  }
  EXPECT_EQ(fw.memory().freeArenaPages(), 0u);
  EFI_PHYSICAL_ADDRESS any = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &any), EFI_OUT_OF_RESOURCES);
  // The firmware's own small allocations still come out of its pool.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  // Pages given back can be handed out again, part of a claim at a time.
  ASSERT_EQ(bs->FreePages(firstClaim + 8 * EFI_PAGE_SIZE, 8), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderCode, 8, &any), EFI_SUCCESS);
  EXPECT_EQ(any, firstClaim + 8 * EFI_PAGE_SIZE);
}

TEST(FakeMemory, ExitBootServicesWantsTheCurrentKey) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  UINTN key = 0;
  readMap(bs, &key);  // frees its pool buffer after reading: that alone outdates the key
  EXPECT_EQ(bs->ExitBootServices(fw.imageHandle(), key), EFI_INVALID_PARAMETER);
  key = currentKey(bs);
  VOID* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 32, &pool), EFI_SUCCESS);
  EXPECT_EQ(bs->ExitBootServices(fw.imageHandle(), key), EFI_INVALID_PARAMETER);

  fw.failExitBootServicesOnce();
  EXPECT_EQ(bs->ExitBootServices(fw.imageHandle(), currentKey(bs)), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->ExitBootServices(fw.imageHandle(), currentKey(bs)), EFI_SUCCESS);
  EXPECT_TRUE(fw.bootServicesExited());
  EXPECT_EQ(fw.systemTable()->BootServices, nullptr);
  EXPECT_EQ(fw.systemTable()->ConOut, nullptr);

  // Boot services are gone; runtime services stay.
  EFI_PHYSICAL_ADDRESS page = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page), EFI_UNSUPPORTED);
  ASSERT_EQ(fw.violations().size(), 1u);
  EXPECT_NE(fw.violations()[0].find("AllocatePages"), std::string::npos);
  EFI_TIME now{};
  EXPECT_EQ(fw.runtimeServices()->GetTime(&now, nullptr), EFI_SUCCESS);
}

}  // namespace
