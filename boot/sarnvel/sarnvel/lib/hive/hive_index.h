// Inside the hive library: subkey lists as the lookups and the check read them.
#pragma once

#include <stdint.h>

#include "lib/hive/hive.h"

enum class HiveIndexKind : uint8_t { Unknown, Fast, Hash, Leaf, Root };  // lf lh li ri

HiveIndexKind HiveIndexKindOf(const uint8_t* signature);

// A subkey list whose entries all lie inside its cell.
struct HiveIndex {
  HiveIndexKind Kind;
  uint32_t Count;
  uint32_t EntryBytes;
  const uint8_t* Entries;
  // The key cell (or, in an "ri", the leaf cell) of an entry below Count.
  uint32_t At(uint32_t position) const;
};

// False when the cell is not a readable list of a known kind whose entries fit in it.
bool HiveReadIndex(const HiveCtx* hive, uint32_t cell, HiveIndex* index);

// Whether the size field of the cell lies in the hive data (a nil index does not).
bool HiveCellInside(const HiveCtx* hive, uint32_t cell);

// Walks the stable subkeys of one key in list order, across the leaves of an "ri", without
// starting over for every position.
struct HiveSubkeyCursor {
  uint32_t List;
  uint32_t Remaining;
  uint32_t Leaf;
  uint32_t Entry;
  // False when the key is not readable.
  bool Begin(const HiveCtx* hive, uint32_t key);
  // The next subkey cell; kHiveNil at the end or when the list cannot be read.
  uint32_t Next(const HiveCtx* hive);
};
