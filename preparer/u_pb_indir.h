// Release information and download: HTTP GET through the platform's internet library, the
// release information document surum.json, the verified download of the image, and the
// SHA-256 routines that the rest of the preparer uses.
//
// Failures raise EHata (or ESistemHatasi for operating-system errors) with the finished
// Turkish text; a cancel request raises EVazgecildi.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "pelora_uretici.h"
#include "platform/web.h"
#include "u_pb_hata.h"
#include "u_pb_surum.h"

namespace pb {

// ---- Update server -------------------------------------------------------------------------

// The maker's update server. The release document and the guide's address are built from it;
// the "/surum=" option of the program replaces the document's address as a whole.
inline constexpr char kGuncellemeSunucusu[] = PELORA_URETICI_ADRESI;

// The default address of the release information document.
std::string VarsayilanSurumAdresi();

// ---- HTTP transfer -------------------------------------------------------------------------

// Progress: bytes done and bytes expected.
using IlerlemeGeriCagrisi = std::function<void(int64_t Tamam, int64_t Toplam)>;
// True when the caller wants to stop.
using IptalSorgusu = std::function<bool()>;

inline constexpr char kWebAjani[] = "PeloraBellek/1.0";
inline constexpr size_t kWebBellekBlogu = 65536;  // read block of in-memory transfers
// In-memory transfers hold small documents and boot files only; a larger body is refused
// rather than allowed to exhaust memory.
inline constexpr size_t kWebBellekSiniri = 64u << 20;

struct WebBaglanti;

// A cancel request that also ends a transfer waiting for the network: Iste (any thread, any
// moment) sets the flag and cuts the session registered at that moment; a session opened later
// is refused before it starts. The job holds one and hands it to every transfer it makes.
class TIptalIstegi {
 public:
  void Iste();
  bool Istendi() const { return FIstendi.load(std::memory_order_relaxed); }
  IptalSorgusu Sorgu() const {
    return [this] { return Istendi(); };
  }

 private:
  friend void WebAc(WebBaglanti&, const std::string&, TIptalIstegi*);
  friend void WebKapat(WebBaglanti&);
  // False when the request came first: the session is not taken.
  bool Kaydet(WebOturum* Oturum);
  void Birak(WebOturum* Oturum);

  std::atomic<bool> FIstendi{false};
  std::mutex FKilit;
  WebOturum* FOturum = nullptr;
};

// The handles of one open request: a root session and the request on it. Both are empty when
// nothing is open. Owned by the caller, on its stack.
struct WebBaglanti {
  std::unique_ptr<WebOturum> Oturum;
  std::unique_ptr<WebIstek> Istek;
  TIptalIstegi* Kesici = nullptr;  // the cancel request the session is registered with

  WebBaglanti() = default;
  ~WebBaglanti();
  WebBaglanti(const WebBaglanti&) = delete;
  WebBaglanti& operator=(const WebBaglanti&) = delete;
};

// An in-memory transfer whose body passed its size limit.
class ECokBuyuk : public EHata {
 public:
  using EHata::EHata;
  const char* TurAdi() const noexcept override { return "ECokBuyuk"; }
};

// Opens the request (reload from the server, no cache write, keep the connection) and accepts
// only status 200. On failure raises its text and leaves nothing open. With Kesici, a cancel
// request ends the open and every read of the request at once; it raises EVazgecildi.
void WebAc(WebBaglanti& Baglanti, const std::string& Adres, TIptalIstegi* Kesici = nullptr);
// Closes the request, then the session, and clears both. Safe to call twice.
void WebKapat(WebBaglanti& Baglanti);
// The whole response body as bytes (at most EnFazla of them).
std::string WebBaytAl(const std::string& Adres, size_t EnFazla = kWebBellekSiniri,
                      TIptalIstegi* Kesici = nullptr);
// The whole response body decoded as UTF-8.
std::string WebMetinAl(const std::string& Adres, size_t EnFazla = kWebBellekSiniri);

// UTF-8 decoding of bytes from outside: every ill-formed sequence becomes U+FFFD, so the result
// is always valid UTF-8 and every well-formed character survives.
std::string Utf8Coz(std::string_view Baytlar);
// Length of a UTF-8 text in UTF-16 code units, the unit in which Windows counts characters.
size_t Utf16Uzunlugu(std::string_view Metin);

// ---- Release information document ----------------------------------------------------------

// Release documents larger than this are not read: a real one is a few kilobytes.
inline constexpr size_t kSurumBelgesiSiniri = 4u << 20;

// Fetches and reads the release document at Adres.
TSurumBilgisi SurumBilgisiAl(const std::string& Adres = VarsayilanSurumAdresi());
// Reads a release document's text; Adres is where it came from (for relative addresses).
// Raises "Sürüm bilgisi okunamadı." when the text is not a JSON object.
TSurumBilgisi SurumBelgesiOku(const std::string& Metin, const std::string& Adres);
// One file entry of the document.
TUzakDosya UzakDosyaOku(const nlohmann::json& Nesne, const std::string& BelgeAdresi);
// An entry's "adres" made absolute against the document's address.
std::string AdresCoz(const std::string& BelgeAdresi, const std::string& Adres);
// A member as text / as a 64-bit integer; the default when absent, null or not convertible.
std::string JsonMetin(const nlohmann::json& Nesne, const std::string& Ad,
                      const std::string& Varsayilan);
int64_t JsonSayi(const nlohmann::json& Nesne, const std::string& Ad, int64_t Varsayilan);

// ---- Image download and verification -------------------------------------------------------

inline constexpr size_t kIndirmeBlogu = 1u << 20;  // network reads of DosyaIndir
inline constexpr size_t kOzetBlogu = 4u << 20;     // file reads of Sha256Dosya
inline constexpr char kGeciciUzanti[] = ".indiriliyor";

// SHA-256 as 64 lower-case hexadecimal characters.
std::string Sha256Bayt(std::string_view Baytlar);
// The caller's memory that a file's blocks pass through: Sayi buffers of Boy bytes each.
struct TBloklar {
  uint8_t* const* Tampon = nullptr;
  size_t Sayi = 0;
  size_t Boy = 0;
};
// Without Bloklar, through buffers of its own.
std::string Sha256Dosya(const std::string& Yol, const IlerlemeGeriCagrisi& Ilerleme = {},
                        const IptalSorgusu& Iptal = {}, const TBloklar& Bloklar = {});

// Downloads Dosya to Hedef through Hedef + ".indiriliyor", checking size and digest; reuses a
// complete earlier download without touching the network. A cancel (the query, or Kesici,
// which also ends a read that waits for the server) deletes the temporary file and leaves an
// earlier file at Hedef as it was.
void DosyaIndir(const TUzakDosya& Dosya, const std::string& Hedef,
                const IlerlemeGeriCagrisi& Ilerleme = {}, const IptalSorgusu& Iptal = {},
                TIptalIstegi* Kesici = nullptr);

// The file-name part of an address, safe to use as a plain file name inside the download
// folder; "pelora.iso" when the address names no such file.
std::string DosyaAdiAl(const std::string& Adres);

}  // namespace pb
