// Win32 implementation of the ordinary file operations.
#include <windows.h>

#include "platform/dosya.h"
#include "platform/metin_win32.h"

namespace pb {

namespace {

// The calls take a 32-bit count while uzunluk is a size_t, so longer blocks are split: 2.5 GiB
// goes out as 1 GiB, 1 GiB and 0.5 GiB.
constexpr DWORD kEnBuyukParca = 1u << 30;  // one ReadFile/WriteFile call at most

// Owns the handle; INVALID_HANDLE_VALUE marks it as closed, which keeps Kapat and the destructor
// from closing it twice.
class WinAcikDosya final : public AcikDosya {
 public:
  explicit WinAcikDosya(HANDLE h) : h_(h) {}
  ~WinAcikDosya() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  WinAcikDosya(const WinAcikDosya&) = delete;
  WinAcikDosya& operator=(const WinAcikDosya&) = delete;

  uint32_t Oku(void* hedef, size_t uzunluk, size_t& okunan) override {
    okunan = 0;
    auto* p = static_cast<char*>(hedef);
    while (okunan < uzunluk) {
      size_t kalan = uzunluk - okunan;
      DWORD istenen = kalan > kEnBuyukParca ? kEnBuyukParca : static_cast<DWORD>(kalan);
      DWORD n = 0;
      if (!ReadFile(h_, p + okunan, istenen, &n, nullptr)) return GetLastError();
      // Success with no bytes is how ReadFile reports the end of the file.
      if (n == 0) break;
      okunan += n;
    }
    return 0;
  }

  uint32_t Yaz(const void* kaynak, size_t uzunluk) override {
    auto* p = static_cast<const char*>(kaynak);
    size_t yazilan = 0;
    while (yazilan < uzunluk) {
      size_t kalan = uzunluk - yazilan;
      DWORD istenen = kalan > kEnBuyukParca ? kEnBuyukParca : static_cast<DWORD>(kalan);
      DWORD n = 0;
      if (!WriteFile(h_, p + yazilan, istenen, &n, nullptr)) return GetLastError();
      // Stops a write that makes no progress from looping forever.
      if (n == 0) return ERROR_DISK_FULL;
      yazilan += n;
    }
    return 0;
  }

  uint32_t Kapat() override {
    if (h_ == INVALID_HANDLE_VALUE) return 0;
    HANDLE h = h_;
    // Cleared first, so a failed close is reported once and not tried again by the destructor.
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

class WinDosyalar final : public Dosyalar {
 public:
  std::unique_ptr<AcikDosya> OkumakIcinAc(const std::string& yol, uint32_t& hata) override {
    // Sharing only reading makes this fail while another handle has the file open for writing. A
    // folder fails too, since opening one needs FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h =
        CreateFileW(Genis(yol).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      hata = GetLastError();
      return nullptr;
    }
    hata = 0;
    return std::make_unique<WinAcikDosya>(h);
  }

  std::unique_ptr<AcikDosya> YazmakIcinOlustur(const std::string& yol, uint32_t& hata) override {
    // CREATE_ALWAYS empties an existing file immediately. Until this handle is closed,
    // OkumakIcinAc cannot open the same file, because it does not share writing.
    HANDLE h =
        CreateFileW(Genis(yol).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      hata = GetLastError();
      return nullptr;
    }
    hata = 0;
    return std::make_unique<WinAcikDosya>(h);
  }

  bool DosyaVar(const std::string& yol, int64_t& boyut) override {
    WIN32_FILE_ATTRIBUTE_DATA bilgi{};
    if (!GetFileAttributesExW(Genis(yol).c_str(), GetFileExInfoStandard, &bilgi)) return false;
    if (bilgi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296 bytes.
    boyut = static_cast<int64_t>((static_cast<uint64_t>(bilgi.nFileSizeHigh) << 32) |
                                 bilgi.nFileSizeLow);
    return true;
  }

  uint32_t Sil(const std::string& yol) override {
    // Fails on a file marked read-only.
    return DeleteFileW(Genis(yol).c_str()) ? 0 : GetLastError();
  }

  uint32_t AdDegistir(const std::string& eski, const std::string& yeni) override {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a slow
    // copy.
    return MoveFileExW(Genis(eski).c_str(), Genis(yeni).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : GetLastError();
  }

  std::string HataMetni(uint32_t kod) override {
    wchar_t* tampon = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, kod, 0, reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
    std::wstring metin = n && tampon ? std::wstring(tampon, n) : std::wstring();
    if (tampon) LocalFree(tampon);
    // Removes trailing line breaks and spaces only; a closing full stop stays in the text.
    while (!metin.empty() &&
           (metin.back() == L'\r' || metin.back() == L'\n' || metin.back() == L' '))
      metin.pop_back();
    // A code the system has no text for still yields a message that carries its number.
    if (metin.empty()) return "hata kodu " + std::to_string(kod);
    return Dar(metin);
  }
};

}  // namespace

Dosyalar& GercekDosyalar() {
  static WinDosyalar dosyalar;
  return dosyalar;
}

}  // namespace pb
