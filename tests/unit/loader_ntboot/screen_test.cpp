// The NT boot path's progress helpers through the message sink, and the boot video driver
// choice over hand-built configuration trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arch/uefi/arc_config.h"
#include "lib/report/report.h"
#include "osload/progress.h"
#include "osload/video_choice.h"

namespace {

// Runs the progress helpers against a sink whose callbacks append to one shared list, so that a
// test can compare the exact sequence of texts and bar positions. The driver choice runs on a
// three-node tree, root to adapter to display controller, whose identifier and resource data vary
// by case. The list, the active flag and the installed sink outlive a single test, so a test that
// changes them has to reset or restore them.
std::vector<std::string> Drawn;
bool Active = true;

void Text(const char* text) { Drawn.push_back(std::string("text ") + text); }
void Tick(uint32_t hundredths) { Drawn.push_back("tick " + std::to_string(hundredths)); }
bool IsActive() { return Active; }

// Entries match the members of ReportSink by position, so a member added or moved there shifts the
// callbacks here.
const ReportSink kSink = {nullptr, nullptr, nullptr, nullptr,   nullptr, nullptr,
                          nullptr, &Text,   &Tick,   &IsActive, nullptr};

TEST(NtBootScreen, ProgressRangesAndSteps) {
  ReportInstallSink(&kSink);
  ResetProgressForTest();
  Drawn.clear();
  UpdateProgress(15, "hive");
  SetProgressRange(40, 90);
  SetProgressText("drivers");
  // With 50 points in the range, a step of 4 % is 200 hundredths: step 1 draws 4200 and step 24
  // draws 8800. Step 25 stops at 8950 instead of 9000, and steps 26 to 30 add nothing to the list.
  for (int i = 0; i < 30; ++i) ProgressStep();
  SetProgressRange(0, 100);
  // A null text draws no text entry, only the tick.
  UpdateProgress(100, nullptr);
  std::vector<std::string> expected = {"text hive", "tick 1500", "text drivers"};
  // Steps 1..24 move 4 % of the range each (4000 + 4 * 50 * n hundredths); from step 25 on the
  // bar stays at 99 % of the range, drawn once.
  for (int step = 1; step <= 24; ++step)
    expected.push_back("tick " + std::to_string(4000 + step * 4 * 50));
  expected.push_back("tick " + std::to_string(4000 + 99 * 50));
  expected.push_back("tick 10000");
  EXPECT_EQ(Drawn, expected);

  // Without an active screen nothing is drawn, and the step counter still counts.
  Active = false;
  Drawn.clear();
  UpdateProgress(50, "x");
  ProgressStep();
  EXPECT_TRUE(Drawn.empty());
  Active = true;
  ReportInstallSink(nullptr);
}

// The nodes point at each other and at Identifier inside the same object, so a copied Tree would
// still refer to the original. Build it in place.
struct Tree {
  ConfigurationNode Root{};
  ConfigurationNode Adapter{};
  ConfigurationNode Display{};
  std::vector<uint8_t> Data;
  char Identifier[32] = "AT/AT COMPATIBLE";

  Tree() {
    Root.Component.Class = ConfigClass::System;
    Root.Component.Identifier = Identifier;
    // The length counts the terminating null: 17 for the 16 characters here.
    Root.Component.IdentifierLength = uint32_t(std::strlen(Identifier) + 1);
    Root.Child = &Adapter;
    Adapter.Parent = &Root;
    Adapter.Component.Class = ConfigClass::Adapter;
    Adapter.Child = &Display;
    Display.Parent = &Adapter;
    Display.Component.Class = ConfigClass::Controller;
    Display.Component.Type = ConfigType::DisplayController;
  }
  // A resource list of one memory and one device-specific descriptor with `specific` bytes.
  void SetDisplayData(uint16_t version, uint16_t revision, uint32_t specific) {
    // Zeroing the whole buffer leaves the device-specific bytes at zero, so the cases differ in
    // version and size, not in content.
    Data.assign(ResourceListBytes(2, specific), 0);
    auto* list = reinterpret_cast<CmPartialResourceList*>(Data.data());
    list->Version = version;
    list->Revision = revision;
    list->Count = 2;
    list->PartialDescriptors[0].Type = kResourceTypeMemory;
    CmPartialResourceDescriptor specificDescriptor{};
    specificDescriptor.Type = kResourceTypeDeviceSpecific;
    specificDescriptor.u.DeviceSpecificData.DataSize = specific;
    // The size of a list with one descriptor and no trailing data is also the offset of the second
    // descriptor.
    std::memcpy(Data.data() + ResourceListBytes(1, 0), &specificDescriptor,
                sizeof specificDescriptor);
    // Taken after the assign, which may move the buffer; resizing Data later would leave this
    // pointer dangling.
    Display.ConfigurationData = Data.data();
    Display.Component.ConfigurationDataLength = uint32_t(Data.size());
  }
  std::string Choice() {
    char file[32];
    ChooseVideoDriver(&Root, file, sizeof file);
    return file;
  }
};

TEST(NtBootScreen, VideoDriverChoice) {
  const struct {
    const char* Name;
    const char* Identifier;
    uint16_t Version, Revision;
    uint32_t Specific;
    const char* Expected;
  } cases[] = {
      {"plain PC", "AT/AT COMPATIBLE", 1, 0, 0, "bootvid.dll"},
      {"EFI in the identifier", "EFI PC", 1, 0, 0, "lfbbvid.dll"},
      {"framebuffer block, list 1.2", "AT/AT COMPATIBLE", 1, 2, 44, "lfbbvid.dll"},
      {"framebuffer block, list 2.0", "AT/AT COMPATIBLE", 2, 0, 48, "lfbbvid.dll"},
      {"list 1.1 is too old", "AT/AT COMPATIBLE", 1, 1, 44, "bootvid.dll"},
      {"block of 43 bytes", "AT/AT COMPATIBLE", 1, 2, 43, "bootvid.dll"},
  };
  for (const auto& c : cases) {
    Tree tree;
    std::strcpy(tree.Identifier, c.Identifier);
    tree.Root.Component.IdentifierLength = uint32_t(std::strlen(c.Identifier) + 1);
    // Rows with 0 bytes leave the display without configuration data, so their version numbers
    // play no part. The 2.0 row shows that revision 0 is enough once the version is higher.
    if (c.Specific) tree.SetDisplayData(c.Version, c.Revision, c.Specific);
    EXPECT_EQ(tree.Choice(), c.Expected) << c.Name;
  }
  // A tree whose child link loops back ends without a hang.
  Tree looped;
  // The links now run Adapter, Display, Adapter; neither node carries data that could end the walk
  // early with a match.
  looped.Display.Child = &looped.Adapter;
  EXPECT_EQ(looped.Choice(), "bootvid.dll");
  char file[32];
  ChooseVideoDriver(nullptr, file, sizeof file);
  EXPECT_STREQ(file, "bootvid.dll");
}

}  // namespace
