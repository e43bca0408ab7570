// The preparation job: one run of one stick on its own thread, from the size checks to the
// verified read-back. Progress reaches the UI thread only through queued calls; the results
// (failure text, warning) are read by the end handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/is_parcacigi.h"
#include "u_pb_disk.h"
#include "u_pb_indir.h"

namespace pb {

// The job stages; the window relies on the numeric values.
enum TIsAsama : int {
  iaHazirlik = 0,   // checking a local image, getting the boot files
  iaIndirme = 1,    // downloading the image
  iaBicim = 2,      // partitioning and formatting the stick
  iaYazma = 3,      // copying the image to the stick
  iaDogrulama = 4,  // reading back and verifying
  iaBitti = 5,      // finished successfully
};

// The progress callback; always invoked on the UI thread.
using TIsDurum = std::function<void(TIsAsama Asama, int Yuzde, const std::string& Metin)>;

// The largest file FAT32 can hold, and the room the stick needs beyond the image.
inline constexpr int64_t kFat32EnBuyukDosya = 4294967295;
inline constexpr int64_t kBellekPayi = 67108864;
// Transfer block of the read-back and of the copy's progress reports; the copy itself moves
// the image in parts of 2 MiB (handed from the reading thread to the writing one while they are
// still in the processor's cache: blocks of 8 MiB made the copy from a cached file a tenth
// slower than one thread reading and writing in turn).
inline constexpr size_t kKopyaBlogu = 8388608;
inline constexpr size_t kKopyaParcasi = 2097152;
// Name of the certificate file unless the release document names it.
inline constexpr char kSertifikaAdi[] = "Pelora_Onyukleyici_2026.der";
// The job's cancel result.
inline constexpr char kVazgecildi[] = "Vazgeçildi.";
// Refusals of an image before the stick is touched.
inline constexpr char kIsoBos[] = "ISO dosyası boş (0 bayt); Pelora'nın ISO dosyasını seçin.";
inline constexpr char kIsoDegil[] =
    "Bu dosya bir ISO 9660 kalıbı değil; Pelora'nın ISO dosyasını seçin.";
inline constexpr char kIsoBellekte[] =
    "ISO dosyası, silinecek olan bu bellekte duruyor. Önce ISO dosyasını bilgisayara kopyalayın "
    "ya da başka bir bellek seçin.";

// ---- What both front ends (the window and the command line) take from the job --------------

// The success text, shown when the job ended without a failure (its warning follows it).
inline constexpr char kBasariliBitis[] =
    "Razada hazır. Bilgisayarı bu bellek takılıyken açın; açılışta F8, F11 ya da F12 ile USB "
    "belleği seçin.";
// Why a close or cancel request is refused while the stick is being written.
inline constexpr char kYaziliyorUyarisi[] = "Razada şu an yazılıyor. Bitmesini bekleyin.";

// A cancel request is honoured only before the stick changes: while the job prepares (checks
// the image, gets the boot files) or downloads. From the formatting report on, the stick is
// being written and closing or cancelling is refused with kYaziliyorUyarisi.
constexpr bool IptalEdilebilir(TIsAsama Asama) { return Asama == iaHazirlik || Asama == iaIndirme; }
constexpr bool BellekYaziliyor(TIsAsama Asama) {
  return Asama == iaBicim || Asama == iaYazma || Asama == iaDogrulama;
}

// The range of percentages over which one stage moves the image's bytes.
struct TAsamaBandi {
  int Bas;
  int Son;
};
inline constexpr TAsamaBandi kOzetBandi{0, 10};        // hashing a local image
inline constexpr TAsamaBandi kIndirmeBandi{0, 45};     // downloading the image
inline constexpr TAsamaBandi kYazmaBandi{50, 85};      // copying the image to the stick
inline constexpr TAsamaBandi kDogrulamaBandi{85, 98};  // reading the image back
inline constexpr TAsamaBandi kYukleyiciBandi{98, 99};  // reading the boot loader back
inline constexpr TAsamaBandi kAyarBandi{99, 100};      // reading the configuration back
// The fixed percentages of the steps between the bands.
inline constexpr int kAcilisYuzdesi = 46;  // getting the boot files
inline constexpr int kBicimYuzdesi = 47;   // formatting starts
inline constexpr int kAdimYuzdesi = 48;    // each step of the formatter

// The band in which a report of this stage and percentage moves the image (download, copy,
// the image's read-back); false for any other report, which has no rate to show.
bool AktarimBandi(TIsAsama Asama, int Yuzde, TAsamaBandi& Bant);

// Transfer rate and time left of the image's transfer stages, from the reports as they come.
// Each stage is timed from its first report; the rate is the image's share of the band done
// since then over the time since then.
class TAktarimHizi {
 public:
  explicit TAktarimHizi(int64_t IsoBoyut) : FIsoBoyut(IsoBoyut) {}
  // Takes one report made at Saniye (any steady clock, in seconds). True with the rate in
  // bytes per second and the seconds left once the stage has run long enough to tell.
  bool Guncelle(TIsAsama Asama, int Yuzde, double Saniye, double& Hiz, double& Kalan);
  // "  12.3 MB/s  kalan 1:05", or empty while there is nothing to show.
  std::string Metin(TIsAsama Asama, int Yuzde, double Saniye);

