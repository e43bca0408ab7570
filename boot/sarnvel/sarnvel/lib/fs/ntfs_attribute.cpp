// The NTFS reader's attributes: finding one in a file record (and through its attribute list in
// other records), copying it into a context, and reading its data, resident or along its runs.
//
// Every attribute record is checked against the file record before any of its fields is used,
// and every field of a record against the attribute record; every run against the volume. A
// non-resident attribute may spread over several attribute records (one run list each, in
// cluster order); all of them are put together in its context, so that its data reads whole.
#include "crt.h"
#include "lib/fs/ntfs_format.h"
#include "lib/fs/ntfs_internal.h"
#include "lib/mm/mm.h"

namespace {

// A file record spread over more attribute records than this is refused.
constexpr uint32_t kMaxExtents = 256;

// Where a checked attribute record lies in its file record.
struct AttributeRecord {
  const uint8_t* Bytes;
  uint32_t Length;
  NtfsAttributeHeader Header;
};

bool NameEquals(const uint8_t* stored, const char16_t* name, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (ReadLe16(stored + 2 * i) != uint16_t(name[i])) return false;
  return true;
}

// Whether the attribute record's own fields lie inside it: its name, its value or its runs.
bool RecordIsSound(const uint8_t* bytes, uint32_t length, const NtfsAttributeHeader& header) {
  if (uint32_t(header.NameOffset.Get()) + 2u * header.NameLength > length) return false;
  if (header.NonResident) {
    if (length < sizeof(NtfsNonResidentAttribute)) return false;
    NtfsNonResidentAttribute full;
    memcpy(&full, bytes, sizeof full);
    return full.RunsOffset.Get() <= length && full.LowestVcn.Get() <= full.HighestVcn.Get() + 1;
  }
  if (length < sizeof(NtfsResidentAttribute)) return false;
  NtfsResidentAttribute full;
  memcpy(&full, bytes, sizeof full);
  return uint64_t(full.ValueOffset.Get()) + full.ValueLength.Get() <= length;
}

// The next attribute record at *at of the record, checked; false at the end of the list or at
// a record that does not fit.
bool NextAttribute(const uint8_t* record, uint32_t recordBytes, uint32_t* at,
                   AttributeRecord* out) {
  if (*at > recordBytes || recordBytes - *at < sizeof(NtfsAttributeHeader)) return false;
  const uint8_t* bytes = record + *at;
  memcpy(&out->Header, bytes, sizeof out->Header);
  uint32_t length = out->Header.Length.Get();
  if (out->Header.Type.Get() == kNtfsEndOfAttributes || length == 0) return false;
  if (length < sizeof(NtfsAttributeHeader) || length > recordBytes - *at) return false;
  if (!RecordIsSound(bytes, length, out->Header)) return false;
  out->Bytes = bytes;
  out->Length = length;
  *at += length;
  return true;
}

uint64_t LowestVcn(const AttributeRecord& attribute) {
  return attribute.Header.NonResident ? ReadLe64(attribute.Bytes + 16) : 0;
}

// The length of the attribute's data as its record gives it. A non-resident record after the
// first of its attribute gives none.
uint64_t StatedLength(const AttributeRecord& attribute) {
  return attribute.Header.NonResident ? ReadLe64(attribute.Bytes + 48)
                                      : ReadLe32(attribute.Bytes + 16);
}

bool Matches(const AttributeRecord& attribute, uint32_t type, const char16_t* name,
             uint32_t nameLength, uint32_t instance) {
  const NtfsAttributeHeader& header = attribute.Header;
  if (header.Type.Get() != type || header.NameLength != nameLength) return false;
  // An empty attribute is no match; only a continuation record of a non-resident one carries
  // no length of its own.
  if (StatedLength(attribute) == 0 && LowestVcn(attribute) == 0) return false;
  if (instance != kNtfsAnyInstance && header.Instance.Get() != instance) return false;
  return NameEquals(attribute.Bytes + header.NameOffset.Get(), name, nameLength);
}

// A context for the attribute record with room for `extraExtents` more run lists of
// `extraBytes` bytes in all, placed after the record copy.
NtfsAttribute* MakeContext(NtfsVolumeState* volume, const AttributeRecord& attribute,
                           uint32_t extraExtents, uint64_t extraBytes) {
  uint64_t extents = uint64_t(extraExtents) + 1;
  uint64_t size =
      sizeof(NtfsAttribute) + extents * sizeof(NtfsExtent) + attribute.Length + extraBytes;
  if (size > kHeapMaxRequest) return nullptr;
  auto* context = static_cast<NtfsAttribute*>(HeapAlloc(size_t(size), "NtfC"));
  if (!context) return nullptr;
  memset(context, 0, sizeof *context);
  context->Volume = volume;
  context->Extents = reinterpret_cast<NtfsExtent*>(context + 1);
  context->RecordCopy = reinterpret_cast<uint8_t*>(context->Extents + extents);
  context->RecordBytes = attribute.Length;
  memcpy(context->RecordCopy, attribute.Bytes, attribute.Length);
  const uint8_t* copy = context->RecordCopy;
  context->Type = attribute.Header.Type.Get();
  context->Flags = attribute.Header.Flags.Get();
  context->NonResident = attribute.Header.NonResident != 0;
  if (!context->NonResident) {
    NtfsResidentAttribute resident;
    memcpy(&resident, copy, sizeof resident);
    context->Value = copy + resident.ValueOffset.Get();
    context->ValueLength = resident.ValueLength.Get();
    context->DataSize = context->InitializedSize = context->ValueLength;
    return context;
  }
  NtfsNonResidentAttribute full;
  memcpy(&full, copy, sizeof full);
  context->DataSize = full.DataSize.Get();
  context->InitializedSize = full.InitializedSize.Get();
  if (context->InitializedSize > context->DataSize) context->InitializedSize = context->DataSize;
  context->ExtentCount = 1;
  context->Extents[0] = {copy + full.RunsOffset.Get(),
                         uint32_t(attribute.Length - full.RunsOffset.Get()), full.LowestVcn.Get(),
                         full.HighestVcn.Get()};
  return context;
}

NtfsAttribute* FindInRecord(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                            uint32_t type, const char16_t* name, uint32_t nameLength,
                            uint32_t depth, uint32_t instance);

// The attribute of one attribute list entry, searched in the record the entry names.
NtfsAttribute* FromListEntry(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                             uint64_t holder, uint32_t type, const char16_t* name,
                             uint32_t nameLength, uint32_t instance) {
  if (holder == number)
    return FindInRecord(volume, record, number, type, name, nameLength, 1, instance);
  auto* other = static_cast<uint8_t*>(HeapAlloc(volume->RecordBytes, "NtfM"));
  if (!other) return nullptr;
  NtfsAttribute* found = nullptr;
  // An attribute list is not followed from the record it leads to: records that hold parts of
  // a file's attributes have no list of their own, and a list that led to more lists would
  // multiply the records read with every level.
  if (NtfsReadRecord(volume, holder, other)) {
    found = FindInRecord(volume, other, holder, type, name, nameLength, 1, instance);
  }
  HeapFree(other);
  return found;
}

// One context for a non-resident attribute from the contexts of its records, in list order:
// each must continue the clusters where the one before ends.
NtfsAttribute* Merge(NtfsVolumeState* volume, NtfsAttribute* const* parts, uint32_t count) {
  const NtfsAttribute* first = parts[0];
  if (!first->NonResident || first->Extents[0].FirstVcn != 0) return nullptr;
  uint64_t extraBytes = 0;
  for (uint32_t i = 1; i < count; ++i) {
    const NtfsExtent& previous = parts[i - 1]->Extents[0];
    if (!parts[i]->NonResident || parts[i]->Extents[0].FirstVcn != previous.LastVcn + 1) {
      return nullptr;
    }
    extraBytes += parts[i]->Extents[0].RunsBytes;
  }
  AttributeRecord record;
  record.Bytes = first->RecordCopy;
  record.Length = first->RecordBytes;
  memcpy(&record.Header, first->RecordCopy, sizeof record.Header);
  NtfsAttribute* merged = MakeContext(volume, record, count - 1, extraBytes);
  if (!merged) return nullptr;
  uint8_t* spare = merged->RecordCopy + merged->RecordBytes;
  for (uint32_t i = 1; i < count; ++i) {
    NtfsExtent extent = parts[i]->Extents[0];
    memcpy(spare, extent.Runs, extent.RunsBytes);
    extent.Runs = spare;
    spare += extent.RunsBytes;
    merged->Extents[merged->ExtentCount++] = extent;
  }
  return merged;
}

// Where one attribute record of the wanted attribute lies, from its attribute list entry.
struct ListEntry {
  uint64_t Holder;  // the file record
  uint16_t Instance;
};

// The entries of the attribute list value that name the wanted attribute, in list order (the
// order of their clusters): counted always, stored in `out` (may be null) up to kMaxExtents.
// *elsewhere tells whether one of them lies in another record than `number`.
uint32_t MatchingEntries(const uint8_t* value, uint32_t size, uint32_t type, const char16_t* name,
                         uint32_t nameLength, uint64_t number, ListEntry* out, bool* elsewhere) {
  uint32_t count = 0;
  *elsewhere = false;
  for (uint32_t at = 0; size - at >= sizeof(NtfsAttributeListEntry);) {
    NtfsAttributeListEntry entry;
    memcpy(&entry, value + at, sizeof entry);
    uint32_t length = entry.Length.Get();
    if (length < sizeof entry || length > size - at ||
        uint32_t(entry.NameOffset) + 2u * entry.NameLength > length) {
      break;
    }
    if (entry.Type.Get() == type && entry.NameLength == nameLength &&
        NameEquals(value + at + entry.NameOffset, name, nameLength)) {
      uint64_t holder = entry.Reference.Get() & kNtfsReferenceMask;
      if (holder != number) *elsewhere = true;
      if (out && count < kMaxExtents) out[count] = {holder, entry.Instance.Get()};
      ++count;
    }
    at += length;
  }
  return count;
}

// The value of an attribute list, read whole ("NtfL"); null when it is empty, too large or
// cannot be read.
uint8_t* ReadList(NtfsVolumeState* volume, const AttributeRecord& listRecord, uint32_t* size) {
  NtfsAttribute* list = MakeContext(volume, listRecord, 0, 0);
  if (!list) return nullptr;
  uint8_t* value = nullptr;
  uint32_t got = 0;
  if (list->DataSize != 0 && list->DataSize <= kHeapMaxRequest) {
    value = static_cast<uint8_t*>(HeapAlloc(size_t(list->DataSize), "NtfL"));
    if (value &&
        (NtfsReadAttribute(list, 0, uint32_t(list->DataSize), value, &got) != DevStatus::Success ||
         got != list->DataSize)) {
      HeapFree(value);
      value = nullptr;
    }
  }
  NtfsFreeAttribute(list);
  *size = got;
  return value;
}

// The attribute from the records its list entries name: the first when it is one record, all
// of them put together when it spreads over several.
NtfsAttribute* FromEntries(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                           const ListEntry* entries, uint32_t count, uint32_t type,
                           const char16_t* name, uint32_t nameLength) {
  auto** parts = static_cast<NtfsAttribute**>(HeapAlloc(count * sizeof(NtfsAttribute*), "NtfC"));
  if (!parts) return nullptr;
  NtfsAttribute* result = nullptr;
  uint32_t resolved = 0;
  for (; resolved < count; ++resolved) {
    parts[resolved] = FromListEntry(volume, record, number, entries[resolved].Holder, type, name,
                                    nameLength, entries[resolved].Instance);
    if (!parts[resolved]) break;
  }
  if (resolved == count) {
    if (count == 1) {
      result = parts[0];
      parts[0] = nullptr;
    } else {
      result = Merge(volume, parts, count);
    }
  }
  for (uint32_t i = 0; i < resolved; ++i) NtfsFreeAttribute(parts[i]);
  HeapFree(parts);
  return result;
}

// Finds the attribute through the attribute list. *handled is false when every entry of the
// attribute lies in this record itself: the walk of the record goes on then.
NtfsAttribute* FindThroughList(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                               const AttributeRecord& listRecord, uint32_t type,
                               const char16_t* name, uint32_t nameLength, bool* handled) {
  // Without its list the attribute may be found only in part (the runs this record holds):
  // a list that cannot be read fails the search.
  *handled = true;
  uint32_t size = 0;
  uint8_t* value = ReadList(volume, listRecord, &size);
  if (!value) return nullptr;
  *handled = false;
  bool elsewhere = false;
  uint32_t count =
      MatchingEntries(value, size, type, name, nameLength, number, nullptr, &elsewhere);
  NtfsAttribute* result = nullptr;
  if (elsewhere) {
    *handled = true;
    auto* entries = count <= kMaxExtents
                        ? static_cast<ListEntry*>(HeapAlloc(count * sizeof(ListEntry), "NtfL"))
                        : nullptr;
    if (entries) {
      MatchingEntries(value, size, type, name, nameLength, number, entries, &elsewhere);
      result = FromEntries(volume, record, number, entries, count, type, name, nameLength);
      HeapFree(entries);
    }
  }
  HeapFree(value);
  return result;
}

NtfsAttribute* FindInRecord(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                            uint32_t type, const char16_t* name, uint32_t nameLength,
                            uint32_t depth, uint32_t instance) {
  NtfsFileRecordHeader header;
  memcpy(&header, record, sizeof header);
  uint32_t at = header.FirstAttributeOffset.Get();
  AttributeRecord attribute;
  while (NextAttribute(record, volume->RecordBytes, &at, &attribute)) {
    uint32_t found = attribute.Header.Type.Get();
    if (found == kNtfsAttributeList && depth > 1 && type != kNtfsAttributeList) {
      bool handled = false;
      NtfsAttribute* result =
          FindThroughList(volume, record, number, attribute, type, name, nameLength, &handled);
      if (handled) return result;
      continue;
    }
    if (Matches(attribute, type, name, nameLength, instance))
      return MakeContext(volume, attribute, 0, 0);
  }
  return nullptr;
}

// Walks the runs of a context, across its run lists, checking each against the volume.
struct RunWalk {
  const NtfsAttribute* Attribute;
  uint32_t Extent = 0;
  uint32_t At = 0;
  bool Begun = false;
  uint64_t Vcn = 0;
  uint64_t Lcn = 0;
};

enum class Step { Run, End, Damage };

uint64_t ReadUnsigned(const uint8_t* bytes, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

int64_t ReadSigned(const uint8_t* bytes, uint32_t size) {
  uint64_t value = ReadUnsigned(bytes, size);
  if (size < 8 && (bytes[size - 1] & 0x80)) value |= ~uint64_t(0) << (8 * size);
  return int64_t(value);
}

Step NextRun(RunWalk& walk, NtfsRun* run) {
  const NtfsAttribute* attribute = walk.Attribute;
  for (;;) {
    if (walk.Extent >= attribute->ExtentCount) return Step::End;
    const NtfsExtent& extent = attribute->Extents[walk.Extent];
    if (!walk.Begun) {
      // Each run list starts its cluster deltas afresh and must go on where the last ended.
      if (extent.FirstVcn != walk.Vcn) return Step::Damage;
      walk.Begun = true;
      walk.Lcn = 0;
    }
    if (walk.At >= extent.RunsBytes || extent.Runs[walk.At] == 0) {
      ++walk.Extent;
      walk.At = 0;
      walk.Begun = false;
      continue;
    }
    const uint8_t* bytes = extent.Runs + walk.At;
    uint32_t lengthSize = bytes[0] & 0x0F;
    uint32_t offsetSize = bytes[0] >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8) return Step::Damage;
    if (1 + lengthSize + offsetSize > extent.RunsBytes - walk.At) return Step::Damage;
    uint64_t length = ReadUnsigned(bytes + 1, lengthSize);
    uint64_t end;
    if (length == 0 || __builtin_add_overflow(walk.Vcn, length, &end)) return Step::Damage;
    run->Vcn = walk.Vcn;
    run->Length = length;
    run->Sparse = offsetSize == 0;
    run->Lcn = 0;
    if (!run->Sparse) {
      int64_t delta = ReadSigned(bytes + 1 + lengthSize, offsetSize);
      int64_t lcn;
      if (__builtin_add_overflow(int64_t(walk.Lcn), delta, &lcn) || lcn < 0) return Step::Damage;
      uint64_t total = attribute->Volume->TotalClusters;
      if (uint64_t(lcn) >= total || length > total - uint64_t(lcn)) return Step::Damage;
      walk.Lcn = uint64_t(lcn);
      run->Lcn = walk.Lcn;
    }
    walk.Vcn = end;
    walk.At += 1 + lengthSize + offsetSize;
    return Step::Run;
  }
}

DevStatus ReadRuns(const NtfsAttribute* attribute, uint64_t offset, uint32_t length, uint8_t* out,
                   uint32_t* done) {
  NtfsVolumeState* volume = attribute->Volume;
  uint64_t clusterBytes = volume->ClusterBytes;
  uint64_t position = offset;
  uint64_t end = offset + length;
  uint64_t initialized = attribute->InitializedSize;
  RunWalk walk{attribute};
  NtfsRun run;
  while (position < end) {
    Step step = NextRun(walk, &run);
    if (step != Step::Run) return DevStatus::IoError;
    uint64_t runStart, runBytes;
    if (__builtin_mul_overflow(run.Vcn, clusterBytes, &runStart) ||
        __builtin_mul_overflow(run.Length, clusterBytes, &runBytes) ||
        runStart > UINT64_MAX - runBytes) {
      return DevStatus::IoError;
    }
    uint64_t runEnd = runStart + runBytes;
    if (runEnd <= position) continue;
    uint64_t stop = runEnd < end ? runEnd : end;
    uint32_t take = uint32_t(stop - position);
    uint32_t stored = 0;  // bytes of `take` that come from the volume
    if (!run.Sparse && position < initialized) {
      stored = initialized - position < take ? uint32_t(initialized - position) : take;
    }
    if (stored > 0 && !NtfsReadVolume(volume, run.Lcn * clusterBytes + (position - runStart),
                                      stored, out + *done)) {
      return DevStatus::IoError;
    }
    memset(out + *done + stored, 0, take - stored);
    position += take;
    *done += take;
  }
  return DevStatus::Success;
}

}  // namespace

NtfsAttribute* NtfsFindAttribute(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                                 uint32_t type, const char16_t* name, uint32_t nameLength,
                                 uint32_t depth, uint32_t instance) {
  return FindInRecord(volume, record, number, type, name, nameLength, depth, instance);
}

DevStatus NtfsReadAttribute(const NtfsAttribute* attribute, uint64_t offset, uint32_t length,
                            void* buffer, uint32_t* done) {
  *done = 0;
  if (offset >= attribute->DataSize || length == 0) return DevStatus::Success;
  if (length > attribute->DataSize - offset) length = uint32_t(attribute->DataSize - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  if (!attribute->NonResident) {
    memcpy(out, attribute->Value + offset, length);
    *done = length;
    return DevStatus::Success;
  }
  return ReadRuns(attribute, offset, length, out, done);
}

void NtfsFreeAttribute(NtfsAttribute* attribute) { HeapFree(attribute); }
