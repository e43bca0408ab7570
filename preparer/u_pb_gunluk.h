// The preparer's append-only diagnostic log: one line per call, in the Pelora folder of the
// user's temporary folder, UTF-8 without byte-order mark, CR LF line ends.
#pragma once

#include <string>

namespace pb {

// The log file's name in the Pelora folder.
inline constexpr char kGunlukDosyaAdi[] = "zazize_vovorovizuz.log";

// Full path of the log file; empty while logging is off.
const std::string& GunlukYolu();

// Appends one line "yyyy-mm-dd hh:nn:ss.zzz [thread] Metin" + CR LF. Any thread may call it;
// it never raises or reports an error, and does nothing while logging is off.
void Gunluk(const std::string& Metin);

// Unit start: computes the path and creates the Pelora folder. Runs by itself at process start
// (a static initialiser); tests call it again after swapping the platform.
void GunlukBaslat();
// Unit end: clears the path (logging off).
void GunlukBitir();

// The folder that holds the log and the downloaded images: temp path + "Pelora" + separator.
std::string PeloraKlasoru();

}  // namespace pb
