// pencere_bak: looks at a running program's window the way UI automation would and prints what
// it sees as JSON, so that tests assert on the real controls rather than on pixels.
//
//   pencere_bak bak CAPTION [WAIT_MS]     the top-level window with that caption and every
//                                         child window: class, text, rectangle (in pixels of
//                                         the window's client area), enabled, visible, style,
//                                         z-order among its siblings, check state, list items
//   pencere_bak tikla HWND                a left click (button down and up) at a control's centre
//   pencere_bak gonder HWND MSG W L       posts a message (numbers in decimal or 0x hexadecimal)
//   pencere_bak kapat CAPTION             posts WM_CLOSE to the window
//
// Exit status 0 on success, 2 when the window is not found, 1 on a usage error.
#include <windows.h>
// The common controls header needs the types of windows.h before it.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string r(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr,
                      nullptr);
  return r;
}

std::string Json(const std::wstring& s) {
  std::string r = "\"";
  for (unsigned char c : Utf8(s)) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      r += b;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

std::wstring Metin(HWND h) {
  wchar_t b[4096];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(b), SMTO_ABORTIFHUNG, 2000,
                           &n))
    return {};
  return std::wstring(b, n);
}

std::wstring Sinif(HWND h) {
  wchar_t b[256];
  int n = GetClassNameW(h, b, 256);
  return std::wstring(b, n > 0 ? n : 0);
}

struct Arama {
  std::wstring Baslik;
  HWND Bulunan = nullptr;
  std::vector<HWND> Iletiler;  // message boxes with the same caption
};

BOOL CALLBACK UstAra(HWND h, LPARAM l) {
  auto* a = reinterpret_cast<Arama*>(l);
  if (Metin(h) != a->Baslik) return TRUE;
  if (Sinif(h) == L"#32770")
    a->Iletiler.push_back(h);
  else if (!a->Bulunan)
    a->Bulunan = h;
  return TRUE;
}

Arama Bul(const std::wstring& Baslik, DWORD BekleMs) {
  DWORD bas = GetTickCount();
  for (;;) {
    Arama a;
    a.Baslik = Baslik;
    EnumWindows(UstAra, reinterpret_cast<LPARAM>(&a));
    if (a.Bulunan || GetTickCount() - bas >= BekleMs) return a;
    Sleep(50);
  }
}

unsigned Dpi(HWND h) {
  using Fn = UINT(WINAPI*)(HWND);
  auto f = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return f ? f(h) : 96;
}

std::string Dikdortgen(HWND h, HWND Ust) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, Ust, reinterpret_cast<POINT*>(&r), 2);
  char b[128];
  std::snprintf(b, sizeof b, "\"x\": %ld, \"y\": %ld, \"w\": %ld, \"h\": %ld", r.left, r.top,
                r.right - r.left, r.bottom - r.top);
  return b;
}

