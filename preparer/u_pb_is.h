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
// Transfer block of the copy and of the read-back.
inline constexpr size_t kKopyaBlogu = 8388608;
// Name of the certificate file unless the release document names it.
inline constexpr char kSertifikaAdi[] = "Pelora_Onyukleyici_2026.der";
// The job's cancel result.
inline constexpr char kVazgecildi[] = "Vazgeçildi.";

class TBellekIsi : public TIsParcacigi {
 public:
  // Copies the four arguments; the thread is created suspended and frees itself once its end
  // handler (Bittiginde) has run. The caller starts it with Baslat.
  TBellekIsi(const TBellekDisk& Disk, const TSurumBilgisi& Surum, const std::string& YerelIso,
             const TIsDurum& Durum);

  // Asks the job to stop; any thread, any time.
  void Vazgec() { FIptal.store(true, std::memory_order_relaxed); }

  // Read by the end handler.
  const std::string& Hata() const { return FHata; }
  const std::string& Uyari() const { return FUyari; }

 protected:
  void Execute() override;

 private:
  void Bildir(TIsAsama Asama, int Yuzde, const std::string& Metin);
  void IptalDenetle() const;
  std::string AcilisDosyasiAl(const TUzakDosya* Girdi, const std::string& Kaynak);
  void IsoKopyala(const std::string& Kaynak, const std::string& Hedef, int64_t Boyut, int Bas,
                  int Son);
  void DosyayaYaz(const std::string& Baytlar, const std::string& Yol);
  std::string OkuyupDogrula(const std::string& Yol, int Bas, int Son);
  void Calistir();

  TBellekDisk FDisk;
  TSurumBilgisi FSurum;
  std::string FYerelIso;
  TIsDurum FDurum;
  std::string FHata;
  // Written by any thread, only ever from false to true, polled by the job.
  std::atomic<bool> FIptal{false};
  std::string FUyari;
};

// The nearest integer to Pay / Payda (halves to the even neighbour), from 64-bit integers.
int YuzdeYuvarla(int64_t Pay, int64_t Payda);

// True when Ad may stand as the certificate's file name in the root of the stick: a plain
// FAT32 long name (no folder part, no "..", no control or reserved character, valid UTF-8,
// neither empty nor longer than 255 UTF-16 units, not ending in a dot or a space).
bool SertifikaAdiGecerli(const std::string& Ad);

}  // namespace pb
