// The setup boot path on an installation medium built at test time (tests/support/
// setup_system.py: the system tree of the NT path plus txtsetup.sif and SETUPREG.HIV), served
// from a host folder. The hand-off is replaced by a probe that records what the kernel would be
// given.
#include "osload/setup_boot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_path_fixture.h"
#include "host_volume.h"
#include "lib/fs/fs.h"
#include "osload/bootdrivers.h"
#include "osload/loader_block.h"
#include "osload/ntboot.h"
#include "osload/peloader.h"

namespace {

namespace fs = std::filesystem;

// Mount name of the test's folder. Boot passes it as SystemPartition, so the expected boot paths
// and error messages start with it.
const char kDevice[] = "hostdir(0)";

using bootpath::Narrow;
using Screen = bootpath::Screen;

// What the probe found at the hand-off.
struct HandOff {
  bool reached = false;
  std::string options, bootPath;
  std::vector<std::string> drivers, paths, groups;
  std::vector<uint32_t> errorControls, tags;
  // Two addresses kept as plain numbers: what the loader block names as its setup block, and where
  // the probe works out that it must lie.
  uint64_t setupBlock = 0, expectedSetupBlock = 0;
  uint32_t marker = 0;
  uint32_t infSize = 0, registryLength = 0;
  bool nls = false;
};
// The probe takes no context argument, so it reaches the fixture through this pointer. SetUp aims
// it at handOff_ before the probe can run.
HandOff* g_handOff = nullptr;

// Copies what it needs into the test's own strings and numbers, so the checks can run after Boot
// has returned. The vectors are appended to: a second boot in one test needs a new HandOff first,
// or its drivers follow those of the first.
bool Probe(const SystemBlock* block, const char* options, const char* bootPath) {
  HandOff& h = *g_handOff;
  h.reached = true;
  h.options = options;
  h.bootPath = bootPath;
  const ListLink* head = &block->BootDriverList;
  // The list is circular and its head lies in the loader block, not in a driver entry. The walk
  // therefore stops on returning to the head, and an empty list gives no drivers.
  for (ListLink* link = head->Next; link != head; link = link->Next) {
    const BootDriverEntry* driver = BootDriverOf(link);
    h.drivers.push_back(Narrow(driver->Name));
    h.paths.push_back(Narrow(driver->FilePath));
    h.groups.push_back(Narrow(driver->Group));
    h.errorControls.push_back(driver->ErrorControl);
    h.tags.push_back(driver->Tag);
  }
  h.setupBlock = block->SetupBlock;
  // The setup block must lie inside the loader block's own memory, 1952 bytes from its start. The
  // address is computed here from the block, so the test can compare it with the pointer the
  // loader stored.
  h.expectedSetupBlock = reinterpret_cast<uint64_t>(block) + 1952;
  // Reads four bytes at offset 716 of the setup block, which is 1952 + 716 = 2668 from the start
  // of the loader block.
  memcpy(&h.marker, reinterpret_cast<const uint8_t*>(block) + 1952 + 716, 4);
  h.infSize = block->ExtensionBody.FirmwareInfSize;
  h.registryLength = block->RegistryLength;
  // One missing table is enough to make this false.
  h.nls = block->NlsPointers[0] && block->NlsPointers[1] && block->NlsPointers[2];
  return true;
}

const char* g_addition = nullptr;
// Plays the part of the advanced menu: adds g_addition after the options already merged, with one
// space between. The size passed to snprintf is what is left of the buffer, so a long addition is
// cut and still terminated.
void Apply(char* options, size_t size) {
  if (g_addition) {
    size_t length = strlen(options);
    snprintf(options + length, size - length, " %s", g_addition);
  }
}
// Filled by position, so a change in the order of the NtBootHooks members must be followed here.
// Apart from Apply and the loader block's allocator the hooks stay null.
const NtBootHooks kHooks = {Apply,   nullptr, nullptr, nullptr, nullptr, AllocateLoaderBlock,
                            nullptr, nullptr};

// Path of the tree that is built once for the suite. Tests never boot from it directly; each gets
// its own copy of base/ and may damage that freely.
std::string& Medium() {
  static std::string folder;
  return folder;
}

class SetupBootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Medium() = bootpath::BuildTree("setup_path", "setup_system.py");
    ASSERT_NE(Medium(), "") << "the installation medium could not be built (PELORA_SOURCE?)";
  }
  static void TearDownTestSuite() { fs::remove_all(Medium()); }

  void SetUp() override {
    g_handOff = &handOff_;
    g_addition = nullptr;
    bootpath::CaptureScreen(&screen_);
    NtInstallBootHooks(&kHooks);
    NtSetHandOffProbe(Probe);
    ASSERT_TRUE(bootpath::StartHostLoader()) << "the arena's addresses are taken";
    // The folder carries the test's name, so tests do not see each other's changes. What an
    // interrupted run left there is removed before the copy.
    folder_ = Medium() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::copy(Medium() + "/base", folder_, fs::copy_options::recursive);
  }
  // The probe, the hooks and the screen capture are global, and the capture points into this
  // fixture. They are taken back here because screen_ and handOff_ end with the test.
  void TearDown() override {
    NtSetHandOffProbe(nullptr);
    NtInstallBootHooks(nullptr);
    PeSetImportCallback(nullptr);
    bootpath::CaptureScreen(nullptr);
    fs::remove_all(folder_);
  }

  std::string Pelora() { return folder_ + "/pelora"; }
  void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Moves everything of pelora/ into pelora/<sub>/.
  void MoveInto(const std::string& sub) {
    fs::path target = Pelora() + "/" + sub;
    fs::path staging = folder_ + "/staging";
    // A folder cannot be renamed into itself, so it steps aside first: pelora becomes staging, an
    // empty pelora is created as the parent, and staging then becomes pelora/<sub>.
    fs::rename(Pelora(), staging);
    fs::create_directories(target.parent_path());
    fs::rename(staging, target);
  }

  // Runs one boot and returns its status. The folder is mounted at the first call only, so a test
  // can change files between boots of the same mount. The mount is checked with EXPECT, since
  // ASSERT needs a function that returns void.
  uint32_t Boot(std::vector<std::string> arguments) {
    if (!mounted_) {
      EXPECT_TRUE(pecheck::MountHostFolder(kDevice, folder_));
      mounted_ = true;
    }
    std::vector<std::string> strings = {std::string("SystemPartition=") + kDevice};
    bool typed = false;
    // rfind with position 0 is a test for the prefix. A BootType given by the test replaces the
    // default one instead of standing beside it.
    for (const std::string& a : arguments) typed |= a.rfind("BootType=", 0) == 0;
    if (!typed) strings.push_back("BootType=PeloraSetup");
    strings.push_back("SystemPath=\\pelora");
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    return bootpath::RunLoad(BootSetupEntry, strings);
  }

  Screen screen_;
  HandOff handOff_;
  std::string folder_;
  bool mounted_ = false;
};

