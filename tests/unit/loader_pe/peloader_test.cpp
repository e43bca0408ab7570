// The image loader's operations on images built at test time (build_images.py: clang +
// lld-link and mingw), loaded through the file layer from a host folder into the real memory
// manager over a fixed arena. The byte-for-byte comparison with the linkers' output and Wine's
// images are checked through pecheck (test_images.py, test_pecheck_wine.py).
#include "osload/peloader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_machine.h"
#include "host_volume.h"
#include "lib/fs/fs.h"
#include "lib/report/report.h"
#include "osload/modules.h"

namespace {

namespace fs = std::filesystem;

// File names are appended directly, so the trailing backslash is required.
const char kDirectory[] = "hostdir(0)\\system32\\";

// Set once by SetUpTestSuite, then read by each SetUp for the mount and by TearDownTestSuite for
// the removal.
std::string& ImagesFolder() {
  static std::string folder;
  return folder;
}

// The DLL paths reported by the import callback, in order. SetUp empties the list, so it covers
// one test.
std::vector<std::string>& Announced() {
  static std::vector<std::string> paths;
  return paths;
}
// The callback receives nothing but the path, so it records into shared state; the text is copied,
// and no pointer is kept.
void Announce(const char* path) { Announced().push_back(path); }

std::string Narrow(const CountedString16& text) {
  std::string out;
  // Length counts bytes, hence the division by two. Each unit is cut to one byte, which is enough
  // for the ASCII names used here.
  for (size_t i = 0; i < text.Length / 2; ++i) out += char(text.Buffer[i]);
  return out;
}

// Tests compare this value before and after an operation to show that no heap block was left
// behind.
uint64_t DefaultHeapBytes() {
  HeapStatistics stats{};
  EXPECT_TRUE(HeapGetStatistics(HeapKind::Default, &stats));
  return stats.CurrentBytes;
}

MemoryType PageType(const void* address) {
  uint64_t count = 0;
  const PageTableEntry* table = MemPageTable(&count);
  // The table starts at MemLowestPage. An address below it wraps to a huge index, fails the range
  // check like one above the table, and gives a value that matches no expected type.
  uint64_t page = (reinterpret_cast<uintptr_t>(address) >> kPageShift) - MemLowestPage();
  return page < count ? table[page].Type : MemoryType(~0u);
}

// The lowest page of the table that is free now: where MemAlloc puts the next image.
uint64_t LowestFreePage() {
  uint64_t count = 0;
  const PageTableEntry* table = MemPageTable(&count);
  // Entry 0 is not considered. The result is a page number, to be shifted by kPageShift for an
  // address, and 0 means that no page is free. It has to be taken before the load it is compared
  // with.
  for (uint64_t i = 1; i < count; ++i)
    if (table[i].Type == MemoryType::Free) return i + MemLowestPage();
  return 0;
}

// The images are built once for the whole suite, while the arena, the file layer and the module
// list are set up again for each test. Tests load images through Core, which enters them in list_,
// and bind them in a separate step.
class PeLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/pe_images_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Stored before the build, so that TearDownTestSuite can remove the folder even when the build
    // fails.
    ImagesFolder() = pattern;
    const char* source = std::getenv("PELORA_SOURCE");
    ASSERT_NE(source, nullptr) << "PELORA_SOURCE names the source tree";
    std::string command = std::string("/usr/bin/python3 ") + source +
                          "/tests/unit/loader_pe/build_images.py " + ImagesFolder();
    ASSERT_EQ(std::system(command.c_str()), 0) << "the test images could not be built";
  }
  static void TearDownTestSuite() { fs::remove_all(ImagesFolder()); }

  void SetUp() override {
    ReportInstallSink(nullptr);
    ASSERT_TRUE(pecheck::StartHostMachine()) << "the arena's addresses are taken";
    DevInit();
    ASSERT_TRUE(pecheck::MountHostFolder("hostdir(0)", ImagesFolder()));
    // The callback, the time source and the last failure are global to the loader. They are reset
    // here so that a test does not depend on those run before it; SecurityCookie, for one, leaves
    // a time source installed.
    PeSetImportCallback(Announce);
    PeSetTimeSource(nullptr);
    PeClearFailure();
    Announced().clear();
    // An empty list is a head that points to itself both ways.
    list_ = {&list_, &list_};
  }

  // Loads the file of system32 as a core module (entry at the end of the list, cookie set).
  LoadedModule* Core(const char* file, const char* name = nullptr,
                     MemoryType type = MemoryType::SystemCode) {
    std::string path = std::string(kDirectory) + file;
    void* base = nullptr;
    // On failure the reason stays in PeLastFailure, which the tests print.
    if (!PeLoadImage(path.c_str(), type, &base)) return nullptr;
    // PeAddModule inserts before the given link. Before the head of a circular list means at the
    // end. The entry takes the kernel-space address of the image, not the one the loader uses.
    LoadedModule* module = PeAddModule(&list_, name ? name : file, path.c_str(),
                                       KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
    if (module) PeInitCookie(module);
    return module;
  }

  std::vector<std::string> Order() {
    std::vector<std::string> names;
    // The head is not part of a module, so the walk stops there before ModuleOfLink is applied to
    // it.
    for (ModuleLink* link = list_.Next; link != &list_; link = link->Next)
      names.push_back(Narrow(ModuleOfLink(link)->BaseName));
    return names;
  }

  LoadedModule* KernelAndHal() {
    // The two import each other, so both are entered before either is bound. Otherwise binding the
    // kernel would not find hal.dll in the list and would load it as an ordinary DLL.
    LoadedModule* kernel = Core("ntoskrnl.exe");
    LoadedModule* hal = Core("hal.dll", nullptr, MemoryType::HalCode);
    if (!kernel || !hal || !PeBindImports(&list_, kDirectory, kernel) ||
        !PeBindImports(&list_, kDirectory, hal))
      return nullptr;
    return kernel;
  }

  ModuleLink list_{};
};

