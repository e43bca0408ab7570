// Physical disks, volumes and raw sector writes: what the disk list, the volume locks, the raw
// writer and the formatter need from the operating system.
//
// Every operation is one thin call of the system (a device open, one device control request, one
// write). The algorithms around them (which drives are examined, the lock retries, the wait for
// the new volume, the checks of the writer) live once in the portable core (u_pb_disk), written
// against this interface; tests swap in a fake with DiskAyarla.
//
// Handles are opaque 64-bit values. kGecersizTutamac marks a failed open; after any failed call
// SonHata gives the system's error code of that failure (per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pb {

using DiskTutamaci = uint64_t;
inline constexpr DiskTutamaci kGecersizTutamac = ~uint64_t{0};

// Access asked for when a device is opened. Yok opens it for queries only.
enum class Erisim { Yok, Okuma, OkumaYazma };

// The standard device descriptor that the storage property query fills in, as far as the disk
// list reads it. The texts it points to lie in the same buffer, at byte offsets from its start.
#pragma pack(push, 1)
struct AygitTanimlayici {
  uint32_t Surum;
  uint32_t Boy;
  uint8_t AygitTuru;
  uint8_t AygitTuruAyrinti;
  uint8_t Cikarilabilir;
  uint8_t KomutKuyrugu;
  uint32_t SaticiOfseti;
  uint32_t UrunOfseti;
  uint32_t UrunSurumuOfseti;
  uint32_t SeriNoOfseti;
  uint32_t VeriYolu;
  uint32_t HamOzellikBoyu;
};
#pragma pack(pop)
static_assert(sizeof(AygitTanimlayici) == 36);
static_assert(offsetof(AygitTanimlayici, SaticiOfseti) == 12);
static_assert(offsetof(AygitTanimlayici, UrunOfseti) == 16);
static_assert(offsetof(AygitTanimlayici, VeriYolu) == 28);

// The buffer that the descriptor query fills (zeroed by the caller before the call).
inline constexpr size_t kAygitTanimiBoyu = 1024;

// Bus types of the descriptor that the disk list cares about.
inline constexpr uint32_t kVeriYoluUsb = 7;
inline constexpr uint32_t kVeriYoluSd = 12;
inline constexpr uint32_t kVeriYoluMmc = 13;
inline constexpr uint32_t kVeriYoluDosya = 15;  // a disk backed by a file (image, loop device)

// The storage device number of a disk or volume: device type, drive number, partition number.
struct AygitNumarasi {
  uint32_t AygitTuru;
  uint32_t Numara;
  uint32_t Bolum;
};

// The part of the extended drive geometry that the formatter reads.
struct DiskGeometrisi {
  uint32_t KesimBoyu;  // bytes per sector
  int64_t Boyut;       // disk length in bytes
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Opens physical drive N for reading, or for reading and writing; sharing read and write.
  virtual DiskTutamaci FizikselDiskAc(int numara, bool yazma) = 0;
  // Opens a device or volume by its path (without the volume path's trailing separator), sharing
  // read and write, open-existing.
  virtual DiskTutamaci AygitAc(const std::string& yol, Erisim erisim) = 0;
  virtual void Kapat(DiskTutamaci h) = 0;

  // The standard device descriptor into a buffer of kAygitTanimiBoyu bytes.
  virtual bool AygitTanimiAl(DiskTutamaci h, uint8_t* tampon) = 0;
  // Disk length in bytes.
  virtual bool UzunlukAl(DiskTutamaci h, int64_t& uzunluk) = 0;
  virtual bool AygitNumarasiAl(DiskTutamaci h, AygitNumarasi& numara) = 0;
  virtual bool GeometriAl(DiskTutamaci h, DiskGeometrisi& geometri) = 0;
  // The device path of the volume that holds the operating system (for AygitAc); empty when
  // it cannot be told.
  virtual std::string SistemBirimiYolu() = 0;

  // Every volume of the system, in the system's order, each path with its trailing separator.
  virtual std::vector<std::string> Birimler() = 0;
  // One attempt to lock the volume for this handle alone; false while it is in use.
  virtual bool BirimKilitle(DiskTutamaci h) = 0;
  virtual void BirimiAyir(DiskTutamaci h) = 0;
  virtual void BirimKilidiniAc(DiskTutamaci h) = 0;
  // The file-system name and the volume serial number of a mounted volume (path with its
  // trailing separator).
  virtual bool DosyaSistemiAdi(const std::string& birimYolu, std::string& ad, uint32_t& seriNo) = 0;

  // The drive numbers of the disks under the file system that holds a file (more than one for
  // a volume that spans disks). False when it cannot be told (a network share, a file system
  // without a disk of its own): the caller then knows nothing either way.
  virtual bool DosyaninDiskleri(const std::string& yol, std::vector<int>& numaralar) = 0;

  // Claims drive N for this program alone against the system's own users of the disk (mounting
  // one of its volumes, an automounter), from the volume lock until the job's last read. Claims
  // nest: each one is released once. Where the system needs no claim beyond the volume locks,
  // taking one does nothing and succeeds.
  virtual bool DiskiSahiplen(int numara) = 0;
  virtual void DiskSahipliginiBirak(int numara) = 0;

  // Sets the file position from the start of the disk.
  virtual bool KonumAyarla(DiskTutamaci h, int64_t ofset) = 0;
  // One write call at the file position; yazilan tells how many bytes went out. A call that
  // succeeds with fewer bytes has reached the end of the medium: KisaYazimHatasi is its code.
  virtual bool Yaz(DiskTutamaci h, const void* veri, uint32_t boy, uint32_t& yazilan) = 0;
  // The system's error code for "no room left on the medium".
  virtual uint32_t KisaYazimHatasi() = 0;
  // Flushes everything written through the handle to the device.
  virtual bool Bosalt(DiskTutamaci h) = 0;
  // Asks the system to read the disk's partition table again; the answer is not reported.
  virtual void BolumTablosunuYenile(DiskTutamaci h) = 0;

  // Page-aligned memory from the system's page allocator (nullptr on failure).
  virtual void* SayfaAyir(size_t boy) = 0;
  virtual void SayfaBirak(void* bellek, size_t boy) = 0;

  // The error code of the calling thread's last failed call, and the system's text for a code.
  virtual uint32_t SonHata() = 0;
  virtual std::string HataMetni(uint32_t kod) = 0;

  virtual void Bekle(uint32_t ms) = 0;
  // Milliseconds since the system started, in 32 bits.
  virtual uint32_t TikSayisi() = 0;
};

Disk& DiskAl();
void DiskAyarla(Disk* disk);  // nullptr: back to the real implementation
Disk& GercekDisk();

}  // namespace pb
