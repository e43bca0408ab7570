// The hive library: a registry hive loaded whole into one buffer ("flat"), checked in place
// and looked up read-only.
//
// Everything here works on a byte span: nothing touches the firmware or the file layer. Every
// cell index and every length read from the hive is bounded against the loaded hive data, so a
// damaged or hostile hive gives a refusal, a failed lookup or a check result, never an access
// outside the buffer or an endless walk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/hive/hive_format.h"

constexpr uint32_t kHiveContextSignature = 0xBEE0BEE0u;
// NT status of a hive the context refuses.
constexpr uint32_t kStatusRegistryCorrupt = 0xC000014Cu;

struct HiveCtx;
using HiveAllocate = void* (*)(size_t size, const char* tag);
using HiveFree = void (*)(void* block);
using HiveCellLookup = uint8_t* (*)(const HiveCtx* hive, uint32_t cell, uint32_t* dataBytes);

// One loaded hive.
struct HiveCtx {
  uint32_t Signature;        // kHiveContextSignature once initialised
  HiveBaseBlock* BaseBlock;  // the start of the file copy
  uint32_t Version;          // minor version of the base block
  bool Flat;                 // one contiguous copy, no bin map
  uint32_t StorageTypes;     // 1 for a flat hive (no volatile storage)
  HiveAllocate Allocate;
  HiveFree Free;
  HiveCellLookup GetCell;
  uint32_t DataLength;  // bytes of hive data after the base block that lie in the buffer
};

// XOR of the 127 words before the checksum field; 0xFFFFFFFF becomes 0xFFFFFFFE and 0 becomes 1.
uint32_t HiveChecksum(const HiveBaseBlock* base);

// Whether the base block is good for a file of `type` (primary or log): signature, versions,
// format, cluster, equal sequence numbers, checksum. `bytes` is how much of it lies in memory
// (at least the 512 bytes the checksum covers).
bool HiveHeaderValid(const HiveBaseBlock* base, uint32_t bytes, uint32_t type);

// Creates the context over the file copy at `base` of `length` bytes: 0 on success (and the
// base block's flags are cleared), kStatusRegistryCorrupt when the header is refused or its
// data length does not lie in the buffer.
uint32_t HiveInit(HiveCtx* hive, void* base, uint32_t length, HiveAllocate allocate,
                  HiveFree release);

// Check flags; the loader passes kHiveCheckPurgeVolatile | kHiveCheckBins.
constexpr uint32_t kHiveCheckKeepVolatile = 2;
constexpr uint32_t kHiveCheckPurgeVolatile = 4;
constexpr uint32_t kHiveCheckBins = 8;
constexpr uint32_t kHiveCheckRepair = 16;

// Walks and checks every key of the hive; 0 when it is sound, otherwise the number of the
// first fault found (1..39, see hive_check.cpp). With kHiveCheckPurgeVolatile the volatile
// subkeys of every key are dropped in the hive.
uint32_t HiveCheck(HiveCtx* hive, uint32_t flags);

// Where a debug text of the library goes. The loader's debug output discards its input;
// tests install a recorder. Null: dropped.
extern void (*HiveDebugOutput)(const char* text);
void HiveDebugPrint(const char* format, ...);

// --- Cells and names ----------------------------------------------------------------------------

// The data of a cell, or null when the index is nil or the cell does not lie whole in the hive
// data; *dataBytes receives its size without the size field. The flat lookup routine.
uint8_t* HiveFlatGetCell(const HiveCtx* hive, uint32_t cell, uint32_t* dataBytes);
// The same through the context's lookup routine.
inline uint8_t* HiveCell(const HiveCtx* hive, uint32_t cell, uint32_t* dataBytes) {
  return hive->GetCell(hive, cell, dataBytes);
}

// A key or value name as it lies in the hive: bytes stored either one per character
// (compressed) or as UTF-16.
struct HiveName {
  const uint8_t* Bytes;
  uint32_t ByteCount;
  bool Compressed;
  uint32_t Length() const { return Compressed ? ByteCount : ByteCount / 2; }
  char16_t At(uint32_t i) const {
    return Compressed ? char16_t(Bytes[i]) : char16_t(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
  }
};

// The upper case the hive's names are compared and hashed with (ASCII and Latin-1 letters).
char16_t HiveUpcase(char16_t c);
// Case-insensitive order of two names: <0, 0, >0.
int HiveCompareNames(const HiveName& left, const HiveName& right);
// The hash of an "lh" entry: every character upper-cased, hash = hash * 37 + character.
uint32_t HiveNameHash(const HiveName& name);
// A name given by the caller as UTF-16.
HiveName HiveNameOf(const char16_t* text, size_t length);

// The key node of a key cell when the cell is a readable "nk" of at least its fixed size and
// its name lies inside; null otherwise. *name receives the name when not null.
const HiveKeyNode* HiveKey(const HiveCtx* hive, uint32_t key, HiveName* name);
// The value node of a value cell, the same way.
const HiveValueNode* HiveValue(const HiveCtx* hive, uint32_t value, HiveName* name);

// --- Lookups --------------------------------------------------------------------------------

// The root key's cell.
uint32_t HiveRootCell(const HiveCtx* hive);
// A subkey by name (case-insensitive) or kHiveNil.
uint32_t HiveFindSubkey(const HiveCtx* hive, uint32_t key, const HiveName& name);
uint32_t HiveFindSubkey(const HiveCtx* hive, uint32_t key, const char16_t* name);
// Opens a path of subkeys separated by '\' below `key`; kHiveNil when a part is missing.
uint32_t HiveOpenPath(const HiveCtx* hive, uint32_t key, const char16_t* path);
// Number of subkeys (stable and, with two storage types, volatile) and a subkey by index.
uint32_t HiveSubkeyCount(const HiveCtx* hive, uint32_t key);
uint32_t HiveSubkeyByIndex(const HiveCtx* hive, uint32_t key, uint32_t index);
// A value by name (case-insensitive) or kHiveNil; a value by index.
uint32_t HiveFindValue(const HiveCtx* hive, uint32_t key, const HiveName& name);
uint32_t HiveFindValue(const HiveCtx* hive, uint32_t key, const char16_t* name);
uint32_t HiveValueCount(const HiveCtx* hive, uint32_t key);
uint32_t HiveValueByIndex(const HiveCtx* hive, uint32_t key, uint32_t index);
// A value's type and data (inline or in its data cell). False when the data does not lie
// whole in the hive. The data stays in the hive and may be written in place.
bool HiveValueData(const HiveCtx* hive, uint32_t value, uint32_t* type, uint8_t** data,
                   uint32_t* length);

// --- Log recovery -----------------------------------------------------------------------------

// Replays a log over the hive file copy of `hiveBytes` bytes. `log` holds the log file from its
// start (`logBytes` bytes; its base block must be good with file type log) and `dirty` the log
// from its dirty page record on (`dirtyBytes` bytes, starting with "DIRT"). The log's base
// block replaces the hive's (file type primary), every page marked dirty is copied from the
// log's page data, then sequence 2 is set to sequence 1 and the checksum recomputed.
// False, with the hive untouched, when the log is refused: a bad base block or dirty record, a
// hive length that does not fit the hive copy, or page data the log does not hold.
bool HiveApplyLog(void* hive, uint32_t hiveBytes, const uint8_t* log, uint32_t logBytes,
                  const uint8_t* dirty, uint32_t dirtyBytes);
