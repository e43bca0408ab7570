// Win32 implementation of the disk area: each operation is one or two calls of the storage API.
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>

#include "platform/disk.h"
#include "platform/disk_yanit.h"
#include "platform/metin_win32.h"

namespace pb {

namespace {

// Tut and Deger convert between the interface's integer handle and a HANDLE. Only Deger maps the
// failure value, INVALID_HANDLE_VALUE to kGecersizTutamac; Tut has no reverse mapping, which is
// why Kapat tests for it first.
HANDLE Tut(DiskTutamaci h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
DiskTutamaci Deger(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kGecersizTutamac
                                   : static_cast<DiskTutamaci>(reinterpret_cast<uintptr_t>(h));
}

// Yok asks for no access rights at all. Windows still opens the device then, and queries that need
// neither reading nor writing work on such a handle.
DWORD ErisimHaklari(Erisim e) {
  switch (e) {
    case Erisim::Yok:
      return 0;
    case Erisim::Okuma:
      return GENERIC_READ;
    case Erisim::OkumaYazma:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

// Sharing has to allow both reading and writing, since other programs and the system may already
// hold the disk or volume open. Without FILE_FLAG_OVERLAPPED each call on the handle finishes
// before it returns, which Denetim, KonumAyarla and Yaz rely on.
HANDLE Ac(const std::wstring& yol, DWORD haklar) {
  return CreateFileW(yol.c_str(), haklar, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The answers' layouts that disk_yanit.h decodes, held against the system's own declarations.
static_assert(offsetof(DISK_GEOMETRY_EX, Geometry) + offsetof(DISK_GEOMETRY, BytesPerSector) ==
              yanit::kGeometriKesimBoyu);
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == yanit::kGeometriDiskBoyu);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == yanit::kNumaraBoyu);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber) == 4);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, PartitionNumber) == 8);
static_assert(offsetof(VOLUME_DISK_EXTENTS, NumberOfDiskExtents) == yanit::kKapsamSayisi);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == yanit::kKapsamlar);
static_assert(sizeof(DISK_EXTENT) == yanit::kKapsamBoyu);
static_assert(offsetof(DISK_EXTENT, DiskNumber) == yanit::kKapsamDisk);
// AygitTanimiCoz copies the answer's bytes straight into AygitTanimlayici, so a field at another
// offset than the system's would silently receive a neighbour's bytes.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) ==
              offsetof(AygitTanimlayici, SaticiOfseti));
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) ==
              offsetof(AygitTanimlayici, UrunOfseti));
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == offsetof(AygitTanimlayici, VeriYolu));

// One device control request; the count of bytes the answer filled in, or false.
bool Denetim(DiskTutamaci h, DWORD kod, void* giris, DWORD girisBoyu, void* cikis, DWORD cikisBoyu,
             DWORD* donen = nullptr) {
  // DeviceIoControl needs a place for the count when no OVERLAPPED is given, even if the caller
  // does not want it. The count is passed on after a failure too.
  DWORD n = 0;
  bool tamam = DeviceIoControl(Tut(h), kod, giris, girisBoyu, cikis, cikisBoyu, &n, nullptr) != 0;
  if (donen) *donen = n;
  return tamam;
}

// Holds no state of its own: the handle comes in with each call, and the reason for a failed
// system call stays in the thread's last error, where SonHata picks it up.
class WinDisk final : public Disk {
 public:
  DiskTutamaci FizikselDiskAc(int numara, bool yazma) override {
    // Drive 2 becomes \\.\PhysicalDrive2.
    std::wstring yol = L"\\\\.\\PhysicalDrive" + std::to_wstring(numara);
    return Deger(Ac(yol, yazma ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ));
  }

  DiskTutamaci AygitAc(const std::string& yol, Erisim erisim) override {
    return Deger(Ac(Genis(yol), ErisimHaklari(erisim)));
  }

  void Kapat(DiskTutamaci h) override {
    if (h != kGecersizTutamac) CloseHandle(Tut(h));
  }

