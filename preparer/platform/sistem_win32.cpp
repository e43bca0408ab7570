// Win32 implementation of the process, file and path operations.
#include <windows.h>

#include <memory>

#include "platform/cagri_kuyrugu.h"
#include "platform/metin_win32.h"
#include "platform/platform.h"
#include "platform/ui_queue_win32.h"

namespace pb {

namespace {

constexpr UINT kCagriMesaji = WM_APP + 1;
// The periodic check that runs calls whose doorbell could not be posted.
constexpr UINT_PTR kDenetimZamani = 1;
constexpr UINT kDenetimAraligiMs = 200;
HWND kuyrukPenceresi = nullptr;

// Built on first use, so calls can be queued before ArayuzKuyruguKur has run; until then the
// doorbell returns false because kuyrukPenceresi is null.
TCagriKuyrugu& Kuyruk() {
  static TCagriKuyrugu kuyruk(
      [] { return kuyrukPenceresi && PostMessageW(kuyrukPenceresi, kCagriMesaji, 0, 0); });
  return kuyruk;
}

LRESULT CALLBACK KuyrukYordami(HWND pencere, UINT mesaj, WPARAM w, LPARAM l) {
  // Doorbell and timer both lead to the same Isle, on the thread that created the window, since
  // Windows runs a window's procedure there.
  if (mesaj == kCagriMesaji || (mesaj == WM_TIMER && w == kDenetimZamani)) {
    Kuyruk().Isle();
    return 0;
  }
  return DefWindowProcW(pencere, mesaj, w, l);
}

// Owns one handle and closes it on every return path. It tests for both invalid values because
// CreateFileW fails with INVALID_HANDLE_VALUE, other Win32 calls with null. Copying is deleted, as
// two owners would close the handle twice.
struct Tutamac {
  HANDLE h;
  explicit Tutamac(HANDLE d) : h(d) {}
  ~Tutamac() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  Tutamac(const Tutamac&) = delete;
  Tutamac& operator=(const Tutamac&) = delete;
};

class WinSistem final : public Sistem {
 public:
  std::string GeciciKlasor() override {
    wchar_t yol[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, yol);
    // On success n excludes the terminator; when the buffer is too short it is the size needed, so
    // a larger n means yol holds no usable path.
    if (n == 0 || n > MAX_PATH + 1) return {};
    std::string s = Dar(yol, n);
    if (s.back() != '\\') s += '\\';
    return s;
  }

  bool KlasorOlustur(const std::string& yol) override {
    std::wstring g = Genis(yol);
    std::wstring parca;
    // Creates each prefix in turn, with i running one past the end so that the last part is made
    // too. For C:\a\b the bare C: is skipped, then C:\a and C:\a\b are created.
    for (size_t i = 0; i <= g.size(); ++i) {
      if (i == g.size() || g[i] == L'\\' || g[i] == L'/') {
        if (!parca.empty() && parca.back() != L':') CreateDirectoryW(parca.c_str(), nullptr);
      }
      if (i < g.size()) parca += g[i];
    }
    // CreateDirectoryW also fails for folders that already exist, so its results are ignored and
    // this check decides. A plain file of that name gives false.
    DWORD a = GetFileAttributesW(g.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool DosyayaEkle(const std::string& yol, const std::string& baytlar) override {
    Tutamac dosya(CreateFileW(Genis(yol).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (dosya.h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER sifir{};
    // OPEN_ALWAYS keeps existing content but starts at offset 0; without this seek the write would
    // overwrite the beginning.
    if (!SetFilePointerEx(dosya.h, sifir, nullptr, FILE_END)) return false;
    DWORD yazilan = 0;
    return WriteFile(dosya.h, baytlar.data(), static_cast<DWORD>(baytlar.size()), &yazilan,
                     nullptr) &&
           yazilan == baytlar.size();
  }

  uint64_t IsParcacigiNo() override { return GetCurrentThreadId(); }

  YerelZaman Simdi() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  }

  std::string ProgramYolu() override {
    std::wstring yol(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, yol.data(), static_cast<DWORD>(yol.size()));
    return Dar(yol.data(), n);
  }

  char Ayirac() override { return '\\'; }

  void ArayuzeGonder(std::function<void()> cagri) override { Kuyruk().Ekle(std::move(cagri)); }
};

}  // namespace

bool ArayuzKuyruguKur() {
  WNDCLASSW sinif{};
  sinif.lpfnWndProc = KuyrukYordami;
  sinif.hInstance = GetModuleHandleW(nullptr);
  sinif.lpszClassName = L"PeloraBellekKuyruk";
  RegisterClassW(&sinif);
  // HWND_MESSAGE makes a window that is never shown and only receives messages.
  kuyrukPenceresi = CreateWindowExW(0, sinif.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, sinif.hInstance, nullptr);
  if (!kuyrukPenceresi) return false;
  // WM_TIMER is made when the queue is read, never posted, so it cannot be lost: a call whose
  // doorbell failed runs within one period.
  SetTimer(kuyrukPenceresi, kDenetimZamani, kDenetimAraligiMs, nullptr);
  // Calls posted before the window existed.
  PostMessageW(kuyrukPenceresi, kCagriMesaji, 0, 0);
  return true;
}

Sistem& GercekSistem() {
  static WinSistem sistem;
  return sistem;
}

}  // namespace pb
