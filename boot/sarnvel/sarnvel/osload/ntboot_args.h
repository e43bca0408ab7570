// What the NT boot path makes of a boot entry's arguments before it loads anything: the
// interface version of its boot type, the boot path (with the GPT search for an installed
// system's partition), the load options as the kernel receives them, and the names of the
// kernel, HAL, debugger transport and boot video driver files.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t kNtVersion40 = 0x0400;
constexpr uint16_t kNtVersion52 = 0x0502;
constexpr uint16_t kNtVersion60 = 0x0600;

constexpr size_t kNtPathChars = 260;    // paths: at most 259 characters
constexpr size_t kNtOptionChars = 256;  // options: at most 255 characters

// "Windows" and "Windows2003" give 0x0502, "WindowsNT40" 0x0400, "WindowsVista" 0x0600 (ASCII
// case ignored). False for anything else, an empty value or null.
bool NtVersionOfBootType(const char* bootType, uint16_t* version);

// A unique partition GUID in its text form ("{01234567-89ab-cdef-0123-456789abcdef}"): one
// leading "{" is skipped, then 32 hexadecimal digits are read, a "-" before any digit ignored.
// The bytes come out in the order they lie in a GPT entry (the first three groups
// little-endian). False when fewer than 32 digits come before another character.
bool ParsePartitionGuidText(const char* text, uint8_t guid[16]);

// Looks for the GPT partition with that unique GUID on disks 0 to 31 (stopping at the first
// disk that cannot be opened), through the file layer's "multi(0)disk(0)rdisk(N)partition(0)"
// devices, with 512-byte sectors. True with the disk and the partition number (entry + 1).
bool FindGptPartitionByGuid(const uint8_t guid[16], uint32_t* disk, uint32_t* partition);

// The boot path of an entry: `systemPath` (cut to 259 characters); when `peloraBolum` names a
// partition the GPT search finds, that partition's ARC name followed by the part of the system
// path after its last ")"; a path without a device gets `systemPartition` (and one "\" between
// them unless the path starts with "\" or "/"); always ends in "\". `peloraBolum` may be null.
void BuildNtBootPath(const char* systemPath, const char* systemPartition, const char* peloraBolum,
                     char* bootPath, size_t size);

// The options the kernel receives: `options` (cut to 255 characters), " /HAL=" `hal` appended
// when the options carry no HAL= and `hal` is not empty, the same for KERNEL= and `kernel`, then
// `applyAdditions` (the advanced-options choices; may be null) on the text, then the tokens
// separated by single blanks without their "/".
void BuildNtOptions(const char* options, const char* hal, const char* kernel,
                    void (*applyAdditions)(char* options, size_t size), char* out, size_t size);

// Rewrites the options as their tokens separated by single blanks (no "/" prefixes).
void NtSlashFreeOptions(char* options, size_t size);

// The kernel and HAL file names: "ntoskrnl.exe" and "hal.dll", or the values of a KERNEL= token
// longer than 7 and a HAL= token longer than 4 characters, in lower case (each buffer at least
// kNtPathChars).
void NtCoreFileNames(const char* options, char* kernel, char* hal);

// The debugger transport file: "kd<port>.dll" in lower case from the first DEBUGPORT= token
// longer than 10 characters (cut at a blank, tab or ":"); "kdcom.dll" for no token, an empty
// value, or "COM" alone or followed by a digit. *standard says whether that standard port is
// used (a custom one that fails to load falls back to kdcom.dll).
void NtDebugTransportFile(const char* options, char* file, size_t size, bool* standard);

// The boot video driver named by a BOOTVID= token longer than 8 characters (lower case). False
// when there is none.
bool NtBootVideoFromOptions(const char* options, char* file, size_t size);
