// The probe system's SYSTEM hive, written by the probe ISO script, as the loader reads it: it
// passes the hive check, selects ControlSet001, and its boot driver list is the one the probe
// kernel expects to find in the loader block.
#include <gtest/gtest.h>

#include "hive_fixture.h"
#include "lib/report/report.h"
#include "osload/bootdrivers.h"
#include "test_heap.h"

using namespace hivetest;

namespace {

std::string Text(const CountedString16& text) {
  std::string out;
  for (uint32_t i = 0; i < text.Length / 2u; ++i) out += char(text.Buffer[i]);
  return out;
}

TEST(ProbeHive, BootDriversInGroupAndTagOrder) {
  testheap::Reset();
  std::string path = WorkDir() + "/probe_SYSTEM";
  Shell(Python("tools/probe-os/make_iso.py") + " --hive-only " + Quote(path));
  LoadedHive hive(ReadBytes(path));
  ASSERT_EQ(hive.Status, 0u);
  ASSERT_EQ(HiveCheck(&hive.Hive, kHiveCheckPurgeVolatile | kHiveCheckBins), 0u);
  uint32_t controlSet = hive.Key(u"ControlSet001");
  ASSERT_NE(controlSet, kHiveNil);
  ASSERT_NE(hive.Key(u"ControlSet001\\Control\\BiosInfo"), kHiveNil);

  ListLink head;
  ListInit(&head);
  // The RAM disk's file system service: the probe hive has no such service, so nothing is
  // added for it.
  ASSERT_TRUE(PrepareBootDriverList(&hive.Hive, controlSet, u"cdfs", &head));
  std::vector<std::string> names, paths, groups;
  std::vector<uint32_t> tags;
  for (ListLink* link = head.Next; link != &head; link = link->Next) {
    BootDriverEntry* entry = BootDriverOf(link);
    names.push_back(Text(entry->Name));
    paths.push_back(Text(entry->FilePath));
    groups.push_back(Text(entry->Group));
    tags.push_back(entry->Tag);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"probeb", "probea", "probec"}));
  EXPECT_EQ(groups,
            (std::vector<std::string>{"Boot Bus Extender", "Boot Bus Extender", "SCSI miniport"}));
  EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 1}));
  EXPECT_EQ(paths[0], "System32\\Drivers\\probeb.sys") << "the default file path";
  EXPECT_EQ(paths[1], "System32\\Drivers\\probea.sys");
  FreeBootDriverList(&hive.Hive, &head);
}

}  // namespace