  bool AygitTanimiAl(DiskTutamaci h, uint8_t* tampon) override {
    // Property "device", query type "standard": a 12-byte query of zeros.
    uint8_t sorgu[12] = {};
    // The caller's buffer must hold kAygitTanimiBoyu bytes. The number of bytes filled in is not
    // handed back.
    return Denetim(h, IOCTL_STORAGE_QUERY_PROPERTY, sorgu, sizeof sorgu, tampon,
                   static_cast<DWORD>(kAygitTanimiBoyu));
  }

  bool UzunlukAl(DiskTutamaci h, int64_t& uzunluk) override {
    // The answer to this request is a structure with a single LARGE_INTEGER, so one can be passed
    // directly.
    LARGE_INTEGER boy{};
    if (!Denetim(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &boy, sizeof boy)) return false;
    uzunluk = boy.QuadPart;
    return true;
  }

  bool AygitNumarasiAl(DiskTutamaci h, AygitNumarasi& numara) override {
    uint8_t cevap[yanit::kNumaraBoyu] = {};
    DWORD n = 0;
    if (!Denetim(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, cevap, sizeof cevap, &n))
      return false;
    // The request itself succeeded here, so it left no error code for a short answer; Eksik sets
    // one so that SonHata does not give a stale value.
    return AygitNumarasiCoz(cevap, n, numara) || Eksik();
  }

  bool GeometriAl(DiskTutamaci h, DiskGeometrisi& g) override {
    // The geometry is followed by partition and detection data that are not read: the request
    // fills in what fits.
    uint8_t cevap[yanit::kGeometriBoyu] = {};
    DWORD n = 0;
    if (!Denetim(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, cevap, sizeof cevap, &n))
      return false;
    return GeometriCoz(cevap, n, g) || Eksik();
  }

  std::string SistemBirimiYolu() override {
    wchar_t klasor[260] = {};
    UINT n = GetWindowsDirectoryW(klasor, 260);
    // 0 means failure, and a value of 260 or more is the size a larger buffer would need. For
    // C:\Windows the first two characters give \\.\C:, the form that opens the volume and not its
    // root folder.
    if (n < 2 || n >= 260) return {};
    return "\\\\.\\" + Dar(klasor, 2);
  }

  std::vector<std::string> Birimler() override {
    std::vector<std::string> sonuc;
    wchar_t ad[260] = {};
    HANDLE bul = FindFirstVolumeW(ad, 260);
    if (bul == INVALID_HANDLE_VALUE) return sonuc;
    // FindFirstVolumeW has already put the first name in ad, hence the test at the end. The names
    // keep their trailing backslash, which GetVolumeInformationW requires in DosyaSistemiAdi but
    // which must go before the volume is opened as a device.
    do {
      sonuc.push_back(Dar(ad, wcslen(ad)));
    } while (FindNextVolumeW(bul, ad, 260));
    FindVolumeClose(bul);
    return sonuc;
  }

