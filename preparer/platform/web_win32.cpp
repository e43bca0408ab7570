// HTTP GET over WinINet: one root handle per session, one URL handle per request, synchronous.
#include <windows.h>
// after windows.h, whose types it uses
#include <wininet.h>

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

class InternetTutamaci {
 public:
  explicit InternetTutamaci(HINTERNET h) : h_(h) {}
  ~InternetTutamaci() {
    if (h_) InternetCloseHandle(h_);
  }
  InternetTutamaci(const InternetTutamaci&) = delete;
  InternetTutamaci& operator=(const InternetTutamaci&) = delete;
  HINTERNET Al() const { return h_; }

 private:
  HINTERNET h_;
};

class WinInetIstek final : public WebIstek {
 public:
  explicit WinInetIstek(HINTERNET h) : istek_(h) {}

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
    DWORD istenen = uzunluk > 0x40000000u ? 0x40000000u : static_cast<DWORD>(uzunluk);
    DWORD n = 0;
    if (!InternetReadFile(istek_.Al(), hedef, istenen, &n)) return false;
    okunan = n;
    return true;
  }

 private:
  InternetTutamaci istek_;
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
    HINTERNET h = InternetOpenUrlW(oturum_.Al(), Genis(adres).c_str(), nullptr, 0, bayrak, 0);
    if (!h) {
      hata = WininetHataMetni(GetLastError());
      return nullptr;
    }
    return std::make_unique<WinInetIstek>(h);
  }

 private:
  InternetTutamaci oturum_;
};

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
