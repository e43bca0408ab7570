// The loader writes to disk only through its two fixed-size record files on its own volume
// (the boot attempt record and the chain-load log): read from the start and rewritten in place
// through the firmware's simple file system, never created. Callers parse and format plain
// byte buffers; only this file speaks to the firmware.
#pragma once

#include <stdint.h>

// Reads up to `size` bytes from the start of the existing file `path` on the volume the loader
// was loaded from. False when there is no such file or no way to reach that volume; otherwise
// true with *length the bytes read (0 when the read failed).
bool ReadRecordFile(const char16_t* path, uint8_t* buffer, uint32_t size, uint32_t* length);

// Rewrites the first `size` bytes of the existing file `path` in place and flushes it; bytes
// beyond stay as they were. False when the file cannot be opened or positioned, or the write
// fails.
bool RewriteRecordFile(const char16_t* path, const void* bytes, uint32_t size);