TEST_F(PeLoaderTest, EntryOfALoadedImage) {
  LoadedModule* kernel = Core("ntoskrnl.exe");
  ASSERT_NE(kernel, nullptr) << PeLastFailure().Detail;
  const uint8_t* image = ModuleImage(kernel);
  PeHeaders headers;
  ASSERT_TRUE(PeParseHeaders(image, kernel->ImageSize, &headers));
  // The shift leaves the top 21 bits, and 0x1FFFFF means that all of them are set: the base is at
  // or above 0xFFFFF80000000000.
  EXPECT_EQ(kernel->ImageBase >> 43, 0x1FFFFFu) << "kernel-space base";
  EXPECT_EQ(kernel->EntryPoint, kernel->ImageBase + headers.Nt->Optional.EntryPoint.Get());
  EXPECT_EQ(kernel->ImageSize, headers.Nt->Optional.ImageSize.Get());
  EXPECT_EQ(kernel->CheckSum, headers.Nt->Optional.CheckSum.Get());
  EXPECT_EQ(kernel->Flags, kModuleFlagImage);
  EXPECT_EQ(kernel->LoadCount, 1);
  EXPECT_EQ(Narrow(kernel->BaseName), "ntoskrnl.exe");
  EXPECT_EQ(Narrow(kernel->FullName), "hostdir(0)\\system32\\ntoskrnl.exe");
  // Lengths are in bytes, and the maximum includes the terminator: 12 characters give a Length of
  // 24 and a MaximumLength of 26, with the zero at index 12.
  EXPECT_EQ(kernel->BaseName.MaximumLength, kernel->BaseName.Length + 2);
  EXPECT_EQ(kernel->BaseName.Buffer[kernel->BaseName.Length / 2], 0);
  const uint8_t zero[16] = {};
  // Only the load order list is linked by the loader; the 16 bytes of each of the other two links
  // stay zero.
  EXPECT_EQ(memcmp(&kernel->MemoryOrder, zero, 16), 0);
  EXPECT_EQ(memcmp(&kernel->InitOrder, zero, 16), 0);
  // Every page of the image carries the type it was loaded with.
  for (uint32_t at = 0; at < kernel->ImageSize; at += kPageSize)
    EXPECT_EQ(PageType(image + at), MemoryType::SystemCode) << at;
}

