// The boot driver list: which services it takes, what each entry holds, its order by group and
// tag, and the list's failures.
#include "osload/bootdrivers.h"

#include <gtest/gtest.h>

#include "hive_fixture.h"
#include "lib/report/report.h"
#include "test_heap.h"

using namespace hivetest;

namespace {

// The list is a function-local static, so one list serves every test in the program and holds what
// earlier tests reported until SetUp clears it.
std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}
void RecordMessage(const char* text) { Messages().push_back(text); }
// Only the first callback is set, so just the messages passed to it reach Messages(). The object
// has static storage, so the pointer given to ReportInstallSink stays valid until TearDown
// installs null.
constexpr ReportSink kSink = {&RecordMessage, nullptr, nullptr, nullptr};

// Length counts bytes, so half of it is the number of characters, and a closing NUL is not
// included. Each character is put together from two bytes because a group text can point straight
// into the hive's data, where alignment is not a given. For example, the bytes 41 00 give 'A'.
// Anything from 128 up becomes '?', so two different non-ASCII names can compare equal.
std::string Text(const CountedString16& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer);
  for (uint32_t i = 0; i < text.Length / 2u; ++i) {
    char16_t c = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out += c < 128 ? char(c) : '?';
  }
  return out;
}

// A control set with the two group keys; `services` and `groupOrder` are Python literals.
std::string ControlSet(const std::string& services,
                       const std::string& groupOrder = R"(["Boot Bus Extender", "SCSI miniport"])",
                       const std::string& tags = R"({"Boot Bus Extender":
                           b"\x02\x00\x00\x00\x0a\x00\x00\x00\x14\x00\x00\x00"})") {
  // The arguments are pasted in without quoting, so a caller can pass a list, a plain string or a
  // typed tuple such as ("multi_sz", b"...") and so give the group value a wrong form.
  return R"({"root": {"keys": {"ControlSet001": {"keys": {"Services": {"keys": )" + services +
         R"(}, "Control": {"keys": {"GroupOrderList": {"values": )" + tags +
         R"(}, "ServiceGroupOrder": {"values": {"List": )" + groupOrder + "}}}}}}}}}";
}

// Tests call Load, then Prepare, then look at the list on head_. An entry's group text may lie
// inside the hive's bytes, so the list must be freed before hive_ is replaced or dropped.
class BootDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testheap::Reset();
    Messages().clear();
    ReportInstallSink(&kSink);
    ListInit(&head_);
  }
  void TearDown() override {
    // A test that never calls Load has no hive here and must free its own list, or the block count
    // below fails.
    if (hive_) FreeBootDriverList(&hive_->Hive, &head_);
    hive_.reset();
    EXPECT_EQ(testheap::LiveBlocks(), 0u);
    ReportInstallSink(nullptr);
  }
  void Load(const std::string& description) {
    // The ASSERT lines here leave only Load, not the test that called it, so a test goes on after
    // a failed load with the failure recorded.
    hive_ = std::make_unique<LoadedHive>(MakeHive(description));
    ASSERT_EQ(hive_->Status, 0u);
    ASSERT_EQ(HiveCheck(&hive_->Hive, kHiveCheckPurgeVolatile | kHiveCheckBins), 0u);
    controlSet_ = hive_->Key(u"ControlSet001");
    ASSERT_NE(controlSet_, kHiveNil);
  }
  bool Prepare(const char16_t* bootFileSystem = nullptr) {
    return PrepareBootDriverList(&hive_->Hive, controlSet_, bootFileSystem, &head_);
  }
  std::vector<BootDriverEntry*> Entries() {
    std::vector<BootDriverEntry*> out;
    // The list is a ring through the head, so the walk ends on coming back to head_ and an empty
    // list gives no entries. The pointers collected are good until the list is freed.
    for (ListLink* link = head_.Next; link != &head_; link = link->Next) {
      out.push_back(BootDriverOf(link));
    }
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (BootDriverEntry* entry : Entries()) out.push_back(Text(entry->Name));
    return out;
  }
  // The match is exact in case and the first entry in list order wins, so a second entry of the
  // same name can't be reached this way. The tests use the result without a null check, so a
  // missing name crashes the test.
  BootDriverEntry* Find(const std::string& name) {
    for (BootDriverEntry* entry : Entries()) {
      if (Text(entry->Name) == name) return entry;
    }
    return nullptr;
  }

  std::unique_ptr<LoadedHive> hive_;
  uint32_t controlSet_ = kHiveNil;
  ListLink head_;
};

