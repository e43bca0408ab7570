// The answers of the storage requests that the Windows disk layer sends, decoded from the bytes
// the request returned. Kept apart from the I/O so that every offset is checked on every build:
// each function takes the buffer and the count of bytes the request filled in, and is false
// when the answer is too short for what it must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace pb {

// Byte layout of the answers, as the storage requests define them.
namespace yanit {
// The extended drive geometry: cylinders (8), media type (4), tracks per cylinder (4), sectors
// per track (4), bytes per sector (4), then the disk size (8).
inline constexpr size_t kGeometriKesimBoyu = 20;
inline constexpr size_t kGeometriDiskBoyu = 24;
inline constexpr size_t kGeometriBoyu = 32;
// The storage device number: device type, device number, partition number (4 each).
inline constexpr size_t kNumaraBoyu = 12;
// The disk extents of a volume: the count (4), 4 bytes of alignment, then each extent of 24
// bytes: the disk number (4), 4 bytes of alignment, starting offset (8), length (8).
inline constexpr size_t kKapsamSayisi = 0;
inline constexpr size_t kKapsamlar = 8;
inline constexpr size_t kKapsamBoyu = 24;
inline constexpr size_t kKapsamDisk = 0;
// The standard device descriptor: the fields of AygitTanimlayici (platform/disk.h).
inline constexpr size_t kTanimEnAz = sizeof(AygitTanimlayici);
}  // namespace yanit

bool GeometriCoz(const uint8_t* b, size_t n, DiskGeometrisi& g);
bool AygitNumarasiCoz(const uint8_t* b, size_t n, AygitNumarasi& no);
// The disk numbers of a volume's extents, in their order, each once. The count the answer
// states is trusted only as far as the bytes returned reach.
bool BirimKapsamlariCoz(const uint8_t* b, size_t n, std::vector<int>& diskler);

// The descriptor's fixed part, and one of its texts as raw bytes: from its offset up to the
// first zero byte or the end of the n bytes; an offset of 0 or outside the buffer gives an
// empty text.
bool AygitTanimiCoz(const uint8_t* b, size_t n, AygitTanimlayici& t);
std::string TanimMetniHam(const uint8_t* b, size_t n, uint32_t ofset);

}  // namespace pb