TEST_F(PeLoaderTest, PlacementAndRelocation) {
  // hal.dll prefers 0x10000, where the loader's heaps lie: it goes to the lowest free run.
  uint64_t lowest = LowestFreePage();
  LoadedModule* hal = Core("hal.dll", nullptr, MemoryType::HalCode);
  ASSERT_NE(hal, nullptr) << PeLastFailure().Detail;
  // The base in the entry is a kernel-space address, so it is turned back into a physical one for
  // the comparison.
  EXPECT_EQ(PhysicalAddressOf(hal->ImageBase), lowest << kPageShift);
  // common.dll prefers 0x4000000, free in the arena: kept.
  LoadedModule* common = Core("common.dll", nullptr, MemoryType::BootDriver);
  ASSERT_NE(common, nullptr) << PeLastFailure().Detail;
  EXPECT_EQ(PhysicalAddressOf(common->ImageBase), 0x4000000u);
  // The same preferred base a second time is taken: the image moves to the lowest free run.
  lowest = LowestFreePage();
  // The same file under a second name gives an entry of its own with its own copy of the image.
  LoadedModule* again = Core("common.dll", "again.dll", MemoryType::BootDriver);
  ASSERT_NE(again, nullptr) << PeLastFailure().Detail;
  EXPECT_EQ(PhysicalAddressOf(again->ImageBase), lowest << kPageShift);
  EXPECT_EQ(PageType(ModuleImage(again)), MemoryType::BootDriver);
}

TEST_F(PeLoaderTest, FindModuleByBaseName) {
  LoadedModule* kernel = Core("ntoskrnl.exe");
  LoadedModule* hal = Core("hal.dll");
  ASSERT_TRUE(kernel && hal);
  struct Case {
    const char* name;
    LoadedModule* found;
  };
  // Case is ignored and the extension may be left out as a whole, but a shortened extension, a
  // trailing dot or a mere prefix does not match.
  const Case cases[] = {
      {"ntoskrnl.exe", kernel},   {"NTOSKRNL.EXE", kernel},
      {"ntoskrnl", kernel},       {"Hal", hal},
      {"hal.dll", hal},           {"ntoskrnl.ex", nullptr},
      {"ntoskrnl.exe.", nullptr}, {"ntos", nullptr},
      {"hal.dl", nullptr},        {"", nullptr},
  };
  uint16_t kernelCount = kernel->LoadCount, halCount = hal->LoadCount;
  for (const Case& c : cases) {
    EXPECT_EQ(PeFindModule(&list_, c.name), c.found) << c.name;
    // Each successful search counts as a use of the module. The three kernel names raise its
    // LoadCount from 1 to 4, the two HAL names from 1 to 3; a miss changes nothing.
    if (c.found == kernel) ++kernelCount;
    if (c.found == hal) ++halCount;
  }
  EXPECT_EQ(kernel->LoadCount, kernelCount);
  EXPECT_EQ(hal->LoadCount, halCount);
}

TEST_F(PeLoaderTest, AddBeforeAPositionAndRemove) {
  // Images lie in pages of their own, so the default heap shows just the entries and their names.
  uint64_t before = DefaultHeapBytes();
  LoadedModule* kernel = Core("ntoskrnl.exe");
  LoadedModule* hal = Core("hal.dll");
  ASSERT_TRUE(kernel && hal);
  // No file is needed for an entry: it is made from the image at the given base, here the kernel's
  // a second time. Passing hal.dll's link places it directly before hal.dll.
  LoadedModule* middle =
      PeAddModule(&hal->LoadOrder, "middle.sys", "x\\middle.sys", kernel->ImageBase);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(Order(), (std::vector<std::string>{"ntoskrnl.exe", "middle.sys", "hal.dll"}));
  // Removal is tried in the middle, at the front and on the last remaining entry.
  PeRemoveModule(middle);
  PeRemoveModule(kernel);
  EXPECT_EQ(Order(), (std::vector<std::string>{"hal.dll"}));
  PeRemoveModule(hal);
  EXPECT_EQ(Order(), std::vector<std::string>{});
  EXPECT_EQ(DefaultHeapBytes(), before) << "entries and names are given back";
}