using List = std::vector<std::string>;

TEST_F(BootDriverTest, GroupOrderThenTagOrder) {
  Load(ControlSet(R"({
      "A": {"values": {"Start": 0, "Group": "Boot Bus Extender", "Tag": 20}},
      "B": {"values": {"Start": 0, "Group": "boot bus extender", "Tag": 10}},
      "C": {"values": {"Start": 0, "Group": "SCSI miniport"}}})"));
  ASSERT_TRUE(Prepare());
  // B goes first although its key comes after A's: tags 10 and 20 become positions 1 and 2 in the
  // group's tag list. B's group is also written in lower case, so group names match without regard
  // to case.
  EXPECT_EQ(Names(), (List{"B", "A", "C"}));
  EXPECT_EQ(Find("B")->Tag, 1u);
  EXPECT_EQ(Find("A")->Tag, 2u);
  EXPECT_EQ(Find("C")->Tag, kTagNone);
  // The group text is the hive's own value data, not a copy.
  const uint8_t* group = reinterpret_cast<const uint8_t*>(Find("A")->Group.Buffer);
  EXPECT_GE(group, hive_->Bytes.data());
  EXPECT_LT(group, hive_->Bytes.data() + hive_->Bytes.size());
  EXPECT_EQ(Text(Find("A")->Group), "Boot Bus Extender");
}

TEST_F(BootDriverTest, UngroupedAndUnlistedGroupsComeAfterTheListedOnes) {
  Load(ControlSet(R"({
      "D": {"values": {"Start": 0}},
      "E": {"values": {"Start": 0, "Group": "Unlisted"}},
      "F": {"values": {"Start": 0, "Group": "SCSI miniport"}},
      "G": {"values": {"Start": 0, "Group": "Boot Bus Extender"}}})"));
  ASSERT_TRUE(Prepare());
  // Services are put at the front one after another, so the rest keep the reverse of their
  // key order.
  EXPECT_EQ(Names(), (List{"G", "F", "E", "D"}));
  EXPECT_EQ(Find("D")->Group.Length, 0u);
}

TEST_F(BootDriverTest, TaggedThenUnknownTagsThenUntagged) {
  Load(ControlSet(R"({
      "N": {"values": {"Start": 0, "Group": "Boot Bus Extender"}},
      "T1": {"values": {"Start": 0, "Group": "Boot Bus Extender", "Tag": 10}},
      "T2": {"values": {"Start": 0, "Group": "Boot Bus Extender", "Tag": 20}},
      "U": {"values": {"Start": 0, "Group": "Boot Bus Extender", "Tag": 99}},
      "W": {"values": {"Start": 0, "Group": "Boot Bus Extender", "Tag": "10"}}})"));
  ASSERT_TRUE(Prepare());
  // U has a number that the group's list lacks, and W has the text "10" instead of a number. Both
  // count as not found, which sorts after the listed tags but before N, which has no tag at all. A
  // Tag of the wrong type does not drop the service, unlike the wrong types in
  // ServicesOfAWrongFormAreLeftOut.
  EXPECT_EQ(Names(), (List{"T1", "T2", "U", "W", "N"}));
  EXPECT_EQ(Find("U")->Tag, kTagNotFound);
  EXPECT_EQ(Find("W")->Tag, kTagNotFound);
  EXPECT_EQ(Find("N")->Tag, kTagNone);
}

