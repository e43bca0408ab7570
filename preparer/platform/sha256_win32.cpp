// SHA-256 over CNG (BCrypt).
#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include "platform/sha256.h"
#include "u_pb_hata.h"

namespace pb {

namespace {

bool Basarili(NTSTATUS durum) { return durum >= 0; }

// The algorithm provider is opened once and shared: CNG providers are safe to use from any
// thread, and opening one is the costly step.
BCRYPT_ALG_HANDLE Saglayici() {
  static BCRYPT_ALG_HANDLE saglayici = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Basarili(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      h = nullptr;
    return h;
  }();
  return saglayici;
}

class CngSha256 final : public Sha256Hesabi {
 public:
  CngSha256() {
    BCRYPT_ALG_HANDLE s = Saglayici();
    if (!s || !Basarili(BCryptCreateHash(s, &hash_, nullptr, 0, nullptr, 0, 0)))
      throw EHata("SHA-256 hesabı başlatılamadı.");
  }
  ~CngSha256() override {
    if (hash_) BCryptDestroyHash(hash_);
  }
  CngSha256(const CngSha256&) = delete;
  CngSha256& operator=(const CngSha256&) = delete;

  void Ekle(const void* veri, size_t uzunluk) override {
    auto* p = static_cast<const unsigned char*>(veri);
    while (uzunluk > 0) {
      ULONG parca = uzunluk > 0x40000000u ? 0x40000000u : static_cast<ULONG>(uzunluk);
      if (!Basarili(BCryptHashData(hash_, const_cast<PUCHAR>(p), parca, 0)))
        throw EHata("SHA-256 hesaplanamadı.");
      p += parca;
      uzunluk -= parca;
    }
  }

  Sha256Ozeti Bitir() override {
    Sha256Ozeti ozet{};
    if (!Basarili(BCryptFinishHash(hash_, ozet.data(), static_cast<ULONG>(ozet.size()), 0)))
      throw EHata("SHA-256 hesaplanamadı.");
    return ozet;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256Hesabi> Sha256Baslat() { return std::make_unique<CngSha256>(); }

}  // namespace pb
