// Win32 implementation of the files on the new volume: ordinary file calls under the volume path
// that the formatter returned ("\\?\Volume{...}\"), the read-back with FILE_FLAG_NO_BUFFERING.
#include <windows.h>

#include "platform/birim_dosya.h"
#include "platform/dosya.h"
#include "platform/metin_win32.h"

namespace pb {

namespace {

constexpr DWORD kEnBuyukParca = 1u << 30;  // one ReadFile/WriteFile call at most

class WinYazmaDosyasi final : public BirimYazmaDosyasi {
 public:
  explicit WinYazmaDosyasi(HANDLE h) : h_(h) {}
  // The close result is lost here; a caller that needs it must call Kapat first.
  ~WinYazmaDosyasi() override { Kapat(); }

  uint32_t OnBoyutla(int64_t boy) override {
    LARGE_INTEGER l;
    l.QuadPart = boy;
    // SetEndOfFile cuts or extends at the current position, so the pointer goes to boy first and
    // then back to 0; without the return the first Yaz would land at the new end and grow the
    // file.
    if (!SetFilePointerEx(h_, l, nullptr, FILE_BEGIN) || !SetEndOfFile(h_)) return GetLastError();
    l.QuadPart = 0;
    return SetFilePointerEx(h_, l, nullptr, FILE_BEGIN) ? 0 : GetLastError();
  }

  uint32_t Yaz(const void* veri, size_t boy, size_t& yazilan) override {
    DWORD n = 0;
    // Capped before the narrowing to DWORD: 4 GiB cast directly would become 0. A 3 GiB request
    // writes at most 1 GiB, so the caller must advance by yazilan and call again.
    BOOL tamam = WriteFile(h_, veri, boy > kEnBuyukParca ? kEnBuyukParca : static_cast<DWORD>(boy),
                           &n, nullptr);
    yazilan = n;
    return tamam ? 0 : GetLastError();
  }

  uint32_t Bosalt() override { return FlushFileBuffers(h_) ? 0 : GetLastError(); }

  uint32_t Kapat() override {
    if (h_ == INVALID_HANDLE_VALUE) return 0;
    HANDLE h = h_;
    // Cleared before the close, so a second Kapat, such as the destructor's, returns 0 instead of
    // closing a handle value the system may have reused.
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

class WinOkumaDosyasi final : public BirimOkumaDosyasi {
 public:
  explicit WinOkumaDosyasi(HANDLE h) : h_(h) {}
  ~WinOkumaDosyasi() override { CloseHandle(h_); }

  uint32_t BoyutAl(int64_t& boy) override {
    LARGE_INTEGER l;
    if (!GetFileSizeEx(h_, &l)) return GetLastError();
    boy = l.QuadPart;
    return 0;
  }

  uint32_t Oku(void* tampon, size_t boy, size_t& okunan) override {
    DWORD n = 0;
    // The cap of 2^30 is itself a multiple of 4096, so a shortened request still meets the size
    // alignment that FILE_FLAG_NO_BUFFERING demands.
    BOOL tamam = ReadFile(h_, tampon, boy > kEnBuyukParca ? kEnBuyukParca : static_cast<DWORD>(boy),
                          &n, nullptr);
    okunan = n;
    return tamam ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

class WinBirimDosyalari final : public BirimDosyalari {
 public:
  std::unique_ptr<BirimYazmaDosyasi> Olustur(const std::string& yol, uint32_t& hata) override {
    HANDLE h = CreateFileW(Genis(yol).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      hata = GetLastError();
      return nullptr;
    }
    // Set explicitly, since CREATE_ALWAYS leaves ERROR_ALREADY_EXISTS as the last error even when
    // it succeeds in replacing a file.
    hata = 0;
    return std::make_unique<WinYazmaDosyasi>(h);
  }

  std::unique_ptr<BirimOkumaDosyasi> DogrudanAc(const std::string& yol, uint32_t& hata) override {
    HANDLE h = CreateFileW(Genis(yol).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      hata = GetLastError();
      return nullptr;
    }
    hata = 0;
    return std::make_unique<WinOkumaDosyasi>(h);
  }

  uint32_t KlasorOlustur(const std::string& yol) override {
    return CreateDirectoryW(Genis(yol).c_str(), nullptr) ? 0 : GetLastError();
  }

  bool ZatenVar(uint32_t kod) override { return kod == ERROR_ALREADY_EXISTS; }

  std::string HataMetni(uint32_t kod) override { return DosyalarAl().HataMetni(kod); }
  uint32_t KisaYazimHatasi() override { return ERROR_DISK_FULL; }

  void* SayfaAyir(size_t boy) override {
    return VirtualAlloc(nullptr, boy, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  void SayfaBirak(void* bellek, size_t) override {
    // MEM_RELEASE requires size 0 and frees the whole allocation from its base address, so bellek
    // must be the pointer SayfaAyir returned.
    if (bellek) VirtualFree(bellek, 0, MEM_RELEASE);
  }
};

}  // namespace

BirimDosyalari& GercekBirimDosyalari() {
  static WinBirimDosyalari birim;
  return birim;
}

}  // namespace pb