TEST_F(SetupBootTest, TheMediumsDriversHiveAndSetupBlockReachTheKernel) {
  ASSERT_EQ(Boot({"Options=/DEBUG"}), 0u) << ::testing::PrintToString(screen_.messages);
  EXPECT_TRUE(screen_.messages.empty()) << ::testing::PrintToString(screen_.messages);
  ASSERT_TRUE(handOff_.reached);
  EXPECT_EQ(handOff_.bootPath, "hostdir(0)\\pelora\\");
  // The debug options first and without NODEBUG, then the medium's rest; no slashes.
  EXPECT_EQ(handOff_.options, "DEBUG DEBUGPORT=COM1 NOGUIBOOT");
  // The lines marked "x" in their order, [SourceDisksFiles.amd64] first; not the "X" line nor
  // the one without its directory, and none of the setup hive's own services; the file
  // system's driver last.
  EXPECT_EQ(handOff_.drivers, (std::vector<std::string>{"a", "b", "hostfs"}));
  EXPECT_EQ(handOff_.paths,
            (std::vector<std::string>{"system32\\drivers\\a.sys", "system32\\drivers\\b.sys",
                                      "system32\\drivers\\hostfs.sys"}));
  EXPECT_EQ(handOff_.groups, (std::vector<std::string>{"", "", "Boot File System"}));
  EXPECT_EQ(handOff_.errorControls, (std::vector<uint32_t>{1, 1, 3}));
  EXPECT_EQ(handOff_.tags, (std::vector<uint32_t>{kTagNone, kTagNone, kTagNone}));
  EXPECT_EQ(handOff_.setupBlock, handOff_.expectedSetupBlock);
  EXPECT_EQ(handOff_.marker, 1u);
  // The length handed over is that of the whole hive file.
  EXPECT_EQ(handOff_.registryLength, fs::file_size(Pelora() + "/SETUPREG.HIV"));
  EXPECT_EQ(handOff_.infSize, fs::file_size(Pelora() + "/inf/biosinfo.inf"));
  EXPECT_TRUE(handOff_.nls);
  EXPECT_EQ(screen_.titles,
            (std::vector<std::string>{"Pelora Kurulumu / Loading Pelora Setup..."}));
  EXPECT_EQ(screen_.statuses.front(), "Kurulum yukleniyor / Setup is loading...");
  EXPECT_NE(std::find(screen_.statuses.begin(), screen_.statuses.end(),
                      "Kurulum baslatiliyor / Setup is starting..."),
            screen_.statuses.end());
  EXPECT_EQ(screen_.texts.front(), "Loading setup system hive...");
}

