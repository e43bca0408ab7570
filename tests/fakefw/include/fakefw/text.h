// Small helpers of the fake firmware and its tests: UTF-16 <-> UTF-8, GUID text, CRC-32.
#pragma once

#include <uefi/base.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fakefw {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text);
// Same, for a NUL-terminated firmware string (null gives "").
std::string utf8(const CHAR16* text);
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string utf16(std::string_view text);

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (braces allowed) to a GUID; throws
// std::invalid_argument on anything else.
EFI_GUID guid(std::string_view text);
std::string toString(const EFI_GUID& guid);

// Ordering for GUIDs as map keys.
struct GuidLess {
  bool operator()(const EFI_GUID& a, const EFI_GUID& b) const;
};

// CRC-32 as used by GPT headers and the CalculateCrc32 service.
uint32_t crc32(std::span<const uint8_t> bytes);

// Name of a status code ("EFI_NOT_FOUND"), or its hexadecimal value.
std::string statusName(EFI_STATUS status);

}  // namespace fakefw