  bool BirimKilitle(DiskTutamaci h) override {
    // Fails while files on the volume are open elsewhere. The lock belongs to this handle: closing
    // it releases the lock, so it has to stay open for as long as the volume must be kept.
    return Denetim(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0);
  }
  void BirimiAyir(DiskTutamaci h) override {
    // The result is dropped. Unless the volume is locked, Windows mounts it again at the next
    // access.
    Denetim(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0);
  }
  void BirimKilidiniAc(DiskTutamaci h) override {
    Denetim(h, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
  }

  bool DosyaSistemiAdi(const std::string& birimYolu, std::string& ad, uint32_t& seriNo) override {
    wchar_t sistem[260] = {};
    DWORD seri = 0;
    // The path must be a volume root ending in a backslash. ad and seriNo are written only on
    // success.
    if (!GetVolumeInformationW(Genis(birimYolu).c_str(), nullptr, 0, &seri, nullptr, nullptr,
                               sistem, 260))
      return false;
    ad = Dar(sistem, wcslen(sistem));
    seriNo = seri;
    return true;
  }

  bool DosyaninDiskleri(const std::string& yol, std::vector<int>& numaralar) override {
    // The mount point of the file's volume, the volume behind it, and the disks of its extents.
    std::wstring g = Genis(yol);
    wchar_t nokta[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(g.c_str(), nokta, MAX_PATH + 1)) return false;
    wchar_t birim[MAX_PATH + 1] = {};
    if (!GetVolumeNameForVolumeMountPointW(nokta, birim, MAX_PATH + 1)) return false;
    std::wstring aygit = birim;
    // With the trailing backslash CreateFileW would address the root folder of the volume; without
    // it, the volume device, which is what answers the extents request.
    if (!aygit.empty() && aygit.back() == L'\\') aygit.pop_back();
    // No access rights are needed to ask for the extents, so this also works for a user who may
    // not read the raw volume.
    HANDLE h = Ac(aygit, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Room for 32 extents: 8 + 32 * 24 = 776 bytes. A volume spread over more makes the request
    // fail, and the method returns false.
    uint8_t cevap[yanit::kKapsamlar + 32 * yanit::kKapsamBoyu] = {};
    DWORD n = 0;
    bool tamam = Denetim(Deger(h), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, cevap,
                         sizeof cevap, &n);
    CloseHandle(h);
    return tamam && BirimKapsamlariCoz(cevap, n, numaralar);
  }

  // The volume locks are all that Windows needs: it does not mount a locked volume, and the new
  // one is the job's to use.
  bool DiskiSahiplen(int) override { return true; }
  void DiskSahipliginiBirak(int) override {}

  bool KonumAyarla(DiskTutamaci h, int64_t ofset) override {
    LARGE_INTEGER konum{};
    // Counted from the start of the device. On a raw disk or volume it must be a multiple of the
    // sector size.
    konum.QuadPart = ofset;
    return SetFilePointerEx(Tut(h), konum, nullptr, FILE_BEGIN) != 0;
  }

  bool Yaz(DiskTutamaci h, const void* veri, uint32_t boy, uint32_t& yazilan) override {
    DWORD n = 0;
    BOOL tamam = WriteFile(Tut(h), veri, boy, &n, nullptr);
    // Set after a failure as well. A caller has to compare it with boy, as this makes one
    // WriteFile call and does not loop over a remainder.
    yazilan = n;
    return tamam != 0;
  }

  uint32_t KisaYazimHatasi() override { return ERROR_DISK_FULL; }

  // FlushFileBuffers needs a handle opened with write access.
  bool Bosalt(DiskTutamaci h) override { return FlushFileBuffers(Tut(h)) != 0; }

  void BolumTablosunuYenile(DiskTutamaci h) override {
    // Makes Windows drop its cached partition table and read it from the disk again.
    Denetim(h, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0);
  }

  void* SayfaAyir(size_t boy) override {
    // The memory starts on a page boundary and is zeroed; null on failure.
    return VirtualAlloc(nullptr, boy, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  void SayfaBirak(void* bellek, size_t) override {
    // MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc gave, so the size
    // parameter goes unused.
    if (bellek) VirtualFree(bellek, 0, MEM_RELEASE);
  }

  // Later system calls on the same thread may overwrite this value, so it must be read right after
  // the failure.
  uint32_t SonHata() override { return GetLastError(); }

  std::string HataMetni(uint32_t kod) override {
    // FormatMessageW allocates the text and stores its address here, to be freed with LocalFree.
    // Inserts are ignored because some texts hold placeholders such as %1 and no arguments are
    // supplied. An unknown code gives an empty string.
    wchar_t* metin = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, kod, 0, reinterpret_cast<wchar_t*>(&metin), 0, nullptr);
    std::wstring s = n && metin ? std::wstring(metin, n) : std::wstring();
    if (metin) LocalFree(metin);
    // The system's texts end in a line break (and often a full stop): not part of a message.
    while (!s.empty() && (s.back() <= L' ' || s.back() == L'.')) s.pop_back();
    return Dar(s);
  }

  void Bekle(uint32_t ms) override { Sleep(ms); }

 private:
  // An answer shorter than its fixed part.
  static bool Eksik() {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Wraps to 0 after about 49.7 days; an unsigned difference of two values stays right across one
  // wrap.
  uint32_t TikSayisi() override { return GetTickCount(); }
};

}  // namespace

Disk& GercekDisk() {
  static WinDisk disk;
  return disk;
}

}  // namespace pb
