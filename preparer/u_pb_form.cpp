// The main window: its controls, its layout at the monitor's DPI, and everything the main page
// does. The guide pages are in u_pb_form_rehber.cpp.
#include "u_pb_form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/metin_win32.h"
#include "platform/platform.h"
#include "u_pb_gunluk.h"

namespace pb {

namespace {

constexpr UINT_PTR kZamanNo = 1;
constexpr UINT kZamanAraligi = 1500;

// Device-change events that may mean a stick came or went.
constexpr WPARAM kAygitAgaciDegisti = 0x0007;
constexpr WPARAM kAygitGeldi = 0x8000;
constexpr WPARAM kAygitGitti = 0x8004;

constexpr char kHazirla[] = "Belleği Hazırla";
constexpr char kVazgec[] = "Vazgeç";
constexpr char kHazirlaniyor[] = "Hazırlanıyor…";
constexpr char kKapat[] = "Kapat";
constexpr char kBellekYok[] = "USB bellek takın";
constexpr char kSonBekleniyor[] = "En son sürüm (sürüm bilgisi alınıyor…)";
constexpr char kSonYok[] =
    "En son sürüm bilgisi şu an alınamadı (bilgisayarınızdaki bir ISO'yu seçebilirsiniz)";
constexpr char kBasariMetni[] =
    "Razada hazır. Bilgisayarı bu bellek takılıyken açın; açılışta F8, F11 ya da F12 ile USB "
    "belleği seçin.";
constexpr char kYaziliyor[] = "Razada şu an yazılıyor. Bitmesini bekleyin.";

bool Secili(HWND Secenek) { return SendMessageW(Secenek, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void Sec(HWND Secenek, bool Evet) {
  SendMessageW(Secenek, BM_SETCHECK, Evet ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool DosyaVar(const std::wstring& Yol) {
  if (Yol.empty()) return false;
  DWORD a = GetFileAttributesW(Yol.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

int MesajKutusu(HWND Sahip, const std::string& Metin, UINT Tur) {
  return MessageBoxW(Sahip, Genis(Metin).c_str(), Genis(kPencereBasligi).c_str(), Tur);
}

// Lower-case ASCII letters only: the options are ASCII, and a Turkish-aware lowering would turn
// "I" into a dotless "ı".
std::wstring KucukAscii(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

LRESULT CALLBACK OrtakYordam(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(L);
    SetWindowLongPtrW(Pencere, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* form = reinterpret_cast<TAnaForm*>(GetWindowLongPtrW(Pencere, GWLP_USERDATA));
  if (!form) return DefWindowProcW(Pencere, Msg, W, L);
  return form->Mesaj(Pencere, Msg, W, L);
}

bool SiniflariKaydet(HINSTANCE Ornek) {
  struct {
    const wchar_t* Ad;
    LPCWSTR Imlec;
  } siniflar[] = {{kFormSinifi, IDC_ARROW},
                  {kSayfaSinifi, IDC_ARROW},
                  {kKaydirmaSinifi, IDC_ARROW},
                  {kDugmeSinifi, IDC_HAND}};
  for (const auto& s : siniflar) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = OrtakYordam;
    c.hInstance = Ornek;
    c.hCursor = LoadCursorW(nullptr, s.Imlec);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    c.lpszClassName = s.Ad;
    if (!RegisterClassExW(&c) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace

TKomutSatiri KomutSatiriOku(const std::vector<std::wstring>& Argumanlar,
                            const std::string& VarsayilanAdres) {
  TKomutSatiri k;
  k.SurumAdresi = VarsayilanAdres;
  for (const std::wstring& a : Argumanlar) {
    std::wstring kucuk = KucukAscii(a);
    if (kucuk.rfind(L"/surum=", 0) == 0)
      k.SurumAdresi = Dar(a.substr(7));
    else if (kucuk == L"/sayfa=sonra")
      k.SonraSayfasi = true;
  }
  return k;
}

TAnaForm::TAnaForm() { FBeyazFirca = CreateSolidBrush(kBeyaz); }

TAnaForm::~TAnaForm() {
  if (FPencere && IsWindow(FPencere)) DestroyWindow(FPencere);
  YaziTipleriniSil();
  if (FBeyazFirca) DeleteObject(FBeyazFirca);
}

// ---- The window's start ---------------------------------------------------------------------

bool TAnaForm::Create(HINSTANCE Ornek, int Gosterim) {
  if (!SiniflariKaydet(Ornek)) return false;

  std::vector<std::wstring> argumanlar;
  int n = 0;
  if (LPWSTR* v = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) argumanlar.emplace_back(v[i]);
    LocalFree(v);
  }
  const TKomutSatiri komut = KomutSatiriOku(argumanlar, VarsayilanSurumAdresi());
  FSurumAdresi = komut.SurumAdresi;

  FPencere = CreateWindowExW(0, kFormSinifi, Genis(kPencereBasligi).c_str(), kFormBicimi,
                             CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, Ornek, this);
  if (!FPencere) return false;
  FDpi = PencereDpi(FPencere);
  IstemciBoyutunuAyarla(true);

  auto etiket = [&](const std::string& metin, int sol, int ust, TYazi yazi,
                    std::function<void()> tik = {}) {
    TDenetimTanimi t;
    t.Tur = TDenetimTuru::Etiket;
    t.Ebeveyn = FPencere;
    t.Metin = metin;
    t.Sol = sol;
    t.Ust = ust;
    t.Yazi = yazi;
    t.El = static_cast<bool>(tik);
    t.Tik = std::move(tik);
    return Ekle(t);
  };
  auto denetim = [&](TDenetimTuru tur, const std::string& metin, int sol, int ust, int en, int boy,
                     std::function<void()> tik = {}) {
    TDenetimTanimi t;
    t.Tur = tur;
    t.Ebeveyn = FPencere;
    t.Metin = metin;
    t.Sol = sol;
    t.Ust = ust;
    t.En = en;
    t.Boy = boy;
    t.GrupBasi = tur == TDenetimTuru::Secenek && metin == kSonBekleniyor;
    t.Tik = std::move(tik);
    return Ekle(t);
  };

  FBaslik = etiket(kPencereBasligi, 32, 28, {18, kKoyu, true});
  FAlt = etiket(
      "Pelora'i bir USB belleğe hazırlar. Bilgisayarı bu bellekle açıp Pelora'i deneyebilir\r\n"
      "ya da kurabilirsiniz.",
      32, 68, {10, kGri});
  FBellekEtiket = etiket("Razada", 32, 124, {10, kKoyu, true});
  FBellek = denetim(TDenetimTuru::Liste, "", 32, 148, 400, 28, [this] { DurumGuncelle(); });
  FYenile = etiket("Yenile", 448, 152, {10, kKirmizi}, [this] { DiskleriYenile(); });
  FPeloraEtiket = etiket("Pelora", 32, 196, {10, kKoyu, true});
  FSon =
      denetim(TDenetimTuru::Secenek, kSonBekleniyor, 32, 220, 496, 24, [this] { DurumGuncelle(); });
  FYerel = denetim(TDenetimTuru::Secenek, "Bilgisayarımdaki ISO dosyası", 32, 248, 300, 24,
                   [this] { DurumGuncelle(); });
  FIsoYol = denetim(TDenetimTuru::Yazi, "", 52, 276, 380, 26);
  FGozat = etiket("Seç…", 448, 279, {10, kKirmizi}, [this] { Gozat(); });
  FUyari = etiket("Bellekteki her şey silinir.", 32, 322, {10, kKirmizi});
  FIlerleme = denetim(TDenetimTuru::Ilerleme, "", 32, 356, 496, 6);
  FDurum = denetim(TDenetimTuru::Kutu, "", 32, 368, 496, 36);
  if (TDenetim* d = Bul(FDurum)) {
    d->Tanim.Yazi = {9, kGri};
    Yerlestir(*d);
  }
  {
    TDenetimTanimi t;
    t.Tur = TDenetimTuru::Dugme;
    t.Ebeveyn = FPencere;
    t.Metin = kHazirla;
    t.Sol = 328;
    t.Ust = 444;
    t.En = 200;
    t.Boy = 40;
    t.Yazi = {10, kBeyaz, true};
    t.El = true;
    t.Tik = [this] { DugmeTik(); };
    FDugme = Ekle(t);
  }
  Sec(FSon, true);
  EnableWindow(FIsoYol, FALSE);
  ShowWindow(FIlerleme, SW_HIDE);
  FZaman = true;

  GirisKur();

  DiskleriYenile();
  SurumAl();
  if (komut.SonraSayfasi) {
    ShowWindow(FGiris, SW_HIDE);
    SonraGoster();
  }
  ShowWindow(FPencere, Gosterim);
  UpdateWindow(FPencere);
  return true;
}

// ---- The main page --------------------------------------------------------------------------

void TAnaForm::DiskleriYenile() {
  if (FIs) return;
  int hatirlanan = -1;
  LRESULT secim = SendMessageW(FBellek, CB_GETCURSEL, 0, 0);
  if (secim >= 0 && static_cast<size_t>(secim) < FDiskler.size())
    hatirlanan = FDiskler[static_cast<size_t>(secim)].Numara;

  try {
    FDiskler = BellekleriListele();
  } catch (...) {
    FDiskler.clear();
  }
  Gunluk("bellek listesi: " + std::to_string(FDiskler.size()));

  SendMessageW(FBellek, CB_RESETCONTENT, 0, 0);
  for (const TBellekDisk& d : FDiskler)
    SendMessageW(FBellek, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Genis(d.Gorunen()).c_str()));
  if (!FDiskler.empty()) {
    EnableWindow(FBellek, TRUE);
    SendMessageW(FBellek, CB_SETCURSEL, 0, 0);
    for (size_t i = 0; i < FDiskler.size(); ++i)
      if (FDiskler[i].Numara == hatirlanan) SendMessageW(FBellek, CB_SETCURSEL, i, 0);
  } else {
    SendMessageW(FBellek, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Genis(kBellekYok).c_str()));
    SendMessageW(FBellek, CB_SETCURSEL, 0, 0);
    EnableWindow(FBellek, FALSE);
  }
  DurumGuncelle();
}

void TAnaForm::DurumGuncelle() {
  if (FIs) return;
  const bool yerel = Secili(FYerel);
  EnableWindow(FIsoYol, yerel);
  ShowWindow(FGozat, yerel ? SW_SHOWNA : SW_HIDE);

  bool hazir = !FDiskler.empty() && SendMessageW(FBellek, CB_GETCURSEL, 0, 0) >= 0;
  if (hazir) {
    if (Secili(FSon))
      hazir = FSurum.Gecerli;
    else if (yerel)
      hazir = DosyaVar(PencereMetni(FIsoYol));
    else
      hazir = false;
  }
  if (!FBitti) DugmeAyarla(hazir, kHazirla);
}

void TAnaForm::DugmeAyarla(bool Etkin, const std::optional<std::string>& Baslik) {
  EnableWindow(FDugme, Etkin);
  // The button paints its background from its enabled state: red, or pale red when disabled.
  InvalidateRect(FDugme, nullptr, TRUE);
  if (Baslik) SetWindowTextW(FDugme, Genis(*Baslik).c_str());
}

void TAnaForm::SurumAl() {
  std::string adres = FSurumAdresi;
  std::thread([this, adres] {
    TSurumBilgisi s;
    try {
      s = SurumBilgisiAl(adres);
    } catch (...) {
      s = TSurumBilgisi{};
    }
    SistemAl().ArayuzeGonder([this, s = std::move(s)] {
      FSurum = s;
      Gunluk("surum: " + FSurum.Surum + " gecerli=" + (FSurum.Gecerli ? "True" : "False") +
             " iso=" + FSurum.Iso.Adres);
      SurumGoster();
    });
  }).detach();
}

void TAnaForm::SurumGoster() {
  if (FSurum.Gecerli) {
    SetWindowTextW(FSon, Genis("En son sürüm: Pelora " + FSurum.Surum + "  ·  " +
                               BoyutMetni(FSurum.Iso.Boyut) + "  ·  indirilir")
                             .c_str());
  } else {
    SetWindowTextW(FSon, Genis(kSonYok).c_str());
    EnableWindow(FSon, FALSE);
    Sec(FSon, false);
    Sec(FYerel, true);
  }
  DurumGuncelle();
}

void TAnaForm::Gozat() {
  std::wstring yol(32768, L'\0');
  const std::wstring baslik = Genis("Pelora ISO dosyasını seçin");
  // The filter's pairs are separated by NUL characters and end in two of them.
  std::wstring suzgec = Genis("ISO dosyası (*.iso)");
  suzgec.push_back(L'\0');
  suzgec += L"*.iso";
  suzgec.push_back(L'\0');
  suzgec.push_back(L'\0');
  OPENFILENAMEW o{};
  o.lStructSize = sizeof o;
  o.hwndOwner = FPencere;
  o.lpstrFilter = suzgec.c_str();
  o.nFilterIndex = 1;
  o.lpstrFile = yol.data();
  o.nMaxFile = static_cast<DWORD>(yol.size());
  o.lpstrTitle = baslik.c_str();
  o.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&o)) SetWindowTextW(FIsoYol, yol.c_str());
  DurumGuncelle();
}

void TAnaForm::DugmeTik() {
  if (!IsWindowEnabled(FDugme)) return;
  if (FBitti) {
    PostMessageW(FPencere, WM_CLOSE, 0, 0);
    return;
  }
  if (FIs) {
    if (FAsama == iaHazirlik || FAsama == iaIndirme) FIs->Vazgec();
    return;
  }
  LRESULT secim = SendMessageW(FBellek, CB_GETCURSEL, 0, 0);
  if (secim < 0 || static_cast<size_t>(secim) >= FDiskler.size()) return;
  const TBellekDisk disk = FDiskler[static_cast<size_t>(secim)];
  Gunluk("Hazirla tiklandi: " + disk.Gorunen());
  const std::string soru =
      "\"" + disk.Gorunen() + "\" belleğindeki her şey silinecek.\r\n\r\nDevam edilsin mi?";
  if (MesajKutusu(FPencere, soru, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
    Gunluk("kullanici onaylamadi");
    return;
  }
  Gunluk("kullanici onayladi");
  const std::string yerelIso = Secili(FYerel) ? Dar(PencereMetni(FIsoYol)) : std::string();

  EnableWindow(FBellek, FALSE);
  EnableWindow(FSon, FALSE);
  EnableWindow(FYerel, FALSE);
  ShowWindow(FYenile, SW_HIDE);
  ShowWindow(FGozat, SW_HIDE);
  SendMessageW(FIlerleme, PBM_SETPOS, 0, 0);
  ShowWindow(FIlerleme, SW_SHOWNA);
  EtiketRengi(FDurum, kGri);
  DugmeAyarla(true, std::string(kVazgec));

  FAsama = iaHazirlik;
  auto* is =
      new TBellekIsi(disk, FSurum, yerelIso,
                     [this](TIsAsama a, int y, const std::string& m) { IlerlemeGoster(a, y, m); });
  FIs = is;
  is->Bittiginde = [this](TIsParcacigi& p) { IsBitti(static_cast<TBellekIsi&>(p)); };
  is->Baslat();
  Gunluk("is parcacigi baslatildi");
}

void TAnaForm::IlerlemeGoster(TIsAsama Asama, int Yuzde, const std::string& Metin) {
  FAsama = Asama;
  SendMessageW(FIlerleme, PBM_SETPOS, static_cast<WPARAM>(Yuzde), 0);
  SetWindowTextW(FDurum, Genis(Metin).c_str());
  if (Asama == iaBicim || Asama == iaYazma || Asama == iaDogrulama)
    DugmeAyarla(false, std::string(kHazirlaniyor));
}

void TAnaForm::IsBitti(TBellekIsi& Is) {
  const std::string hata = Is.Hata();
  const std::string uyari = Is.Uyari();
  Gunluk("is bitti; hata=" + hata);
  FIs = nullptr;
  if (!FPencere || !IsWindow(FPencere)) return;

  EnableWindow(FBellek, !FDiskler.empty());
  EnableWindow(FYerel, TRUE);
  EnableWindow(FSon, FSurum.Gecerli);
  ShowWindow(FYenile, SW_SHOWNA);
  if (!hata.empty()) {
    ShowWindow(FIlerleme, SW_HIDE);
    SetWindowTextW(FDurum, Genis(hata).c_str());
    EtiketRengi(FDurum, kKirmizi);
    DurumGuncelle();
    DiskleriYenile();
  } else {
    FBitti = true;
    SendMessageW(FIlerleme, PBM_SETPOS, 100, 0);
    EtiketRengi(FDurum, kKoyu);
    std::string metin = kBasariMetni;
    if (!uyari.empty()) metin += "\r\n" + uyari;
    SetWindowTextW(FDurum, Genis(metin).c_str());
    DugmeAyarla(true, std::string(kKapat));
    SonraGoster();
  }
}

bool TAnaForm::KapatmaSorgusu() {
  if (!FIs) return true;
  if (FAsama == iaBicim || FAsama == iaYazma || FAsama == iaDogrulama) {
    MesajKutusu(FPencere, kYaziliyor, MB_OK | MB_ICONINFORMATION);
    return false;
  }
  static bool bekliyor = false;
  if (bekliyor) return false;  // a second close request while the first one waits
  bekliyor = true;
  FIs->Vazgec();
  // The job's end handler arrives as a posted call; run the queue until it has cleared FIs.
  bool bitir = false;
  int cikisKodu = 0;
  while (FIs) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        bitir = true;
        cikisKodu = static_cast<int>(m.wParam);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (FIs) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  if (bitir) PostQuitMessage(cikisKodu);
  bekliyor = false;
  return true;
}

void TAnaForm::ZamanTik() {
  KillTimer(FPencere, kZamanNo);
  DiskleriYenile();
}

// ---- Messages -------------------------------------------------------------------------------

LRESULT TAnaForm::Mesaj(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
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
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HWND kaynak = reinterpret_cast<HWND>(L);
      TDenetim* d = Bul(kaynak);
      if (!d || d->Tanim.Tur == TDenetimTuru::Yazi) break;
      HDC dc = reinterpret_cast<HDC>(W);
      SetTextColor(dc, d->Tanim.Yazi.Renk);
      SetBkColor(dc, kBeyaz);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(FBeyazFirca);
    }
    case WM_SETCURSOR: {
      HWND altinda = reinterpret_cast<HWND>(W);
      if (altinda != Pencere) {
        TDenetim* d = Bul(altinda);
        if (d && d->Tanim.El && LOWORD(L) == HTCLIENT) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
        return FALSE;  // the control's own cursor
      }
      break;
    }
    case WM_MOUSEWHEEL:
      if (Pencere == FSonraKutu) {
        const int adim = GET_WHEEL_DELTA_WPARAM(W) / WHEEL_DELTA;
        Kaydir(FKaydirma - adim * Olcekle(60));
        return 0;
      }
      if (FSonra && FSonraKutu && IsWindowVisible(FSonra))
        return SendMessageW(FSonraKutu, Msg, W, L);
      break;
    default:
      break;
  }

  if (Pencere == FPencere) {
    switch (Msg) {
      case WM_CLOSE:
        if (KapatmaSorgusu()) DestroyWindow(FPencere);
        return 0;
      case WM_DESTROY:
        KillTimer(FPencere, kZamanNo);
        FZaman = false;
        PostQuitMessage(0);
        return 0;
      case WM_NCDESTROY:
        FPencere = nullptr;
        break;
      case WM_TIMER:
        if (W == kZamanNo) ZamanTik();
        return 0;
      case WM_DEVICECHANGE:
        if ((W == kAygitAgaciDegisti || W == kAygitGeldi || W == kAygitGitti) && FZaman) {
          KillTimer(FPencere, kZamanNo);
          SetTimer(FPencere, kZamanNo, kZamanAraligi, nullptr);
        }
        break;
      case WM_DPICHANGED:
        DpiDegisti(HIWORD(W), reinterpret_cast<const RECT*>(L));
        return 0;
      default:
        break;
    }
    return DefWindowProcW(Pencere, Msg, W, L);
  }

  TDenetim* kendi = Bul(Pencere);
  if (kendi && kendi->Tanim.Tur == TDenetimTuru::Dugme) {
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
        break;
    }
  } else if (Pencere == FSonraKutu && Msg == WM_VSCROLL) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(Pencere, SB_VERT, &si);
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
    return 0;
  }
  return DefWindowProcW(Pencere, Msg, W, L);
}

// ---- The application ------------------------------------------------------------------------

int UygulamaCalistir(HINSTANCE Ornek, int Gosterim) {
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  TAnaForm form;
  if (!form.Create(Ornek, Gosterim)) return 1;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    HWND p = form.Pencere();
    if (p && IsDialogMessageW(p, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return static_cast<int>(m.wParam);
}

}  // namespace pb
