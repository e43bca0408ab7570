/*
 * Turns the command line of a disk-writing subcommand into a registered disk, in three steps that
 * run in order. ArgumanlariAyristir sorts the raw arguments into TArgumanlar, HedefSecenekleriniAl
 * checks them and fills THedefSecenekleri, and HedefHazirla creates or finds the target and fills
 * THedef. A step that fails returns false and reports through hata. Once HedefHazirla has
 * succeeded, cleanup is up to the caller, which calls HedefiGeriAl when the user declines or the
 * job fails.
 */
#include "linux/hedef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/disk_linux.h"
#include "u_pb_gunluk.h"

namespace pb::cli {

namespace {

// Takes decimal digits only, so a sign, a space or a suffix as in 4G is refused. Eighteen digits
// reach at most 999999999999999999, which fits in int64_t, so the multiplication cannot overflow.
bool SayiAl(const std::string& metin, int64_t& sayi) {
  if (metin.empty() || metin.size() > 18) return false;
  sayi = 0;
  for (char c : metin) {
    if (c < '0' || c > '9') return false;
    sayi = sayi * 10 + (c - '0');
  }
  return true;
}

}  // namespace

const std::set<std::string> kHedefSecenekleri = {"--size", "--sector-size"};
const std::set<std::string> kHedefBayraklari = {"--yes"};

bool ArgumanlariAyristir(const std::vector<std::string>& argumanlar,
                         const std::set<std::string>& degerli,
                         const std::set<std::string>& bayraklar, TArgumanlar& sonuc,
                         std::string& hata) {
  for (size_t i = 0; i < argumanlar.size(); ++i) {
    const std::string& a = argumanlar[i];
    if (a.rfind("--", 0) != 0) {
      sonuc.Konumsal.push_back(a);
      continue;
    }
    if (bayraklar.count(a)) {
      sonuc.Bayrak.insert(a);
      continue;
    }
    // Without '=' esit is npos and substr yields the whole argument, so --size=4096 and --size
    // 4096 both give the name --size.
    size_t esit = a.find('=');
    std::string ad = a.substr(0, esit);
    if (!degerli.count(ad)) {
      hata = "Bilinmeyen seçenek: " + a;
      return false;
    }
    if (esit != std::string::npos) {
      sonuc.Secenek[ad] = a.substr(esit + 1);
    } else if (i + 1 < argumanlar.size()) {
      // Takes the next argument whatever it looks like and steps over it, so --size --yes makes
      // --yes the value.
      sonuc.Secenek[ad] = argumanlar[++i];
    } else {
      hata = ad + " bir değer ister.";
      return false;
    }
  }
  return true;
}

bool HedefSecenekleriniAl(const TArgumanlar& a, THedefSecenekleri& s, std::string& hata) {
  if (a.Konumsal.size() != 1) {
    hata = a.Konumsal.empty() ? "Hedef verilmedi (blok aygıtı ya da görüntü dosyası)."
                              : "Fazla argüman: " + a.Konumsal[1];
    return false;
  }
  s.Hedef = a.Konumsal.front();
  s.Onayli = a.Bayrak.count("--yes") > 0;
  if (auto i = a.Secenek.find("--size"); i != a.Secenek.end()) {
    if (!SayiAl(i->second, s.Boyut) || s.Boyut <= 0) {
      hata = "Geçersiz --size: " + i->second;
      return false;
    }
  }
  if (auto i = a.Secenek.find("--sector-size"); i != a.Secenek.end()) {
    int64_t k = 0;
    // The formatter writes 512- and 4096-byte sectors only: any other size is refused here,
    // before a target is created or touched.
    if (!SayiAl(i->second, k) || (k != 512 && k != 4096)) {
      hata = "Geçersiz --sector-size: " + i->second + " (512 ya da 4096 olmalı).";
      return false;
    }
    s.KesimBoyu = static_cast<uint32_t>(k);
  }
  return true;
}

bool HedefHazirla(const THedefSecenekleri& s, THedef& hedef, std::string& hata) {
  hedef.Yol = s.Hedef;
  struct stat st {};
  if (::stat(s.Hedef.c_str(), &st) != 0) {
    // Only a missing path together with --size leads to a new file; Boyut stays -1 without the
    // option.
    if (errno != ENOENT || s.Boyut < 0) {
      hata = "Hedef bulunamadı (yeni bir görüntü için --size verin): " + s.Hedef;
      return false;
    }
    // A new image: sparse, so that only what the formatter writes takes room.
    int fd = ::open(s.Hedef.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes open fail if the path has appeared since stat, so Olusturuldu is set only for a
    // file made by this call.
    if (fd < 0) {
      hata = "Görüntü dosyası oluşturulamadı: " + s.Hedef + ": " + std::strerror(errno);
      return false;
    }
    bool tamam = ::ftruncate(fd, s.Boyut) == 0;
    // Saved at once, because close and unlink may overwrite errno before the message is built.
    int hataKodu = errno;
    ::close(fd);
    // Set before the result is tested, since HedefiGeriAl removes the file only when this is true.
    hedef.Olusturuldu = true;
    if (!tamam) {
      HedefiGeriAl(hedef);
      hata = "Görüntü dosyası oluşturulamadı: " + s.Hedef + ": " + std::strerror(hataKodu);
      return false;
    }
  } else if (S_ISBLK(st.st_mode)) {
    if (s.Boyut >= 0) {
      hata = "--size yalnızca görüntü dosyaları içindir.";
      return false;
    }
  } else if (S_ISREG(st.st_mode)) {
    if (s.Boyut >= 0 && s.Boyut != st.st_size) {
      hata = "Görüntü dosyası zaten var ve boyu " + std::to_string(st.st_size) +
             " bayt; --size ile yalnızca yeni bir görüntü oluşturulur.";
      return false;
    }
  }

  int numara = DiskKaydet(s.Hedef, s.KesimBoyu, hata);
  if (numara < 0) {
    HedefiGeriAl(hedef);
    return false;
  }
  // Said before anything else about the disk, even where it cannot be opened at all.
  if (numara == SistemDiskNumarasi()) {
    hata = "Bu disk sistem diski; seçilemez.";
    return false;
  }
  uint32_t veriYolu = 0;
  if (!DiskiTani(numara, hedef.Disk, veriYolu)) {
    hata = "Hedef okunamadı: " + s.Hedef;
    HedefiGeriAl(hedef);
    return false;
  }
  // For a newly created image st is still zeroed, so the test holds only for an existing block
  // device with an explicit --sector-size.
  if (S_ISBLK(st.st_mode) && s.KesimBoyu) {
    // A block device has the sector size it reports; asking for another is a mistake.
    DiskTutamaci h = FizikselDiskAc(numara, false);
    DiskGeometrisi g{};
    bool tamam = h != kGecersizTutamac && DiskAl().GeometriAl(h, g);
    if (h != kGecersizTutamac) DiskAl().Kapat(h);
    if (tamam && g.KesimBoyu != s.KesimBoyu) {
      hata = "--sector-size yalnızca görüntü dosyaları içindir; aygıtın kesim boyu " +
             std::to_string(g.KesimBoyu) + ".";
      return false;
    }
  }
  return true;
}

void HedefiGeriAl(const THedef& hedef) {
  if (hedef.Olusturuldu) ::unlink(hedef.Yol.c_str());
}

bool SilmeOnayi(const TBellekDisk& disk) {
  std::cout << "\"" << disk.Gorunen() << "\" belleğindeki her şey silinecek.\n\nDevam edilsin mi? "
            << "[e/H] " << std::flush;
  std::string cevap;
  bool evet = false;
  // End of input or an empty line leaves the answer at no, matching the capital H in the prompt.
  if (std::getline(std::cin, cevap)) {
    for (char& c : cevap) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    evet = cevap == "e" || cevap == "evet" || cevap == "y" || cevap == "yes";
  }
  Gunluk(evet ? "kullanici onayladi" : "kullanici onaylamadi");
  return evet;
}

}  // namespace pb::cli