std::string Hwnd(HWND h) {
  char b[32];
  std::snprintf(b, sizeof b, "\"0x%llx\"",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return b;
}

void Yaz(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void Cocuklar(HWND Ebeveyn, HWND Ust, bool& Ilk) {
  int sira = 0;
  for (HWND c = GetWindow(Ebeveyn, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++sira) {
    const std::wstring sinif = Sinif(c);
    const LONG stil = GetWindowLongW(c, GWL_STYLE);
    std::string s = Ilk ? "\n  " : ",\n  ";
    Ilk = false;
    s += "{\"hwnd\": " + Hwnd(c) + ", \"ebeveyn\": " + Hwnd(Ebeveyn) +
         ", \"sinif\": " + Json(sinif) + ", \"metin\": " + Json(Metin(c)) + ", " +
         Dikdortgen(c, Ust);
    char b[160];
    std::snprintf(b, sizeof b,
                  ", \"etkin\": %s, \"gorunur\": %s, \"kendi_gorunur\": %s, \"stil\": %ld, "
                  "\"sira\": %d",
                  IsWindowEnabled(c) ? "true" : "false", IsWindowVisible(c) ? "true" : "false",
                  (stil & WS_VISIBLE) ? "true" : "false", static_cast<long>(stil), sira);
    s += b;
    if (_wcsicmp(sinif.c_str(), L"Button") == 0) {
      LRESULT k = SendMessageW(c, BM_GETCHECK, 0, 0);
      s += std::string(", \"secili\": ") + (k == BST_CHECKED ? "true" : "false");
    }
    if (_wcsicmp(sinif.c_str(), L"ComboBox") == 0) {
      LRESULT n = SendMessageW(c, CB_GETCOUNT, 0, 0);
      s += ", \"ogeler\": [";
      for (LRESULT i = 0; i < n; ++i) {
        wchar_t t[1024];
        LRESULT u =
            SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
        if (i) s += ", ";
        s += Json(u > 0 ? std::wstring(t, static_cast<size_t>(u)) : std::wstring());
      }
      s += "]";
      char e[48];
      std::snprintf(e, sizeof e, ", \"secim\": %ld",
                    static_cast<long>(SendMessageW(c, CB_GETCURSEL, 0, 0)));
      s += e;
    }
    if (_wcsicmp(sinif.c_str(), L"msctls_progress32") == 0) {
      char e[48];
      std::snprintf(e, sizeof e, ", \"konum\": %ld",
                    static_cast<long>(SendMessageW(c, PBM_GETPOS, 0, 0)));
      s += e;
    }
    if (stil & WS_VSCROLL) {
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_ALL;
      if (GetScrollInfo(c, SB_VERT, &si)) {
        char e[128];
        std::snprintf(e, sizeof e,
                      ", \"kaydirma\": {\"min\": %d, \"max\": %d, \"sayfa\": %u, \"konum\": %d}",
                      si.nMin, si.nMax, si.nPage, si.nPos);
        s += e;
      }
    }
    s += "}";
    Yaz(s);
    Cocuklar(c, Ust, Ilk);
  }
}

HWND HwndOku(const wchar_t* s) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(wcstoull(s, nullptr, 0)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using Fn = BOOL(WINAPI*)(HANDLE);
  if (auto f = reinterpret_cast<Fn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
    f(reinterpret_cast<HANDLE>(-4));  // per-monitor v2: real pixels, no virtualisation
  else
    SetProcessDPIAware();

  if (argc < 3) {
    Yaz("usage: pencere_bak bak|tikla|gonder|kapat ...\n");
    return 1;
  }
  const std::wstring komut = argv[1];
  if (komut == L"bak") {
    DWORD bekle = argc > 3 ? static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)) : 10000;
    Arama a = Bul(argv[2], bekle);
    if (!a.Bulunan) {
      Yaz("{\"bulundu\": false}\n");
      return 2;
    }
    HWND h = a.Bulunan;
    RECT ic;
    GetClientRect(h, &ic);
    POINT kok{0, 0};
    ClientToScreen(h, &kok);
    RECT dis;
    GetWindowRect(h, &dis);
    char b[640];
    std::snprintf(b, sizeof b,
                  "{\"bulundu\": true, \"hwnd\": %s, \"sinif\": %s, \"dpi\": %u, \"stil\": %ld, "
                  "\"istemci\": {\"x\": %ld, \"y\": %ld, \"w\": %ld, \"h\": %ld}, "
                  "\"pencere\": {\"x\": %ld, \"y\": %ld, \"w\": %ld, \"h\": %ld}, "
                  "\"ekran\": {\"w\": %d, \"h\": %d}, \"iletiler\": %zu, \"denetimler\": [",
                  Hwnd(h).c_str(), Json(Sinif(h)).c_str(), Dpi(h),
                  static_cast<long>(GetWindowLongW(h, GWL_STYLE)), kok.x, kok.y, ic.right,
                  ic.bottom, dis.left, dis.top, dis.right - dis.left, dis.bottom - dis.top,
                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), a.Iletiler.size());
    Yaz(b);
    bool ilk = true;
    Cocuklar(h, h, ilk);
    Yaz("\n]}\n");
    return 0;
  }
  if (komut == L"kapat") {
    Arama a = Bul(argv[2], 2000);
    if (!a.Bulunan) return 2;
    PostMessageW(a.Bulunan, WM_CLOSE, 0, 0);
    return 0;
  }
  if (komut == L"tikla") {
    HWND h = HwndOku(argv[2]);
    if (!IsWindow(h)) return 2;
    RECT r;
    GetClientRect(h, &r);
    LPARAM nokta = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, nokta);
    PostMessageW(h, WM_LBUTTONUP, 0, nokta);
    return 0;
  }
  if (komut == L"gonder" && argc >= 6) {
    HWND h = HwndOku(argv[2]);
    if (!IsWindow(h)) return 2;
    PostMessageW(h, static_cast<UINT>(wcstoul(argv[3], nullptr, 0)),
                 static_cast<WPARAM>(wcstoull(argv[4], nullptr, 0)),
                 static_cast<LPARAM>(wcstoll(argv[5], nullptr, 0)));
    return 0;
  }
  Yaz("usage: pencere_bak bak|tikla|gonder|kapat ...\n");
  return 1;
}
