// The NT boot path from a boot entry's arguments to the hand-off, on a system tree built at test
// time (tests/support/nt_system.py: images by clang + lld-link, the hive by hive_writer.py),
// served from a host folder, and through the RAM disk from an ISO image made by xorriso. The
// memory manager runs over a fixed host arena; the hand-off is replaced by a probe that records
// what the kernel would be given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boot_path_fixture.h"
#include "host_machine.h"
#include "host_volume.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "lib/report/report.h"
#include "osload/bootdrivers.h"
#include "osload/load_file.h"
#include "osload/loader_block.h"
#include "osload/modules.h"
#include "osload/ntboot.h"
#include "osload/options.h"
#include "osload/peloader.h"
#include "osload/progress.h"
#include "osload/ramdisk.h"

namespace {

namespace fs = std::filesystem;

const char kDevice[] = "hostdir(0)";

using bootpath::Narrow;
using Screen = bootpath::Screen;

// What the probe found at the hand-off.
struct HandOff {
  // Stays false when the boot stops before the hand-off, and the other fields then keep these
  // defaults.
  bool reached = false;
  std::string options, bootPath;
  std::vector<std::string> modules, files, drivers;
  std::vector<uint32_t> errorControls;
  bool driversBound = true;
  uint32_t infSize = 0, registryLength = 0, version = 0;
  bool nls = false;
};
// The probe is a plain function, so it finds the running test's record through this pointer, which
// SetUp sets.
HandOff* g_handOff = nullptr;

// Copies names and numbers out of the live module list and system block, so the test can compare
// them after BootNtEntry has returned.
bool Probe(const SystemBlock* block, const char* options, const char* bootPath) {
  HandOff& h = *g_handOff;
  h.reached = true;
  h.options = options;
  h.bootPath = bootPath;
  for (LoadedModule* m = ModuleFirst(); m; m = ModuleNext(m)) {
    h.modules.push_back(Narrow(m->BaseName));
    h.files.push_back(Narrow(m->FullName));
  }
  const ListLink* head = &block->BootDriverList;
  // The list is a ring through the head in the block: the walk ends on coming back to it, and an
  // empty list has the head as its own Next.
  for (ListLink* link = head->Next; link != head; link = link->Next) {
    const BootDriverEntry* driver = BootDriverOf(const_cast<ListLink*>(link));
    h.drivers.push_back(Narrow(driver->Name));
    h.errorControls.push_back(driver->ErrorControl);
    if (!driver->ModuleEntry) h.driversBound = false;
  }
  h.infSize = block->ExtensionBody.FirmwareInfSize;
  h.registryLength = block->RegistryLength;
  h.nls = block->NlsPointers[0] && block->NlsPointers[2] && block->OemFontFile;
  // Major version in the high byte: 5 and 2 give 0x0502.
  h.version = block->ExtensionBody.MajorVersion << 8 | block->ExtensionBody.MinorVersion;
  return true;
}

// The hooks of the boot selection, counted.
struct Hooks {
  int released = 0;
  std::string serialOptions;
  const char* addition = nullptr;
};
Hooks* g_hooks = nullptr;
// Adds the case's extra option to the boot options in place, as the advanced-options menu would;
// without an addition the string stays as it is.
void Apply(char* options, size_t size) {
  if (g_hooks->addition) (void)OptAppend(options, size, true, g_hooks->addition);
}
void Serial(const char* options) { g_hooks->serialOptions = options; }
// A count and not a flag, so a second release shows as 2.
void Release() { ++g_hooks->released; }
// Apply, Serial and Release are the test's own, while RdInitFromOptions and AllocateLoaderBlock
// come from the loader, so its RAM disk and system block code runs in these tests.
const NtBootHooks kHooks = {
    Apply, Serial, nullptr, Release, RdInitFromOptions, AllocateLoaderBlock, nullptr, nullptr};

std::string& Tree() {
  static std::string folder;
  return folder;
}

class NtPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tree in a folder, and again inside pelora.iso beside it.
    Tree() = bootpath::BuildTree("nt_path", "nt_system.py", "--iso {base}/pelora.iso");
    ASSERT_NE(Tree(), "") << "the system tree could not be built (PELORA_SOURCE?)";
  }
  static void TearDownTestSuite() { fs::remove_all(Tree()); }

  // The pointers come before the hooks that use them, and folder_ before Fresh, which fills it.
  // The folder bears the test's name, so tests don't share one.
  void SetUp() override {
    g_handOff = &handOff_;
    g_hooks = &hooks_;
    bootpath::CaptureScreen(&screen_);
    NtInstallBootHooks(&kHooks);
    NtSetHandOffProbe(Probe);
    folder_ = Tree() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Fresh({});
  }

  // A fresh loader (memory, file layer, RAM disk, load order list, progress) over a fresh copy
  // of the tree without the files named (paths under pelora/).
  void Fresh(const std::vector<std::string>& drop) {
    // An ASSERT leaves only this function, not the test that called Fresh.
    ASSERT_TRUE(bootpath::StartHostLoader()) << "the arena's addresses are taken";
    // Removed first, because files dropped or replaced for an earlier case must come back, and
    // fs::copy without an overwrite option fails on files that exist.
    fs::remove_all(folder_);
    fs::copy(Tree() + "/base", folder_, fs::copy_options::recursive);
    for (const std::string& name : drop) fs::remove(File(name));
    mounted_ = false;
    // Assigned in place, so the addresses given to CaptureScreen, g_handOff and g_hooks stay good.
    screen_ = Screen{};
    handOff_ = HandOff{};
    hooks_ = Hooks{};
  }
  // Takes the hooks and the screen pointer away before the fixture dies, since they lead to its
  // members.
  void TearDown() override {
    NtSetHandOffProbe(nullptr);
    NtInstallBootHooks(nullptr);
    PeSetImportCallback(nullptr);
    bootpath::CaptureScreen(nullptr);
    fs::remove_all(folder_);
  }

  // A file of the tree's pelora folder.
  std::string File(const std::string& name) { return folder_ + "/pelora/" + name; }

  // Fills in what the test leaves out: Boot({}) runs with SystemPartition=hostdir(0),
  // BootType=Windows and SystemPath=\pelora. A BootType= or SystemPath= given by the test
  // suppresses its default, so the two don't clash, but SystemPartition= is added every time.
  uint32_t Boot(std::vector<std::string> arguments) {
    if (!mounted_) {
      EXPECT_TRUE(pecheck::MountHostFolder(kDevice, folder_));
      mounted_ = true;
    }
    std::vector<std::string> strings = {std::string("SystemPartition=") + kDevice};
    bool typed = false, pathed = false;
    for (const std::string& a : arguments) {
      typed |= a.rfind("BootType=", 0) == 0;
      pathed |= a.rfind("SystemPath=", 0) == 0;
    }
    if (!typed) strings.push_back("BootType=Windows");
    if (!pathed) strings.push_back("SystemPath=\\pelora");
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    return bootpath::RunLoad(BootNtEntry, strings);
  }

  Screen screen_;
  HandOff handOff_;
  Hooks hooks_;
  std::string folder_;
  bool mounted_ = false;
};

