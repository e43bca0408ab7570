// What the subcommands that write a stick share: the TARGET argument (a block device or an image
// file), its options, and the erase confirmation.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "u_pb_disk.h"

namespace pb::cli {

// The arguments of a subcommand: positional ones, options with a value ("--name VALUE" or
// "--name=VALUE") and flags.
struct TArgumanlar {
  std::vector<std::string> Konumsal;
  std::map<std::string, std::string> Secenek;
  std::set<std::string> Bayrak;
};
bool ArgumanlariAyristir(const std::vector<std::string>& argumanlar,
                         const std::set<std::string>& degerli,
                         const std::set<std::string>& bayraklar, TArgumanlar& sonuc,
                         std::string& hata);

// The value options and flags of a target, for ArgumanlariAyristir.
extern const std::set<std::string> kHedefSecenekleri;  // --size, --sector-size
extern const std::set<std::string> kHedefBayraklari;   // --yes

struct THedefSecenekleri {
  std::string Hedef;
  int64_t Boyut = -1;      // --size: length of a new image file
  uint32_t KesimBoyu = 0;  // --sector-size: sector size of an image file (0: not given)
  bool Onayli = false;     // --yes
};

// TARGET (the one positional argument), --size, --sector-size and --yes.
bool HedefSecenekleriniAl(const TArgumanlar& a, THedefSecenekleri& s, std::string& hata);

// Makes the target a disk of the platform: creates a missing image file sparse with --size,
// registers the image or block device. Fills the disk record; Olusturuldu tells whether the
// image file was created here (so that a failed run can remove it again).
struct THedef {
  TBellekDisk Disk;
  std::string Yol;
  bool Olusturuldu = false;
};
bool HedefHazirla(const THedefSecenekleri& s, THedef& hedef, std::string& hata);

// Removes an image file that HedefHazirla created.
void HedefiGeriAl(const THedef& hedef);

// Asks the erase question of the main window on the terminal; true for yes.
bool SilmeOnayi(const TBellekDisk& disk);

}  // namespace pb::cli
