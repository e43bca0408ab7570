// HTTP GET over libcurl, behaving like the Windows internet library seen from the caller:
// the open returns once the final response has begun (after any redirects), the status is a
// number, and the body is read chunk by chunk on the caller's thread.
//
// Each request drives its own curl multi handle from inside Ac and Oku, so nothing runs while
// the caller is not reading. A cancel from another thread (Kes) is seen by the transfer
// callback, and wakes the wait for the socket, so a stalled server holds nobody up.
// Bytes that curl delivers beyond what the caller asked for wait in a small spill buffer; once
// that is full the transfer is paused, so memory stays bounded however fast the server is.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/web.h"

namespace pb {

namespace {

constexpr size_t kTasmaSiniri = 1u << 20;  // spill buffer limit before pausing
constexpr long kAlimTamponu = 256 * 1024;  // curl's receive buffer
constexpr long kEnFazlaYonlendirme = 30;   // bound on a redirect chain
constexpr int kBeklemeMs = 1000;           // one wait for socket activity

bool BuyukKucukDuyarsizBaslar(const char* metin, size_t uzunluk, const char* onek) {
  size_t n = std::strlen(onek);
  if (uzunluk < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = metin[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != onek[i]) return false;
  }
  return true;
}

bool Yonlendirme(long kod) {
  return kod == 301 || kod == 302 || kod == 303 || kod == 307 || kod == 308;
}

// What a session shares with its request so that Kes can reach it from another thread: the
// flag that the transfer callback reads, and the multi handle whose wait it interrupts.
struct KesmeDurumu {
  std::atomic<bool> Kesildi{false};
  std::mutex Kilit;
  CURLM* Multi = nullptr;  // of the request in progress, if any

  void Kes() {
    Kesildi.store(true);
    std::lock_guard<std::mutex> k(Kilit);
    if (Multi) curl_multi_wakeup(Multi);
  }
};

class CurlIstek final : public WebIstek {
 public:
  explicit CurlIstek(std::shared_ptr<KesmeDurumu> kesme) : kesme_(std::move(kesme)) {}
  ~CurlIstek() override {
    if (multi_) {
      std::lock_guard<std::mutex> k(kesme_->Kilit);
      if (kesme_->Multi == multi_) kesme_->Multi = nullptr;
    }
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (basliklar_) curl_slist_free_all(basliklar_);
  }
  CurlIstek(const CurlIstek&) = delete;
  CurlIstek& operator=(const CurlIstek&) = delete;

