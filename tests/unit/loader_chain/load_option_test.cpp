// The match of a firmware load option against the partition and the file: the rules of the
// match, and a table of malformed options that must never match (nor read outside the bytes,
// which AddressSanitizer checks: every case is an exact-size heap copy).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chain_machine.h"
#include "select/chainload.h"

namespace chaintest {
namespace {

using Bytes = std::vector<uint8_t>;
using fakefw::DevicePath;

const EFI_GUID kPartition = fakefw::guid("5A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
// Differs from kPartition only in the last digit, so a comparison that stops short of the
// sixteenth byte would take them for the same partition.
const EFI_GUID kOther = fakefw::guid("5A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F8");

// Runs the matcher on a copy with no spare bytes behind it. An empty option still gets a one-byte
// block, but the length passed is 0, so that byte must not be read.
bool Matches(const Bytes& option, const char* efiPath, const EFI_GUID& guid = kPartition) {
  Signature s = SignatureOf(guid);
  auto* copy = new uint8_t[option.size() ? option.size() : 1];
  std::copy(option.begin(), option.end(), copy);
  bool result = LoadOptionMatches(copy, option.size(), s.bytes, efiPath);
  delete[] copy;
  return result;
}

// The hardware part of a full path. Put before Hd() it gives the full form, while Hd() alone is
// the short form that starts at the partition.
DevicePath Disk() { return DevicePath().pciRoot(0).pci(0x1D, 0).nvme(1); }
DevicePath Hd(const EFI_GUID& guid = kPartition) { return DevicePath().hardDriveGpt(1, 2048, 204800, guid); }

TEST(LoadOption, MatchRules) {
  struct Case {
    const char* what;
    DevicePath path;
    const char* efiPath;
    bool matches;
  } cases[] = {
      {"short form", Hd().filePath(u"\\EFI\\Other\\app.efi"), "\\EFI\\Other\\app.efi", true},
      {"full form", Disk() + Hd().filePath(u"\\EFI\\Other\\app.efi"), "\\EFI\\Other\\app.efi", true},
      {"case and slashes", Hd().filePath(u"\\efi\\OTHER\\App.EFI"), "/EFI/other/app.efi", true},
      {"slashes in the option", Hd().filePath(u"/EFI/Other/app.efi"), "\\EFI\\Other\\app.efi", true},
      {"path split over nodes", Hd().filePath(u"\\EFI\\").filePath(u"\\Other").filePath(u"\\app.efi"),
       "\\EFI\\Other\\app.efi", true},
      {"doubled separators in the option", Hd().filePath(u"\\\\EFI\\\\Other\\app.efi"),
       "\\EFI\\Other\\app.efi", true},
      {"doubled separators in EfiPath stay", Hd().filePath(u"\\EFI\\Other\\app.efi"),
       "\\EFI\\\\Other\\app.efi", false},
      {"another file", Hd().filePath(u"\\EFI\\Other\\grub.efi"), "\\EFI\\Other\\app.efi", false},
      {"a longer file", Hd().filePath(u"\\EFI\\Other\\app.efix"), "\\EFI\\Other\\app.efi", false},
      {"a prefix of the file", Hd().filePath(u"\\EFI\\Other\\app.ef"), "\\EFI\\Other\\app.efi", false},
      {"another partition", Hd(kOther).filePath(u"\\EFI\\Other\\app.efi"), "\\EFI\\Other\\app.efi", false},
      {"no partition", Disk().filePath(u"\\EFI\\Other\\app.efi"), "\\EFI\\Other\\app.efi", false},
      {"MBR partition", DevicePath().hardDriveMbr(1, 63, 1000, 0x12345678).filePath(u"\\EFI\\Other\\app.efi"),
       "\\EFI\\Other\\app.efi", false},
      {"the last GPT node decides", Hd() + Hd(kOther).filePath(u"\\EFI\\Other\\app.efi"),
       "\\EFI\\Other\\app.efi", false},
      {"an MBR node does not undo a match",
       Hd() + DevicePath().hardDriveMbr(1, 63, 1000, 1).filePath(u"\\EFI\\Other\\app.efi"),
       "\\EFI\\Other\\app.efi", true},
      {"no file", Hd(), "\\EFI\\Other\\app.efi", false},
  };
  // Separators are treated differently on the two sides: runs of them in the option are reduced to
  // one, while EfiPath is taken as typed apart from slash direction and case. A doubled separator
  // in EfiPath therefore matches no option.
  for (const Case& c : cases) EXPECT_EQ(Matches(LoadOption(c.path), c.efiPath), c.matches) << c.what;
}

// A second instance after an end-of-instance node is not what the firmware boots.
TEST(LoadOption, OnlyTheFirstInstanceCounts) {
  Bytes option = LoadOption(Hd().filePath(u"\\EFI\\Other\\app.efi"));
  Bytes more = DevicePath().filePath(u"\\more").bytes();
  // Leaves only the file path node, so that the instance can be spliced in ahead of the option's
  // own end node.
  more.resize(more.size() - 4);  // without its end node
  Bytes instanceEnd = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
  more.insert(more.begin(), instanceEnd.begin(), instanceEnd.end());
  // The option has no data after its path list, so its last four bytes are the end node. The
  // result reads: first instance, end of instance, second instance, end.
  option.insert(option.end() - 4, more.begin(), more.end());
  // Bytes 4 and 5 hold the list length, low byte first. It must grow by the 20 bytes inserted (4
  // for the instance end, 16 for the file node), or the second instance would lie outside the list
  // and the test would prove nothing.
  uint16_t length = uint16_t(option[4] | option[5] << 8) + uint16_t(more.size());
  option[4] = uint8_t(length);
  option[5] = uint8_t(length >> 8);
  EXPECT_TRUE(Matches(option, "\\EFI\\Other\\app.efi"));
  // This is the path that would result if file nodes were still joined after the end of the first
  // instance.
  EXPECT_FALSE(Matches(option, "\\EFI\\Other\\app.efi\\more"));
}

TEST(LoadOption, PathsBeyond259CharactersAreCut) {
  std::u16string name = u"\\";
  name.append(300, u'A');
  std::string wanted = "\\" + std::string(300, 'A');
  // Only the option's path is cut, to a backslash and 258 letters; the wanted path stays 301
  // characters long, so the two differ.
  EXPECT_FALSE(Matches(LoadOption(Hd().filePath(name)), wanted.c_str()));
  std::string cut = "\\" + std::string(258, 'A');
  EXPECT_TRUE(Matches(LoadOption(Hd().filePath(name)), cut.c_str()));
}

// The valid option broken in one place at a time.
TEST(LoadOption, MalformedOptionsNeverMatch) {
  const Bytes good = LoadOption(Hd().filePath(u"\\EFI\\Other\\app.efi"), u"Other");
  // The unbroken option must match first, or the failures below could have some other cause than
  // the damage done.
  ASSERT_TRUE(Matches(good, "\\EFI\\Other\\app.efi"));
  // The head is 4 bytes of attributes and 2 of list length. "Other" with its NUL is 6 characters
  // of 2 bytes, so the list starts at 18.
  const size_t list = 6 + 12;  // head and "Other" with its NUL
  // A hard-drive node is 42 bytes long, which puts it at 18 and the file node at 60.
  const size_t hd = list, file = list + 42;

  // Sets the length field of the node at this offset, its third and fourth bytes with the low byte
  // first, and leaves the real size of the bytes alone.
  auto setLength = [](Bytes& b, size_t at, uint16_t length) {
    b[at + 2] = uint8_t(length);
    b[at + 3] = uint8_t(length >> 8);
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> breakIt;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"shorter than 8 bytes", [](Bytes& b) { b.resize(7); }},
      {"description without its NUL", [&](Bytes& b) { b.resize(list - 1); }},
      {"description running to the end",
       [](Bytes& b) { for (size_t i = 6; i < b.size(); ++i) b[i] = 'x'; }},
      {"list longer than the option", [](Bytes& b) { b[4] = uint8_t(b[4] + 1); }},
      {"list length at its largest", [](Bytes& b) { b[4] = b[5] = 0xFF; }},
      {"list cut before the end node", [&](Bytes& b) { b.resize(b.size() - 4); b[4] = uint8_t(b[4] - 4); }},
      {"list without room for a node", [](Bytes& b) { b[4] = 3; b[5] = 0; }},
      {"node shorter than its header", [&](Bytes& b) { setLength(b, file, 3); }},
      {"zero-length node", [&](Bytes& b) { setLength(b, hd, 0); }},
      {"node past the list", [&](Bytes& b) { setLength(b, file, 0x7FFF); }},
      {"hard-drive node of 41 bytes",
       [&](Bytes& b) {
         // Removes the node's last byte, the signature type, and then lowers both the node length
         // and the list length by one. The lengths stay consistent, so only the size of the node
         // itself can make the match fail.
         b.erase(b.begin() + hd + 41);
         setLength(b, hd, 41);
         uint16_t l = uint16_t(b[4] | b[5] << 8) - 1;
         b[4] = uint8_t(l);
         b[5] = uint8_t(l >> 8);
       }},
      {"hard-drive node with an MBR signature type", [&](Bytes& b) { b[hd + 41] = 1; }},
      {"end node length 0", [&](Bytes& b) { setLength(b, b.size() - 4, 0); }},
  };
  for (const Case& c : cases) {
    // Each case damages a new copy, so faults do not add up from one to the next.
    Bytes broken = good;
    c.breakIt(broken);
    EXPECT_FALSE(Matches(broken, "\\EFI\\Other\\app.efi")) << c.what;
  }
}

// The whole 1,024 bytes of a Boot#### value taken up by a description without its NUL: the
// search reads only what the variable holds and goes on to the next number.
TEST(LoadOption, TheSearchSkipsAnOptionThatFillsItsBuffer) {
  Machine m;
  Bytes filler(1024, 'x');
  m.fw.variables().set(u"Boot0000", EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt, filler);
  // At 2,000 bytes this value is larger than the 1,024-byte buffer; the search must pass over it
  // instead of giving up.
  m.fw.variables().set(u"Boot0001", EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt, Bytes(2000, 0));
  // The highest of the 256 numbers searched, so reaching it shows that neither bad option ended
  // the search.
  m.fw.variables().set(u"Boot00FF", EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt,
                       LoadOption(Hd().filePath(u"\\EFI\\Other\\app.efi")));
  DevicePath partition = Disk() + Hd();
  // A match ends in a reset instead of a return, so the call has to run inside runUntilEnd, which
  // hands the reset back as its result.
  auto end = m.fw.runUntilEnd([&] { TryFirmwareBootEntry(partition.data(), "\\EFI\\Other\\app.efi"); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Reset>(end));
  const fakefw::Variable* next = m.fw.variables().get(u"BootNext", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data, (Bytes{0xFF, 0x00}));
  // The exact log text shows that the two skipped options leave no line of their own.
  EXPECT_EQ(m.Log(), "FIRMWARE Boot00FF BootNext 0x0\r\n");
}

TEST(LoadOption, ThePartitionMustBeGpt) {
  Machine m;
  DevicePath partition = Disk() + DevicePath().hardDriveMbr(1, 63, 1000, 0x1234);
  // Called directly, without runUntilEnd: for an MBR partition the function has to return, having
  // read no variable and logged nothing.
  TryFirmwareBootEntry(partition.data(), "\\EFI\\Other\\app.efi");
  EXPECT_EQ(m.fw.callCount("GetVariable"), 0u);
  EXPECT_EQ(m.Log(), "");
}

}  // namespace
}  // namespace chaintest
