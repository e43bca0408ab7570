// The two guide pages of the main window: the welcome page shown at start and the completion
// page shown after a successful preparation. Both are stacks of word-wrapped labels; each label
// starts a fixed gap below the real bottom of the one before it, so the layout follows how many
// lines every text wraps into at the monitor's DPI.
#include <windows.h>
// The shell header needs the types of windows.h before it.
#include <shellapi.h>

#include "platform/metin_win32.h"
#include "u_pb_form.h"

namespace pb {

namespace {

// The applications that come with Pelora, for when the release document lists none.
const TUygulama kHazirUygulamalar[] = {
    {"Dosya Gezgini", "klasörlerinizi ve dosyalarınızı düzenler"},
    {"Ağ Tarayıcısı", "internet sayfalarını açar"},
    {"Yazı Düzenleyici", "düz metin ve yapılandırma dosyalarını düzenler"},
    {"Belge Okuyucu", "PDF ve görüntü belgelerini gösterir"},
    {"Resim Görüntüleyici", "fotoğraflarınızı gösterir, döndürür ve büyütür"},
    {"Ortam Oynatıcı", "müzik ve video dosyalarını oynatır"},
    {"Hesap Makinesi", "bilimsel ve programcı kipleriyle"},
    {"Arşiv Yöneticisi", "ZIP ve benzeri arşivleri açar ve oluşturur"},
    {"Komut İstemi", "komut satırından çalışmak için"},
    {"Görev Yöneticisi", "çalışan programları ve kaynak kullanımını gösterir"},
    {"Disk Yönetimi", "diskleri ve bölümleri gösterir, biçimlendirir"},
    {"Denetim Masası", "sistemin ve donanımın ayarları"},
    {"Pelora'i Kur", "Pelora'i bilgisayara kurar, onarır ya da yükseltir"},
};

}  // namespace

// Adds a word-wrapped label and returns its bottom in 96-DPI units, so that the caller can stack
// the next one below it. Ekle places the label at once and Yerlestir measures the wrapped text: at
// 144 DPI a label with Ust 28 starts at pixel 42, and if its text is 48 pixels high its Alt is 90
// * 96 / 144 = 60.
int TAnaForm::SayfaEtiketi(HWND Ebeveyn, const std::string& Metin, int Sol, int Ust, int En,
                           int Boyut, COLORREF Renk, bool Kalin) {
  TDenetimTanimi t;
  t.Tur = TDenetimTuru::Sarili;
  t.Ebeveyn = Ebeveyn;
  t.Metin = Metin;
  t.Sol = Sol;
  t.Ust = Ust;
  t.En = En;
  // Only a starting value: Yerlestir replaces the height of a Sarili control with that of its
  // wrapped text.
  t.Boy = 20;
  t.Yazi = {Boyut, Renk, Kalin};
  HWND h = Ekle(t);
  TDenetim* d = Bul(h);
  // Without a control there is nothing measured, so the stack goes on as if the label were 20
  // units high.
  return d ? d->Alt : Ust + 20;
}

// The button is not tied to a label through Izle, so it keeps its place however the texts above it
// wrap. DugmeMesaji runs Tik when the mouse is released inside the panel.
HWND TAnaForm::SayfaDugmesi(HWND Ebeveyn, const std::string& Baslik, int Sol, int Ust, int En,
                            std::function<void()> Tik) {
  TDenetimTanimi t;
  t.Tur = TDenetimTuru::Dugme;
  t.Ebeveyn = Ebeveyn;
  t.Metin = Baslik;
  t.Sol = Sol;
  t.Ust = Ust;
  t.En = En;
  t.Boy = 40;
  t.Yazi = {10, kBeyaz, true};
  t.El = true;
  t.Tik = std::move(Tik);
  return Ekle(t);
}

// The page is created first because its labels and button need its handle as their parent.
// Yerlestir gives a Sayfa the whole form area, whatever its description says.
void TAnaForm::GirisKur() {
  TDenetimTanimi sayfa;
  sayfa.Tur = TDenetimTuru::Sayfa;
  sayfa.Ebeveyn = FPencere;
  FGiris = Ekle(sayfa);

  // Each label after the second starts Bosluk units below the bottom of the one before it.
  int y = 0;
  // Places a label for now and ties it to its predecessor for later. With y at 100 and a gap of 18
  // it starts at 118; when a DPI change moves the predecessor's bottom to 115, Yerlestir
  // recomputes the top as 133.
  auto alt = [&](const std::string& metin, int bosluk, int boyut, COLORREF renk, bool kalin) {
    // Taken before the new label is added: it has to name the control above, not the label itself.
    const int onceki = SonDenetim();
    y = SayfaEtiketi(FGiris, metin, 32, y + bosluk, 496, boyut, renk, kalin);
    Izle(FSira.back().Pencere, onceki, bosluk);
  };
  // The bottom returned here is not used: the paragraph below has its own fixed top, and only its
  // bottom starts the stack.
  y = SayfaEtiketi(FGiris, kPencereBasligi, 32, 28, 496, 18, kKoyu, true);
  y = SayfaEtiketi(FGiris,
                   "Bu araç Pelora'i bir USB belleğe hazırlar. Hazırlanan bellek, Pelora'i her "
                   "bilgisayarda açmanın, kurmanın ve onarmanın anahtarıdır.",
                   32, 68, 496, 10, kGri, false);
  alt("Bu bellekle", 18, 10, kKoyu, true);
  alt("•  Pelora'i bilgisayarınıza hiçbir şey kurmadan, doğrudan bellekten açıp "
      "deneyebilirsiniz.",
      6, 10, kKoyu, false);
  alt("•  Pelora'i kurabilirsiniz: boş bir bilgisayara, Windows'lu bir bilgisayarda ikinci bir "
      "diske ya da Windows'un yanına aynı diske.",
      4, 10, kKoyu, false);
  alt("•  Kurulu Pelora'i onarabilir ya da yeni sürüme yükseltebilirsiniz; dosyalarınız "
      "korunur.",
      4, 10, kKoyu, false);
  alt("Gerekenler", 18, 10, kKoyu, true);
  alt("•  4 GB ya da daha büyük bir USB bellek. Bellekteki her şey silinir; önemli "
      "dosyalarınızı önce başka bir yere kopyalayın.",
      6, 10, kKoyu, false);
  alt("•  İnternet bağlantısı (Pelora'in son sürümü indirilir; boyutu bir sonraki adımda yazar) "
      "ya da bilgisayarınızda bir Pelora ISO dosyası.",
      4, 10, kKoyu, false);
  alt("Hazırladığınız belleği saklayın: Pelora bir gün açılmazsa bilgisayarınızı bu bellekle "
      "açıp onarabilirsiniz.",
      18, 10, kKirmizi, false);

  // The page is hidden, not destroyed, so it stays in FSira and is still laid out when the DPI
  // changes. The button's right edge, 328 + 200 = 528, meets that of the labels, 32 + 496.
  SayfaDugmesi(FGiris, "Başla", 328, 444, 200, [this] { ShowWindow(FGiris, SW_HIDE); });
  // The page shares its parent with the form's other controls and siblings clip each other, so it
  // must be on top to cover them.
  SetWindowPos(FGiris, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Continues the stack in the scroll box: y comes in as the bottom of the last label and goes out
// as the bottom of the last application. The box and the heading above must already exist.
void TAnaForm::SonraUygulamalari(int& y) {
  std::vector<TUygulama> liste = FSurum.Uygulamalar;
  if (liste.empty()) liste.assign(std::begin(kHazirUygulamalar), std::end(kHazirUygulamalar));
  bool ilk = true;
  for (const TUygulama& u : liste) {
    std::string metin = "•  " + u.Ad;
    if (!u.Aciklama.empty()) metin += " — " + u.Aciklama;
    // The first line stands 6 units below the heading, the others 2 apart: after a heading ending
    // at 500 the first starts at 506, and if that ends at 526 the second starts at 528.
    const int bosluk = ilk ? 6 : 2;
    const int onceki = SonDenetim();
    y = SayfaEtiketi(FSonraKutu, metin, 0, y + bosluk, 470, 10, kKoyu, false);
    Izle(FSira.back().Pencere, onceki, bosluk);
    ilk = false;
  }
}

// The page is built on the first call only; later calls just show it again, so the application
// list stays as FSurum had it then.
void TAnaForm::SonraGoster() {
  if (!FSonra) {
    TDenetimTanimi sayfa;
    sayfa.Tur = TDenetimTuru::Sayfa;
    sayfa.Ebeveyn = FPencere;
    FSonra = Ekle(sayfa);

    SayfaEtiketi(FSonra, "Razada hazır", 32, 28, 496, 18, kKoyu, true);
    SayfaEtiketi(FSonra,
                 "Belleği çıkarabilirsiniz. Aşağıda bu bellekle neler yapacağınız adım adım "
                 "anlatılıyor.",
                 32, 68, 496, 10, kGri, false);

    TDenetimTanimi kutu;
    kutu.Tur = TDenetimTuru::Kaydirma;
    kutu.Ebeveyn = FSonra;
    kutu.Sol = 32;
    kutu.Ust = 104;
    // The box is 40 units wider than its 470-unit labels, which leaves room for the scroll bar. It
    // ends at 104 + 324 = 428, 16 above the button.
    kutu.En = 510;
    kutu.Boy = 324;
    // Yerlestir subtracts the scroll offset from the top of every control in the box, so it must
    // be zero before the labels are added.
    FKaydirma = 0;
    FSonraKutu = Ekle(kutu);

    // Cancels the gap of the first heading, which thus starts at -18 + 18 = 0.
    int y = -18;
    bool ilk = true;
    auto ekle = [&](const std::string& metin, int bosluk, int boyut, bool kalin) {
      // The control before the first label is the box itself, whose bottom is in the page's
      // coordinates. Tied to it, the label would move to 428 + 18 = 446 at the next layout; with
      // -1 it keeps its top of 0.
      const int onceki = ilk ? -1 : SonDenetim();
      y = SayfaEtiketi(FSonraKutu, metin, 0, y + bosluk, 470, boyut, kKoyu, kalin);
      Izle(FSira.back().Pencere, onceki, bosluk);
      ilk = false;
    };
    auto baslik = [&](const std::string& metin) { ekle(metin, 18, 11, true); };
    auto paragraf = [&](const std::string& metin, int bosluk) { ekle(metin, bosluk, 10, false); };

    baslik("1. Bilgisayarı bellekle açın");
    paragraf(
        "Belleği takın ve bilgisayarı yeniden başlatın. Açılışta önyükleme menüsü tuşuna "
        "basın (bilgisayara göre F8, F11, F12 ya da Esc) ve listeden USB belleği seçin.",
        6);
    paragraf(
        "Bilgisayarın ürün yazılımı (UEFI/BIOS) ayarlarında Güvenli Önyükleme (Secure Boot) "
        "kapalı olmalıdır.",
        4);
    baslik("2. Pelora'i deneyin");
    paragraf(
        "Açılış menüsünde \"Pelora Canlı Ortam\" kendiliğinden seçilir. Pelora belleğe "
        "okunur (1–3 dakika) ve masaüstü açılır. Bu sırada bilgisayarınızdaki hiçbir şey "
        "değişmez.",
        6);
    baslik("3. Pelora'i kurun");
    paragraf(
        "Masaüstündeki \"Pelora'i Kur\" ile kurulumu başlatın. Pelora üç biçimde "
        "kurulabilir:",
        6);
    paragraf("•  Boş bir bilgisayara: diskin tamamı Pelora'e ayrılır.", 4);
    paragraf(
        "•  Windows'lu bir bilgisayarda ikinci bir diske: Windows'a dokunulmaz; her açılışta "
        "Pelora ya da Windows'u seçersiniz.",
        4);
    paragraf(
        "•  Windows ile aynı diske, yan yana: Windows bölümünde en az 100 GB boş alan "
        "olmalıdır. Kurulum \"Yer Aç\" ile Windows bölümünü onayınızla küçültür; Windows ve "
        "dosyalarınız korunur.",
        4);
    paragraf(
        "Windows'un yanına kurmadan önce Windows'ta Hızlı Başlangıç'ı kapatın; BitLocker "
        "açıksa korumayı askıya alın. Yine de önemli dosyalarınızı yedekleyin.",
        8);
    baslik("4. Onarın ya da yükseltin");
    paragraf(
        "\"Pelora'i Kur\"u açın, \"Pelora'u Onarma ya da Yükseltme\"yi seçin ve listeden "
        "kurulumu seçin. Dosyalarınız, ayarlarınız ve programlarınız korunur.",
        6);
    baslik("Pelora'te hazır gelenler");

    SonraUygulamalari(y);

    {
      const int onceki = SonDenetim();
      y = SayfaEtiketi(FSonraKutu,
                       "Belleği saklayın: Pelora bir gün açılmazsa bilgisayarınızı bu bellekle "
                       "açıp onarabilirsiniz.",
                       0, y + 18, 470, 10, kKirmizi, false);
      Izle(FSira.back().Pencere, onceki, 18);
    }
    {
      const std::string rehber = std::string(kGuncellemeSunucusu) + "/indir/pelora/";
      TDenetimTanimi t;
      // Unlike the wrapped labels, an Etiket takes its width from its text, so only the words are
      // clickable; it wraps only where the box's content width ends.
      t.Tur = TDenetimTuru::Etiket;
      t.Ebeveyn = FSonraKutu;
      t.Metin = "Ayrıntılı kurulum rehberi: " + rehber;
      t.Sol = 0;
      t.Ust = y + 10;
      t.Yazi = {10, kKirmizi, false, true};
      t.El = true;
      // Having a Tik makes Ekle add SS_NOTIFY, without which a static control reports no clicks.
      // The address is captured by value because the click comes after this function has returned.
      t.Tik = [this, rehber] {
        ShellExecuteW(FPencere, L"open", Genis(rehber).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      };
      const int onceki = SonDenetim();
      Izle(Ekle(t), onceki, 10);
    }
    // Adding controls does not update the scroll bar, so this follows the last label of the box.
    // With 900 pixels of content in a 324-pixel view, Kaydir then allows offsets from 0 to 576.
    KaydirmaAyarla();

    // Posted rather than sent, so the form handles the close after the button has finished with
    // its click.
    SayfaDugmesi(FSonra, "Kapat", 328, 444, 200,
                 [this] { PostMessageW(FPencere, WM_CLOSE, 0, 0); });
  }
  ShowWindow(FSonra, SW_SHOW);
  SetWindowPos(FSonra, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

}  // namespace pb
