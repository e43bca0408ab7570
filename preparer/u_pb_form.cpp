// The main window: its controls, its layout at the monitor's DPI, and everything the main page
// does. The guide pages are in u_pb_form_rehber.cpp.
#include "u_pb_form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/dosya.h"
#include "platform/metin_win32.h"
#include "platform/platform.h"
#include "u_pb_gunluk.h"

namespace pb {

namespace {

constexpr UINT_PTR kZamanNo = 1;
// Milliseconds from the latest device event to the refresh; FormMesaji restarts the count on each
// event.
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

bool Secili(HWND Secenek) { return SendMessageW(Secenek, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void Sec(HWND Secenek, bool Evet) {
  SendMessageW(Secenek, BM_SETCHECK, Evet ? BST_CHECKED : BST_UNCHECKED, 0);
}

// An empty path, a missing file and a folder all give false, so a true result names an existing
// non-folder.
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

}  // namespace

// Unknown arguments are skipped, and a repeated address option replaces the earlier one. Matching
// uses the lowered copy, but the value is cut from the original argument after the 7 characters of
// the prefix, so its case survives: "/SURUM=Abc" gives "Abc". A bare "/surum=" replaces the
// default with an empty address.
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
  // The window goes first, while the fonts and the brush its controls may still use exist.
  // FPencere is already null when the user closed the window, because WM_NCDESTROY cleared it.
  if (FPencere && IsWindow(FPencere)) DestroyWindow(FPencere);
  YaziTipleriniSil();
  if (FBeyazFirca) DeleteObject(FBeyazFirca);
}

// ---- The window's start ---------------------------------------------------------------------

bool TAnaForm::Create(HINSTANCE Ornek, int Gosterim) {
  if (!PencereSiniflariniKaydet(Ornek)) return false;

  std::vector<std::wstring> argumanlar;
  int n = 0;
  // The array and its strings are one allocation, so a single LocalFree releases them after the
  // copies are made. If the call fails, the list stays empty and the defaults apply.
  if (LPWSTR* v = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) argumanlar.emplace_back(v[i]);
    LocalFree(v);
  }
  const TKomutSatiri komut = KomutSatiriOku(argumanlar, VarsayilanSurumAdresi());
  FSurumAdresi = komut.SurumAdresi;

  FPencere = CreateWindowExW(0, kFormSinifi, Genis(kPencereBasligi).c_str(), kFormBicimi,
                             CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, Ornek, this);
  if (!FPencere) return false;
  // The window is created at a provisional 100 x 100, because its DPI can be asked only once it
  // exists. FDpi has to be set before anything is scaled with it.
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
    // Read before the move on the next line, which would leave tik in an unspecified state. A
    // label gets the hand cursor exactly when it has a click action.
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
    // The release choice is recognised by its initial caption and starts the radio group that
    // FYerel then joins. Creating it with another text would lose the group start.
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
  // The helper above takes no font, so the status text is made with the default one and placed
  // again after the change.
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
  // The rows below the release choice follow its bottom, which moves down when its caption
  // wraps; at one line they stand where the layout puts them.
  Izle(FYerel, FSon, 4);
  // With a one-line release caption the chain reproduces the fixed positions: 220 + 24 + 4 = 248
  // for FYerel, 248 + 24 + 4 = 276 for the path, and 276 + 26 + 20 = 322 for the warning.
  Izle(FIsoYol, FYerel, 4);
  Izle(FGozat, FYerel, 7);
  Izle(FUyari, FIsoYol, 20);
  Izle(FIlerleme, FIsoYol, 54);
  Izle(FDurum, FIsoYol, 66);
  HepsiniYerlestir();
  Sec(FSon, true);
  EnableWindow(FIsoYol, FALSE);
  ShowWindow(FIlerleme, SW_HIDE);
  // No timer runs yet; the flag lets WM_DEVICECHANGE start one. Device messages that arrive
  // earlier are ignored, since the controls a refresh fills may not exist.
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
  // The selection is remembered by disk number because positions shift: with disks 2 and 3 listed
  // and 3 selected, removing disk 2 moves 3 from index 1 to 0, and it is still found. The bounds
  // check also rejects the placeholder row, which has no disk behind it.
  int hatirlanan = -1;
  LRESULT secim = SendMessageW(FBellek, CB_GETCURSEL, 0, 0);
  if (secim >= 0 && static_cast<size_t>(secim) < FDiskler.size())
    hatirlanan = FDiskler[static_cast<size_t>(secim)].Numara;

  // A failed listing is treated like no stick at all, so the window stays usable and a later
  // refresh can try again.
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
    // The placeholder is a real, selected row at index 0, so a valid selection alone does not
    // prove that there is a disk; DurumGuncelle tests FDiskler as well.
    SendMessageW(FBellek, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Genis(kBellekYok).c_str()));
    SendMessageW(FBellek, CB_SETCURSEL, 0, 0);
    EnableWindow(FBellek, FALSE);
  }
  // Selecting a row by message sends no change notification, so the button's state has to be
  // worked out here.
  DurumGuncelle();
}