TEST_F(BootDriverTest, EntryFieldsFromTheServiceKey) {
  Load(ControlSet(R"({
      "plain": {"values": {"Start": 0}},
      "image": {"values": {"Start": 0, "ImagePath": "\\SystemRoot\\x.sys", "ErrorControl": 0}},
      "expand": {"values": {"Start": 0, "ImagePath": ("expand_sz", "%SystemRoot%\\y.sys"),
                            "ErrorControl": 2}},
      "Wide": {"wide_names": True, "values": {"Start": 0}},
      "later": {"values": {"Start": 1}},
      "textstart": {"values": {"Start": "0"}},
      "nostart": {}})"));
  ASSERT_TRUE(Prepare());
  // The order is the reverse of the keys sorted without regard to case: expand, image, plain,
  // Wide. The other three are missing because Start is 1, is text, or is absent.
  EXPECT_EQ(Names(), (List{"Wide", "plain", "image", "expand"}));
  EXPECT_EQ(Text(Find("plain")->FilePath), "System32\\Drivers\\plain.sys");
  EXPECT_EQ(Text(Find("plain")->RegistryPath),
            "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\plain");
  // No ErrorControl value means 1, while the explicit 0 of "image" below is kept and not taken for
  // a missing one.
  EXPECT_EQ(Find("plain")->ErrorControl, 1u);
  EXPECT_EQ(Text(Find("image")->FilePath), "\\SystemRoot\\x.sys");
  EXPECT_EQ(Find("image")->ErrorControl, 0u);
  // An expandable path is stored as written, with its %SystemRoot% left in place.
  EXPECT_EQ(Text(Find("expand")->FilePath), "%SystemRoot%\\y.sys");
  EXPECT_EQ(Text(Find("Wide")->FilePath), "System32\\Drivers\\Wide.sys");
  for (BootDriverEntry* entry : Entries()) {
    EXPECT_EQ(entry->ModuleEntry, nullptr);
    // Length is in bytes, so Length / 2 is the index of the character just past the text.
    EXPECT_EQ(entry->Name.Buffer[entry->Name.Length / 2], 0) << "texts end in a NUL";
  }

  // The same hive asked for start value 1.
  FreeBootDriverList(&hive_->Hive, &head_);
  uint32_t controlSet = controlSet_;
  ASSERT_TRUE(BuildBootDriverList(&hive_->Hive, controlSet, 1, nullptr, &head_));
  EXPECT_EQ(Names(), (List{"later"}));
}

TEST_F(BootDriverTest, ServicesOfAWrongFormAreLeftOut) {
  Load(ControlSet(R"({
      "a_good": {"values": {"Start": 0}},
      "b_image_dword": {"values": {"Start": 0, "ImagePath": 5}},
      "c_image_empty": {"values": {"Start": 0, "ImagePath": ""}},
      "d_error_text": {"values": {"Start": 0, "ErrorControl": "1"}},
      "e_group_dword": {"values": {"Start": 0, "Group": 3}},
      "f_good": {"values": {"Start": 0}}})"));
  ASSERT_TRUE(Prepare());
  EXPECT_EQ(Names(), (List{"f_good", "a_good"}));

  // No memory for one service's entry: that service alone is left out.
  FreeBootDriverList(&hive_->Hive, &head_);
  testheap::FailOnce(4);  // f_good's record, after a_good's record and three texts
  ASSERT_TRUE(BuildBootDriverList(&hive_->Hive, controlSet_, 0, nullptr, &head_));
  // Losing one of two entries still counts as success. TearDown's block count also catches
  // anything the abandoned entry left allocated.
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(BootDriverTest, BootFileSystemAddedWithErrorControl3) {
  Load(ControlSet(R"({
      "atapi": {"values": {"Start": 0}},
      "cdfs": {"values": {"Start": 4, "ErrorControl": 1}},
      "fastfat": {"values": {"Start": 0}}})"));
  ASSERT_TRUE(Prepare(u"CDFS"));
  // cdfs has Start 4, so the scan for boot services passes it over and it is here only as the boot
  // file system. It is found in spite of the different case, keeps the key's spelling, goes to the
  // front, and gets 3 in place of its own ErrorControl of 1.
  EXPECT_EQ(Names(), (List{"cdfs", "fastfat", "atapi"}));
  EXPECT_EQ(Find("cdfs")->ErrorControl, 3u);

  // A boot-start file system is in the list twice; one not under Services is not added.
  FreeBootDriverList(&hive_->Hive, &head_);
  ASSERT_TRUE(Prepare(u"fastfat"));
  EXPECT_EQ(Names(), (List{"fastfat", "fastfat", "atapi"}));
  // The entry in front is the one added for the boot file system, the next is the one from the
  // service scan with the default of 1. They are read by index because Find would return the first
  // for both.
  EXPECT_EQ(Entries()[0]->ErrorControl, 3u);
  EXPECT_EQ(Entries()[1]->ErrorControl, 1u);
  FreeBootDriverList(&hive_->Hive, &head_);
  ASSERT_TRUE(Prepare(u"udfs"));
  EXPECT_EQ(Names(), (List{"fastfat", "atapi"}));
}

TEST_F(BootDriverTest, MalformedGroupKeysFailTheList) {
  struct Case {
    const char* Defect;
    std::string Hive;
  };
  const std::string services = R"({"A": {"values": {"Start": 0}}})";
  // In each case the service itself is well formed, so the failure comes from the defect named.
  // The first list holds the characters A and B with no zero after them, and the second is too
  // short for even one 16-bit character.
  const Case cases[] = {
      {"list not ending in a zero", ControlSet(services, R"(("multi_sz", b"A\x00B\x00"))")},
      {"list of one byte", ControlSet(services, R"(("multi_sz", b"\x00"))")},
      {"list not a multi-string", ControlSet(services, R"("Boot Bus Extender")")},
      {"no ServiceGroupOrder",
       R"({"root": {"keys": {"ControlSet001\\Services\\A": {"values": {"Start": 0}},
           "ControlSet001\\Control\\GroupOrderList": {}}}})"},
      {"no GroupOrderList",
       R"({"root": {"keys": {"ControlSet001\\Services\\A": {"values": {"Start": 0}},
           "ControlSet001\\Control\\ServiceGroupOrder": {"values": {"List": ["x"]}}}}})"},
      {"no Services",
       R"({"root": {"keys": {"ControlSet001\\Control\\GroupOrderList": {},
           "ControlSet001\\Control\\ServiceGroupOrder": {"values": {"List": ["x"]}}}}})"},
  };
  for (const Case& c : cases) {
    Messages().clear();
    Load(c.Hive);
    EXPECT_FALSE(Prepare()) << c.Defect;
    // head_ is used again for the next case, after Load has replaced the hive, so an entry left
    // behind would outlive the hive it was built from.
    EXPECT_TRUE(ListIsEmpty(&head_)) << c.Defect;
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to load boot drivers!"})) << c.Defect;
    // The hive is still loaded at this point, so the zero shows that the failed build itself kept
    // no memory.
    EXPECT_EQ(testheap::LiveBlocks(), 0u) << c.Defect;
  }
}

