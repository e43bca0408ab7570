// UTF conversions, GUID text and CRC-32 for the fake firmware and its tests.
#include "fakefw/text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fakefw {

namespace {

// Callers pass no surrogates from UTF-16, because utf8() has already joined or replaced them. The
// lead byte holds the top bits and each later byte takes six more: 0x20AC becomes E2 82 AC, and
// 0x1F600 becomes F0 9F 98 80.
void putUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns -1 for a non-digit, which lets guid() reject a dash or a stray character in the middle
// of a byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate counts only with a low one right behind it; the bound is tested before
    // text[i + 1] is read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra
    // ++i consumes the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // An unpaired surrogate has no valid UTF-8 form, so it turns into the replacement character
      // and the conversion goes on.
      c = 0xFFFD;
    }
    putUtf8(out, c);
  }
  return out;
}

std::string utf8(const CHAR16* text) {
  // A string_view built from a null pointer would be undefined behaviour, so null yields an empty
  // string here.
  if (!text) return {};
  return utf8(std::u16string_view(text));
}

// Never fails: malformed input shows up as U+FFFD in the result. The lead byte selects the
// sequence length, the continuation bytes fill in the code point, and values from 0x10000 up are
// written as two units.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // These defaults cover bytes that cannot start a sequence, such as a stray continuation byte:
    // one U+FFFD, one byte consumed.
    uint32_t cp = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6) {
      length = 2;
    } else if ((b >> 4) == 0xE) {
      length = 3;
    } else if ((b >> 3) == 0x1E) {
      length = 4;
    }
    if (length > 1) {
      if (i + length > text.size()) {
        // A sequence cut off by the end of the text gives U+FFFD for its lead byte; the bytes left
        // are then decoded on their own.
        length = 1;
      } else {
        // The shifted mask strips the length marker: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. E2 82 AC starts with 2, then becomes 0x82, then 0x20AC.
        cp = b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
          const auto cont = static_cast<unsigned char>(text[i + k]);
          if ((cont >> 6) != 0x2) {
            cp = 0xFFFD;
            // Going back to length 1 skips just the lead byte, so the byte that broke the sequence
            // is decoded again. E2 41 42 gives U+FFFD, 'A', 'B'.
            length = 1;
            break;
          }
          cp = (cp << 6) | (cont & 0x3F);
        }
      }
    }
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split in halves: 0x1F600 leaves 0xF600, which
      // gives D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

EFI_GUID guid(std::string_view text) {
  // The braced form is reduced to the plain 36 characters, so the dash positions below hold for
  // both forms.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw std::invalid_argument("not a GUID: " + std::string(text));
  std::array<uint8_t, 16> b{};
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    const int hi = hexValue(text[i]);
    // The bound keeps a last lone digit from reading past the view. Two characters make one byte
    // and four of the 36 are dashes, so n cannot go beyond the 16 bytes of b.
    const int lo = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) throw std::invalid_argument("not a GUID: " + std::string(text));
    b[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  EFI_GUID g{};
  // The first three fields are written most significant digit first, so they are assembled by
  // value and come out right whatever the host's byte order. Data4 is a plain byte array in text
  // order and can be copied.
  g.Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  g.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(g.Data4, &b[8], 8);
  return g;
}

// Gives upper-case text without braces, a form guid() reads back. The 36 characters and the NUL
// fit the buffer.
std::string toString(const EFI_GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool GuidLess::operator()(const EFI_GUID& a, const EFI_GUID& b) const {
  // Any consistent order is enough for a sorted container. This one follows memory, not the text:
  // on a little-endian host Data1 0x00000100 sorts before 0x00000001.
  return std::memcmp(&a, &b, 16) < 0;
}

uint32_t crc32(std::span<const uint8_t> bytes) {
  // Built once, on the first call. Each entry is the effect of shifting one byte value through the
  // reflected polynomial, so the loop below handles a byte per step instead of a bit.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  // The final inversion matches the all-ones start value, so empty input gives 0. The ASCII digits
  // "123456789" give 0xCBF43926.
  return crc ^ 0xFFFFFFFFu;
}

std::string statusName(EFI_STATUS status) {
  // The index is the status code without the error bit, so the order matters and the null entries
  // must stay to keep later names in place: EFI_END_OF_FILE is 31.
  static const char* const errors[] = {nullptr,
                                       "EFI_LOAD_ERROR",
                                       "EFI_INVALID_PARAMETER",
                                       "EFI_UNSUPPORTED",
                                       "EFI_BAD_BUFFER_SIZE",
                                       "EFI_BUFFER_TOO_SMALL",
                                       "EFI_NOT_READY",
                                       "EFI_DEVICE_ERROR",
                                       "EFI_WRITE_PROTECTED",
                                       "EFI_OUT_OF_RESOURCES",
                                       "EFI_VOLUME_CORRUPTED",
                                       "EFI_VOLUME_FULL",
                                       "EFI_NO_MEDIA",
                                       "EFI_MEDIA_CHANGED",
                                       "EFI_NOT_FOUND",
                                       "EFI_ACCESS_DENIED",
                                       "EFI_NO_RESPONSE",
                                       "EFI_NO_MAPPING",
                                       "EFI_TIMEOUT",
                                       "EFI_NOT_STARTED",
                                       "EFI_ALREADY_STARTED",
                                       "EFI_ABORTED",
                                       "EFI_ICMP_ERROR",
                                       "EFI_TFTP_ERROR",
                                       "EFI_PROTOCOL_ERROR",
                                       "EFI_INCOMPATIBLE_VERSION",
                                       "EFI_SECURITY_VIOLATION",
                                       "EFI_CRC_ERROR",
                                       "EFI_END_OF_MEDIA",
                                       nullptr,
                                       nullptr,
                                       "EFI_END_OF_FILE",
                                       "EFI_INVALID_LANGUAGE",
                                       "EFI_COMPROMISED_DATA",
                                       "EFI_IP_ADDRESS_CONFLICT",
                                       "EFI_HTTP_ERROR"};
  static const char* const warnings[] = {"EFI_SUCCESS",
                                         "EFI_WARN_UNKNOWN_GLYPH",
                                         "EFI_WARN_DELETE_FAILURE",
                                         "EFI_WARN_WRITE_FAILURE",
                                         "EFI_WARN_BUFFER_TOO_SMALL",
                                         "EFI_WARN_STALE_DATA",
                                         "EFI_WARN_FILE_SYSTEM",
                                         "EFI_WARN_RESET_REQUIRED"};
  // With the error bit removed, error 14 and warning 14 share a code, so EFI_ERROR picks the
  // table. Gaps and codes past the end fall through to the hexadecimal text of the full status.
  const uint64_t code = status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(status) && code < std::size(errors) && errors[code]) return errors[code];
  if (!EFI_ERROR(status) && code < std::size(warnings)) return warnings[code];
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

}  // namespace fakefw
