// LoaderEntry on the fake firmware: the start-up order, the fatal start-up paths, and the boot
// manager's road from the stick's sarnvel.ini to the menu, the dispatch and back.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "arch/uefi/memmap.h"
#include "entry_fixture.h"
#include "lib/mm/mm.h"
#include "osload/modules.h"
#include "select/bootmgr.h"
#include "select/textui.h"

namespace entrytest {
namespace {

using fakefw::Firmware;

bool IsReset(const Firmware::End& end) {
  const auto* reset = std::get_if<fakefw::Reset>(&end);
  return reset && reset->type == EfiResetCold && !reset->watchdog;
}

// What the Windows2003 load operation received, for the tests that replace it.
std::vector<std::vector<std::string>> LoadCalls;
void RecordLoad(int argc, char** argv, char** envp) {
  std::vector<std::string> args;
  EXPECT_EQ(argv[0], nullptr);
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_EQ(envp, nullptr);
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  LoadCalls.push_back(args);
}

class Entry : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    LoadCalls.clear();
    saved_ = BootTypeTable[2].Load;
    BootTypeTable[2].Load = RecordLoad;  // "Windows2003": the live entries
  }
  void TearDown() override {
    BootTypeTable[2].Load = saved_;
    LoaderTest::TearDown();
  }
  BootLoadOperation saved_ = nullptr;
};

TEST_F(Entry, StartsInOrderAndRunsTheDefaultEntryAfterTheCountdown) {
  AddStick(DefaultIni());
  Firmware::End end = Run(60);
  ASSERT_TRUE(std::holds_alternative<fakefw::Hang>(end)) << "the menu waits for ever at the end";

  // Start-up phases in their order, each seen by the first firmware service it uses.
  const std::vector<std::string> order = {"ConOut.OutputString", "SetWatchdogTimer",
                                          "GetVariable",         "GetMemoryMap",
                                          "LocateHandle",        "BlockIo.ReadBlocks"};
  long previous = -1;
  for (const std::string& call : order) {
    const long at = fw->firstCall(call);
    ASSERT_GE(at, 0) << call;
    EXPECT_GT(at, previous) << call << " out of order";
    previous = at;
  }
  const std::string& console = fw->console().text();
  EXPECT_EQ(console.find("UEFI EntryPoint: Starting sarnvel from UEFI"), 0u);
  EXPECT_NE(console.find("Pelora SecureBoot: mod=kapali kurulum=kullanici"), std::string::npos);

  // The module list starts with the loader's own image; the stack has its own page type.
  ASSERT_GE(ModuleCount(), 1u);
  const LoadedModule* loader = ModuleFirst();
  EXPECT_EQ(std::u16string(loader->BaseName.Buffer, loader->BaseName.Length / 2), u"sarnvel.sys");
  EXPECT_EQ(loader->ImageBase,
            KernelSpaceAddress(reinterpret_cast<uintptr_t>(GetLoaderImageRecord().ImageBase)));
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  uint64_t stackPages = 0;
  for (uint64_t i = 0; i < entries; i++)
    if (table[i].Type == MemoryType::OsloaderStack) stackPages++;
  EXPECT_EQ(stackPages, (204800 + 4095) / 4096);

  // The menu with its countdown, then the default entry dispatched with its arguments.
  const long menu = FindScreen("Isletim sistemini secin / Select the operating system:");
  ASSERT_GE(menu, 0);
  EXPECT_GE(FindScreen("Kendiliginden baslama / Auto start: 10"), menu);
  EXPECT_GE(FindScreen("Kendiliginden baslama / Auto start: 1"), menu);
  ASSERT_EQ(LoadCalls.size(), 1u);
  const std::vector<std::string> expected = {
      "SystemPartition=multi(0)disk(0)rdisk(0)partition(1)",
      "LoadIdentifier=Pelora Canli Ortam / Live", "BootType=Windows2003",
      "SystemPath=ramdisk(0)\\pelora",
      "Options=/FASTDETECT /MININT /PELORAATLA=e1dexpress,plrtw88 /RDPATH=pelora.iso "
      "/RDEXPORTASCD /SMPA3 /SISTEMCPU0 /KERNEL=ntkrnlmp.exe /HAL=halmp.dll"};
  EXPECT_EQ(LoadCalls[0], expected);

  // The boot came back: the menu again, no countdown, the same entry highlighted.
  const std::vector<std::string>& last = Screens().back();
  EXPECT_EQ(last[2], "Isletim sistemini secin / Select the operating system:");
  EXPECT_EQ(last[5], "    Pelora Canli Ortam / Live");
  EXPECT_EQ(last[13], "");
  EXPECT_EQ(LastAttribute(4, 5), UiAttr(kColorGray, kColorBlack));
}

