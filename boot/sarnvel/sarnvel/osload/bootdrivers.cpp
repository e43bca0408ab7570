// Building and ordering the boot driver list from the SYSTEM hive.
#include "osload/bootdrivers.h"

#include "lib/mm/mm.h"
#include "lib/report/report.h"

// Ends in a backslash because MakeText joins its parts without a separator: prefix plus "disk"
// gives the RegistryPath of the service "disk".
const char16_t kServiceRegistryPrefix[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

namespace {

constexpr const char* kTag = "BtDr";
// The largest even byte count that the 16-bit length of a counted string can hold.
constexpr uint32_t kMaxCountedBytes = 0xFFFE;

// A counted string's character; the group text lies in the hive and may be unaligned.
char16_t CharAt(const CountedString16& text, uint32_t i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.Buffer);
  return char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

HiveName NameOf(const CountedString16& text) {
  return {reinterpret_cast<const uint8_t*>(text.Buffer), text.Length, false};
}

// Compares without regard to case. Two empty texts are equal, so OrderByTag treats neighbouring
// entries without a group as one run, while MoveGroupToFront has to rule them out itself.
bool SameText(const CountedString16& left, const CountedString16& right) {
  if (left.Length != right.Length) return false;
  for (uint32_t i = 0; i < left.Length / 2u; ++i) {
    if (HiveUpcase(CharAt(left, i)) != HiveUpcase(CharAt(right, i))) return false;
  }
  return true;
}

// A new NUL-terminated copy of the parts, one after another; false when it would not fit a
// counted string or memory runs out.
bool MakeText(CountedString16* text, const HiveName* parts, size_t count) {
  uint64_t characters = 0;
  for (size_t i = 0; i < count; ++i) characters += parts[i].Length();
  // Leaves room for the terminator in MaximumLength: at most 32766 characters pass, giving Length
  // 65532 and MaximumLength 65534, so neither 16-bit cast below can wrap.
  if (characters * 2 > kMaxCountedBytes - 2) return false;
  auto* buffer = static_cast<char16_t*>(HeapAlloc(size_t(characters + 1) * 2, kTag));
  if (!buffer) return false;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    for (uint32_t c = 0; c < parts[i].Length(); ++c) buffer[at++] = parts[i].At(c);
  }
  buffer[at] = 0;
  // The text is written only after success; on failure it keeps what it held, which the callers'
  // clean-up relies on.
  text->Buffer = buffer;
  text->Length = uint16_t(at * 2);
  text->MaximumLength = uint16_t(at * 2 + 2);
  return true;
}

HiveName Literal(const char16_t* text) { return HiveNameOf(text, StrLen16(text)); }

bool MakeDefaultPath(CountedString16* path, const HiveName& name, const char16_t* folder) {
  HiveName parts[] = {Literal(folder), name, Literal(u".sys")};
  return MakeText(path, parts, 3);
}

// Frees the three strings that MakeText allocated. Group is left alone because its buffer belongs
// to the hive or to the caller of AddBootDriver. Strings not yet made are null, which HeapFree
// ignores.
void FreeEntry(BootDriverEntry* entry) {
  HeapFree(entry->FilePath.Buffer);
  HeapFree(entry->RegistryPath.Buffer);
  HeapFree(entry->Name.Buffer);
  HeapFree(entry);
}

// A value's type and data, or false when the service has no value of that name. *damaged is set
// when the value exists but its data cannot be read.
bool FindData(const HiveCtx* hive, uint32_t key, const char16_t* name, uint32_t* type,
              uint8_t** data, uint32_t* length, bool* damaged) {
  uint32_t value = HiveFindValue(hive, key, name);
  if (value == kHiveNil) return false;
  // The flag is only ever set, never cleared, so the caller must start it at false. The result is
  // still true, which lets callers tell a damaged value from an absent one.
  if (!HiveValueData(hive, value, type, data, length)) *damaged = true;
  return true;
}

bool ReadDword(const HiveCtx* hive, uint32_t key, const char16_t* name, uint32_t* number) {
  uint32_t type = 0, length = 0;
  uint8_t* data = nullptr;
  bool damaged = false;
  if (!FindData(hive, key, name, &type, &data, &length, &damaged) || damaged) return false;
  if (type != kRegDword || length < 4) return false;
  *number = ReadLe32(data);
  return true;
}

// The 1-based position of the tag in the group's entry of GroupOrderList.
uint32_t TagPosition(const HiveCtx* hive, uint32_t groupOrderList, const CountedString16& group,
                     uint32_t tag) {
  uint32_t value = HiveFindValue(hive, groupOrderList, NameOf(group));
  uint32_t type = 0, length = 0;
  uint8_t* data = nullptr;
  if (value == kHiveNil || !HiveValueData(hive, value, &type, &data, &length) || length < 4) {
    return kTagNotFound;
  }
  uint32_t count = ReadLe32(data);
  // The stored count is cut to the tags that really follow it: a count of 10 in 12 bytes of data
  // leaves (12 - 4) / 4 = 2. With the tags 5, 2, 7 the tag 2 gets position 2.
  if (count > (length - 4) / 4) count = (length - 4) / 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (ReadLe32(data + 4 + 4 * i) == tag) return i + 1;
  }
  return kTagNotFound;
}

