// The reader of INF-style text files (the installation medium's txtsetup.sif).
//
// Format: sections introduced by their name in square brackets; lines of comma-separated
// fields, optionally preceded by a key and "="; double-quoted fields (a doubled quote inside
// quotes is one quote); ";" outside quotes starts a comment; a "\" at a line's end (blanks may
// follow it) joins the next line; character 26 ends the file. Sections of the same name (ASCII
// case ignored) are merged, lines keep the order of the file. Field 0 of a line is its key (or
// none), fields 1 to n its values; every field is trimmed of blanks outside quotes.
//
// Limits: a section name of 256 characters or more, or a header without "]" before its line
// ends, is a syntax error at that line. A field keeps at most 511 characters; what follows is
// dropped (the field is cut, the line goes on). Lines have no limit of their own: everything the
// parser keeps is bounded by the size of the file, because it is counted in a first pass and
// allocated once. Lines outside any section are ignored.
//
// Line numbers count from 1; a line feed ends a line, a carriage return before it counts with
// it, a carriage return alone is a blank.
//
// The parsed file lives in the temporary heap (a large one in FirmwareTemporary pages) and is
// given back with InfClose.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct InfFile;

// A position on one line of one section.
struct InfLineContext {
  const InfFile* File;
  uint32_t Line;  // index of the line in the file's line table
};

constexpr uint32_t kInfMaxSectionName = 255;
constexpr uint32_t kInfMaxField = 511;

// Parses `size` bytes of text (no terminator needed). Null on a syntax error (then *errorLine
// holds its line) or when memory runs out (*errorLine = -1). `errorLine` may be null.
InfFile* InfParse(const char* text, size_t size, int32_t* errorLine);

// The same with the allocator of the file's memory: it answers `bytes` zeroed bytes and sets
// *onHeap when they come from the temporary heap (InfClose gives those back).
using InfAllocate = void* (*)(uint64_t bytes, bool* onHeap);
InfFile* InfParseWith(const char* text, size_t size, int32_t* errorLine, InfAllocate allocate);

// Heap tag of the reader's memory.
constexpr const char* kInfTag = "InfF";

// Reads the file through the file layer (path as DevOpen takes it) and parses it. A file of
// 4 GiB or more, or one that cannot be read whole, gives null with *errorLine = -1.
InfFile* InfOpen(const char* path, int32_t* errorLine);

// The first line of the section (ASCII case ignored) whose key equals `key` (case ignored), or
// the section's first line when `key` is null. False when there is none.
bool InfFindLine(const InfFile* file, const char* section, const char* key, InfLineContext* line);

// Moves to the next line of the same section. False at the section's end (the context stays).
bool InfNextLine(InfLineContext* line);

// The text of field `index` (0: the key); null when the line has no such field (or no key).
const char* InfGetField(const InfLineContext* line, uint32_t index);

// The number of value fields of the line (the key not counted).
uint32_t InfValueCount(const InfLineContext* line);

// The source line number of a line (for messages).
uint32_t InfLineNumber(const InfLineContext* line);

// Gives the file's memory back. Null is ignored.
void InfClose(InfFile* file);
