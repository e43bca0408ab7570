// The controls of the main window built from their descriptions, their layout at the window's
// DPI (again whenever the DPI changes), and the scroll box of the completion page.
#include <windows.h>
// The common controls header needs the types of windows.h before it.
#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "platform/metin_win32.h"
#include "u_pb_form.h"

namespace pb {

namespace {

constexpr int kIlkDenetimNo = 100;

// DPI functions of Windows 10; looked up at run time so that the program still starts on older
// systems, where the DPI of the screen serves.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename F>
F User32Islevi(const char* Ad) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), Ad)));
}

}  // namespace

int PencereDpi(HWND Pencere) {
  static auto dpiAl = User32Islevi<GetDpiForWindowFn>("GetDpiForWindow");
  if (dpiAl && Pencere) {
    UINT d = dpiAl(Pencere);
    if (d) return static_cast<int>(d);
  }
  HDC dc = GetDC(nullptr);
  int d = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return d > 0 ? d : 96;
}

void PencereDikdortgeni(RECT& r, DWORD Bicim, DWORD GenisBicim, int Dpi) {
  static auto ayarla = User32Islevi<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (ayarla)
    ayarla(&r, Bicim, FALSE, GenisBicim, static_cast<UINT>(Dpi));
  else
    AdjustWindowRectEx(&r, Bicim, FALSE, GenisBicim);
}

std::wstring PencereMetni(HWND Pencere) {
  int n = GetWindowTextLengthW(Pencere);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(Pencere, s.data(), n + 1);
  s.resize(static_cast<size_t>(n > 0 ? n : 0));
  return s;
}

int OlcekleDpi(int n, int Dpi) {
  return static_cast<int>(std::lround(static_cast<double>(n) * Dpi / 96.0));
}

int GeriOlcekleDpi(int piksel, int Dpi) {
  return static_cast<int>(std::lround(static_cast<double>(piksel) * 96.0 / Dpi));
}

// ---- Controls from descriptions ------------------------------------------------------------