// Makes the entry of one service and puts it at the front; null when the service is skipped.
BootDriverEntry* AddService(const HiveCtx* hive, uint32_t service, uint32_t groupOrderList,
                            ListLink* head) {
  HiveName name{};
  if (!HiveKey(hive, service, &name) || name.Length() == 0) return nullptr;
  uint32_t type = 0, length = 0;
  uint8_t* data = nullptr;
  bool damaged = false;

  // ImagePath: a string of at least one character after its one trailing zero, as it stands.
  HiveName imagePath{};
  bool hasImagePath = FindData(hive, service, u"ImagePath", &type, &data, &length, &damaged);
  if (hasImagePath) {
    if (damaged || (type != kRegSz && type != kRegExpandSz)) return nullptr;
    // An odd last byte is dropped, so 7 bytes count as 3 characters.
    imagePath = {data, length & ~1u, false};
    if (imagePath.Length() > 0 && imagePath.At(imagePath.Length() - 1) == 0) {
      imagePath.ByteCount -= 2;
    }
    if (imagePath.Length() == 0) return nullptr;
  }

  // Stays 1 when the service has no ErrorControl; a value that is damaged, of another type or too
  // short skips the service instead.
  uint32_t errorControl = 1;
  if (FindData(hive, service, u"ErrorControl", &type, &data, &length, &damaged)) {
    if (damaged || type != kRegDword || length < 4) return nullptr;
    errorControl = ReadLe32(data);
  }

  CountedString16 group{0, 0, nullptr};
  if (FindData(hive, service, u"group", &type, &data, &length, &damaged)) {
    if (damaged || type != kRegSz) return nullptr;
    uint32_t bytes = length & ~1u;
    if (bytes > kMaxCountedBytes) bytes = kMaxCountedBytes;
    // The group is not copied but points into the hive data, so the hive must stay in place as
    // long as the list is used.
    group.Buffer = reinterpret_cast<char16_t*>(data);
    group.MaximumLength = uint16_t(bytes);
    // Only Length loses the trailing zero: "Base" stored in 10 bytes gets MaximumLength 10 and
    // Length 8. OrderByGroup's names carry no zero either, so the two compare equal.
    if (bytes >= 2 && ReadLe16(data + bytes - 2) == 0) bytes -= 2;
    group.Length = uint16_t(bytes);
  }

  uint32_t tag = kTagNone;
  uint32_t serviceTag = 0;
  // A service without a Tag value keeps kTagNone; one whose tag is unreadable or not in its
  // group's list gets kTagNotFound.
  if (HiveFindValue(hive, service, u"Tag") != kHiveNil) {
    tag = ReadDword(hive, service, u"Tag", &serviceTag)
              ? TagPosition(hive, groupOrderList, group, serviceTag)
              : kTagNotFound;
  }

  // HeapAlloc returns zeroed memory, so when a MakeText below fails, FreeEntry finds null buffers
  // for the strings not made yet.
  auto* entry = static_cast<BootDriverEntry*>(HeapAlloc(sizeof(BootDriverEntry), kTag));
  if (!entry) return nullptr;
  HiveName registryParts[] = {Literal(kServiceRegistryPrefix), name};
  bool made = MakeText(&entry->Name, &name, 1) &&
              MakeText(&entry->RegistryPath, registryParts, 2) &&
              (hasImagePath ? MakeText(&entry->FilePath, &imagePath, 1)
                            : MakeDefaultPath(&entry->FilePath, name, u"System32\\Drivers\\"));
  if (!made) {
    FreeEntry(entry);
    return nullptr;
  }
  entry->Group = group;
  entry->Tag = tag;
  entry->ErrorControl = errorControl;
  // Inserting at the front leaves the services in reverse order of their subkeys; MoveGroupToFront
  // turns the members of a group round again.
  ListInsertHead(head, &entry->Link);
  return entry;
}

