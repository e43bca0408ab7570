// The controls of the main window built from their descriptions, their layout at the window's
// DPI (again whenever the DPI changes), the window classes of the form's own controls with their
// procedures (the button panel, the scroll box of the completion page, the guide pages), and what
// every parent does with its controls' notifications.
#include <windows.h>
// The common controls and message cracker headers need the types of windows.h before them.
#include <commctrl.h>
#include <windowsx.h>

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

// Every window of the form's classes carries the form in its user data, from the creation
// parameter; messages before WM_NCCREATE and after the form is gone go to the default procedure.
template <LRESULT (TAnaForm::*Yordam)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK Yonlendir(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(L);
    SetWindowLongPtrW(Pencere, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* form = reinterpret_cast<TAnaForm*>(GetWindowLongPtrW(Pencere, GWLP_USERDATA));
  if (!form) return DefWindowProcW(Pencere, Msg, W, L);
  return (form->*Yordam)(Pencere, Msg, W, L);
}

}  // namespace

bool PencereSiniflariniKaydet(HINSTANCE Ornek) {
  struct {
    const wchar_t* Ad;
    LPCWSTR Imlec;
    WNDPROC Yordam;
  } siniflar[] = {{kFormSinifi, IDC_ARROW, Yonlendir<&TAnaForm::FormMesaji>},
                  {kSayfaSinifi, IDC_ARROW, Yonlendir<&TAnaForm::SayfaMesaji>},
                  {kKaydirmaSinifi, IDC_ARROW, Yonlendir<&TAnaForm::KaydirmaMesaji>},
                  {kDugmeSinifi, IDC_HAND, Yonlendir<&TAnaForm::DugmeMesaji>}};
  for (const auto& s : siniflar) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = s.Yordam;
    c.hInstance = Ornek;
    c.hCursor = LoadCursorW(nullptr, s.Imlec);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    c.lpszClassName = s.Ad;
    if (!RegisterClassExW(&c) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  return true;
}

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
      bicim |= BS_AUTORADIOBUTTON | BS_MULTILINE | WS_TABSTOP | (Tanim.GrupBasi ? WS_GROUP : 0);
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

void TAnaForm::Izle(HWND Pencere, HWND Onceki, int Bosluk) {
  auto it = FDizin.find(Onceki);
  if (it != FDizin.end()) Izle(Pencere, static_cast<int>(it->second), Bosluk);
}

void TAnaForm::Yerlestir(TDenetim& D) {
  TDenetimTanimi& t = D.Tanim;
  if (D.Onceki >= 0) t.Ust = FSira[static_cast<size_t>(D.Onceki)].Alt + D.Bosluk;
  if (t.Tur != TDenetimTuru::Sayfa && t.Tur != TDenetimTuru::Kaydirma) {
    SendMessageW(D.Pencere, WM_SETFONT, reinterpret_cast<WPARAM>(YaziTipi(t.Yazi)), FALSE);
    // The font also as a window property: pixel height, weight in hundreds and underline (the
    // face is always the same). A program that looks at the window from outside cannot use
    // this process's font handles, and measures the texts with this.
    const uintptr_t yazi = static_cast<uintptr_t>(MulDiv(t.Yazi.Boyut, FDpi, 72) & 0xFFFF) |
                           (static_cast<uintptr_t>(t.Yazi.Kalin ? 7 : 4) << 16) |
                           (static_cast<uintptr_t>(t.Yazi.AltiCizili) << 24);
    SetPropW(D.Pencere, kYaziOzelligi, reinterpret_cast<HANDLE>(yazi));
  }

  int x = Olcekle(t.Sol);
  int y = Olcekle(t.Ust);
  int w = Olcekle(t.En);
  int h = Olcekle(t.Boy);
  const bool kutuIcinde = FSonraKutu && t.Ebeveyn == FSonraKutu;
  const int kayma = kutuIcinde ? FKaydirma : 0;

  switch (t.Tur) {
    case TDenetimTuru::Etiket: {
      // As wide as its text, but never past the right margin of its parent: a text that does
      // not fit there wraps at the margin and the label grows downwards.
      const int sinir = std::max(1, Olcekle(SagKenar(t.Ebeveyn)) - x);
      const SIZE olcu = MetinOlcusu(D, 0);
      if (olcu.cx <= sinir) {
        w = olcu.cx;
        h = olcu.cy;
      } else {
        w = sinir;
        h = MetinOlcusu(D, w).cy;
      }
      break;
    }
    case TDenetimTuru::Sarili:
      // Its width is fixed; its height is that of the text wrapped at it.
      h = MetinOlcusu(D, w).cy;
      break;
    case TDenetimTuru::Kutu:
      // Fixed width and at least its given height; taller when the text wraps into more lines.
      h = std::max(h, static_cast<int>(MetinOlcusu(D, w).cy));
      break;
    case TDenetimTuru::Secenek: {
      // The caption wraps beside the radio mark (room kept for the mark and its gap) and the
      // button grows to hold it.
      const int yer = std::max(1, w - Olcekle(kSecenekImi));
      if (MetinOlcusu(D, 0).cx > yer)
        h = std::max(h, static_cast<int>(MetinOlcusu(D, yer).cy) + Olcekle(4));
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

SIZE TAnaForm::MetinOlcusu(const TDenetim& D, int En) {
  HDC dc = GetDC(D.Pencere);
  HGDIOBJ eski = SelectObject(dc, YaziTipi(D.Tanim.Yazi));
  std::wstring metin = PencereMetni(D.Pencere);
  RECT r{0, 0, En, 0};
  // The flags with which a left-aligned static draws its text.
  const UINT bayrak = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (En > 0 ? DT_WORDBREAK : 0);
  DrawTextW(dc, metin.empty() ? L" " : metin.c_str(), -1, &r, bayrak);
  SelectObject(dc, eski);
  ReleaseDC(D.Pencere, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

int TAnaForm::SagKenar(HWND Ebeveyn) const {
  return FSonraKutu && Ebeveyn == FSonraKutu ? kKutuIcerikEni : kFormEni - kKenar;
}

void TAnaForm::MetinDegistir(HWND Denetim, const std::string& Metin) {
  SetWindowTextW(Denetim, Genis(Metin).c_str());
  TDenetim* d = Bul(Denetim);
  if (!d) return;
  const int alt = d->Alt;
  Yerlestir(*d);
  // A text that wraps into more or fewer lines moves whatever follows the control's bottom.
  if (d->Alt != alt) HepsiniYerlestir();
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

// ---- What a parent does with its controls ---------------------------------------------------

bool TAnaForm::CocukBildirimi(HWND Pencere, UINT Msg, WPARAM W, LPARAM L, LRESULT& Sonuc) {
  switch (Msg) {
    case WM_COMMAND: {
      HWND kaynak = reinterpret_cast<HWND>(L);
      TDenetim* d = kaynak ? Bul(kaynak) : nullptr;
      if (d && d->Tanim.Tik) {
        const WORD olay = HIWORD(W);
        const bool tik = (d->Tanim.Tur == TDenetimTuru::Liste && olay == CBN_SELCHANGE) ||
                         (d->Tanim.Tur == TDenetimTuru::Secenek && olay == BN_CLICKED) ||
                         (d->Tanim.Tur != TDenetimTuru::Liste &&
                          d->Tanim.Tur != TDenetimTuru::Secenek && olay == STN_CLICKED);
        if (tik) {
          auto islev = d->Tanim.Tik;  // the handler may add controls and move FSira
          islev();
        }
      }
      Sonuc = 0;
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      TDenetim* d = Bul(reinterpret_cast<HWND>(L));
      if (!d || d->Tanim.Tur == TDenetimTuru::Yazi) return false;
      HDC dc = reinterpret_cast<HDC>(W);
      SetTextColor(dc, d->Tanim.Yazi.Renk);
      SetBkColor(dc, kBeyaz);
      SetBkMode(dc, TRANSPARENT);
      Sonuc = reinterpret_cast<LRESULT>(FBeyazFirca);
      return true;
    }
    case WM_SETCURSOR: {
      HWND altinda = reinterpret_cast<HWND>(W);
      if (altinda == Pencere) return false;
      TDenetim* d = Bul(altinda);
      if (d && d->Tanim.El && LOWORD(L) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        Sonuc = TRUE;
      } else {
        Sonuc = FALSE;  // the control's own cursor
      }
      return true;
    }
    case WM_MOUSEWHEEL:
      // While the completion page is up, the wheel scrolls its box wherever the mouse is.
      if (Pencere != FSonraKutu && FSonra && FSonraKutu && IsWindowVisible(FSonra)) {
        Sonuc = SendMessageW(FSonraKutu, Msg, W, L);
        return true;
      }
      return false;
    default:
      return false;
  }
}

LRESULT TAnaForm::SayfaMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
  LRESULT sonuc = 0;
  if (CocukBildirimi(Pencere, Msg, W, L, sonuc)) return sonuc;
  return DefWindowProcW(Pencere, Msg, W, L);
}

// ---- The button panel -----------------------------------------------------------------------

LRESULT TAnaForm::DugmeMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
  TDenetim* kendi = Bul(Pencere);
  if (!kendi) return DefWindowProcW(Pencere, Msg, W, L);  // still being created
  switch (Msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Pencere, &ps);
      RECT r;
      GetClientRect(Pencere, &r);
      HBRUSH firca = CreateSolidBrush(IsWindowEnabled(Pencere) ? kKirmizi : kSolukKirmizi);
      FillRect(dc, &r, firca);
      DeleteObject(firca);
      HGDIOBJ eski = SelectObject(dc, YaziTipi(kendi->Tanim.Yazi));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, kBeyaz);
      std::wstring metin = PencereMetni(Pencere);
      DrawTextW(dc, metin.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      SelectObject(dc, eski);
      EndPaint(Pencere, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_GETFONT:  // the font of the caption, for whoever measures it
      return reinterpret_cast<LRESULT>(YaziTipi(kendi->Tanim.Yazi));
    case WM_ENABLE:
      InvalidateRect(Pencere, nullptr, TRUE);
      return 0;
    case WM_SETTEXT: {
      LRESULT s = DefWindowProcW(Pencere, Msg, W, L);
      InvalidateRect(Pencere, nullptr, TRUE);
      return s;
    }
    case WM_LBUTTONDOWN:
      SetCapture(Pencere);
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() != Pencere) return 0;
      ReleaseCapture();
      RECT r;
      GetClientRect(Pencere, &r);
      POINT p{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
      if (PtInRect(&r, p) && IsWindowEnabled(Pencere) && kendi->Tanim.Tik) {
        auto islev = kendi->Tanim.Tik;
        islev();
      }
      return 0;
    }
    default:
      return DefWindowProcW(Pencere, Msg, W, L);
  }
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

LRESULT TAnaForm::KaydirmaMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
  LRESULT sonuc = 0;
  if (CocukBildirimi(Pencere, Msg, W, L, sonuc)) return sonuc;
  switch (Msg) {
    case WM_MOUSEWHEEL: {
      const int adim = GET_WHEEL_DELTA_WPARAM(W) / WHEEL_DELTA;
      Kaydir(FKaydirma - adim * Olcekle(60));
      return 0;
    }
    case WM_VSCROLL:
      KaydirmaCubugu(W);
      return 0;
    default:
      return DefWindowProcW(Pencere, Msg, W, L);
  }
}

void TAnaForm::KaydirmaCubugu(WPARAM W) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(FSonraKutu, SB_VERT, &si);
  int yeni = FKaydirma;
  const int satir = Olcekle(20);
  switch (LOWORD(W)) {
    case SB_LINEUP:
      yeni -= satir;
      break;
    case SB_LINEDOWN:
      yeni += satir;
      break;
    case SB_PAGEUP:
      yeni -= static_cast<int>(si.nPage);
      break;
    case SB_PAGEDOWN:
      yeni += static_cast<int>(si.nPage);
      break;
    case SB_THUMBTRACK:  // the content follows the thumb while it is dragged
    case SB_THUMBPOSITION:
      yeni = si.nTrackPos;
      break;
    case SB_TOP:
      yeni = 0;
      break;
    case SB_BOTTOM:
      yeni = si.nMax;
      break;
    default:
      break;
  }
  Kaydir(yeni);
}

}  // namespace pb