// The first entry is the loader's own module, so the kernel is at index 1, the HAL at 2 and, after
// a full core, the first boot driver at 5.
const std::vector<std::string> kCore = {"sarnvel.sys", "ntoskrnl.exe", "hal.dll", "kdcom.dll",
                                        "bootvid.dll"};

std::vector<std::string> With(std::vector<std::string> list, const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

TEST_F(NtPathTest, TheLiveTreeLoadsEverythingInOrderUnderTheProgressBar) {
  ASSERT_EQ(Boot({"Options=/FASTDETECT /SOS=no"}), 0u)
      << ::testing::PrintToString(screen_.messages);
  // gtest evaluates the streamed text only on failure, so messages[0] is not touched when the list
  // is empty.
  EXPECT_TRUE(screen_.messages.empty()) << screen_.messages[0];
  ASSERT_TRUE(handOff_.reached);
  EXPECT_EQ(handOff_.bootPath, "hostdir(0)\\pelora\\");
  EXPECT_EQ(handOff_.options, "FASTDETECT SOS=no");
  // The core in its order, then the drivers in list order with the DLL one of them imports
  // entered before it.
  EXPECT_EQ(handOff_.modules, With(kCore, {"B.sys", "A.sys", "util.dll", "c.sys", "D.sys"}));
  EXPECT_EQ(handOff_.files[1], "hostdir(0)\\pelora\\system32\\ntoskrnl.exe");
  // Index 5 is the first driver after the five core modules; its full name is the bare file name,
  // unlike the kernel's.
  EXPECT_EQ(handOff_.files[5], "B.sys");
  // Names from the driver list, not files: util.dll is a module but no driver, so four names stand
  // against five modules.
  EXPECT_EQ(handOff_.drivers, (std::vector<std::string>{"B", "A", "C", "D"}));
  EXPECT_TRUE(handOff_.driversBound);
  EXPECT_EQ(handOff_.infSize, fs::file_size(File("inf/biosinfo.inf")));
  EXPECT_EQ(handOff_.registryLength, fs::file_size(File("system32/config/SYSTEM")));
  EXPECT_TRUE(handOff_.nls);
  EXPECT_EQ(hooks_.released, 1);
  EXPECT_EQ(hooks_.serialOptions, "FASTDETECT SOS=no");
  EXPECT_EQ(handOff_.version, 0x0502u);

  EXPECT_EQ(screen_.titles, (std::vector<std::string>{"Pelora yukleniyor / Loading Pelora..."}));
  EXPECT_EQ(screen_.texts, (std::vector<std::string>{
                               "Sistem kayit dosyasi / Loading system hive...",
                               "Donanim taniniyor / Detecting hardware...",
                               "Yukleniyor / Loading: ntoskrnl.exe...",
                               "Yukleniyor / Loading: hal.dll...",
                               "Yukleniyor / Loading: kdcom.dll...",
                               "Yukleniyor / Loading: bootvid.dll...",
                               "Acilis suruculeri / Loading boot drivers...",
                           }));
  // 15, 20, 30, 35, 40, 45 % of the bar; four driver steps of 4 % of 40..90 (the full bar
  // follows once the block is completed, after the probe).
  EXPECT_EQ(screen_.ticks,
            (std::vector<uint32_t>{1500, 2000, 3000, 3500, 4000, 4500, 4200, 4400, 4600, 4800}));
  // Every file on the status line, the DLL pulled in by an import as well.
  EXPECT_EQ(screen_.statuses.front(), "Yukleniyor / Loading...");
  // Looks for the exact line anywhere in the list, so neither order nor repeats matter, but letter
  // case does.
  auto announced = [&](const std::string& path) {
    for (const std::string& s : screen_.statuses)
      if (s == "Yukleniyor / Loading: " + path + "...") return true;
    return false;
  };
  for (const char* path :
       {"hostdir(0)\\pelora\\system32\\config\\SYSTEM", "hostdir(0)\\pelora\\system32\\c_437.nls",
        "hostdir(0)\\pelora\\inf\\biosinfo.inf", "hostdir(0)\\pelora\\system32\\hal.dll",
        "hostdir(0)\\pelora\\System32\\Drivers\\B.sys",
        "hostdir(0)\\pelora\\system32\\drivers\\util.dll"})
    EXPECT_TRUE(announced(path)) << path;
  EXPECT_TRUE(screen_.console.empty());
}

TEST_F(NtPathTest, OptionsNamesAndTransportsReachTheKernel) {
  struct Case {
    std::vector<std::string> arguments;
    std::string options;             // as the kernel receives them
    // May be shorter than four: names are compared from the kernel on, as many as are given.
    std::vector<std::string> files;  // full names of kernel, HAL, transport, video
    const char* addition = nullptr;  // of the advanced-options menu
    std::string tried = "";          // a file looked for but not loaded
  };
  const std::string sys = "hostdir(0)\\pelora\\system32\\";
  // An option in the string wins over the Hal= or Kernel= argument, and even an empty KERNEL=
  // keeps Kernel=ntkrnlmp.exe out. With no HAL in the string, Hal=halmp.dll is appended to it.
  // COM1 and com:115200 both lead to kdcom.dll, and so does COMX once kdcomx.dll is not found. The
  // video driver none.dll is looked for and left out with no message, and WindowsNT40 is checked
  // for kernel and HAL alone.
  const Case cases[] = {
      {{"Options=/FASTDETECT /MININT /KERNEL=ntkrnlmp.exe /HAL=halmp.dll"},
       "FASTDETECT MININT KERNEL=ntkrnlmp.exe HAL=halmp.dll",
       {sys + "ntkrnlmp.exe", sys + "halmp.dll", sys + "kdcom.dll", sys + "bootvid.dll"}},
      {{"Options=/FASTDETECT", "Hal=halmp.dll"},
       "FASTDETECT HAL=halmp.dll",
       {sys + "ntoskrnl.exe", sys + "halmp.dll", sys + "kdcom.dll", sys + "bootvid.dll"}},
      {{"Options=/KERNEL= /HAL=HALMP.DLL", "Hal=hal.dll", "Kernel=ntkrnlmp.exe"},
       "KERNEL= HAL=HALMP.DLL",
       {sys + "ntoskrnl.exe", sys + "halmp.dll", sys + "kdcom.dll", sys + "bootvid.dll"}},
      {{"Options=/DEBUG /DEBUGPORT=COM1"},
       "DEBUG DEBUGPORT=COM1",
       {sys + "ntoskrnl.exe", sys + "hal.dll", sys + "kdcom.dll", sys + "bootvid.dll"}},
      {{"Options=/DEBUGPORT=com:115200"},
       "DEBUGPORT=com:115200",
       {sys + "ntoskrnl.exe", sys + "hal.dll", sys + "kdcom.dll", sys + "bootvid.dll"}},
      {{"Options=/DEBUGPORT=COMX /BOOTVID=LFBBVID.DLL"},
       "DEBUGPORT=COMX BOOTVID=LFBBVID.DLL",
       {sys + "ntoskrnl.exe", sys + "hal.dll", sys + "kdcom.dll", sys + "lfbbvid.dll"},
       nullptr,
       sys + "kdcomx.dll"},
      {{"Options=/FASTDETECT /RDEXPORTASCD"},
       "FASTDETECT RDEXPORTASCD SAFEBOOT:MINIMAL",
       {sys + "ntoskrnl.exe", sys + "hal.dll", sys + "kdcom.dll", sys + "bootvid.dll"},
       "/SAFEBOOT:MINIMAL"},
      {{"BootType=windows2003", "SystemPath=pelora", "Options=/BOOTVID=none.dll"},
       "BOOTVID=none.dll",
       {sys + "ntoskrnl.exe", sys + "hal.dll", sys + "kdcom.dll"},
       nullptr,
       sys + "none.dll"},
      {{"BootType=WindowsNT40", "Options="}, "", {sys + "ntoskrnl.exe", sys + "hal.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    Fresh({});
    // Set after Fresh, which would wipe it with the rest of hooks_.
    hooks_.addition = c.addition;
    ASSERT_EQ(Boot(c.arguments), 0u) << ::testing::PrintToString(screen_.messages);
    EXPECT_TRUE(screen_.messages.empty());
    EXPECT_EQ(handOff_.options, c.options);
    EXPECT_EQ(handOff_.bootPath, "hostdir(0)\\pelora\\");
    std::vector<std::string> core(handOff_.files.begin() + 1,
                                  handOff_.files.begin() + 1 + c.files.size());
    EXPECT_EQ(core, c.files);
    // Under another file name the kernel and HAL still carry their standard module names:
    // ntkrnlmp.exe is entered as ntoskrnl.exe.
    EXPECT_EQ(handOff_.modules[1], "ntoskrnl.exe");
    EXPECT_EQ(handOff_.modules[2], "hal.dll");
    if (!c.tried.empty()) {
      bool tried = false;
      for (const std::string& s : screen_.statuses)
        tried |= s == "Yukleniyor / Loading: " + c.tried + "...";
      EXPECT_TRUE(tried) << c.tried;
    }
  }
}

TEST_F(NtPathTest, TheImageLoadedAsRamDiskBootsWithTheCdFileSystemDriver) {
  // The SystemPath given here replaces Boot's default, so the tree is read from pelora.iso, while
  // the image itself lies in the host folder.
  ASSERT_EQ(Boot({"Options=/FASTDETECT /RDPATH=pelora.iso", "SystemPath=ramdisk(0)\\pelora"}), 0u)
      << ::testing::PrintToString(screen_.messages);
  EXPECT_TRUE(screen_.messages.empty());
  EXPECT_EQ(handOff_.bootPath, "ramdisk(0)\\pelora\\");
  EXPECT_EQ(handOff_.options, "FASTDETECT RDPATH=pelora.iso");
  // The hive was read through ISO 9660: its driver joins the list, after the listed groups.
  EXPECT_EQ(handOff_.drivers, (std::vector<std::string>{"B", "A", "C", "cdfs", "D"}));
  EXPECT_EQ(handOff_.errorControls, (std::vector<uint32_t>{1, 1, 1, 3, 0}));
  EXPECT_EQ(handOff_.modules,
            With(kCore, {"B.sys", "A.sys", "util.dll", "c.sys", "cdfs.sys", "D.sys"}));
  EXPECT_EQ(handOff_.files[1], "ramdisk(0)\\pelora\\system32\\ntoskrnl.exe");
}

TEST_F(NtPathTest, FailuresSayWhatAndGoBackOrGoOn) {
  const std::string couldNot = "Yuklenemedi / Could not load:\n";
  const std::string kernelFailed = "Cekirdek yuklenemedi.\nError loading the kernel.";
  const std::string driverFailed = "Acilis surucusu yuklenemedi / Cannot load boot driver:\n";
  struct Case {
    const char* situation;
    std::vector<std::string> drop;
    std::vector<std::string> arguments;
    uint32_t status;
    std::vector<std::string> messages;  // each the start of a message, in order
    std::vector<std::string> drivers;   // reached the hand-off with these (status 0)
  };
  // A missing kernel, HAL, hive or NLS file stops the boot with status 15. A missing boot driver,
  // or a DLL it imports, costs just that driver: without util.dll C drops out, while B, A and D go
  // on. A missing video driver is reported and a missing firmware INF passes silently, both with
  // status 0. A missing RAM disk image gives 14, and bad arguments give 7.
  const Case cases[] = {
      {"no HAL", {"system32/hal.dll"}, {}, 15, {couldNot + "hal.dll", kernelFailed}, {}},
      {"no kernel",
       {"system32/ntoskrnl.exe"},
       {},
       15,
       {couldNot + "ntoskrnl.exe", kernelFailed},
       {}},
      {"a boot driver missing",
       {"system32/drivers/a.sys"},
       {},
       0,
       {driverFailed + "'System32\\Drivers\\A.sys'"},
       {"B", "C", "D"}},
      {"a boot driver's DLL missing",
       {"system32/drivers/util.dll"},
       {},
       0,
       {driverFailed + "'system32\\drivers\\c.sys'"},
       {"B", "A", "D"}},
      {"lfbbvid.dll missing",
       {"system32/lfbbvid.dll"},
       {"Options=/BOOTVID=lfbbvid.dll"},
       0,
       {"lfbbvid.dll bulunamadi: UEFI ekraninda acilis goruntusu bozuk olabilir.\n"
        "lfbbvid.dll not found: boot screen may be corrupted on UEFI."},
       {"B", "A", "C", "D"}},
      {"no hive",
       {"system32/config/SYSTEM"},
       {},
       15,
       {"Kayit dosyasi yuklenemedi / Could not load hive:\nhostdir(0)\\pelora\\system32\\config\\"},
       {}},
      {"an NLS file missing",
       {"system32/c_437.nls"},
       {},
       15,
       {"Error reading NLS file hostdir(0)\\pelora\\system32\\c_437.nls"},
       {}},
      {"no firmware INF", {"inf/biosinfo.inf"}, {}, 0, {}, {"B", "A", "C", "D"}},
      {"no RAM disk image",
       {},
       {"Options=/RDPATH=missing.iso"},
       14,
       {"RAM disk yuklenemedi / Failed to load RAM disk file:\n'missing.iso'"},
       {}},
      {"unknown boot type", {}, {"BootType=WindowsXP"}, 7, {}, {}},
      {"no system partition", {}, {"SystemPartition="}, 7, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    Fresh(c.drop);
    std::vector<std::string> arguments = c.arguments;
    uint32_t status = 0;
    // Boot would add a valid SystemPartition of its own, so this case calls the entry point
    // directly, with the argument at index 1 as in a main function.
    if (!arguments.empty() && arguments[0] == "SystemPartition=") {
      std::vector<char*> argv = {nullptr, arguments[0].data(), nullptr};
      status = BootNtEntry(2, argv.data());
    } else {
      status = Boot(arguments);
    }
    EXPECT_EQ(status, c.status);
    // The loop below indexes both lists, so their sizes must agree first.
    ASSERT_EQ(screen_.messages.size(), c.messages.size())
        << ::testing::PrintToString(screen_.messages);
    // Compared over the expected length only: the hive message is fixed up to "config\" and the
    // rest is left open.
    for (size_t i = 0; i < c.messages.size(); ++i)
      EXPECT_EQ(screen_.messages[i].substr(0, c.messages[i].size()), c.messages[i]);
    EXPECT_EQ(handOff_.reached, c.status == 0);
    EXPECT_EQ(handOff_.drivers, c.drivers);
    // Before the core is in memory the menu can come back: the configuration stays.
    EXPECT_EQ(hooks_.released, c.status == 0 ? 1 : 0);
    if (c.status == kNtStatusLoadFailed || c.status == kNtStatusBadArguments) {
      EXPECT_EQ(ModuleCount(), 1u) << "a failed core leaves no entry behind";
    }
    // Bad arguments are turned down before a title is drawn.
    if (c.status == kNtStatusBadArguments) EXPECT_TRUE(screen_.titles.empty());
  }
}

TEST_F(NtPathTest, AnImportTheCoreCannotBindFailsTheKernelAndLeavesNoEntries) {
  struct Case {
    const char* situation;
    std::vector<std::pair<std::string, std::string>> copies;  // from, to (under pelora/)
    PeError error;  // why the video driver's binding failed
  };
  // Both cases rest on c.sys importing util.dll: copied over a core DLL, it makes the core ask for
  // util.dll in system32. Without that file the error is Open; with it the load gets as far as the
  // missing export.
  const Case cases[] = {
      // The video driver imports a DLL that is not in system32.
      {"DLL missing", {{"system32/drivers/c.sys", "system32/bootvid.dll"}}, PeError::Open},
      // The transport's import brings in a DLL, then the video driver's import is not exported:
      // the DLL goes with the rest, so that no later attempt binds against this attempt.
      {"name missing",
       {{"system32/drivers/c.sys", "system32/kdcom.dll"},
        {"system32/drivers/util.dll", "system32/util.dll"},
        {"extra/unbound.dll", "system32/bootvid.dll"}},
       PeError::NotExported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    Fresh({});
    // After Fresh, which restores the tree, and with overwriting, because bootvid.dll and
    // kdcom.dll are already there and copy_file would fail.
    for (const auto& [from, to] : c.copies)
      fs::copy_file(File(from), File(to), fs::copy_options::overwrite_existing);
    EXPECT_EQ(Boot({}), kNtStatusLoadFailed);
    // Both cases show the same text, naming the module that could not be bound and not the DLL it
    // wanted; PeLastFailure tells them apart.
    EXPECT_EQ(screen_.messages,
              (std::vector<std::string>{"Yuklenemedi / Could not load:\nbootvid.dll",
                                        "Cekirdek yuklenemedi.\nError loading the kernel."}));
    EXPECT_EQ(ModuleCount(), 1u) << "only the loader's own entry is left";
    EXPECT_EQ(hooks_.released, 0);
    EXPECT_EQ(PeLastFailure().Error, c.error) << PeLastFailure().Detail;
  }
}

TEST_F(NtPathTest, SosListsEveryFileOnTheConsole) {
  ASSERT_EQ(Boot({"Options=/SOS"}), 0u);
  EXPECT_TRUE(screen_.console_mode);
  const std::string sys = "  hostdir(0)\\pelora\\system32\\";
  for (const std::string& line :
       {sys + "config\\SYSTEM\n", sys + "ntoskrnl.exe\n", sys + "kdcom.dll\n",
        sys + "drivers\\util.dll\n",
        std::string("  hostdir(0)\\pelora\\System32\\Drivers\\B.sys\n")}) {
    bool printed = false;
    // Each file is one console entry with two leading spaces and a line break, compared whole.
    for (const std::string& c : screen_.console) printed |= c == line;
    EXPECT_TRUE(printed) << line;
  }
  for (const std::string& s : screen_.statuses)
    EXPECT_EQ(s.find("hostdir(0)"), std::string::npos) << s;
}

TEST_F(NtPathTest, DataFilesComeWholeIntoPagesOfTheirType) {
  // Calls LoadDataFile without a boot, so the folder that Boot would mount is mounted here.
  ASSERT_TRUE(pecheck::MountHostFolder(kDevice, folder_));
  // A start value other than the results expected below, so the checks prove that the call writes
  // the size.
  uint64_t size = 1;
  uint64_t base =
      LoadDataFile("hostdir(0)\\pelora\\system32\\c_1252.nls", MemoryType::NlsData, &size);
  ASSERT_NE(base, 0u);
  EXPECT_EQ(size, 4100u);
  // The returned address can be read as a host pointer. 4100 bytes are four more than 4096, so the
  // last byte lies on a second page.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(base)[4099], 'A');
  uint64_t count = 0;
  const PageTableEntry* table = MemPageTable(&count);
  // The table starts at the lowest managed page, so a page number is turned into an index by
  // subtracting that.
  uint64_t first = (base >> kPageShift) - MemLowestPage();
  EXPECT_EQ(table[first].Type, MemoryType::NlsData);
  EXPECT_EQ(table[first + 1].Type, MemoryType::NlsData);
  EXPECT_EQ(screen_.statuses.back(),
            "Yukleniyor / Loading: hostdir(0)\\pelora\\system32\\c_1252.nls...");

  size = 1;
  EXPECT_EQ(LoadDataFile("hostdir(0)\\pelora\\nothere.inf", MemoryType::RegistryData, &size), 0u);
  EXPECT_EQ(size, 0u);
  // From here the path goes to the console, and it is printed even though the load fails.
  SetSosMode(true);
  size = 1;
  EXPECT_EQ(LoadDataFile("hostdir(0)\\pelora\\system32", MemoryType::RegistryData, &size), 0u);
  EXPECT_EQ(size, 0u) << "a directory is no data file";
  EXPECT_EQ(screen_.console.back(), "  hostdir(0)\\pelora\\system32\n");
}

}  // namespace