  // Sets the request up and runs it until the final response's headers have arrived or the
  // transfer has ended. False with the library's message when no response came.
  bool Baslat(const std::string& ajan, const std::string& adres, uint32_t bayraklar,
              std::string& hata) {
    hataTamponu_[0] = '\0';
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      hata = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
      return false;
    }
    curl_easy_setopt(easy_, CURLOPT_URL, adres.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, ajan.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, hataTamponu_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Only web addresses: a document from the network must not make us read local files or
    // speak other protocols, and a redirect from https:// must not drop to plain http://.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    bool guvenli = BuyukKucukDuyarsizBaslar(adres.data(), adres.size(), "https://");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, guvenli ? "https" : "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kEnFazlaYonlendirme);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kAlimTamponu);
    // libcurl never caches; "reload" also tells caches on the way to ask the server.
    if (bayraklar & kWebYenidenYukle) {
      basliklar_ = curl_slist_append(basliklar_, "Cache-Control: no-cache");
      basliklar_ = curl_slist_append(basliklar_, "Pragma: no-cache");
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, basliklar_);
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlIstek::BaslikGeldi);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlIstek::VeriGeldi);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // The transfer callback runs at least once a second even while the server sends nothing:
    // a cancel ends the transfer there, without a time-out of our own.
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlIstek::AktarimDurumu);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    {
      std::lock_guard<std::mutex> k(kesme_->Kilit);
      kesme_->Multi = multi_;
    }
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      hata = curl_easy_strerror(CURLE_FAILED_INIT);
      return false;
    }

    while (!sonYanit_ && !bitti_) Ilerlet();
    if (sonYanit_ || sonuc_ == CURLE_OK) return true;
    hata = hataTamponu_[0] ? hataTamponu_ : curl_easy_strerror(sonuc_);
    return false;
  }

  bool DurumKodu(uint32_t& kod) override {
    if (durum_ <= 0) return false;
    kod = static_cast<uint32_t>(durum_);
    return true;
  }

  bool Oku(void* hedef, size_t uzunluk, size_t& okunan) override {
    okunan = 0;
    if (uzunluk == 0) return true;
    auto* p = static_cast<char*>(hedef);
    size_t bekleyen = tasma_.size() - tasmaBasi_;
    if (bekleyen > 0) {
      size_t n = std::min(bekleyen, uzunluk);
      std::memcpy(p, tasma_.data() + tasmaBasi_, n);
      tasmaBasi_ += n;
      okunan = n;
      if (tasmaBasi_ == tasma_.size()) {
        tasma_.clear();
        tasmaBasi_ = 0;
      }
    }
    // Let curl deliver straight into the caller's block until it is full or the body ends.
    while (okunan < uzunluk && !bitti_) {
      hedef_ = p + okunan;
      hedefKalan_ = uzunluk - okunan;
      size_t once = hedefKalan_;
      if (duraklatildi_ && tasma_.empty()) {
        duraklatildi_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver at once, into the block
      }
      if (hedefKalan_ == once) Ilerlet();
      okunan += once - hedefKalan_;
      hedef_ = nullptr;
      hedefKalan_ = 0;
      if (duraklatildi_) break;  // the block is full and the spill buffer too
    }
    if (okunan > 0) return true;
    return tasma_.empty() && bitti_ ? sonuc_ == CURLE_OK : true;
  }

 private:
  // One step of the transfer: let curl work, wait for the socket when it has nothing to do.
  void Ilerlet() {
    int calisan = 0;
    CURLMcode m = curl_multi_perform(multi_, &calisan);
    BitenleriTopla();
    if (kesme_->Kesildi.load() && !bitti_) {
      // Cut while curl had nothing to call back for (between two transfers of a redirect).
      bitti_ = true;
      sonuc_ = CURLE_ABORTED_BY_CALLBACK;
    }
    if (m != CURLM_OK && !bitti_) {
      bitti_ = true;
      sonuc_ = CURLE_RECV_ERROR;
      if (!hataTamponu_[0])
        std::snprintf(hataTamponu_, sizeof hataTamponu_, "%s", curl_multi_strerror(m));
    }
    if (bitti_ || (sonYanit_ && (hedef_ == nullptr || hedefKalan_ == 0))) return;
    if (calisan > 0 && !duraklatildi_) curl_multi_poll(multi_, nullptr, 0, kBeklemeMs, nullptr);
  }

  void BitenleriTopla() {
    int kalan = 0;
    while (CURLMsg* mesaj = curl_multi_info_read(multi_, &kalan)) {
      if (mesaj->msg == CURLMSG_DONE && mesaj->easy_handle == easy_) {
        bitti_ = true;
        sonuc_ = mesaj->data.result;
      }
    }
  }

  static int AktarimDurumu(void* kullanici, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlIstek*>(kullanici)->kesme_->Kesildi.load() ? 1 : 0;
  }

  static size_t BaslikGeldi(char* satir, size_t boy, size_t adet, void* kullanici) {
    auto* self = static_cast<CurlIstek*>(kullanici);
    size_t n = boy * adet;
    if (BuyukKucukDuyarsizBaslar(satir, n, "http/")) {
      self->konumVar_ = false;
    } else if (BuyukKucukDuyarsizBaslar(satir, n, "location:")) {
      self->konumVar_ = true;
    } else if ((n == 2 && satir[0] == '\r' && satir[1] == '\n') || (n == 1 && satir[0] == '\n')) {
      // End of one header block: the final response unless it is interim or a redirect that
      // curl is about to follow.
      long kod = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &kod);
      if (kod >= 200 && !(Yonlendirme(kod) && self->konumVar_)) {
        self->sonYanit_ = true;
        self->durum_ = kod;
      }
    }
    return n;
  }

  static size_t VeriGeldi(char* veri, size_t boy, size_t adet, void* kullanici) {
    auto* self = static_cast<CurlIstek*>(kullanici);
    size_t n = boy * adet;
    if (!self->sonYanit_) {
      // A body without a header block we recognised: take the status as it stands.
      long kod = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &kod);
      self->sonYanit_ = true;
      self->durum_ = kod;
    }
    size_t dogrudan = 0;
    if (self->hedef_ && self->hedefKalan_ > 0) {
      dogrudan = std::min(n, self->hedefKalan_);
      std::memcpy(self->hedef_, veri, dogrudan);
      self->hedef_ += dogrudan;
      self->hedefKalan_ -= dogrudan;
      if (dogrudan == n) return n;
    } else if (self->tasma_.size() - self->tasmaBasi_ >= kTasmaSiniri) {
      self->duraklatildi_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->tasma_.append(veri + dogrudan, n - dogrudan);
    return n;
  }

  std::shared_ptr<KesmeDurumu> kesme_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* basliklar_ = nullptr;
  char hataTamponu_[CURL_ERROR_SIZE];

  bool konumVar_ = false;  // the current header block has a Location header
  bool sonYanit_ = false;  // the final response's headers (or its body) have arrived
  long durum_ = 0;
  bool bitti_ = false;
  CURLcode sonuc_ = CURLE_OK;

  char* hedef_ = nullptr;  // the caller's block while Oku runs
  size_t hedefKalan_ = 0;
  std::string tasma_;
  size_t tasmaBasi_ = 0;
  bool duraklatildi_ = false;
};

class CurlOturum final : public WebOturum {
 public:
  explicit CurlOturum(std::string ajan) : ajan_(std::move(ajan)) {}

  std::unique_ptr<WebIstek> Ac(const std::string& adres, uint32_t bayraklar,
                               std::string& hata) override {
    auto istek = std::make_unique<CurlIstek>(kesme_);
    if (!istek->Baslat(ajan_, adres, bayraklar, hata)) return nullptr;
    return istek;
  }

  void Kes() override { kesme_->Kes(); }

 private:
  std::string ajan_;
  std::shared_ptr<KesmeDurumu> kesme_ = std::make_shared<KesmeDurumu>();
};

class CurlWeb final : public Web {
 public:
  std::unique_ptr<WebOturum> OturumAc(const std::string& ajan) override {
    static const bool hazir = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!hazir) return nullptr;
    return std::make_unique<CurlOturum>(ajan);
  }
};

}  // namespace

Web& GercekWeb() {
  static CurlWeb web;
  return web;
}

}  // namespace pb
