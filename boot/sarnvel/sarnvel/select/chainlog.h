// The chain-load log: every step of the chain-load attempts of one start of the loader, kept in
// memory and copied after every line into the record file \EFI\Pelora\zincir.txt on the
// loader's own volume when that file exists (it is never created).
#pragma once

#include <stdint.h>

// The in-memory log holds at most this many bytes; a line that would not fit is dropped.
inline constexpr uint32_t kChainLogCapacity = 1022;
// A formatted line is cut to this many characters.
inline constexpr uint32_t kChainLogLineMax = 159;
// The log file's record: the log text, spaces, CR LF in the last two bytes.
inline constexpr uint32_t kChainLogFileBytes = 1024;

// Formats one line (the loader's FormatText conversions; 'l' is 32 bits) and appends it with
// CR LF; then rewrites the first 1,024 bytes of \EFI\Pelora\zincir.txt when it can be opened.
void ChainLog(const char* format, ...);

// The log text of this start, NUL-terminated; *length (when not null) receives its length.
const char* ChainLogText(uint32_t* length);

// Forgets the log (ChainLoadReset of select/chainload.h calls it).
void ChainLogClear();
