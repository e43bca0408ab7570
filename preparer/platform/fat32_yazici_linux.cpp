// Linux implementation of the files on the new volume: the preparer's own FAT32 volume model
// (fat32_dosya.h) on the device or image file that the volume lies on, since no kernel FAT
// driver is at hand.
//
// The reader that verifies the files opens the device with O_DIRECT, so every byte it returns
// comes from the medium and not from the page cache. Where the file system of an image file
// refuses O_DIRECT, it drops the cached pages of each range (they are clean after the writer's
// fsync) right before reading it, which sends the read to the medium as well.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_linux.h"
#include "platform/fat32_aygit_linux.h"
#include "platform/fat32_dosya.h"

namespace pb {

namespace {

using fat32yaz::FatAygiti;
using fat32yaz::FatHata;

class LinuxBirimDosyalari final : public Fat32BirimDosyalari {
 public:
  std::string HataMetni(uint32_t kod) override {
    if (kod == EUCLEAN) return "Bellekteki FAT32 dosya sistemi bozuk";
    char tampon[256];
    const char* metin = ::strerror_r(static_cast<int>(kod), tampon, sizeof tampon);
    return metin ? metin : "";
  }

  void* SayfaAyir(size_t boy) override {
    void* p = ::mmap(nullptr, boy, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  void SayfaBirak(void* bellek, size_t boy) override {
    if (bellek) ::munmap(bellek, boy);
  }

 protected:
  // The volume path runs up to its trailing '/'; the path inside the volume follows it.
  bool YoluAyir(const std::string& yol, std::string& birim,
                std::vector<std::string>& parcalar) override {
    size_t bolu = yol.find_last_of('/');
    if (bolu == std::string::npos) return false;
    birim = yol.substr(0, bolu + 1);
    parcalar = Parcalar(yol.substr(bolu + 1));
    return !parcalar.empty();
  }

  std::unique_ptr<FatAygiti> AygitAc(const std::string& birim, bool yazma, int& hata) override {
    TBirimKonumu k;
    if (!BirimKonumuBul(birim, k)) {
      hata = ENOENT;
      return nullptr;
    }
    auto a = std::make_unique<fat32yaz::Aygit>();
    errno = 0;
    if (!a->Ac(k, yazma)) {
      hata = errno ? errno : EIO;
      return nullptr;
    }
    return a;
  }

  int Kod(FatHata h) const override { return fat32yaz::Aygit::HataKodu(h); }
};

}  // namespace

BirimDosyalari& GercekBirimDosyalari() {
  static LinuxBirimDosyalari birim;
  return birim;
}

}  // namespace pb