// Moves every entry of the group to the front, in the order the walk meets them.
void MoveGroupToFront(ListLink* head, const CountedString16& group) {
  for (ListLink* link = head->Next; link != head;) {
    // Fetched before the entry moves, since afterwards its Next leads back into the front of the
    // list. Each match goes before the previous one, so a group's members end up reversed: A1 B A2
    // becomes A2 A1 B.
    ListLink* next = link->Next;
    const CountedString16& own = BootDriverOf(link)->Group;
    if (own.Length != 0 && SameText(own, group)) {
      ListRemove(link);
      ListInsertHead(head, link);
    }
    link = next;
  }
}

}  // namespace

bool BuildBootDriverList(const HiveCtx* hive, uint32_t controlSet, uint32_t startValue,
                         const char16_t* bootFileSystem, ListLink* head) {
  uint32_t services = HiveFindSubkey(hive, controlSet, u"Services");
  uint32_t control = HiveFindSubkey(hive, controlSet, u"Control");
  // All the keys are checked before the first entry is made, so a false result leaves the list as
  // it was.
  if (services == kHiveNil || control == kHiveNil) return false;
  uint32_t groupOrderList = HiveFindSubkey(hive, control, u"GroupOrderList");
  if (groupOrderList == kHiveNil) return false;

  uint32_t count = HiveSubkeyCount(hive, services);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t service = HiveSubkeyByIndex(hive, services, i);
    uint32_t start = 0;
    // A service without a readable Start value is passed over and does not fail the build. The
    // same holds for one that AddService rejects or has no memory for.
    if (service == kHiveNil || !ReadDword(hive, service, u"Start", &start)) continue;
    if (start == startValue) AddService(hive, service, groupOrderList, head);
  }
  if (bootFileSystem) {
    // The boot file system's service is taken whatever its Start value, and its ErrorControl from
    // the hive is replaced.
    uint32_t service = HiveFindSubkey(hive, services, bootFileSystem);
    if (service != kHiveNil) {
      BootDriverEntry* entry = AddService(hive, service, groupOrderList, head);
      if (entry) entry->ErrorControl = kErrorControlBootFileSystem;
    }
  }
  return true;
}

bool OrderByGroup(const HiveCtx* hive, uint32_t controlSet, ListLink* head) {
  uint32_t order = HiveOpenPath(hive, controlSet, u"Control\\ServiceGroupOrder");
  if (order == kHiveNil) return false;
  uint32_t value = HiveFindValue(hive, order, u"list");
  uint32_t type = 0, length = 0;
  uint8_t* data = nullptr;
  if (value == kHiveNil || !HiveValueData(hive, value, &type, &data, &length)) return false;
  if (type != kRegMultiSz || length <= 1) return false;
  // The length is at least 2 here, so there is at least one character and the index of the last
  // one cannot wrap.
  uint32_t characters = length / 2;
  if (ReadLe16(data + 2 * (characters - 1)) != 0) return false;
  // The strings from the last to the first: each moves its group in front of those after it.
  int64_t end = int64_t(characters) - 1;
  // The end is signed because it reaches -1 after the first string. For "A", 0, "B", 0, 0 it
  // starts at 4 and finds an empty string, then at 3 it takes B, at 1 it takes A, and it stops at
  // -1. A was moved last and so stands in front; groups not in the list stay behind the listed
  // ones.
  while (end >= 0) {
    int64_t start = end;
    while (start > 0 && ReadLe16(data + 2 * (start - 1)) != 0) --start;
    if (end > start) {
      uint64_t bytes = uint64_t(end - start) * 2;
      if (bytes > kMaxCountedBytes) bytes = kMaxCountedBytes;
      CountedString16 group{uint16_t(bytes), uint16_t(bytes),
                            reinterpret_cast<char16_t*>(data + 2 * start)};
      MoveGroupToFront(head, group);
    }
    end = start - 1;
  }
  return true;
}