TEST_F(Entry, AKeyStopsTheCountdownAndAFailedBootKeepsTheChosenEntry) {
  AddStick(DefaultIni());
  fw->keys().pushAfterMs(1500, fakefw::scanKey(SCAN_DOWN));
  fw->keys().pushAfterMs(2000, fakefw::scanKey(SCAN_DOWN));
  fw->keys().pushAfterMs(2500, fakefw::scanKey(SCAN_UP));
  fw->keys().pushAfterMs(3000, fakefw::key(u'\r'));
  Firmware::End end = Run(60);
  ASSERT_TRUE(std::holds_alternative<fakefw::Hang>(end));

  ASSERT_EQ(LoadCalls.size(), 1u);
  EXPECT_EQ(LoadCalls[0][1],
            "LoadIdentifier=Pelora Canli - guvenli (tek islemci) / Live - safe (single CPU)");
  // The countdown went at the first key and never came back.
  EXPECT_LT(FindScreen("Auto start: 8"), 0);
  EXPECT_EQ(Screens().back()[13], "");
  EXPECT_EQ(LastAttribute(4, 6), UiAttr(kColorGray, kColorBlack));
  EXPECT_EQ(LastAttribute(4, 5), UiAttr(kColorBlack, kColorGray));
}

// The fatal start-up paths: the text on the plain console, "press any key", a key, then a cold
// reset, and nothing of the boot manager.
class Fatal : public Entry {
 protected:
  void ExpectFatal(const std::string& text) {
    fw->keys().pushAfterMs(100, fakefw::key(u' '));
    Firmware::End end = Run(30);
    EXPECT_TRUE(IsReset(end)) << end.index();
    const std::string console = ConsoleText();
    const size_t at = console.find(text);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_NE(console.find("Bir tusa basin / Press any key", at), std::string::npos);
    EXPECT_LT(FindScreen("Select the operating system"), 0);
  }
};

TEST_F(Fatal, MemoryManager) {
  AddStick(DefaultIni());
  fw->failNext("GetMemoryMap", EFI_DEVICE_ERROR, 1000);
  ExpectFatal("Razada yoneticisi baslatilamadi.\nUnable to initialize memory manager.");
  // A failed import still lets the memory manager say why it cannot start, first.
  const std::string console = ConsoleText();
  const size_t own = console.find("Error initializing memory manager!\n");
  ASSERT_NE(own, std::string::npos) << console;
  EXPECT_LT(own, console.find("Unable to initialize memory manager."));
}

TEST_F(Fatal, NoBootDevice) {
  fw->variables().setSecureBootState(false, false);
  ExpectFatal("Donanim taninirken hata olustu.\nError when detecting hardware.");
}

// Without the [Operating Systems] section: the list's message, the boot manager's, the loader
// settings screen (left with Escape), the reboot message and the "Rebooting..." screen.
TEST_F(Entry, SectionsWithoutOperatingSystemsEndInTheRebootPath) {
  AddStick("[SARNVEL]\r\nTimeOut=10\r\n");
  for (int i = 1; i <= 4; i++) fw->keys().pushAfterMs(1000 * i, fakefw::scanKey(SCAN_ESC));
  Firmware::End end = Run(60);
  EXPECT_TRUE(IsReset(end)) << end.index() << ConsoleText();
  long at = 0;
  for (const char* text : {"Operating Systems section not found in sarnvel.ini",
                           "No operating systems are listed in sarnvel.ini.",
                           "Pelora Yukleyici Ayarlari / Loader settings",
                           "The system will now reboot.", "Rebooting..."}) {
    at = FindScreen(text, at);
    ASSERT_GE(at, 0) << text;
  }
  EXPECT_TRUE(LoadCalls.empty());
}

// A stick without sarnvel.ini: the device matching dump first, then the critical message, then
// the same reboot path.
TEST_F(Entry, MissingConfigurationShowsTheDumpThenTheRebootPath) {
  AddStick(std::nullopt);
  for (int i = 1; i <= 5; i++) fw->keys().pushAfterMs(1000 * i, fakefw::scanKey(SCAN_ESC));
  Firmware::End end = Run(120);
  EXPECT_TRUE(IsReset(end)) << end.index() << ConsoleText();
  const std::string console = ConsoleText();
  const size_t dump = console.find("SONUC:");
  ASSERT_NE(dump, std::string::npos) << console;
  EXPECT_LT(console.find("Cannot open sarnvel.ini"), dump);
  EXPECT_NE(console.find("Error initializing .ini file.", dump), std::string::npos);
  const long settings = FindScreen("Pelora Yukleyici Ayarlari / Loader settings");
  ASSERT_GE(settings, 0);
  EXPECT_GT(FindScreen("Rebooting...", settings), settings);
}

}  // namespace
}  // namespace entrytest
