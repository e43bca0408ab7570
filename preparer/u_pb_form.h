// The main window of PeloraBellek and its two guide pages, built entirely in code.
//
// Every control is made from one small description (position and size in 96-dpi units, text,
// font, colour, click action) and remembered with it, so that a change of the monitor's DPI can
// lay the whole window out again. The guide pages are stacks of word-wrapped labels: each label
// follows the real bottom of the one before it.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "u_pb_disk.h"
#include "u_pb_indir.h"
#include "u_pb_is.h"

namespace pb {

// The window's caption; also the caption of its message boxes.
inline constexpr char kPencereBasligi[] = "Pelora Razada Razezudured";

// Colours of the window.
inline constexpr COLORREF kKoyu = RGB(0x20, 0x20, 0x20);          // titles and normal text
inline constexpr COLORREF kGri = RGB(0x70, 0x70, 0x70);           // subtitles, job status
inline constexpr COLORREF kKirmizi = RGB(0xC8, 0x10, 0x2E);       // button, links, warnings
inline constexpr COLORREF kSolukKirmizi = RGB(0xE6, 0xB4, 0xB4);  // disabled button
inline constexpr COLORREF kBeyaz = RGB(0xFF, 0xFF, 0xFF);         // backgrounds, button caption

// The client area in 96-dpi units, the margin kept free on its left and right, and the width
// of the text in the completion page's scroll box (which keeps room for its scroll bar).
inline constexpr int kFormEni = 560;
inline constexpr int kFormBoyu = 500;
inline constexpr int kKenar = 32;
inline constexpr int kKutuIcerikEni = 470;
// The room a radio button keeps for its mark and the gap before its caption.
inline constexpr int kSecenekImi = 20;

// The window classes of the form and of its own controls.
inline constexpr wchar_t kFormSinifi[] = L"PeloraAnaForm";
inline constexpr wchar_t kSayfaSinifi[] = L"PeloraSayfa";
inline constexpr wchar_t kKaydirmaSinifi[] = L"PeloraKaydirma";
inline constexpr wchar_t kDugmeSinifi[] = L"PeloraDugme";
// The window property on each control that describes its font (see TAnaForm::Yerlestir).
inline constexpr wchar_t kYaziOzelligi[] = L"PeloraYaziTipi";
// A single border that cannot be resized, the system menu and the minimise button only.
inline constexpr DWORD kFormBicimi =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The DPI of a window (of the screen where the system cannot tell a window's own).
int PencereDpi(HWND Pencere);
// The window rectangle around a client rectangle, at Dpi.
void PencereDikdortgeni(RECT& r, DWORD Bicim, DWORD GenisBicim, int Dpi);
// A window's text.
std::wstring PencereMetni(HWND Pencere);

// n 96-dpi units in pixels at Dpi, to the nearest integer; and back.
int OlcekleDpi(int n, int Dpi);
int GeriOlcekleDpi(int piksel, int Dpi);

// The command line options that the window understands.
struct TKomutSatiri {
  std::string SurumAdresi;    // the last "/surum=" option, or the default address
  bool SonraSayfasi = false;  // "/sayfa=sonra" was given
};
// Options are compared ignoring (ASCII) case; the first argument is the program itself and is
// skipped by the caller.
TKomutSatiri KomutSatiriOku(const std::vector<std::wstring>& Argumanlar,
                            const std::string& VarsayilanAdres);

// A font of the window: "Segoe UI" at a size in points.
struct TYazi {
  int Boyut = 10;
  COLORREF Renk = kKoyu;
  bool Kalin = false;
  bool AltiCizili = false;
};

// What kind of control a description makes.
enum class TDenetimTuru {
  Etiket,    // a transparent label sized to its text, wrapped at its parent's right margin
  Sarili,    // a transparent label of fixed width, word-wrapped, as tall as its text
  Kutu,      // a transparent label of fixed width, word-wrapped, at least its given height
  Liste,     // a drop-down list with no typing
  Secenek,   // a radio button
  Yazi,      // a read-only single-line edit
  Ilerleme,  // a progress bar 0..100
  Dugme,     // a panel used as a button: red background, white bold caption
  Sayfa,     // a full-window page panel
  Kaydirma,  // a scroll box that scrolls vertically only
};

// The description of one control. Positions and sizes are in 96-dpi units.
struct TDenetimTanimi {
  TDenetimTuru Tur = TDenetimTuru::Etiket;
  HWND Ebeveyn = nullptr;
  std::string Metin;
  int Sol = 0, Ust = 0, En = 0, Boy = 0;
  TYazi Yazi;
  bool El = false;            // hand cursor
  bool GrupBasi = false;      // first radio button of a group
  std::function<void()> Tik;  // click, change of selection
};

class TAnaForm {
 public:
  TAnaForm();
  ~TAnaForm();
  TAnaForm(const TAnaForm&) = delete;
  TAnaForm& operator=(const TAnaForm&) = delete;

  // Builds the window, runs the start-up steps and shows it.
  bool Create(HINSTANCE Ornek, int Gosterim);
  HWND Pencere() const { return FPencere; }

  // Main page.
  void DiskleriYenile();
  void DurumGuncelle();
  void DugmeAyarla(bool Etkin, const std::optional<std::string>& Baslik = std::nullopt);
  void SurumAl();
  void SurumGoster();
  void Gozat();
  void DugmeTik();
  void IlerlemeGoster(TIsAsama Asama, int Yuzde, const std::string& Metin);
  void IsBitti(TBellekIsi& Is);
  bool KapatmaSorgusu();
  void ZamanTik();

  // Guide pages.
  void GirisKur();
  void SonraGoster();
  int SayfaEtiketi(HWND Ebeveyn, const std::string& Metin, int Sol, int Ust, int En, int Boyut,
                   COLORREF Renk, bool Kalin);
  HWND SayfaDugmesi(HWND Ebeveyn, const std::string& Baslik, int Sol, int Ust, int En,
                    std::function<void()> Tik);

  // n 96-dpi units in pixels at the window's DPI.
  int Olcekle(int n) const { return OlcekleDpi(n, FDpi); }

  // The window procedures, one per window class: the form (device-change debounce, close,
  // DPI change), the guide pages, the scroll box of the completion page and the button panels.
  // The form, the pages and the scroll box are the parents of controls, whose notifications
  // they share (CocukBildirimi).
  LRESULT FormMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L);
  LRESULT SayfaMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L);
  LRESULT KaydirmaMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L);
  LRESULT DugmeMesaji(HWND Pencere, UINT Msg, WPARAM W, LPARAM L);

 private:
  struct TDenetim {
    TDenetimTanimi Tanim;
    HWND Pencere = nullptr;
    int Onceki = -1;  // index of the element whose bottom this one's top follows; -1: fixed
    int Bosluk = 0;   // gap below that element, 96-dpi units
    int Alt = 0;      // bottom edge, 96-dpi units, after the last layout
  };

  // What a parent window does with the messages of its controls (clicks and changes, colours,
  // the hand cursor) and with the mouse wheel; false when the message is not one of these.
  bool CocukBildirimi(HWND Pencere, UINT Msg, WPARAM W, LPARAM L, LRESULT& Sonuc);
  // The scroll bar of the scroll box moved by the user.
  void KaydirmaCubugu(WPARAM W);

  HWND Ekle(const TDenetimTanimi& Tanim);
  void Yerlestir(TDenetim& D);
  // The extent of a control's text in its font: on one line per line of text (En 0), or
  // wrapped at En pixels.
  SIZE MetinOlcusu(const TDenetim& D, int En);
  // The right edge, in 96-dpi units, that the text of a label on that parent may reach.
  int SagKenar(HWND Ebeveyn) const;
  // Sets a control's text; a label is laid out again, so its size follows the new text.
  void MetinDegistir(HWND Denetim, const std::string& Metin);
  void HepsiniYerlestir();
  HFONT YaziTipi(const TYazi& Yazi);
  void YaziTipleriniSil();
  TDenetim* Bul(HWND Pencere);
  void Izle(HWND Pencere, int Onceki, int Bosluk);
  void Izle(HWND Pencere, HWND Onceki, int Bosluk);
  int SonDenetim() const { return static_cast<int>(FSira.size()) - 1; }
  void IstemciBoyutunuAyarla(bool Ortala);
  void KaydirmaAyarla();
  void Kaydir(int Yeni);
  void SonraUygulamalari(int& y);
  void EtiketRengi(HWND Etiket, COLORREF Renk);
  void DpiDegisti(int YeniDpi, const RECT* Onerilen);

  // Fields of the window, in the order of the design.
  HWND FBaslik = nullptr;
  HWND FAlt = nullptr;
  HWND FBellekEtiket = nullptr;
  HWND FPeloraEtiket = nullptr;
  HWND FUyari = nullptr;
  HWND FDurum = nullptr;
  HWND FYenile = nullptr;
  HWND FGozat = nullptr;
  HWND FBellek = nullptr;
  HWND FSon = nullptr;
  HWND FYerel = nullptr;
  HWND FIsoYol = nullptr;
  HWND FIlerleme = nullptr;
  HWND FDugme = nullptr;
  bool FZaman = false;  // the debounce timer exists (it lives on the window)
  std::vector<TBellekDisk> FDiskler;
  TSurumBilgisi FSurum;
  std::string FSurumAdresi;
  TBellekIsi* FIs = nullptr;
  TIsAsama FAsama = iaHazirlik;
  bool FBitti = false;
  HWND FGiris = nullptr;
  HWND FSonra = nullptr;
  HWND FSonraKutu = nullptr;

  TAktarimHizi FHiz{0};  // speed and time left of the running job's transfers

  HWND FPencere = nullptr;
  int FDpi = 96;
  int FKaydirma = 0;  // scroll offset of FSonraKutu in pixels
  bool FYerlesiyor = false;
  HBRUSH FBeyazFirca = nullptr;
  std::map<std::tuple<int, bool, bool>, HFONT> FYaziTipleri;
  std::vector<TDenetim> FSira;    // every control, in creation order
  std::map<HWND, size_t> FDizin;  // control -> index into FSira
};

// Registers the window classes of the form and of its own controls, each with its procedure.
bool PencereSiniflariniKaydet(HINSTANCE Ornek);

// Registers the window classes, creates the main window and runs the message loop until it
// closes; the process's exit code.
int UygulamaCalistir(HINSTANCE Ornek, int Gosterim);

}  // namespace pb
