// pencere_bak: looks at a running program's window the way UI automation would and prints what
// it sees as JSON, so that tests assert on the real controls rather than on pixels.
//
//   pencere_bak bak CAPTION [WAIT_MS]     the top-level window with that caption and every
//                                         child window: class, text, rectangle (in pixels of
//                                         the window's client area), enabled, visible, style,
//                                         z-order among its siblings, check state, list items,
//                                         and the extent of its text in its own font under its
//                                         own wrapping rule, with whether the text fits
//   pencere_bak tikla HWND                a left click (button down and up) at a control's centre
//   pencere_bak gonder HWND MSG W L       posts a message (numbers in decimal or 0x hexadecimal)
//   pencere_bak kapat CAPTION             posts WM_CLOSE to the window
//   pencere_bak ileti CAPTION [WAIT_MS]   the message boxes with that caption: rectangle (on
//                                         the screen), text and buttons (caption and id)
//   pencere_bak yanitla HWND ID           answers a message box as its button ID would
//   pencere_bak dosya CAPTION PATH [WAIT_MS]  types PATH into the file name of the open-file
//                                         dialog with that caption and confirms it
//
// Exit status 0 on success, 2 when the window is not found, 1 on a usage error.
#include <windows.h>
// The common controls header needs the types of windows.h before it.
#include <commctrl.h>

#include <algorithm>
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

// The text's extent in the control's font, as the control lays it out: statics without
// SS_LEFTNOWORDWRAP or SS_SIMPLE wrap at their width, everything else is one line per line of
// text. Controls that do not describe their font are not measured. Fits when the text lies within
// the room the control gives it: its client area, less the check box of a radio button or check
// box, less the arrow of a drop-down list.
struct TMetinOlcusu {
  bool Var = false;
  long En = 0, Boy = 0;
  bool Sigiyor = true;
};

