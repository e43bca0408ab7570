/*
 * Appends timestamped lines to a log file whose stored path doubles as the switch: empty means
 * off. A static object sets the path at process start and clears it at exit. Starting, stopping
 * and appending take the same mutex, so the path cannot change during a write.
 */
#include "u_pb_gunluk.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace pb {

namespace {

// Built on first use, at the latest inside baslatici's constructor, so the path and the mutex
// outlive baslatici and its destructor can still use them.
std::string& YolDegiskeni() {
  static std::string yol;
  return yol;
}

std::mutex& GunlukKilidi() {
  static std::mutex kilit;
  return kilit;
}

// The unit starts before the main block runs, like a unit initialisation section.
struct Baslatici {
  Baslatici() { GunlukBaslat(); }
  ~Baslatici() { GunlukBitir(); }
} baslatici;

}  // namespace

const std::string& GunlukYolu() { return YolDegiskeni(); }

std::string PeloraKlasoru() {
  Sistem& s = SistemAl();
  std::string gecici = s.GeciciKlasor();
  if (gecici.empty()) return {};
  return gecici + "Pelora" + s.Ayirac();
}

void GunlukBaslat() {
  std::lock_guard<std::mutex> kilit(GunlukKilidi());
  YolDegiskeni().clear();
  try {
    std::string klasor = PeloraKlasoru();
    if (klasor.empty() || !SistemAl().KlasorOlustur(klasor)) return;
    // Set only once the folder exists; an earlier return leaves logging off.
    YolDegiskeni() = klasor + kGunlukDosyaAdi;
  } catch (...) {
    YolDegiskeni().clear();
  }
}

void GunlukBitir() {
  std::lock_guard<std::mutex> kilit(GunlukKilidi());
  YolDegiskeni().clear();
}

void Gunluk(const std::string& Metin) {
  try {
    std::lock_guard<std::mutex> kilit(GunlukKilidi());
    const std::string& yol = YolDegiskeni();
    if (yol.empty()) return;
    Sistem& s = SistemAl();
    YerelZaman z = s.Simdi();
    char zaman[64];
    // With four-digit years the prefix needs at most 47 characters: 23 for date and time, 20
    // thread digits, 4 for brackets and spaces.
    std::snprintf(zaman, sizeof zaman, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%llu] ", z.Yil, z.Ay,
                  z.Gun, z.Saat, z.Dakika, z.Saniye, z.Milisaniye,
                  static_cast<unsigned long long>(s.IsParcacigiNo()));
    s.DosyayaEkle(yol, zaman + Metin + "\r\n");
  } catch (...) {
    // Logging never disturbs the caller: the line is lost.
  }
}

}  // namespace pb