TEST_F(BootDriverTest, AddBootDriverUpdatesOrAdds) {
  // The entry keeps this pointer instead of copying the text, as the Group.Buffer check below
  // shows, so the array must live as long as the list.
  static char16_t group[] = u"Boot File System";
  ASSERT_TRUE(AddBootDriver(&head_, true, u"setupdd", nullptr, nullptr, 1, kTagNone));
  ASSERT_TRUE(AddBootDriver(&head_, false, u"cdfs", u"system32\\drivers\\cdfs.sys", group, 3, 2));
  ASSERT_TRUE(AddBootDriver(&head_, true, u"first", nullptr, nullptr, 0, 1));
  std::vector<std::string> names;
  for (ListLink* link = head_.Next; link != &head_; link = link->Next) {
    names.push_back(Text(BootDriverOf(link)->Name));
  }
  // With true an entry goes to the front and with false to the back: setupdd, then cdfs behind it,
  // then first ahead of both.
  EXPECT_EQ(names, (List{"first", "setupdd", "cdfs"}));
  BootDriverEntry* setup = BootDriverOf(head_.Next->Next);
  EXPECT_EQ(Text(setup->FilePath), "system32\\drivers\\setupdd.sys");
  EXPECT_EQ(Text(setup->RegistryPath),
            "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\setupdd");

  // The same name in another case updates the entry where it stands.
  ASSERT_TRUE(AddBootDriver(&head_, true, u"SETUPDD", u"x\\new.sys", group, 3, 7));
  // An update ignores the front flag and leaves the entry's place and the spelling of its name
  // alone. Path, group, error control and tag are replaced.
  EXPECT_EQ(BootDriverOf(head_.Next->Next), setup);
  EXPECT_EQ(Text(setup->FilePath), "x\\new.sys");
  EXPECT_EQ(Text(setup->Name), "setupdd");
  EXPECT_EQ(setup->Group.Buffer, group);
  EXPECT_EQ(setup->ErrorControl, 3u);
  EXPECT_EQ(setup->Tag, 7u);
  // There is no hive in this test, so TearDown skips the list and it has to be freed here.
  FreeBootDriverList(nullptr, &head_);
  EXPECT_TRUE(ListIsEmpty(&head_));
}

}  // namespace
