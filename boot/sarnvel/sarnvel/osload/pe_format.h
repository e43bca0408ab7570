// The structures of 64-bit PE images (PE32+) as the image loader reads them: the DOS header's
// pointer to the PE signature, the file header, the optional header with its data directories,
// the section table, base relocation blocks, import descriptors, the export directory and the
// part of the load configuration directory that holds the security cookie. Only the fields the
// loader uses are named; the rest are named gaps. All integers are little-endian and may lie
// at any offset of a file, so every field is a byte-array wrapper.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/le.h"

// --- Headers ------------------------------------------------------------------------------------

constexpr uint16_t kPeDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;    // "PE\0\0"
constexpr uint16_t kPeOptionalMagic64 = 0x020B;  // PE32+
constexpr uint16_t kPeFileRelocsStripped = 0x0001;
constexpr uint16_t kPeFileExecutable = 0x0002;
constexpr uint16_t kPeDllForceIntegrity = 0x0080;

struct PeDosHeader {
  Le16 Signature;
  uint8_t Reserved[58];
  Le32 PeOffset;  // file offset of the PE signature
};
static_assert(sizeof(PeDosHeader) == 64);
static_assert(offsetof(PeDosHeader, PeOffset) == 60);

struct PeFileHeader {
  Le16 Machine;
  Le16 SectionCount;
  Le32 TimeDateStamp;
  Le32 SymbolTable;
  Le32 SymbolCount;
  Le16 OptionalHeaderSize;
  Le16 Characteristics;
};
static_assert(sizeof(PeFileHeader) == 20);
static_assert(offsetof(PeFileHeader, SectionCount) == 2);
static_assert(offsetof(PeFileHeader, OptionalHeaderSize) == 16);
static_assert(offsetof(PeFileHeader, Characteristics) == 18);

// The data directories the loader uses, by index.
constexpr uint32_t kPeDirectoryExport = 0;
constexpr uint32_t kPeDirectoryImport = 1;
constexpr uint32_t kPeDirectoryBaseReloc = 5;
constexpr uint32_t kPeDirectoryLoadConfig = 10;
constexpr uint32_t kPeDirectoryMax = 16;

struct PeDataDirectory {
  Le32 Rva;
  Le32 Size;
};
static_assert(sizeof(PeDataDirectory) == 8);

// The optional header of PE32+ up to its data directories, which follow it (DirectoryCount of
// them, at most kPeDirectoryMax meaningful).
struct PeOptionalHeader64 {
  Le16 Magic;
  uint8_t LinkerVersion[2];
  Le32 CodeSize;
  Le32 InitializedDataSize;
  Le32 UninitializedDataSize;
  Le32 EntryPoint;  // RVA
  Le32 CodeBase;
  Le64 ImageBase;  // preferred base
  Le32 SectionAlignment;
  Le32 FileAlignment;
  uint8_t Versions[16];
  Le32 ImageSize;
  Le32 HeadersSize;
  Le32 CheckSum;
  Le16 Subsystem;
  Le16 DllCharacteristics;
  Le64 StackReserve;
  Le64 StackCommit;
  Le64 HeapReserve;
  Le64 HeapCommit;
  Le32 LoaderFlags;
  Le32 DirectoryCount;
};
static_assert(sizeof(PeOptionalHeader64) == 112);
static_assert(offsetof(PeOptionalHeader64, EntryPoint) == 16);
static_assert(offsetof(PeOptionalHeader64, ImageBase) == 24);
static_assert(offsetof(PeOptionalHeader64, ImageSize) == 56);
static_assert(offsetof(PeOptionalHeader64, HeadersSize) == 60);
static_assert(offsetof(PeOptionalHeader64, CheckSum) == 64);
static_assert(offsetof(PeOptionalHeader64, Subsystem) == 68);
static_assert(offsetof(PeOptionalHeader64, DllCharacteristics) == 70);
static_assert(offsetof(PeOptionalHeader64, DirectoryCount) == 108);