void OrderByTag(ListLink* head) {
  // The last link already in its final place, at first the list head itself. Runs are made of
  // neighbours only, so OrderByGroup has to gather the groups first.
  ListLink* before = head;
  while (before->Next != head) {
    // The run: the entries after `before` with the group of the first of them.
    const CountedString16& group = BootDriverOf(before->Next)->Group;
    ListLink* end = before->Next->Next;
    while (end != head && SameText(BootDriverOf(end)->Group, group)) end = end->Next;
    // Insertion sort of the run by tag; equal tags keep their order.
    for (ListLink* link = before->Next->Next; link != end;) {
      ListLink* next = link->Next;
      uint32_t tag = BootDriverOf(link)->Tag;
      // Walks back over larger tags, but not past `before`, so the sort never leaves the run. Tags
      // 3, 1, 2 become 1, 3, 2 and then 1, 2, 3.
      ListLink* position = link->Previous;
      while (position != before && BootDriverOf(position)->Tag > tag) position = position->Previous;
      if (position != link->Previous) {
        ListRemove(link);
        ListInsertAfter(position, link);
      }
      link = next;
    }
    // Read after the sort, because the run's last entry may have changed.
    before = end->Previous;
  }
}

void FreeBootDriverList(const HiveCtx*, ListLink* head) {
  while (!ListIsEmpty(head)) {
    ListLink* link = head->Next;
    // The link lies inside the entry, so it has to leave the list before the entry is freed.
    ListRemove(link);
    FreeEntry(BootDriverOf(link));
  }
}

bool AddBootDriver(ListLink* head, bool atFront, const char16_t* name, const char16_t* filePath,
                   const char16_t* group, uint32_t errorControl, uint32_t tag) {
  HiveName wanted = Literal(name);
  BootDriverEntry* entry = nullptr;
  // An entry of that name is updated in place: it keeps its position, Name and RegistryPath, and
  // atFront counts for a new entry only.
  for (ListLink* link = head->Next; link != head; link = link->Next) {
    if (HiveCompareNames(NameOf(BootDriverOf(link)->Name), wanted) == 0) {
      entry = BootDriverOf(link);
      break;
    }
  }
  CountedString16 path{0, 0, nullptr};
  HiveName given = filePath ? Literal(filePath) : HiveName{};
  // The path is made before anything is changed, so running out of memory leaves an existing entry
  // and the list untouched.
  if (filePath ? !MakeText(&path, &given, 1)
               : !MakeDefaultPath(&path, wanted, u"system32\\drivers\\")) {
    return false;
  }
  bool created = entry == nullptr;
  if (created) {
    entry = static_cast<BootDriverEntry*>(HeapAlloc(sizeof(BootDriverEntry), kTag));
    HiveName registryParts[] = {Literal(kServiceRegistryPrefix), wanted};
    if (!entry || !MakeText(&entry->Name, &wanted, 1) ||
        !MakeText(&entry->RegistryPath, registryParts, 2)) {
      // The new path is not yet in the entry, so it is freed separately here and not a second time
      // by FreeEntry.
      HeapFree(path.Buffer);
      if (entry) FreeEntry(entry);
      return false;
    }
  }
  // Releases the old path of an existing entry; in a new one the buffer is still null.
  HeapFree(entry->FilePath.Buffer);
  entry->FilePath = path;
  entry->Group = {0, 0, nullptr};
  // Only the pointer is kept, so the caller's group text must outlive the list.
  if (group) CountedString16Init(&entry->Group, const_cast<char16_t*>(group));
  entry->ErrorControl = errorControl;
  entry->Tag = tag;
  if (created) {
    if (atFront) {
      ListInsertHead(head, &entry->Link);
    } else {
      ListInsertTail(head, &entry->Link);
    }
  }
  return true;
}

bool PrepareBootDriverList(const HiveCtx* hive, uint32_t controlSet, const char16_t* bootFileSystem,
                           ListLink* head) {
  // Takes the services whose Start is 0. The order of the steps matters: the tag sort works on the
  // runs that the group order creates.
  if (BuildBootDriverList(hive, controlSet, 0, bootFileSystem, head) &&
      OrderByGroup(hive, controlSet, head)) {
    OrderByTag(head);
    return true;
  }
  // Needed when ordering fails after the list was built. It empties the whole list, including
  // entries that were there before the call.
  FreeBootDriverList(hive, head);
  ReportMessage("Failed to load boot drivers!");
  return false;
}