TMetinOlcusu MetinOlc(HWND h, const std::wstring& sinif, const std::wstring& metin) {
  TMetinOlcusu o;
  RECT ic;
  GetClientRect(h, &ic);
  long alanEn = ic.right, alanBoy = ic.bottom;
  const LONG stil = GetWindowLongW(h, GWL_STYLE);
  UINT bayrak = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS;
  std::vector<std::wstring> metinler;
  if (_wcsicmp(sinif.c_str(), L"Static") == 0) {
    const LONG tur = stil & SS_TYPEMASK;
    if (tur == SS_LEFT || tur == SS_CENTER || tur == SS_RIGHT)
      bayrak |= DT_WORDBREAK;
    else if (tur != SS_LEFTNOWORDWRAP && tur != SS_SIMPLE)
      return o;
    metinler.push_back(metin);
  } else if (_wcsicmp(sinif.c_str(), L"Button") == 0) {
    // The box and the gap beside it: the check mark size of the system (at the system's DPI,
    // which is the window's here) plus a third of it.
    const long kutu = GetSystemMetrics(SM_CXMENUCHECK);
    alanEn -= kutu + kutu / 3;
    if (stil & BS_MULTILINE) bayrak |= DT_WORDBREAK;
    metinler.push_back(metin);
  } else if (_wcsicmp(sinif.c_str(), L"ComboBox") == 0) {
    // The selection field: the client area less the arrow button.
    COMBOBOXINFO ci{};
    ci.cbSize = sizeof ci;
    if (GetComboBoxInfo(h, &ci) && ci.rcItem.right > ci.rcItem.left) {
      alanEn = ci.rcItem.right - ci.rcItem.left;
      alanBoy = ci.rcItem.bottom - ci.rcItem.top;
    } else {
      alanEn -= GetSystemMetrics(SM_CXVSCROLL);
    }
    LRESULT n = SendMessageW(h, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      wchar_t t[1024];
      LRESULT u =
          SendMessageW(h, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
      if (u > 0) metinler.emplace_back(t, static_cast<size_t>(u));
    }
  } else if (sinif == L"PeloraDugme") {
    metinler.push_back(metin);
  } else {
    return o;
  }
  // Font handles belong to their process: the program describes each control's font in a
  // window property (pixel height, weight in hundreds, underline; face "Segoe UI"), from which
  // the same font is made here.
  const uintptr_t tarif = reinterpret_cast<uintptr_t>(GetPropW(h, L"PeloraYaziTipi"));
  if (!tarif) return o;
  HFONT yazi = CreateFontW(
      -static_cast<int>(tarif & 0xFFFF), 0, 0, 0, static_cast<int>((tarif >> 16) & 0xFF) * 100,
      FALSE, static_cast<DWORD>((tarif >> 24) & 1), FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
      CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  HDC dc = GetDC(h);
  HGDIOBJ eski = SelectObject(dc, yazi);
  o.Var = true;
  for (const std::wstring& m : metinler) {
    if (m.empty()) continue;
    RECT r{0, 0, (bayrak & DT_WORDBREAK) ? alanEn : 0, 0};
    DrawTextW(dc, m.c_str(), -1, &r, bayrak);
    o.En = std::max<long>(o.En, r.right - r.left);
    o.Boy = std::max<long>(o.Boy, r.bottom - r.top);
  }
  SelectObject(dc, eski);
  ReleaseDC(h, dc);
  DeleteObject(yazi);
  o.Sigiyor = o.En <= alanEn && o.Boy <= alanBoy;
  return o;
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
    const std::wstring metin = Metin(c);
    std::string s = Ilk ? "\n  " : ",\n  ";
    Ilk = false;
    s += "{\"hwnd\": " + Hwnd(c) + ", \"ebeveyn\": " + Hwnd(Ebeveyn) +
         ", \"sinif\": " + Json(sinif) + ", \"metin\": " + Json(metin) + ", " + Dikdortgen(c, Ust);
    const TMetinOlcusu olcu = MetinOlc(c, sinif, metin);
    if (olcu.Var) {
      char m[128];
      std::snprintf(m, sizeof m, ", \"metin_olcusu\": {\"w\": %ld, \"h\": %ld, \"sigiyor\": %s}",
                    olcu.En, olcu.Boy, olcu.Sigiyor ? "true" : "false");
      s += m;
    }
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

// A dialog of the system (class #32770) with that caption, waiting up to BekleMs for it.
HWND IletiBul(const std::wstring& Baslik, DWORD BekleMs, std::vector<HWND>& Hepsi) {
  DWORD bas = GetTickCount();
  for (;;) {
    Arama a;
    a.Baslik = Baslik;
    EnumWindows(UstAra, reinterpret_cast<LPARAM>(&a));
    Hepsi = a.Iletiler;
    if (!Hepsi.empty() || GetTickCount() - bas >= BekleMs)
      return Hepsi.empty() ? nullptr : Hepsi[0];
    Sleep(50);
  }
}

std::string Ileti(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  char b[160];
  std::snprintf(b, sizeof b, "{\"hwnd\": %s, \"x\": %ld, \"y\": %ld, \"w\": %ld, \"h\": %ld",
                Hwnd(h).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::string s = b;
  std::string metin = "\"\"", dugmeler;
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const std::wstring sinif = Sinif(c);
    if (_wcsicmp(sinif.c_str(), L"Static") == 0 && !Metin(c).empty()) {
      metin = Json(Metin(c));
    } else if (_wcsicmp(sinif.c_str(), L"Button") == 0) {
      char d[32];
      std::snprintf(d, sizeof d, ", \"id\": %d}", GetDlgCtrlID(c));
      dugmeler += (dugmeler.empty() ? "{\"metin\": " : ", {\"metin\": ") + Json(Metin(c)) + d;
    }
  }
  return s + ", \"metin\": " + metin + ", \"dugmeler\": [" + dugmeler + "]}";
}

// The file name field of an open-file dialog: the edit of its file name combo box, or its
// plain file name edit.
HWND DosyaAdiAlani(HWND Iletisim) {
  const int kAdKutusu = 0x47c, kAdAlani = 0x480;
  if (HWND k = GetDlgItem(Iletisim, kAdKutusu)) {
    if (HWND e = FindWindowExW(k, nullptr, L"Edit", nullptr)) return e;
    return k;
  }
  return GetDlgItem(Iletisim, kAdAlani);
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
    Yaz("usage: pencere_bak bak|tikla|gonder|kapat|ileti|yanitla|dosya ...\n");
    return 1;
  }
  const std::wstring komut = argv[1];
  if (komut == L"bak") {
    DWORD bekle = argc > 3 ? static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)) : 10000;
    const DWORD bas = GetTickCount();
    Arama a = Bul(argv[2], bekle);
    if (!a.Bulunan) {
      Yaz("{\"bulundu\": false}\n");
      return 2;
    }
    HWND h = a.Bulunan;
    // A window whose thread is still busy (starting up, or laying out at a new DPI) would make
    // every question about its controls wait: first wait, within the same limit, until it
    // answers.
    for (DWORD_PTR bos = 0; !SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &bos) &&
                            GetTickCount() - bas < bekle;)
      Sleep(50);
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
  if (komut == L"ileti") {
    std::vector<HWND> hepsi;
    IletiBul(argv[2], argc > 3 ? static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)) : 0, hepsi);
    std::string s = "[";
    for (size_t i = 0; i < hepsi.size(); ++i) s += (i ? ",\n " : "") + Ileti(hepsi[i]);
    Yaz(s + "]\n");
    return 0;
  }
  if (komut == L"yanitla" && argc >= 4) {
    HWND h = HwndOku(argv[2]);
    if (!IsWindow(h)) return 2;
    const int id = static_cast<int>(wcstol(argv[3], nullptr, 0));
    PostMessageW(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(h, id)));
    return 0;
  }
  if (komut == L"dosya" && argc >= 4) {
    std::vector<HWND> hepsi;
    HWND h = IletiBul(argv[2], argc > 4 ? static_cast<DWORD>(wcstoul(argv[4], nullptr, 0)) : 10000,
                      hepsi);
    if (!h) return 2;
    HWND alan = DosyaAdiAlani(h);
    if (!alan) return 3;
    // WM_SETTEXT is carried across processes with its text; a posted message would not be.
    DWORD_PTR sonuc = 0;
    SendMessageTimeoutW(alan, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]), SMTO_ABORTIFHUNG,
                        5000, &sonuc);
    PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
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
  Yaz("usage: pencere_bak bak|tikla|gonder|kapat|ileti|yanitla|dosya ...\n");
  return 1;
}
