// SHA-256 through the platform's own implementation: CNG (BCrypt) on Windows, OpenSSL's EVP
// on Linux. Both use the processor's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pb {

using Sha256Ozeti = std::array<uint8_t, 32>;

// A running SHA-256: feed bytes in any number of pieces, then take the digest once.
class Sha256Hesabi {
 public:
  virtual ~Sha256Hesabi() = default;
  virtual void Ekle(const void* veri, size_t uzunluk) = 0;
  // The digest of everything added. Call once; the object is spent afterwards.
  virtual Sha256Ozeti Bitir() = 0;
};

// Starts a new hash. Raises EHata when the platform cannot provide one.
std::unique_ptr<Sha256Hesabi> Sha256Baslat();

}  // namespace pb