TEST_F(PeLoaderTest, ModuleListStartsWithTheLoader) {
  // A null image or a size of 0 is refused, and ModuleFirst below still finds no module.
  EXPECT_FALSE(ModuleListInit("sarnvel.sys", nullptr, 4096));
  // A loaded image stands in for the loader's own one.
  LoadedModule* kernel = Core("ntoskrnl.exe");
  ASSERT_NE(kernel, nullptr);
  EXPECT_FALSE(ModuleListInit("sarnvel.sys", ModuleImage(kernel), 0));
  EXPECT_EQ(ModuleFirst(), nullptr);
  ASSERT_TRUE(ModuleListInit("sarnvel.sys", ModuleImage(kernel), kernel->ImageSize));
  ASSERT_EQ(ModuleCount(), 1u);
  LoadedModule* loader = ModuleFirst();
  EXPECT_EQ(Narrow(loader->BaseName), "sarnvel.sys");
  EXPECT_EQ(Narrow(loader->FullName), "sarnvel.sys");
  EXPECT_EQ(loader->ImageBase, kernel->ImageBase);
  EXPECT_EQ(loader->EntryPoint, kernel->EntryPoint);
  EXPECT_EQ(loader->Flags, kModuleFlagImage);
  EXPECT_EQ(ModuleNext(loader), nullptr);
  // Modules entered at the head go after it, in load order.
  LoadedModule* hal = PeAddModule(ModuleListHead(), "hal.dll", "hal.dll", kernel->ImageBase);
  ASSERT_NE(hal, nullptr);
  EXPECT_EQ(ModuleNext(loader), hal);
  EXPECT_EQ(ModuleCount(), 2u);
}

TEST_F(PeLoaderTest, BindingKernelHalAndDrivers) {
  LoadedModule* kernel = KernelAndHal();
  ASSERT_NE(kernel, nullptr) << PeLastFailure().Detail;
  EXPECT_TRUE(Announced().empty()) << "kernel and HAL import only each other";

  // Each driver is bound before the next one is entered, so common.dll is already in the list when
  // drv2.sys asks for it.
  LoadedModule* drv1 = Core("drv1.sys", nullptr, MemoryType::BootDriver);
  ASSERT_NE(drv1, nullptr);
  ASSERT_TRUE(PeBindImports(&list_, kDirectory, drv1)) << PeLastFailure().Detail;
  LoadedModule* drv2 = Core("drv2.sys", nullptr, MemoryType::BootDriver);
  ASSERT_NE(drv2, nullptr);
  ASSERT_TRUE(PeBindImports(&list_, kDirectory, drv2)) << PeLastFailure().Detail;

  // common.dll: loaded once (announced with its full path), entered before drv1.sys, found
  // again for drv2.sys, a BootDriver image, flagged as imported.
  EXPECT_EQ(Announced(), std::vector<std::string>{"hostdir(0)\\system32\\common.dll"});
  EXPECT_EQ(Order(), (std::vector<std::string>{"ntoskrnl.exe", "hal.dll", "common.dll", "drv1.sys",
                                               "drv2.sys"}));
  // This search adds to LoadCount itself, which the 3 expected below includes.
  LoadedModule* common = PeFindModule(&list_, "common.dll");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->LoadCount, 3) << "created, found for drv2.sys, found here";
  EXPECT_EQ(common->Flags, kModuleFlagImage | kModuleFlagImportedDll);
  EXPECT_EQ(Narrow(common->FullName), "hostdir(0)\\system32\\common.dll");
  EXPECT_EQ(PageType(ModuleImage(common)), MemoryType::BootDriver);
  EXPECT_EQ(drv2->Flags, kModuleFlagImage | kModuleFlagForceIntegrity);
}

