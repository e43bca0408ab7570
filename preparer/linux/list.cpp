// pelora-bellek list: the sticks that the disk list finds, one per line with its device.
#include <cstdio>

#include "linux/komut.h"
#include "platform/disk_linux.h"
#include "u_pb_disk.h"
#include "u_pb_gunluk.h"

namespace pb::cli {

namespace {

int Listele(const std::vector<std::string>& argumanlar) {
  if (!argumanlar.empty()) {
    std::fprintf(stderr, "Fazla argüman: %s\n", argumanlar.front().c_str());
    return kBasarisiz;
  }
  std::vector<TBellekDisk> diskler = BellekleriListele();
  Gunluk("bellek listesi: " + std::to_string(diskler.size()));
  if (diskler.empty()) std::printf("USB bellek takın\n");
  for (const TBellekDisk& d : diskler)
    std::printf("%s  %s\n", DiskYolu(d.Numara).c_str(), d.Gorunen().c_str());
  return kBasari;
}

const KomutKaydi kayit({"list", "pelora-bellek list", &Listele});

}  // namespace

}  // namespace pb::cli