 private:
  int64_t FIsoBoyut;
  bool FAsamaVar = false;
  TIsAsama FAsama = iaHazirlik;
  double FAsamaBasi = 0;
  int FIlkYuzde = 0;
};

// Minutes and seconds ("1:05"), with hours in front from one hour on ("1:02:03").
std::string SureMetni(double Saniye);

// The image check refused the image (its reason follows on the next line).
inline constexpr char kImajAcilamaz[] =
    "Bu imaj bellekteki önyükleyiciyle açılamaz; bellek değiştirilmedi.";

class TBellekIsi : public TIsParcacigi {
 public:
  // Copies the four arguments; the thread is created suspended and frees itself once its end
  // handler (Bittiginde) has run. The caller starts it with Baslat.
  TBellekIsi(const TBellekDisk& Disk, const TSurumBilgisi& Surum, const std::string& YerelIso,
             const TIsDurum& Durum);

  // Asks the job to stop; any thread, any time. A transfer that waits for the server (the
  // download, a boot file) ends at once; every other step stops at its next polling point.
  void Vazgec() { FIptal.Iste(); }

  // When set (before Baslat), runs on the job's thread once the image and the boot files are at
  // hand and before the stick is touched, with the image's path and the sarnvel.ini text the
  // stick gets; false refuses the image with the text it leaves in its second argument. The
  // Linux front end checks there that the loader can boot the image.
  std::function<bool(const std::string& Iso, const std::string& Ayar, std::string& Neden)>
      ImajDenetimi;

  // Read by the end handler.
  const std::string& Hata() const { return FHata; }
  const std::string& Uyari() const { return FUyari; }

 protected:
  void Execute() override;

 private:
  void Bildir(TIsAsama Asama, int Yuzde, const std::string& Metin);
  void IptalDenetle() const;
  // Refuses an image that lies on the chosen disk, is empty or is not an ISO 9660 image.
  void KaynakDenetle(const std::string& Yol, int64_t Boyut);
  std::string AcilisDosyasiAl(const TUzakDosya* Girdi, const std::string& Kaynak);
  // The copy and the read-back move blocks through the job's two buffers (its hash uses them
  // too).
  void IsoKopyala(const std::string& Kaynak, const std::string& Hedef, int64_t Boyut, int Bas,
                  int Son, uint8_t* const Tamponlar[2]);
  void DosyayaYaz(const std::string& Baytlar, const std::string& Yol);
  std::string OkuyupDogrula(const std::string& Yol, int Bas, int Son, uint8_t* const Tamponlar[2]);
  void Calistir();

  TBellekDisk FDisk;
  TSurumBilgisi FSurum;
  std::string FYerelIso;
  TIsDurum FDurum;
  std::string FHata;
  // Set by any thread, only ever from false to true, polled by the job; it also cuts the
  // job's transfer in progress.
  TIptalIstegi FIptal;
  std::string FUyari;
};

// The nearest integer to Pay / Payda (halves to the even neighbour), from 64-bit integers.
int YuzdeYuvarla(int64_t Pay, int64_t Payda);

// True when the file at Yol starts like an ISO 9660 image: a volume descriptor set at sector 16
// (2048-byte sectors) that holds a primary volume descriptor before its terminator. Raises the
// system's error when the file cannot be read.
bool Iso9660Mu(const std::string& Yol);

// True when Ad may stand as the certificate's file name in the root of the stick: a plain
// FAT32 long name (no folder part, no "..", no control or reserved character, valid UTF-8,
// neither empty nor longer than 255 UTF-16 units, not ending in a dot or a space).
bool SertifikaAdiGecerli(const std::string& Ad);

}  // namespace pb