TEST_F(PeLoaderTest, ADllWhoseImportsFailIsRemoved) {
  // common.dll imports "ntoskrnl", which is not loaded and is no file of the folder.
  LoadedModule* drv2 = Core("drv2.sys", nullptr, MemoryType::BootDriver);
  ASSERT_NE(drv2, nullptr);
  // Taken after drv2.sys has its entry, so a difference could come only from the DLL that is
  // loaded and dropped again.
  uint64_t before = DefaultHeapBytes();
  EXPECT_FALSE(PeBindImports(&list_, kDirectory, drv2));
  EXPECT_EQ(PeLastFailure().Error, PeError::Open);
  // The failure reaches through two levels: common.dll is entered, its own import cannot be
  // opened, and it is taken out again. The module passed by the caller stays.
  EXPECT_EQ(Order(), std::vector<std::string>{"drv2.sys"});
  EXPECT_EQ(DefaultHeapBytes(), before);
  // A path is announced before the file is opened, so the one that does not exist appears as well.
  EXPECT_EQ(Announced(), (std::vector<std::string>{"hostdir(0)\\system32\\common.dll",
                                                   "hostdir(0)\\system32\\ntoskrnl"}));
}

TEST_F(PeLoaderTest, DllPathLongerThan255Characters) {
  LoadedModule* drv2 = Core("drv2.sys", nullptr, MemoryType::BootDriver);
  ASSERT_NE(drv2, nullptr);
  // The directory has 250 characters plus the backslash; with the 10 of "common.dll" the path
  // comes to 261. It is refused before it is announced.
  std::string directory = std::string(kDirectory) + std::string(250 - strlen(kDirectory), 'x');
  EXPECT_FALSE(PeBindImports(&list_, (directory + "\\").c_str(), drv2));
  EXPECT_EQ(PeLastFailure().Error, PeError::PathTooLong);
  EXPECT_TRUE(Announced().empty());
}

// One defect per image; each fails where the loader first meets it, and leaves no entry,
// no heap block and no open handle behind.
TEST_F(PeLoaderTest, MalformedImagesFail) {
  struct Case {
    const char* file;
    PeError error;
    // Decides whether the round below goes on to enter and bind the image.
    bool atLoad;  // fails in PeLoadImage, else in PeBindImports
  };
  const Case cases[] = {
      {"absent.sys", PeError::Open, true},
      {"bad_mz.sys", PeError::NotExecutable, true},
      {"bad_not_executable.sys", PeError::NotExecutable, true},
      {"bad_pe32.sys", PeError::NotExecutable, true},
      {"bad_headers_size.sys", PeError::BadHeaders, true},
      {"bad_section_count.sys", PeError::BadHeaders, true},
      {"bad_section_outside.sys", PeError::BadSection, true},
      {"bad_truncated.sys", PeError::Read, true},
      {"bad_reloc_block.sys", PeError::BadRelocation, true},
      {"bad_reloc_target.sys", PeError::BadRelocation, true},
      {"reloc4.sys", PeError::RelocationType, true},
      {"reloc5.sys", PeError::RelocationType, true},
      {"bad_import_name.sys", PeError::BadImports, false},
      {"bad_import_table.sys", PeError::BadImports, false},
      {"bad_missing_dll.sys", PeError::Open, false},
      {"bad_unknown_name.sys", PeError::NotExported, false},
      {"bad_ordinal_gap.sys", PeError::NotExported, false},
      {"loop.sys", PeError::ForwarderLoop, false},
  };
  // Kernel, HAL and common.dll are in place first, so that an import fails because of the defect
  // in the image and not because a usual module is absent.
  ASSERT_NE(KernelAndHal(), nullptr) << PeLastFailure().Detail;
  LoadedModule* common = Core("common.dll", nullptr, MemoryType::BootDriver);
  ASSERT_TRUE(common && PeBindImports(&list_, kDirectory, common));
  const std::vector<std::string> order = Order();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Without this, a failure left by the previous image could pass for the expected one.
    PeClearFailure();
    uint64_t heap = DefaultHeapBytes();
    std::string path = std::string(kDirectory) + c.file;
    void* base = nullptr;
    bool loaded = PeLoadImage(path.c_str(), MemoryType::BootDriver, &base);
    EXPECT_EQ(loaded, !c.atLoad);
    if (loaded) {
      LoadedModule* module = PeAddModule(&list_, c.file, path.c_str(),
                                         KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
      ASSERT_NE(module, nullptr);
      EXPECT_FALSE(PeBindImports(&list_, kDirectory, module));
      // A failed bind leaves the module itself in the list, so the test removes it before
      // comparing order and heap. The recorded failure outlasts the removal.
      PeRemoveModule(module);
    }
    EXPECT_EQ(PeLastFailure().Error, c.error) << PeLastFailure().Detail;
    EXPECT_NE(PeLastFailure().Detail[0], 0);
    EXPECT_EQ(Order(), order);
    EXPECT_EQ(DefaultHeapBytes(), heap);
    // Every handle number must be unused; a file left open on an error path would answer with its
    // information.
    for (uint32_t handle = 0; handle < kHandleCount; ++handle) {
      FileInfo info;
      EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::BadHandle) << "handle " << handle;
    }
  }
}

