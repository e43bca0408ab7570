// HTTP GET over WinINet: one root handle per session, one URL handle per request.
//
// The session runs WinINet in asynchronous mode. An open or a read that cannot complete at once
// returns ERROR_IO_PENDING, and the library reports its end to the status callback, which
// signals the session's completion event. The job's thread then waits on that event and on the
// session's cancel event together, so a cancel ends the wait at once, whatever the server does
// (closing a handle that another thread is blocked in does not end the blocked call everywhere).
// The handles are closed by their owner on its way out, which cancels what is still pending.
//
// The body is read by asking how much data waits (InternetQueryDataAvailable, which pends until
// some has arrived) and then reading no more than that, which the library serves from what it
// holds without waiting. Whatever the library may still write after a cancel (the count of a
// pending query) lies in the session's shared state, which stays alive until the library closes
// the request handle for good.
#include <windows.h>
// after windows.h, whose types it uses
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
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

// What one session shares with the status callback, which may run on any thread and, after a
// cancel, after the session is gone.
struct Ortak {
  Ortak()
      : bitti(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        kes(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Ortak() {
    if (bitti) CloseHandle(bitti);
    if (kes) CloseHandle(kes);
  }
  Ortak(const Ortak&) = delete;
  Ortak& operator=(const Ortak&) = delete;

  HANDLE bitti;  // set by the callback when a pending operation has ended
  HANDLE kes;    // set by a cancel
  // The outcome of the last pending operation, written before bitti is set.
  DWORD_PTR sonuc = 0;
  DWORD hata = 0;
  // The count that a pending InternetQueryDataAvailable writes when it ends.
  DWORD mevcut = 0;
  // The request handle; its closing is the library's last word on this session.
  HINTERNET istek = nullptr;
  bool sorguBekliyor = false;  // a query for data is pending; its end is awaited first
};

// The sessions by the context value their handles carry. The callback finds a session only
// through here, so a report that comes after its session is gone finds nothing and does nothing.
std::mutex kayitKilidi;
std::map<DWORD_PTR, std::shared_ptr<Ortak>> kayit;
DWORD_PTR sonrakiKimlik = 1;

std::shared_ptr<Ortak> KayittaBul(DWORD_PTR kimlik) {
  std::lock_guard<std::mutex> k(kayitKilidi);
  auto it = kayit.find(kimlik);
  return it == kayit.end() ? nullptr : it->second;
}

void CALLBACK DurumBildirimi(HINTERNET h, DWORD_PTR kimlik, DWORD durum, void* bilgi, DWORD boy) {
  if (durum == INTERNET_STATUS_HANDLE_CLOSING) {
    // Nothing of the request is pending any more: its shared state may go with its session.
    std::lock_guard<std::mutex> k(kayitKilidi);
    auto it = kayit.find(kimlik);
    if (it != kayit.end() && it->second->istek == h) kayit.erase(it);
    return;
  }
  if (durum != INTERNET_STATUS_REQUEST_COMPLETE || !bilgi || boy < sizeof(INTERNET_ASYNC_RESULT))
    return;
  std::shared_ptr<Ortak> o = KayittaBul(kimlik);
  if (!o) return;
  const auto* sonuc = static_cast<const INTERNET_ASYNC_RESULT*>(bilgi);
  o->sonuc = sonuc->dwResult;
  o->hata = sonuc->dwError;
  SetEvent(o->bitti);
}

// A handle closed once, by its owner, on the thread that uses it.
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

class WinInetOturum;

class WinInetIstek final : public WebIstek {
 public:
  WinInetIstek(HINTERNET h, WinInetOturum& oturum) : istek_(h), oturum_(oturum) {}

  bool DurumKodu(uint32_t& kod) override {
    DWORD durum = 0;
    DWORD uzunluk = sizeof durum;
    if (!HttpQueryInfoW(istek_.Al(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &durum,
                        &uzunluk, nullptr))
      return false;
    kod = durum;
    return true;
  }

  bool Oku(void* hedef, size_t uzunluk, size_t& okunan) override;

 private:
  InternetTutamaci istek_;
  WinInetOturum& oturum_;
};

class WinInetOturum final : public WebOturum {
 public:
  WinInetOturum(HINTERNET h, DWORD_PTR kimlik, std::shared_ptr<Ortak> ortak)
      : oturum_(h), kimlik_(kimlik), o_(std::move(ortak)) {}

  ~WinInetOturum() override {
    // Unless a query is still pending, nothing of the library can write into the shared state
    // any more; with one, the request's closing removes it (see DurumBildirimi). The root
    // handle closes last.
    std::lock_guard<std::mutex> k(kayitKilidi);
    if (!o_->sorguBekliyor) kayit.erase(kimlik_);
  }

  std::unique_ptr<WebIstek> Ac(const std::string& adres, uint32_t bayraklar,
                               std::string& hata) override {
    DWORD bayrak = 0;
    if (bayraklar & kWebYenidenYukle) bayrak |= INTERNET_FLAG_RELOAD;
    if (bayraklar & kWebOnbellegeYazma) bayrak |= INTERNET_FLAG_NO_CACHE_WRITE;
    if (bayraklar & kWebBaglantiyiKoru) bayrak |= INTERNET_FLAG_KEEP_CONNECTION;
    DWORD e = ERROR_INTERNET_OPERATION_CANCELLED;
    HINTERNET h = nullptr;
    if (!kesildi_.load()) {
      ResetEvent(o_->bitti);
      h = InternetOpenUrlW(oturum_.Al(), Genis(adres).c_str(), nullptr, 0, bayrak, kimlik_);
      e = h ? 0 : GetLastError();
      if (!h && e == ERROR_IO_PENDING) {
        // The handle comes with the end of the open: once the response's headers are in.
        if (!Bekle())
          e = ERROR_INTERNET_OPERATION_CANCELLED;
        else if (o_->hata != 0 || o_->sonuc == 0)
          e = o_->hata ? o_->hata : ERROR_INTERNET_INTERNAL_ERROR;
        else
          h = reinterpret_cast<HINTERNET>(o_->sonuc), e = 0;
      }
    }
    if (!h) {
      hata = WininetHataMetni(e);
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> k(kayitKilidi);
      o_->istek = h;
    }
    return std::make_unique<WinInetIstek>(h, *this);
  }

  // Ends the wait of the job's thread; the handles close when their owner lets them go.
  void Kes() override {
    kesildi_.store(true);
    SetEvent(o_->kes);
  }

  // Waits until the pending operation has ended (true) or a cancel came (false).
  bool Bekle() {
    HANDLE olaylar[2] = {o_->kes, o_->bitti};
    return WaitForMultipleObjects(2, olaylar, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 &&
           !kesildi_.load();
  }

  bool Kesildi() const { return kesildi_.load(); }
  Ortak& O() { return *o_; }

 private:
  InternetTutamaci oturum_;
  DWORD_PTR kimlik_;
  std::shared_ptr<Ortak> o_;
  std::atomic<bool> kesildi_{false};
};

bool WinInetIstek::Oku(void* hedef, size_t uzunluk, size_t& okunan) {
  okunan = 0;
  Ortak& o = oturum_.O();
  auto* p = static_cast<char*>(hedef);
  // As much as the library has at hand, up to the buffer's length; a wait only while nothing
  // has been read in this call.
  while (okunan < uzunluk) {
    if (oturum_.Kesildi()) return false;
    if (!o.sorguBekliyor) {
      // Reset before the call: its end may be reported before the call returns.
      ResetEvent(o.bitti);
      o.mevcut = 0;
      if (!InternetQueryDataAvailable(istek_.Al(), &o.mevcut, 0, 0)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        o.sorguBekliyor = true;
      }
    }
    if (o.sorguBekliyor) {
      if (okunan > 0) return true;  // what came so far; the query's end is awaited next time
      if (!oturum_.Bekle()) return false;
      o.sorguBekliyor = false;
      if (o.hata != 0) {
        SetLastError(o.hata);
        return false;
      }
      continue;  // asked again: the data now waits in the library
    }
    if (o.mevcut == 0) return true;  // the body has ended
    DWORD istenen =
        static_cast<DWORD>(std::min<size_t>({o.mevcut, uzunluk - okunan, size_t{0x40000000u}}));
    DWORD n = 0;
    ResetEvent(o.bitti);
    // No more than the library holds, which it serves at once; should it pend all the same,
    // its end comes without the network and is awaited, the buffer being the caller's.
    if (!InternetReadFile(istek_.Al(), p + okunan, istenen, &n)) {
      if (GetLastError() != ERROR_IO_PENDING || WaitForSingleObject(o.bitti, INFINITE) != 0 ||
          o.hata != 0)
        return false;
    }
    if (n == 0) return true;
    okunan += n;
  }
  return true;
}

class WinInetWeb final : public Web {
 public:
  std::unique_ptr<WebOturum> OturumAc(const std::string& ajan) override {
    HINTERNET h = InternetOpenW(Genis(ajan).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                INTERNET_FLAG_ASYNC);
    if (!h) return nullptr;
    auto ortak = std::make_shared<Ortak>();
    if (!ortak->bitti || !ortak->kes ||
        InternetSetStatusCallbackW(h, DurumBildirimi) == INTERNET_INVALID_STATUS_CALLBACK) {
      InternetCloseHandle(h);
      return nullptr;
    }
    DWORD_PTR kimlik;
    {
      std::lock_guard<std::mutex> k(kayitKilidi);
      kimlik = sonrakiKimlik++;
      kayit[kimlik] = ortak;
    }
    return std::make_unique<WinInetOturum>(h, kimlik, std::move(ortak));
  }
};

}  // namespace

Web& GercekWeb() {
  static WinInetWeb web;
  return web;
}

}  // namespace pb