HFONT TAnaForm::YaziTipi(const TYazi& Yazi) {
  auto anahtar = std::make_tuple(Yazi.Boyut, Yazi.Kalin, Yazi.AltiCizili);
  auto it = FYaziTipleri.find(anahtar);
  if (it != FYaziTipleri.end()) return it->second;
  // Sizes are points: their pixel height follows the DPI, the point number is never scaled.
  HFONT f = CreateFontW(-MulDiv(Yazi.Boyut, FDpi, 72), 0, 0, 0, Yazi.Kalin ? FW_BOLD : FW_NORMAL,
                        FALSE, Yazi.AltiCizili, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  FYaziTipleri[anahtar] = f;
  return f;
}

void TAnaForm::YaziTipleriniSil() {
  for (auto& [anahtar, f] : FYaziTipleri) DeleteObject(f);
  FYaziTipleri.clear();
}

TAnaForm::TDenetim* TAnaForm::Bul(HWND Pencere) {
  auto it = FDizin.find(Pencere);
  return it == FDizin.end() ? nullptr : &FSira[it->second];
}

HWND TAnaForm::Ekle(const TDenetimTanimi& Tanim) {
  const DWORD ortak = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  const wchar_t* sinif = L"STATIC";
  DWORD bicim = ortak;
  DWORD genis = 0;
  switch (Tanim.Tur) {
    case TDenetimTuru::Etiket:
    case TDenetimTuru::Sarili:
    case TDenetimTuru::Kutu:
      bicim |= SS_LEFT | SS_NOPREFIX | (Tanim.Tik ? SS_NOTIFY : 0);
      break;
    case TDenetimTuru::Liste:
      sinif = L"COMBOBOX";
      bicim |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP;
      break;
    case TDenetimTuru::Secenek:
      sinif = L"BUTTON";
      bicim |= BS_AUTORADIOBUTTON | WS_TABSTOP | (Tanim.GrupBasi ? WS_GROUP : 0);
      break;
    case TDenetimTuru::Yazi:
      sinif = L"EDIT";
      bicim |= ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP;
      genis = WS_EX_CLIENTEDGE;
      break;
    case TDenetimTuru::Ilerleme:
      sinif = PROGRESS_CLASSW;
      break;
    case TDenetimTuru::Dugme:
      sinif = kDugmeSinifi;
      break;
    case TDenetimTuru::Sayfa:
      sinif = kSayfaSinifi;
      bicim |= WS_CLIPCHILDREN;
      genis = WS_EX_CONTROLPARENT;
      break;
    case TDenetimTuru::Kaydirma:
      sinif = kKaydirmaSinifi;
      bicim |= WS_CLIPCHILDREN | WS_VSCROLL;
      genis = WS_EX_CONTROLPARENT;
      break;
  }
  const int no = kIlkDenetimNo + static_cast<int>(FSira.size());
  HWND h = CreateWindowExW(genis, sinif, Genis(Tanim.Metin).c_str(), bicim, 0, 0, 0, 0,
                           Tanim.Ebeveyn, reinterpret_cast<HMENU>(static_cast<INT_PTR>(no)),
                           GetModuleHandleW(nullptr), this);
  if (!h) return nullptr;
  TDenetim d;
  d.Tanim = Tanim;
  d.Pencere = h;
  FDizin[h] = FSira.size();
  FSira.push_back(std::move(d));
  if (Tanim.Tur == TDenetimTuru::Ilerleme) SendMessageW(h, PBM_SETRANGE32, 0, 100);
  Yerlestir(FSira.back());
  return h;
}

void TAnaForm::Izle(HWND Pencere, int Onceki, int Bosluk) {
  if (TDenetim* d = Bul(Pencere)) {
    d->Onceki = Onceki;
    d->Bosluk = Bosluk;
  }
}

void TAnaForm::Yerlestir(TDenetim& D) {
  TDenetimTanimi& t = D.Tanim;
  if (D.Onceki >= 0) t.Ust = FSira[static_cast<size_t>(D.Onceki)].Alt + D.Bosluk;
  if (t.Tur != TDenetimTuru::Sayfa && t.Tur != TDenetimTuru::Kaydirma)
    SendMessageW(D.Pencere, WM_SETFONT, reinterpret_cast<WPARAM>(YaziTipi(t.Yazi)), FALSE);

  int x = Olcekle(t.Sol);
  int y = Olcekle(t.Ust);
  int w = Olcekle(t.En);
  int h = Olcekle(t.Boy);
  const bool kutuIcinde = FSonraKutu && t.Ebeveyn == FSonraKutu;
  const int kayma = kutuIcinde ? FKaydirma : 0;

  switch (t.Tur) {
    case TDenetimTuru::Etiket:
    case TDenetimTuru::Sarili: {
      // The text decides the size: its natural extent, or its height when wrapped at the width.
      HDC dc = GetDC(D.Pencere);
      HGDIOBJ eski = SelectObject(dc, YaziTipi(t.Yazi));
      std::wstring metin = PencereMetni(D.Pencere);
      RECT r{0, 0, t.Tur == TDenetimTuru::Sarili ? w : 0, 0};
      UINT bayrak = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS |
                    (t.Tur == TDenetimTuru::Sarili ? DT_WORDBREAK : 0);
      DrawTextW(dc, metin.empty() ? L" " : metin.c_str(), -1, &r, bayrak);
      SelectObject(dc, eski);
      ReleaseDC(D.Pencere, dc);
      if (t.Tur == TDenetimTuru::Etiket) w = r.right - r.left;
      h = r.bottom - r.top;
      break;
    }
    case TDenetimTuru::Sayfa: {
      x = y = 0;
      w = Olcekle(kFormEni);
      h = Olcekle(kFormBoyu);
      break;
    }
    default:
      break;
  }

  if (t.Tur == TDenetimTuru::Liste) {
    // A drop-down list's height is its list's; the closed box is as tall as its selection
    // field, which is set through the item height until the box has the asked height.
    // The value read back need not be the value set (systems add their own margin to it), so
    // the correction works on the value last set.
    MoveWindow(D.Pencere, x, y - kayma, w, h + Olcekle(200), FALSE);
    LRESULT alan = SendMessageW(D.Pencere, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    for (int deneme = 0; deneme < 4 && alan != CB_ERR; ++deneme) {
      RECT r;
      GetWindowRect(D.Pencere, &r);
      const int fark = h - (r.bottom - r.top);
      if (fark == 0 || alan + fark <= 0) break;
      alan += fark;
      SendMessageW(D.Pencere, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), alan);
    }
  } else {
    MoveWindow(D.Pencere, x, y - kayma, w, h, TRUE);
  }
  D.Alt = GeriOlcekleDpi(y + h, FDpi);
}

void TAnaForm::HepsiniYerlestir() {
  FYerlesiyor = true;
  for (TDenetim& d : FSira) Yerlestir(d);
  FYerlesiyor = false;
  KaydirmaAyarla();
  InvalidateRect(FPencere, nullptr, TRUE);
}

void TAnaForm::EtiketRengi(HWND Etiket, COLORREF Renk) {
  if (TDenetim* d = Bul(Etiket)) d->Tanim.Yazi.Renk = Renk;
  InvalidateRect(Etiket, nullptr, TRUE);
}

void TAnaForm::IstemciBoyutunuAyarla(bool Ortala) {
  RECT r{0, 0, Olcekle(kFormEni), Olcekle(kFormBoyu)};
  PencereDikdortgeni(r, kFormBicimi, 0, FDpi);
  int w = r.right - r.left;
  int h = r.bottom - r.top;
  RECT simdi;
  GetWindowRect(FPencere, &simdi);
  int x = simdi.left, y = simdi.top;
  if (Ortala) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(FPencere, MONITOR_DEFAULTTOPRIMARY), &mi);
    x = mi.rcMonitor.left + (mi.rcMonitor.right - mi.rcMonitor.left - w) / 2;
    y = mi.rcMonitor.top + (mi.rcMonitor.bottom - mi.rcMonitor.top - h) / 2;
  }
  SetWindowPos(FPencere, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame computed for the DPI need not be the frame drawn (a system that keeps the frame
  // at its start DPI): the measured client area decides, once.
  RECT ic;
  GetClientRect(FPencere, &ic);
  const int dx = Olcekle(kFormEni) - (ic.right - ic.left);
  const int dy = Olcekle(kFormBoyu) - (ic.bottom - ic.top);
  if (dx || dy) {
    if (Ortala) {
      x -= dx / 2;
      y -= dy / 2;
    }
    SetWindowPos(FPencere, nullptr, x, y, w + dx, h + dy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TAnaForm::DpiDegisti(int YeniDpi, const RECT* Onerilen) {
  if (YeniDpi <= 0 || YeniDpi == FDpi) return;
  FDpi = YeniDpi;
  for (TDenetim& d : FSira) SendMessageW(d.Pencere, WM_SETFONT, 0, FALSE);
  YaziTipleriniSil();
  if (Onerilen)
    SetWindowPos(FPencere, nullptr, Onerilen->left, Onerilen->top, 1, 1,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  IstemciBoyutunuAyarla(false);
  // The scroll box is laid out from its top again.
  FKaydirma = 0;
  HepsiniYerlestir();
}

// ---- The scroll box -------------------------------------------------------------------------

void TAnaForm::KaydirmaAyarla() {
  if (!FSonraKutu) return;
  int icerik = 0;
  for (const TDenetim& d : FSira) {
    if (d.Tanim.Ebeveyn != FSonraKutu) continue;
    RECT r;
    GetWindowRect(d.Pencere, &r);
    MapWindowPoints(HWND_DESKTOP, FSonraKutu, reinterpret_cast<POINT*>(&r), 2);
    icerik = std::max(icerik, static_cast<int>(r.bottom) + FKaydirma);
  }
  RECT k;
  GetClientRect(FSonraKutu, &k);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = std::max(0, icerik - 1);
  si.nPage = static_cast<UINT>(k.bottom - k.top);
  si.nPos = FKaydirma;
  SetScrollInfo(FSonraKutu, SB_VERT, &si, TRUE);
}

void TAnaForm::Kaydir(int Yeni) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  GetScrollInfo(FSonraKutu, SB_VERT, &si);
  const int enFazla = std::max(0, si.nMax - si.nMin + 1 - static_cast<int>(si.nPage));
  Yeni = std::clamp(Yeni, 0, enFazla);
  if (Yeni == FKaydirma) return;
  ScrollWindowEx(FSonraKutu, 0, FKaydirma - Yeni, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  FKaydirma = Yeni;
  si.fMask = SIF_POS;
  si.nPos = Yeni;
  SetScrollInfo(FSonraKutu, SB_VERT, &si, TRUE);
}

}  // namespace pb