// Signature, file header and optional header as they follow each other.
struct PeNtHeaders64 {
  Le32 Signature;
  PeFileHeader File;
  PeOptionalHeader64 Optional;
};
static_assert(sizeof(PeNtHeaders64) == 136);
static_assert(offsetof(PeNtHeaders64, File) == 4);
static_assert(offsetof(PeNtHeaders64, Optional) == 24);

struct PeSection {
  char Name[8];
  Le32 VirtualSize;
  Le32 VirtualAddress;
  Le32 RawSize;
  Le32 RawPointer;  // file offset, 0 for none
  uint8_t Reserved[12];
  Le32 Characteristics;
};
static_assert(sizeof(PeSection) == 40);
static_assert(offsetof(PeSection, VirtualSize) == 8);
static_assert(offsetof(PeSection, VirtualAddress) == 12);
static_assert(offsetof(PeSection, RawSize) == 16);
static_assert(offsetof(PeSection, RawPointer) == 20);

// --- Base relocations ---------------------------------------------------------------------------

// A block covers one 4 KiB page; 16-bit entries follow: type in the top 4 bits, page offset in
// the low 12.
struct PeRelocationBlock {
  Le32 PageRva;
  Le32 BlockSize;  // bytes, this header included
};
static_assert(sizeof(PeRelocationBlock) == 8);

constexpr uint16_t kPeRelocAbsolute = 0;
constexpr uint16_t kPeRelocHigh = 1;
constexpr uint16_t kPeRelocLow = 2;
constexpr uint16_t kPeRelocHighLow = 3;
constexpr uint16_t kPeRelocDir64 = 10;

// --- Imports and exports ------------------------------------------------------------------------

struct PeImportDescriptor {
  Le32 LookupTable;  // RVA of the import lookup table (0: the address table serves)
  Le32 TimeDateStamp;
  Le32 ForwarderChain;
  Le32 Name;          // RVA of the DLL's name
  Le32 AddressTable;  // RVA of the import address table
};
static_assert(sizeof(PeImportDescriptor) == 20);
static_assert(offsetof(PeImportDescriptor, Name) == 12);
static_assert(offsetof(PeImportDescriptor, AddressTable) == 16);

// A lookup table entry with this bit imports by ordinal (low 16 bits); otherwise its low 31
// bits are the RVA of a hint (16-bit) followed by the NUL-terminated name.
constexpr uint64_t kPeImportByOrdinal = 1ull << 63;

struct PeExportDirectory {
  Le32 Characteristics;
  Le32 TimeDateStamp;
  Le32 Version;
  Le32 Name;
  Le32 OrdinalBase;
  Le32 FunctionCount;
  Le32 NameCount;
  Le32 Functions;  // RVA of FunctionCount 32-bit RVAs
  Le32 Names;      // RVA of NameCount 32-bit name RVAs, sorted
  Le32 Ordinals;   // RVA of NameCount 16-bit indexes into Functions
};
static_assert(sizeof(PeExportDirectory) == 40);
static_assert(offsetof(PeExportDirectory, OrdinalBase) == 16);
static_assert(offsetof(PeExportDirectory, FunctionCount) == 20);
static_assert(offsetof(PeExportDirectory, Names) == 32);
static_assert(offsetof(PeExportDirectory, Ordinals) == 36);

// --- Load configuration -------------------------------------------------------------------------

// The security cookie's address (a virtual address of the relocated image) lies at offset 88
// of the load configuration directory; a directory of fewer bytes carries none.
constexpr uint32_t kPeLoadConfigCookieOffset = 88;
constexpr uint32_t kPeLoadConfigMinSize = 96;
// The value a linker leaves in an image's cookie until the loader sets it.
constexpr uint64_t kPeDefaultCookie = 0x2B992DDFA232ull;
