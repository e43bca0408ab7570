// SHA-256 over OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/sha256.h"
#include "u_pb_hata.h"

namespace pb {

namespace {

class EvpSha256 final : public Sha256Hesabi {
 public:
  EvpSha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      // No destructor runs when a constructor throws, so the context is freed here;
      // EVP_MD_CTX_free accepts null.
      EVP_MD_CTX_free(ctx_);
      throw EHata("SHA-256 hesabı başlatılamadı.");
    }
  }
  ~EvpSha256() override { EVP_MD_CTX_free(ctx_); }
  EvpSha256(const EvpSha256&) = delete;
  EvpSha256& operator=(const EvpSha256&) = delete;

  void Ekle(const void* veri, size_t uzunluk) override {
    // Empty input leaves the digest unchanged, so it returns before OpenSSL sees a possibly null
    // pointer.
    if (uzunluk == 0) return;
    if (EVP_DigestUpdate(ctx_, veri, uzunluk) != 1) throw EHata("SHA-256 hesaplanamadı.");
  }

  Sha256Ozeti Bitir() override {
    Sha256Ozeti ozet{};
    unsigned int n = 0;
    // The digest counts only when OpenSSL reports all 32 bytes written.
    if (EVP_DigestFinal_ex(ctx_, ozet.data(), &n) != 1 || n != ozet.size())
      throw EHata("SHA-256 hesaplanamadı.");
    return ozet;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<Sha256Hesabi> Sha256Baslat() { return std::make_unique<EvpSha256>(); }

}  // namespace pb
