// Release information and download: HTTP GET through the platform's internet library, the
// release information document surum.json, the verified download of the image, and the
// SHA-256 routines that the rest of the preparer uses.
//
// Failures raise EHata (or ESistemHatasi for operating-system errors) with the finished
// Turkish text; a cancel request raises EVazgecildi.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web.h"
#include "u_pb_hata.h"

namespace pb {

// ---- Update server -------------------------------------------------------------------------

// The maker's update server. The release document and the guide's address are built from it;
// the "/surum=" option of the program replaces the document's address as a whole.
inline constexpr char kGuncellemeSunucusu[] = "https://www.pelora.com.tr";

// The default address of the release information document.
std::string VarsayilanSurumAdresi();

// ---- HTTP transfer -------------------------------------------------------------------------

inline constexpr char kWebAjani[] = "PeloraBellek/1.0";
inline constexpr size_t kWebBellekBlogu = 65536;  // read block of in-memory transfers
// In-memory transfers hold small documents and boot files only; a larger body is refused
// rather than allowed to exhaust memory.
inline constexpr size_t kWebBellekSiniri = 64u << 20;

// The handles of one open request: a root session and the request on it. Both are empty when
// nothing is open. Owned by the caller, on its stack.
struct WebBaglanti {
  std::unique_ptr<WebOturum> Oturum;
  std::unique_ptr<WebIstek> Istek;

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
// only status 200. On failure raises its text and leaves nothing open.
void WebAc(WebBaglanti& Baglanti, const std::string& Adres);
// Closes the request, then the session, and clears both. Safe to call twice.
void WebKapat(WebBaglanti& Baglanti);
// The whole response body as bytes (at most EnFazla of them).
std::string WebBaytAl(const std::string& Adres, size_t EnFazla = kWebBellekSiniri);
// The whole response body decoded as UTF-8.
std::string WebMetinAl(const std::string& Adres, size_t EnFazla = kWebBellekSiniri);

// UTF-8 decoding of bytes from outside: every ill-formed sequence becomes U+FFFD, so the result
// is always valid UTF-8 and every well-formed character survives.
std::string Utf8Coz(std::string_view Baytlar);
// Length of a UTF-8 text in UTF-16 code units, the unit in which Windows counts characters.
size_t Utf16Uzunlugu(std::string_view Metin);

// ---- Release information document ----------------------------------------------------------

// One remote file.
struct TUzakDosya {
  std::string Yol;     // the file's path or name, used to recognise what it is
  std::string Adres;   // absolute download address
  int64_t Boyut = 0;   // size in bytes; 0 when not given
  std::string Sha256;  // lower-case hexadecimal digest; empty when not given
  bool operator==(const TUzakDosya&) const = default;
};

// One application that ships with the release.
struct TUygulama {
  std::string Ad;
  std::string Aciklama;
  bool operator==(const TUygulama&) const = default;
};

// The release information. All empty (Gecerli false) means no release information.
struct TSurumBilgisi {
  std::string Surum;
  std::string Tarih;
  TUzakDosya Iso;
  std::vector<TUzakDosya> Dosyalar;
  std::vector<TUygulama> Uygulamalar;
  bool Gecerli = false;  // the record describes an image that can be downloaded and verified
  bool operator==(const TSurumBilgisi&) const = default;
};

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

// Progress: bytes done and bytes expected.
using IlerlemeGeriCagrisi = std::function<void(int64_t Tamam, int64_t Toplam)>;
// True when the caller wants to stop.
using IptalSorgusu = std::function<bool()>;

inline constexpr size_t kIndirmeBlogu = 1u << 20;  // network reads of DosyaIndir
inline constexpr size_t kOzetBlogu = 4u << 20;     // file reads of Sha256Dosya
inline constexpr char kGeciciUzanti[] = ".indiriliyor";

// SHA-256 as 64 lower-case hexadecimal characters.
std::string Sha256Bayt(std::string_view Baytlar);
std::string Sha256Dosya(const std::string& Yol, const IlerlemeGeriCagrisi& Ilerleme = {},
                        const IptalSorgusu& Iptal = {});

// Downloads Dosya to Hedef through Hedef + ".indiriliyor", checking size and digest; reuses a
// complete earlier download without touching the network.
void DosyaIndir(const TUzakDosya& Dosya, const std::string& Hedef,
                const IlerlemeGeriCagrisi& Ilerleme = {}, const IptalSorgusu& Iptal = {});

// The file-name part of an address, safe to use as a plain file name inside the download
// folder; "pelora.iso" when the address names no such file.
std::string DosyaAdiAl(const std::string& Adres);

}  // namespace pb