TEST_F(PeLoaderTest, SecurityCookie) {
  LoadedModule* kernel = Core("ntoskrnl.exe");
  ASSERT_NE(kernel, nullptr);
  uint8_t* image = ModuleImage(kernel);
  PeHeaders headers;
  ASSERT_TRUE(PeParseHeaders(image, kernel->ImageSize, &headers));
  PeDataDirectory config = headers.Directory(kPeDirectoryLoadConfig);
  ASSERT_GE(config.Size.Get(), kPeLoadConfigMinSize);
  // The directory stores the cookie's full kernel-space address rather than an offset, so the
  // image base is subtracted to reach it in the loaded copy. The check before the subtraction
  // keeps it from wrapping.
  uint64_t address = ReadLe64(image + config.Rva.Get() + kPeLoadConfigCookieOffset);
  ASSERT_GE(address, kernel->ImageBase);
  auto* cookie = reinterpret_cast<Le64*>(image + (address - kernel->ImageBase));
  // Without a clock source the cookie would equal its address: the fallback value instead.
  EXPECT_EQ(cookie->Get(), 0x2B992DDFA233u);

  // Static, so that the lambda can read it without a capture and still be passed as a plain
  // function.
  static uint64_t time;
  PeSetTimeSource([] { return time; });
  struct Case {
    uint64_t before, time, after;
  };
  // The new value is the cookie's address XOR the time, and it is written only over 0 or the
  // default. In the last case address ^ (address ^ default) gives the default back, so the
  // fallback is used.
  const Case cases[] = {
      {0, 0x1234, address ^ 0x1234},
      {kPeDefaultCookie, 0x77, address ^ 0x77},
      {0x1111, 0x77, 0x1111},                                           // already set: kept
      {kPeDefaultCookie, address ^ kPeDefaultCookie, 0x2B992DDFA233u},  // would stay the same
  };
  for (const Case& c : cases) {
    cookie->Set(c.before);
    time = c.time;
    PeInitCookie(kernel);
    EXPECT_EQ(cookie->Get(), c.after) << std::hex << c.before << " " << c.time;
  }
  // A directory too short to hold the cookie, or a cookie outside the image: untouched.
  auto* size = reinterpret_cast<Le32*>(
      const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(&headers.Nt->Optional)) +
      sizeof(PeOptionalHeader64) + 8 * kPeDirectoryLoadConfig + 4);
  // One byte less than the minimum: the directory no longer covers the cookie field, and the 0
  // must stay.
  size->Set(kPeLoadConfigMinSize - 1);
  cookie->Set(0);
  PeInitCookie(kernel);
  EXPECT_EQ(cookie->Get(), 0u);
  // The size is made valid again so that the next check depends on the cookie's address alone.
  size->Set(kPeLoadConfigMinSize);
  // Four bytes before the end of the image, an 8-byte cookie would reach 4 bytes past it. The
  // start lies inside, so checking that alone would not be enough.
  reinterpret_cast<Le64*>(image + config.Rva.Get() + kPeLoadConfigCookieOffset)
      ->Set(kernel->ImageBase + kernel->ImageSize - 4);
  PeInitCookie(kernel);
  EXPECT_EQ(cookie->Get(), 0u);
}

}  // namespace
