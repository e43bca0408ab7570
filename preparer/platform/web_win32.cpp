// HTTP GET over WinINet: one root handle per session, one URL handle per request, synchronous.
#include <windows.h>
// after windows.h, whose types it uses
#include <wininet.h>

#include <atomic>
#include <mutex>

#include "platform/metin_win32.h"
#include "platform/web.h"

namespace pb {

namespace {

// WinINet's own error codes (12000-12175) have their texts in wininet.dll's message table, not
// in the system's. Some builds of the library lack a text for a code; the number then stands.
std::string WininetHataMetni(DWORD kod) {
  wchar_t* tampon = nullptr;
  DWORD n = 0;
  if (HMODULE modul = GetModuleHandleW(L"wininet.dll")) {
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       modul, kod, 0, reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
  }
  if (n == 0 && (kod < INTERNET_ERROR_BASE || kod > INTERNET_ERROR_LAST)) {
    if (tampon) LocalFree(tampon);
    tampon = nullptr;
    n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, kod, 0, reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
  }
  std::wstring metin = n && tampon ? std::wstring(tampon, n) : std::wstring();
  if (tampon) LocalFree(tampon);
  while (!metin.empty() && (metin.back() == L'\r' || metin.back() == L'\n' || metin.back() == L' '))
    metin.pop_back();
  if (metin.empty()) return "hata " + std::to_string(kod);
  return Dar(metin);
}

// A handle that either thread may close once: the job's thread when it is done with it, the UI
// thread when a cancel must end a blocking call on it (closing the handle is how a blocked
// WinINet call is ended).
class InternetTutamaci {
 public:
  explicit InternetTutamaci(HINTERNET h) : h_(h) {}
  ~InternetTutamaci() { Kapat(); }
  InternetTutamaci(const InternetTutamaci&) = delete;
  InternetTutamaci& operator=(const InternetTutamaci&) = delete;
  HINTERNET Al() const { return h_.load(); }
  void Kapat() {
    if (HINTERNET h = h_.exchange(nullptr)) InternetCloseHandle(h);
  }

 private:
  std::atomic<HINTERNET> h_;
};

class WinInetOturum;

class WinInetIstek final : public WebIstek {
 public:
  WinInetIstek(HINTERNET h, WinInetOturum& oturum);
  ~WinInetIstek() override;

  bool DurumKodu(uint32_t& kod) override {
    DWORD durum = 0;
    DWORD uzunluk = sizeof durum;
    if (!HttpQueryInfoW(istek_.Al(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &durum,
                        &uzunluk, nullptr))
      return false;
    kod = durum;
    return true;
  }

  bool Oku(void* hedef, size_t uzunluk, size_t& okunan) override {
    okunan = 0;
    HINTERNET h = istek_.Al();
    if (!h) return false;  // closed by a cancel
    DWORD istenen = uzunluk > 0x40000000u ? 0x40000000u : static_cast<DWORD>(uzunluk);
    DWORD n = 0;
    if (!InternetReadFile(h, hedef, istenen, &n)) return false;
    okunan = n;
    return true;
  }

  void Kapat() { istek_.Kapat(); }

 private:
  InternetTutamaci istek_;
  WinInetOturum& oturum_;
};

class WinInetOturum final : public WebOturum {
 public:
  explicit WinInetOturum(HINTERNET h) : oturum_(h) {}

  std::unique_ptr<WebIstek> Ac(const std::string& adres, uint32_t bayraklar,
                               std::string& hata) override {
    DWORD bayrak = 0;
    if (bayraklar & kWebYenidenYukle) bayrak |= INTERNET_FLAG_RELOAD;
    if (bayraklar & kWebOnbellegeYazma) bayrak |= INTERNET_FLAG_NO_CACHE_WRITE;
    if (bayraklar & kWebBaglantiyiKoru) bayrak |= INTERNET_FLAG_KEEP_CONNECTION;
    HINTERNET kok = oturum_.Al();
    HINTERNET h =
        kok ? InternetOpenUrlW(kok, Genis(adres).c_str(), nullptr, 0, bayrak, 0) : nullptr;
    if (!h) {
      hata = WininetHataMetni(kok ? GetLastError() : ERROR_INTERNET_OPERATION_CANCELLED);
      return nullptr;
    }
    auto istek = std::make_unique<WinInetIstek>(h, *this);
    // A cancel that came while the request was being opened closed the session only.
    if (kesildi_.load()) istek->Kapat();
    return istek;
  }

  // Closing the request ends a blocked read; closing the session ends a blocked open (and
  // every later call on it).
  void Kes() override {
    kesildi_.store(true);
    std::lock_guard<std::mutex> k(kilit_);
    if (istek_) istek_->Kapat();
    oturum_.Kapat();
  }

  void Kaydet(WinInetIstek* istek) {
    std::lock_guard<std::mutex> k(kilit_);
    istek_ = istek;
  }
  void Birak(WinInetIstek* istek) {
    std::lock_guard<std::mutex> k(kilit_);
    if (istek_ == istek) istek_ = nullptr;
  }

 private:
  InternetTutamaci oturum_;
  std::atomic<bool> kesildi_{false};
  std::mutex kilit_;
  WinInetIstek* istek_ = nullptr;
};

WinInetIstek::WinInetIstek(HINTERNET h, WinInetOturum& oturum) : istek_(h), oturum_(oturum) {
  oturum_.Kaydet(this);
}
WinInetIstek::~WinInetIstek() { oturum_.Birak(this); }

class WinInetWeb final : public Web {
 public:
  std::unique_ptr<WebOturum> OturumAc(const std::string& ajan) override {
    HINTERNET h =
        InternetOpenW(Genis(ajan).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!h) return nullptr;
    return std::make_unique<WinInetOturum>(h);
  }
};

}  // namespace

Web& GercekWeb() {
  static WinInetWeb web;
  return web;
}

}  // namespace pb