// Derives the controls' state from the current choices. Starting needs a listed disk plus either a
// valid release or an existing local file. During a job it does nothing, because the button then
// serves for cancelling.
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
  // After a successful job the button closes the window, and neither its caption nor its enabled
  // state may be overwritten.
  if (!FBitti) DugmeAyarla(hazir, kHazirla);
}

// Without a Baslik the present caption stays. The enabled state matters beyond looks: DugmeTik
// ignores clicks while the button is disabled.
void TAnaForm::DugmeAyarla(bool Etkin, const std::optional<std::string>& Baslik) {
  EnableWindow(FDugme, Etkin);
  // The button paints its background from its enabled state: red, or pale red when disabled.
  InvalidateRect(FDugme, nullptr, TRUE);
  if (Baslik) SetWindowTextW(FDugme, Genis(*Baslik).c_str());
}

// Fetches the release details on a separate thread so that the window stays responsive. The thread
// works on its own copy of the address and leaves FSurum alone; the callback given to
// ArayuzeGonder stores the result and updates the page.
void TAnaForm::SurumAl() {
  std::string adres = FSurumAdresi;
  std::thread([this, adres] {
    TSurumBilgisi s;
    // An exception leaving a thread's function would end the whole process, so a failure becomes
    // an empty record instead.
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
    MetinDegistir(FSon, "En son sürüm: Pelora " + FSurum.Surum + "  ·  " +
                            BoyutMetni(FSurum.Iso.Boyut) + "  ·  indirilir");
  } else {
    // This longer caption may wrap, and laying the label out again moves the rows that follow it.
    MetinDegistir(FSon, kSonYok);
    EnableWindow(FSon, FALSE);
    // Setting a check mark by message neither clears the other radio button nor reports a click,
    // so both are set by hand and DurumGuncelle is called below.
    Sec(FSon, false);
    Sec(FYerel, true);
  }
  DurumGuncelle();
}

void TAnaForm::Gozat() {
  // The zero fill matters: the dialog reads this buffer as the initial file name, and a leading
  // NUL means none.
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

// One button with three roles, tested in this order: close after success, cancel while a job runs,
// otherwise ask for confirmation and start a job.
void TAnaForm::DugmeTik() {
  if (!IsWindowEnabled(FDugme)) return;
  if (FBitti) {
    // Posted rather than sent, so closing begins after this click has been handled.
    PostMessageW(FPencere, WM_CLOSE, 0, 0);
    return;
  }
  if (FIs) {
    if (IptalEdilebilir(FAsama)) FIs->Vazgec();
    return;
  }
  LRESULT secim = SendMessageW(FBellek, CB_GETCURSEL, 0, 0);
  if (secim < 0 || static_cast<size_t>(secim) >= FDiskler.size()) return;
  // A copy, because the message box below runs its own message loop, in which the device timer can
  // rebuild FDiskler. The question and the job thus concern the same disk.
  const TBellekDisk disk = FDiskler[static_cast<size_t>(secim)];
  Gunluk("Hazirla tiklandi: " + disk.Gorunen());
  const std::string soru =
      "\"" + disk.Gorunen() + "\" belleğindeki her şey silinecek.\r\n\r\nDevam edilsin mi?";
  // The second button, No, is the default, so pressing Enter does not erase the stick.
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

  // Cancelling and closing both consult this stage, so a value left from an earlier attempt must
  // not survive until the first progress report.
  FAsama = iaHazirlik;
  int64_t isoBoyut = FSurum.Iso.Boyut;
  // When the chosen local image is not found, the speed display starts from 0 instead of the
  // release's size.
  if (!yerelIso.empty() && !DosyalarAl().DosyaVar(yerelIso, isoBoyut)) isoBoyut = 0;
  FHiz = TAktarimHizi(isoBoyut);
  auto* is =
      new TBellekIsi(disk, FSurum, yerelIso,
                     [this](TIsAsama a, int y, const std::string& m) { IlerlemeGoster(a, y, m); });
  // FIs and the end handler are both set before the start, so even a job that ends at once finds
  // them in place.
  FIs = is;
  is->Bittiginde = [this](TIsParcacigi& p) { IsBitti(static_cast<TBellekIsi&>(p)); };
  is->Baslat();
  Gunluk("is parcacigi baslatildi");
}

void TAnaForm::IlerlemeGoster(TIsAsama Asama, int Yuzde, const std::string& Metin) {
  FAsama = Asama;
  SendMessageW(FIlerleme, PBM_SETPOS, static_cast<WPARAM>(Yuzde), 0);
  // The speed and the time left of a transfer go on a line of their own below the job's text.
  const double saniye =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::string hiz = FHiz.Metin(Asama, Yuzde, saniye);
  // If the text is empty or all spaces, the search returns npos and the erase empties the string,
  // so no second line is added.
  hiz.erase(0, hiz.find_first_not_of(' '));
  MetinDegistir(FDurum, hiz.empty() ? Metin : Metin + "\r\n" + hiz);
  // From the writing stage on, the job can no longer be cancelled from the button; KapatmaSorgusu
  // refuses to close on the same condition.
  if (BellekYaziliyor(Asama)) DugmeAyarla(false, std::string(kHazirlaniyor));
}

void TAnaForm::IsBitti(TBellekIsi& Is) {
  const std::string hata = Is.Hata();
  const std::string uyari = Is.Uyari();
  Gunluk("is bitti; hata=" + hata);
  // Cleared before the controls are restored, since DurumGuncelle and DiskleriYenile return at
  // once while it is set. It also ends the wait in KapatmaSorgusu.
  FIs = nullptr;
  if (!FPencere || !IsWindow(FPencere)) return;

  EnableWindow(FBellek, !FDiskler.empty());
  EnableWindow(FYerel, TRUE);
  EnableWindow(FSon, FSurum.Gecerli);
  ShowWindow(FYenile, SW_SHOWNA);
  if (!hata.empty()) {
    ShowWindow(FIlerleme, SW_HIDE);
    MetinDegistir(FDurum, hata);
    EtiketRengi(FDurum, kKirmizi);
    // FBitti is still false here, so this brings back the start caption and the user can try
    // again.
    DurumGuncelle();
    DiskleriYenile();
  } else {
    FBitti = true;
    SendMessageW(FIlerleme, PBM_SETPOS, 100, 0);
    EtiketRengi(FDurum, kKoyu);
    std::string metin = kBasariliBitis;
    if (!uyari.empty()) metin += "\r\n" + uyari;
    MetinDegistir(FDurum, metin);
    DugmeAyarla(true, std::string(kKapat));
    SonraGoster();
  }
}

// Tells whether the window may close now. Without a job it may; during writing it may not;
// otherwise the job is asked to stop and the answer waits for its end.
bool TAnaForm::KapatmaSorgusu() {
  if (!FIs) return true;
  if (BellekYaziliyor(FAsama)) {
    MesajKutusu(FPencere, kYaziliyorUyarisi, MB_OK | MB_ICONINFORMATION);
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
      // Taking WM_QUIT off the queue would hide it from the main loop, so its exit code is kept
      // and posted again once the job has ended.
      if (m.message == WM_QUIT) {
        bitir = true;
        cikisKodu = static_cast<int>(m.wParam);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // Sleeps until a message arrives, but 50 ms at most, so FIs is checked again regularly.
    if (FIs) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  if (bitir) PostQuitMessage(cikisKodu);
  bekliyor = false;
  return true;
}

void TAnaForm::ZamanTik() {
  // A window timer repeats until killed; this makes it fire once per burst.
  KillTimer(FPencere, kZamanNo);
  DiskleriYenile();
}

// ---- The form's window procedure ------------------------------------------------------------

LRESULT TAnaForm::FormMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L) {
  LRESULT sonuc = 0;
  if (CocukBildirimi(Pencere, Msg, W, L, sonuc)) return sonuc;
  switch (Msg) {
    case WM_CLOSE:
      // Returning 0 without the default procedure is what lets a refusal hold, as the default
      // handling of WM_CLOSE destroys the window.
      if (KapatmaSorgusu()) DestroyWindow(FPencere);
      return 0;
    case WM_DESTROY:
      KillTimer(FPencere, kZamanNo);
      FZaman = false;
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The last message of the window. From here the destructor, IsBitti and the message loop see
      // null instead of a dead handle.
      FPencere = nullptr;
      break;
    case WM_TIMER:
      if (W == kZamanNo) ZamanTik();
      return 0;
    case WM_DEVICECHANGE:
      // A burst of notifications restarts the timer each time: one refresh after the last one.
      if ((W == kAygitAgaciDegisti || W == kAygitGeldi || W == kAygitGitti) && FZaman) {
        // With events at 0, 400 and 900 ms, the refresh comes at about 2400 ms.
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

// ---- The application ------------------------------------------------------------------------

int UygulamaCalistir(HINSTANCE Ornek, int Gosterim) {
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  TAnaForm form;
  if (!form.Create(Ornek, Gosterim)) return 1;
  MSG m;
  // The comparison stops the loop on WM_QUIT (0) and also on an error (-1).
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    HWND p = form.Pencere();
    // Provides keyboard navigation between the controls; a message handled here must not be
    // dispatched a second time.
    if (p && IsDialogMessageW(p, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return static_cast<int>(m.wParam);
}

}  // namespace pb
