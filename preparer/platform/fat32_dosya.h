// The volume files (birim_dosya.h) over the preparer's own FAT32 volume model, for a platform
// whose system cannot mount the new volume: Linux, which has no FAT driver at hand here, and the
// Windows test build, whose stick is an image file. The platform says how a file path names its
// volume, opens the volume's device and gives the system's texts and memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/birim_dosya.h"
#include "platform/fat32_aygit.h"

namespace pb {

namespace fat32yaz {
class Oturum;
}

class Fat32BirimDosyalari : public BirimDosyalari {
 public:
  std::unique_ptr<BirimYazmaDosyasi> Olustur(const std::string& yol, uint32_t& hata) override;
  std::unique_ptr<BirimOkumaDosyasi> DogrudanAc(const std::string& yol, uint32_t& hata) override;
  uint32_t KlasorOlustur(const std::string& yol) override;
  bool ZatenVar(uint32_t kod) override {
    return kod == static_cast<uint32_t>(Kod(fat32yaz::FatHata::Var));
  }
  uint32_t KisaYazimHatasi() override {
    return static_cast<uint32_t>(Kod(fat32yaz::FatHata::Dolu));
  }

 protected:
  // The volume path and the parts of the path inside the volume (separated by backslashes);
  // false when the path names no file on a volume.
  virtual bool YoluAyir(const std::string& yol, std::string& birim,
                        std::vector<std::string>& parcalar) = 0;
  // The device of the volume: for the writer (buffered, read-write) or for the read-back (past
  // the system's cache). nullptr with the system's error code in hata on failure.
  virtual std::unique_ptr<fat32yaz::FatAygiti> AygitAc(const std::string& birim, bool yazma,
                                                       int& hata) = 0;
  // The system's error code for a failure of the model.
  virtual int Kod(fat32yaz::FatHata h) const = 0;

  // The parts of a path inside a volume, separated by backslashes (empty parts dropped).
  static std::vector<std::string> Parcalar(const std::string& ic);

 private:
  // The writer's live session on a volume, shared by the files open on it.
  std::shared_ptr<fat32yaz::Oturum> OturumAl(const std::string& birim, int& hata);

  std::mutex oturumKilidi_;
  std::map<std::string, std::weak_ptr<fat32yaz::Oturum>> oturumlar_;
};

}  // namespace pb
