// Little-endian integers as they lie in on-disk structures: a byte array that is read and
// written by value, so that a field at any offset can be declared in a packed structure and
// read without an unaligned access or a cast of a byte pointer to a wider type.
#pragma once

#include <stddef.h>
#include <stdint.h>

template <typename T>
struct LittleEndian {
  uint8_t Bytes[sizeof(T)];

  constexpr T Get() const {
    T value = 0;
    for (size_t i = sizeof(T); i-- > 0;) value = T((value << 8) | Bytes[i]);
    return value;
  }
  constexpr void Set(T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
      Bytes[i] = uint8_t(value & 0xFF);
      value = T(value >> 8);
    }
  }
};

using Le16 = LittleEndian<uint16_t>;
using Le32 = LittleEndian<uint32_t>;
using Le64 = LittleEndian<uint64_t>;
static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1);
static_assert(sizeof(Le32) == 4 && alignof(Le32) == 1);
static_assert(sizeof(Le64) == 8 && alignof(Le64) == 1);

// The same reads on a byte span, for fields of records that are not declared as structures.
constexpr uint16_t ReadLe16(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }
constexpr uint32_t ReadLe32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
         (uint32_t(bytes[3]) << 24);
}
constexpr uint64_t ReadLe64(const uint8_t* bytes) {
  return uint64_t(ReadLe32(bytes)) | (uint64_t(ReadLe32(bytes + 4)) << 32);
}