TEST_F(SetupBootTest, OptionsOfTheEntryAndOfTheAdvancedMenu) {
  // SIFOPTIONSOVERRIDE: the medium's options are not used at all; SOS lists the files.
  ASSERT_EQ(Boot({"Options=/SIFOPTIONSOVERRIDE /SOS"}), 0u);
  EXPECT_EQ(handOff_.options, "SOS");
  EXPECT_TRUE(screen_.console_mode);

  // Without this reset the second boot would add to the lists of the first, and reached would
  // already be true.
  handOff_ = HandOff{};
  g_addition = "/SAFEBOOT:MINIMAL";
  ASSERT_EQ(Boot({"Options=/PAE"}), 0u);
  // Without DEBUG among the entry's options the medium's NODEBUG stays. The hook's text comes last
  // and loses its slash like the others, so slashes are removed after the hook has run.
  EXPECT_EQ(handOff_.options, "PAE NODEBUG NOGUIBOOT SAFEBOOT:MINIMAL");
}

TEST_F(SetupBootTest, TxtSetupIsLookedForInItsThreePlaces) {
  // Only under AMD64\: the boot path ends there, so hive and drivers come from there too.
  MoveInto("AMD64");
  ASSERT_EQ(Boot({}), 0u) << ::testing::PrintToString(screen_.messages);
  EXPECT_EQ(handOff_.bootPath, "hostdir(0)\\pelora\\AMD64\\");
  EXPECT_EQ(handOff_.registryLength, fs::file_size(Pelora() + "/AMD64/SETUPREG.HIV"));
  EXPECT_EQ(handOff_.drivers, (std::vector<std::string>{"a", "b", "hostfs"}));

  // A broken file in the boot path itself is reported with its line; the next place is used.
  handOff_ = HandOff{};
  screen_ = Screen{};
  // The section header on the fourth line is never closed, which gives the line number expected
  // below.
  Write(Pelora() + "/txtsetup.sif", "[SetupData]\r\nOsLoadOptions = /X\r\n\r\n[NLS\r\n");
  ASSERT_EQ(Boot({}), 0u);
  EXPECT_EQ(
      screen_.messages,
      (std::vector<std::string>{"Hata / Error: hostdir(0)\\pelora\\txtsetup.sif, satir / line 4"}));
  EXPECT_EQ(handOff_.bootPath, "hostdir(0)\\pelora\\AMD64\\");
}

TEST_F(SetupBootTest, ThePeloraSubdirectoryComesLast) {
  MoveInto("pelora");
  fs::create_directories(Pelora() + "/AMD64");
  Write(Pelora() + "/AMD64/txtsetup.sif", "[Broken\n");
  ASSERT_EQ(Boot({"BootType=kivanossetup"}), 0u) << ::testing::PrintToString(screen_.messages);
  EXPECT_EQ(handOff_.bootPath, "hostdir(0)\\pelora\\pelora\\");
  EXPECT_EQ(screen_.messages,
            (std::vector<std::string>{
                "Hata / Error: hostdir(0)\\pelora\\AMD64\\txtsetup.sif, satir / line 1"}));
}

TEST_F(SetupBootTest, FailuresReturnTheirStatus) {
  // An unknown boot type is refused before any hand-off.
  EXPECT_EQ(Boot({"BootType=Windows"}), 7u);
  EXPECT_FALSE(handOff_.reached);

  fs::remove(Pelora() + "/SETUPREG.HIV");
  EXPECT_EQ(Boot({}), 15u);
  EXPECT_FALSE(handOff_.reached);

  screen_ = Screen{};
  // The hive is still missing from the step before, yet the status is now 14 and not 15:
  // txtsetup.sif is needed first.
  fs::remove(Pelora() + "/txtsetup.sif");
  EXPECT_EQ(Boot({}), 14u);
  EXPECT_EQ(screen_.messages,
            (std::vector<std::string>{"txtsetup.sif acilamadi.\nFailed to open txtsetup.sif"}));
}

TEST_F(SetupBootTest, MissingNlsAndFirmwareInfLinesLetTheBootGoOn) {
  std::string text;
  {
    // The inner block closes the stream before the same file is written again.
    std::ifstream in(Pelora() + "/txtsetup.sif", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The texts include the line end, so whole lines disappear. If the medium no longer had one of
  // them, find would give npos and erase would throw, so the test cannot pass without having
  // removed both.
  for (const char* line : {"UnicodeCasetable = l_intl.nls\r\n", "InfName = inf\\biosinfo.inf\r\n"})
    text.erase(text.find(line), strlen(line));
  Write(Pelora() + "/txtsetup.sif", text);
  ASSERT_EQ(Boot({}), 0u);
  EXPECT_TRUE(screen_.messages.empty());
  EXPECT_FALSE(handOff_.nls);
  EXPECT_EQ(handOff_.infSize, 0u);
}

}  // namespace
