#!/usr/bin/env python3
"""PeloraBellek's window under Wine: the welcome page, the main page, the release fetch through
WinINet against the local test server, the completion page, the device-change debounce and the
log, at 96 and 144 dpi. On every page every text fits its control (measured by the inspector in
the control's own font), every control lies inside the client area and none overlaps another.
Screenshots of the three pages at both DPIs go to the artefact folder.

Wine shows no USB disks, so the disk list is always the "USB bellek takın" placeholder here.
"""
import json
import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import skips  # noqa: E402
import wine_ortam as W  # noqa: E402

SURUM = "2.4.1"
SON_METNI = "En son sürüm: Pelora 2.4.1  ·  2 GB  ·  indirilir"
SON_YOK = ("En son sürüm bilgisi şu an alınamadı (bilgisayarınızdaki bir ISO'yu "
           "seçebilirsiniz)")
BELLEK_YOK = "USB bellek takın"

GIRIS = [  # text, gap below the label before (None: fixed top), fixed top
    ("Pelora Razada Razezudured", None, 28),
    ("Bu araç Pelora'i bir USB belleğe hazırlar. Hazırlanan bellek, Pelora'i her bilgisayarda "
     "açmanın, kurmanın ve onarmanın anahtarıdır.", None, 68),
    ("Bu bellekle", 18, None),
    ("•  Pelora'i bilgisayarınıza hiçbir şey kurmadan, doğrudan bellekten açıp "
     "deneyebilirsiniz.", 6, None),
    ("•  Pelora'i kurabilirsiniz: boş bir bilgisayara, Windows'lu bir bilgisayarda ikinci bir "
     "diske ya da Windows'un yanına aynı diske.", 4, None),
    ("•  Kurulu Pelora'i onarabilir ya da yeni sürüme yükseltebilirsiniz; dosyalarınız "
     "korunur.", 4, None),
    ("Gerekenler", 18, None),
    ("•  4 GB ya da daha büyük bir USB bellek. Bellekteki her şey silinir; önemli dosyalarınızı "
     "önce başka bir yere kopyalayın.", 6, None),
    ("•  İnternet bağlantısı (Pelora'in son sürümü indirilir; boyutu bir sonraki adımda yazar) "
     "ya da bilgisayarınızda bir Pelora ISO dosyası.", 4, None),
    ("Hazırladığınız belleği saklayın: Pelora bir gün açılmazsa bilgisayarınızı bu bellekle açıp "
     "onarabilirsiniz.", 18, None),
]

REHBER = [  # the guide in the scroll box, up to the application list: text, gap
    ("1. Bilgisayarı bellekle açın", 18),
    ("Belleği takın ve bilgisayarı yeniden başlatın. Açılışta önyükleme menüsü tuşuna basın "
     "(bilgisayara göre F8, F11, F12 ya da Esc) ve listeden USB belleği seçin.", 6),
    ("Bilgisayarın ürün yazılımı (UEFI/BIOS) ayarlarında Güvenli Önyükleme (Secure Boot) kapalı "
     "olmalıdır.", 4),
    ("2. Pelora'i deneyin", 18),
    ("Açılış menüsünde \"Pelora Canlı Ortam\" kendiliğinden seçilir. Pelora belleğe okunur "
     "(1–3 dakika) ve masaüstü açılır. Bu sırada bilgisayarınızdaki hiçbir şey değişmez.", 6),
    ("3. Pelora'i kurun", 18),
    ("Masaüstündeki \"Pelora'i Kur\" ile kurulumu başlatın. Pelora üç biçimde kurulabilir:", 6),
    ("•  Boş bir bilgisayara: diskin tamamı Pelora'e ayrılır.", 4),
    ("•  Windows'lu bir bilgisayarda ikinci bir diske: Windows'a dokunulmaz; her açılışta Pelora "
     "ya da Windows'u seçersiniz.", 4),
    ("•  Windows ile aynı diske, yan yana: Windows bölümünde en az 100 GB boş alan olmalıdır. "
     "Kurulum \"Yer Aç\" ile Windows bölümünü onayınızla küçültür; Windows ve dosyalarınız "
     "korunur.", 4),
    ("Windows'un yanına kurmadan önce Windows'ta Hızlı Başlangıç'ı kapatın; BitLocker açıksa "
     "korumayı askıya alın. Yine de önemli dosyalarınızı yedekleyin.", 8),
    ("4. Onarın ya da yükseltin", 18),
    ("\"Pelora'i Kur\"u açın, \"Pelora'u Onarma ya da Yükseltme\"yi seçin ve listeden kurulumu "
     "seçin. Dosyalarınız, ayarlarınız ve programlarınız korunur.", 6),
    ("Pelora'te hazır gelenler", 18),
]
SAKLAYIN = ("Belleği saklayın: Pelora bir gün açılmazsa bilgisayarınızı bu bellekle açıp "
            "onarabilirsiniz.")
REHBER_BAGLANTISI = "Ayrıntılı kurulum rehberi: https://www.pelora.com.tr/indir/pelora/"

BELGE_UYGULAMALARI = [  # in document order; one without a description
    {"ad": "Zeta Düzenleyici", "aciklama": "çığır açan ölçüler"},
    {"ad": "Alfa Oynatıcı"},
    {"ad": "Ğüşiöç Aracı", "aciklama": "ĞÜŞİÖÇ ğüşıöç"},
]


def olcekle(n, dpi):
    return int(n * dpi / 96 + 0.5)


def sayfa(pencere, dugme):
    """The page that holds the button with that caption."""
    ebeveyn = pencere.bul(dugme, "PeloraDugme")["ebeveyn"]
    return next(d for d in pencere.denetimler if d["hwnd"] == ebeveyn)


def bos_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nobody listens there any more: connections are refused
    return port


class PencereTestleri(unittest.TestCase):
    oturum = None
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        yok = W.eksikler()
        skips.need(not yok, "not available: " + ", ".join(yok))
        cls.belge_klasoru = tempfile.mkdtemp(prefix="pelora-surum-")
        belge = {
            "surum": SURUM, "tarih": "2026-03-01",
            "iso": {"yol": "pelora.iso", "adres": "pelora-2.4.1.iso", "boyut": 2000000000,
                    "sha256": "ab" * 32},
            "uygulamalar": BELGE_UYGULAMALARI,
        }
        with open(os.path.join(cls.belge_klasoru, "surum.json"), "w", encoding="utf-8") as f:
            json.dump(belge, f, ensure_ascii=False)
        cls.oturum = W.Oturum()
        cls.oturum.__enter__()
        cls.sunucu = W.Sunucu(cls.belge_klasoru).__enter__()

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "sunucu", None):
            cls.sunucu.durdur()
        if cls.oturum:
            cls.oturum.kapat()

    # ---- helpers -----------------------------------------------------------------------------

    def surum_adresi(self):
        return "/surum=http://127.0.0.1:%d/surum.json" % self.sunucu.port

    def baslat(self, dpi, *argumanlar):
        o = self.oturum
        for eski in o.calisanlar:  # what a failed case before this one left running
            o._durdur(eski)
        o.dpi_ayarla(dpi)
        p = o.program_baslat(*argumanlar)
        self.addCleanup(o._durdur, p)
        pencere = o.bak()
        # The DPI shows in the client area: 560 x 500 units at the start DPI.
        self.assertEqual((pencere.istemci["w"], pencere.istemci["h"]),
                         (olcekle(560, dpi), olcekle(500, dpi)))
        return p, pencere

    def kapat_ve_bekle(self, p, tikla=None):
        o = self.oturum
        if tikla is not None:
            o.tikla(tikla)
        else:
            o.denetci("kapat", W.BASLIK)
        self.assertTrue(o.program_bekle(p, 15), "the program did not end")

    def rect(self, d):
        return (d["x"], d["y"], d["w"], d["h"])

    def yer(self, d, dpi, sol, ust, en=None, boy=None, tolerans=0):
        """The control stands at the scaled position (and size, when given)."""
        self.assertAlmostEqual(d["x"], olcekle(sol, dpi), delta=tolerans, msg=d["metin"])
        self.assertAlmostEqual(d["y"], olcekle(ust, dpi), delta=tolerans, msg=d["metin"])
        if en is not None:
            self.assertEqual(d["w"], olcekle(en, dpi), d["metin"])
        if boy is not None:
            self.assertEqual(d["h"], olcekle(boy, dpi), d["metin"])

    def yigin(self, etiketler, beklenen, dpi, sol, en):
        """Labels stacked from their table: each at its left and width, each one starting its gap
        below the real bottom of the one before (to a pixel of rounding), none overlapping."""
        self.assertEqual([e["metin"] for e in etiketler], [b[0] for b in beklenen])
        onceki = None
        for e, (metin, bosluk, ust) in zip(etiketler, beklenen):
            self.assertEqual(e["x"], olcekle(sol, dpi), metin)
            self.assertEqual(e["w"], olcekle(en, dpi), metin)
            if ust is not None:
                self.assertEqual(e["y"], olcekle(ust, dpi), metin)
            elif onceki is not None:
                alt96 = round((onceki["y"] + onceki["h"]) * 96 / dpi)
                self.assertAlmostEqual(e["y"], olcekle(alt96 + bosluk, dpi), delta=1, msg=metin)
                self.assertGreater(e["y"], onceki["y"] + onceki["h"] - 1, metin)
            onceki = e

    def ana_sayfa_yerleri(self, p, dpi):
        self.yer(p.bul("Pelora Razada Razezudured", "Static", p.veri["hwnd"]), dpi, 32, 28)
        self.yer(p.bul("Razada", "Static"), dpi, 32, 124)
        self.yer(p.bul(sinif="ComboBox"), dpi, 32, 148, 400, 28)
        self.yer(p.bul("Yenile", "Static"), dpi, 448, 152)
        self.yer(p.bul("Pelora", "Static"), dpi, 32, 196)
        radyo = p.bul(sinif="Button", tek=False)
        self.assertEqual(len(radyo), 2)
        self.yer(radyo[0], dpi, 32, 220, 496, 24)
        self.yer(radyo[1], dpi, 32, 248, 300, 24)
        self.assertEqual(radyo[1]["metin"], "Bilgisayarımdaki ISO dosyası")
        self.yer(p.bul(sinif="Edit"), dpi, 52, 276, 380, 26)
        self.yer(p.bul("Seç…", "Static"), dpi, 448, 279)
        self.yer(p.bul("Bellekteki her şey silinir.", "Static"), dpi, 32, 322)
        ilerleme = p.bul(sinif="msctls_progress32")
        self.yer(ilerleme, dpi, 32, 356, 496, 6)
        self.assertFalse(ilerleme["gorunur"])
        durum = [d for d in p.cocuklari(p.veri["hwnd"]) if d["sinif"] == "Static"
                 and d["metin"] == "" and d["y"] == olcekle(368, dpi)]
        self.assertEqual(len(durum), 1)
        self.yer(durum[0], dpi, 32, 368, 496, 36)
        dugme = p.bul("Belleği Hazırla", "PeloraDugme")
        self.yer(dugme, dpi, 328, 444, 200, 40)

    # ---- tests -------------------------------------------------------------------------------

    def test_giris_ve_ana_sayfa(self):
        """Welcome page over everything, "Başla", the main page with the release fetched through
        WinINet, the local-ISO choice with no path, at both DPIs; the log lines."""
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self._giris_ve_ana_sayfa(dpi)

    def _giris_ve_ana_sayfa(self, dpi):
        o = self.oturum
        p, pencere = self.baslat(dpi, self.surum_adresi())
        # The window: fixed client area, single border, minimise only, centred.
        self.assertEqual((pencere.istemci["w"], pencere.istemci["h"]),
                         (olcekle(560, dpi), olcekle(500, dpi)))
        stil = pencere.veri["stil"]
        self.assertFalse(stil & W.WS_THICKFRAME)
        self.assertFalse(stil & W.WS_MAXIMIZEBOX)
        self.assertTrue(stil & W.WS_MINIMIZEBOX and stil & W.WS_SYSMENU)
        dis, ekran = pencere.veri["pencere"], pencere.veri["ekran"]
        self.assertAlmostEqual(dis["x"] + dis["w"] / 2, ekran["w"] / 2, delta=1)
        self.assertAlmostEqual(dis["y"] + dis["h"] / 2, ekran["h"] / 2, delta=1)

        sayfalar = pencere.sayfalar()
        self.assertEqual(len(sayfalar), 1)  # the completion page is built on first use only
        giris = sayfalar[0]
        self.assertEqual(giris["sira"], 0)  # on top of every control of the main page
        self.assertTrue(giris["gorunur"])
        self.assertEqual(self.rect(giris), (0, 0, olcekle(560, dpi), olcekle(500, dpi)))
        etiketler = [d for d in pencere.cocuklari(giris["hwnd"]) if d["sinif"] == "Static"]
        self.yigin(etiketler, GIRIS, dpi, 32, 496)
        basla = pencere.bul("Başla", "PeloraDugme")
        self.yer(basla, dpi, 328, 444, 200, 40)
        self.assertGreater(basla["y"], etiketler[-1]["y"] + etiketler[-1]["h"])
        o.ekran_goruntusu(pencere, "giris-%d" % dpi)
        self.assertEqual(pencere.tasmalar(), [])

        o.tikla(basla)
        ana = o.bekle(lambda w: not w.sayfalar()[0]["gorunur"], aciklama="welcome page hidden")
        self.ana_sayfa_yerleri(ana, dpi)
        liste = ana.bul(sinif="ComboBox")
        self.assertEqual(liste["ogeler"], [BELLEK_YOK])
        self.assertEqual(liste["secim"], 0)
        self.assertFalse(liste["etkin"])
        self.assertFalse(ana.bul("Belleği Hazırla", "PeloraDugme")["etkin"])

        ana = o.bekle(lambda w: w.bul(sinif="Button", tek=False)[0]["metin"] == SON_METNI,
                      aciklama="the release caption")
        son, yerel = ana.bul(sinif="Button", tek=False)
        self.assertTrue(son["etkin"] and son["secili"])
        self.assertFalse(yerel["secili"])
        self.assertFalse(ana.bul(sinif="Edit")["etkin"])
        self.assertFalse(ana.bul("Seç…", "Static")["gorunur"])
        # No disks: a valid release still leaves the button disabled.
        self.assertFalse(ana.bul("Belleği Hazırla", "PeloraDugme")["etkin"])
        o.ekran_goruntusu(ana, "ana-%d" % dpi)
        self.assertEqual(ana.tasmalar(), [])

        o.tikla(yerel)
        ana = o.bekle(lambda w: w.bul(sinif="Button", tek=False)[1]["secili"],
                      aciklama="local ISO chosen")
        self.assertTrue(ana.bul(sinif="Edit")["etkin"])
        self.assertEqual(ana.bul(sinif="Edit")["metin"], "")
        self.assertTrue(ana.bul("Seç…", "Static")["gorunur"])
        self.assertFalse(ana.bul("Belleği Hazırla", "PeloraDugme")["etkin"])

        self.kapat_ve_bekle(p)
        gunluk = o.gunluk()
        baslangic = [i for i, s in enumerate(gunluk)
                     if " --- Pelora Razada Vurezeruzur basladi: " in s]
        self.assertTrue(baslangic)
        self.assertTrue(gunluk[baslangic[-1]].endswith("PeloraBellek.exe"))
        bu_calisma = gunluk[baslangic[-1]:]
        self.assertTrue(any(s.endswith("] bellek listesi: 0") for s in bu_calisma))
        self.assertTrue(any(s.endswith("] surum: %s gecerli=True iso=http://127.0.0.1:%d/"
                                       "pelora-2.4.1.iso" % (SURUM, self.sunucu.port))
                            for s in bu_calisma), bu_calisma)

    def test_dpi_degisimi(self):
        """A change of the monitor's DPI while running lays the whole window out again at the new
        DPI (Wine never sends the message itself, so the test posts it, with no suggested
        rectangle)."""
        o = self.oturum
        p, pencere = self.baslat(96, self.surum_adresi())
        o.gonder(pencere.veri["hwnd"], W.WM_DPICHANGED, (144 << 16) | 144, 0)
        pencere = o.bekle(lambda w: w.istemci["w"] == olcekle(560, 144), aciklama="new size")
        self.assertEqual(pencere.istemci["h"], olcekle(500, 144))
        giris = sayfa(pencere, "Başla")
        self.assertEqual(self.rect(giris), (0, 0, olcekle(560, 144), olcekle(500, 144)))
        etiketler = [d for d in pencere.cocuklari(giris["hwnd"]) if d["sinif"] == "Static"]
        self.yigin(etiketler, GIRIS, 144, 32, 496)
        o.tikla(pencere.bul("Başla", "PeloraDugme"))
        ana = o.bekle(lambda w: not sayfa(w, "Başla")["gorunur"], aciklama="main page")
        self.ana_sayfa_yerleri(ana, 144)
        self.kapat_ve_bekle(p)

    def test_surum_alinamaz(self):
        """Release document unreachable: the explanatory caption, "latest" disabled, the local
        choice selected, the "surum:" line with empty fields; the long caption fits at both
        DPIs."""
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self._surum_alinamaz(dpi)

    def _surum_alinamaz(self, dpi):
        o = self.oturum
        p, _ = self.baslat(dpi, "/surum=http://127.0.0.1:%d/surum.json" % bos_port())
        ana = o.bekle(lambda w: w.bul(sinif="Button", tek=False)[0]["metin"] == SON_YOK,
                      aciklama="the unreachable caption")
        son, yerel = ana.bul(sinif="Button", tek=False)
        self.assertFalse(son["etkin"])
        self.assertFalse(son["secili"])
        self.assertTrue(yerel["secili"] and yerel["etkin"])
        self.assertTrue(ana.bul(sinif="Edit")["etkin"])
        self.assertFalse(ana.bul("Belleği Hazırla", "PeloraDugme")["etkin"])
        # The long caption wraps beside its mark; the rows below follow its bottom.
        self.assertGreater(son["h"], olcekle(24, dpi))
        self.assertAlmostEqual(yerel["y"], son["y"] + son["h"] + olcekle(4, dpi), delta=1)
        self.assertEqual(ana.tasmalar(), [])
        o.ekran_goruntusu(ana, "surum-yok-%d" % dpi)
        self.kapat_ve_bekle(p)
        self.assertTrue(o.gunluk()[-1].endswith("] surum:  gecerli=False iso="), o.gunluk()[-3:])

    def test_secenekler_buyuk_harf_ve_son_surum_kazanir(self):
        """Options ignore case and the last "/surum=" wins."""
        o = self.oturum
        p, _ = self.baslat(96, "/SURUM=http://127.0.0.1:%d/surum.json" % bos_port(),
                           "/Surum=http://127.0.0.1:%d/surum.json" % self.sunucu.port,
                           "/SAYFA=Sonra")
        pencere = o.bekle(lambda w: w.bul(sinif="Button", tek=False)[0]["metin"] == SON_METNI,
                          aciklama="the release caption")
        sonra = sayfa(pencere, "Kapat")
        self.assertEqual(sonra["sira"], 0)
        self.assertTrue(sonra["gorunur"])
        self.kapat_ve_bekle(p)

    def test_sonra_sayfasi(self):
        """"/sayfa=sonra": the completion page on top with the guide, the built-in applications
        and the link, a scroll box that scrolls vertically only, and "Kapat" ends the program."""
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self._sonra_sayfasi(dpi)

    def _sonra_sayfasi(self, dpi):
        o = self.oturum
        p, pencere = self.baslat(dpi, "/surum=http://127.0.0.1:%d/surum.json" % bos_port(),
                                 "/sayfa=sonra")
        giris, sonra = sayfa(pencere, "Başla"), sayfa(pencere, "Kapat")
        self.assertFalse(giris["gorunur"])
        self.assertTrue(sonra["gorunur"])
        self.assertEqual(sonra["sira"], 0)
        self.assertEqual(self.rect(sonra), (0, 0, olcekle(560, dpi), olcekle(500, dpi)))
        ust = [d for d in pencere.cocuklari(sonra["hwnd"]) if d["sinif"] == "Static"]
        self.assertEqual([d["metin"] for d in ust], [
            "Razada hazır",
            "Belleği çıkarabilirsiniz. Aşağıda bu bellekle neler yapacağınız adım adım "
            "anlatılıyor."])
        self.yer(ust[0], dpi, 32, 28, 496)
        self.yer(ust[1], dpi, 32, 68, 496)
        kutu = pencere.bul(sinif="PeloraKaydirma")
        self.yer(kutu, dpi, 32, 104, 510, 324)
        self.assertTrue(kutu["stil"] & W.WS_VSCROLL)
        self.assertFalse(kutu["stil"] & W.WS_HSCROLL)
        kapat = pencere.bul("Kapat", "PeloraDugme")
        self.assertEqual(kapat["ebeveyn"], sonra["hwnd"])
        self.yer(kapat, dpi, 328, 444, 200, 40)

        icerik = pencere.cocuklari(kutu["hwnd"])
        metinler = [d["metin"] for d in icerik]
        self.assertEqual(metinler[:len(REHBER)], [r[0] for r in REHBER])
        uygulamalar = metinler[len(REHBER):-2]
        self.assertEqual(len(uygulamalar), 13)  # the built-in list: no release information
        for u in uygulamalar:
            self.assertTrue(u.startswith("•  ") and " — " in u, u)
        self.assertEqual(metinler[-2:], [SAKLAYIN, REHBER_BAGLANTISI])
        # Every label in the box stacks below the one before, at left 0, width 470.
        kutu_ust = kutu["y"]
        beklenen = [(m, g, 0 if i == 0 else None) for i, (m, g) in enumerate(REHBER)]
        beklenen += [(u, 6 if i == 0 else 2, None) for i, u in enumerate(uygulamalar)]
        beklenen.append((SAKLAYIN, 18, None))
        goreli = [dict(d, x=d["x"] - kutu["x"], y=d["y"] - kutu_ust) for d in icerik]
        self.yigin(goreli[:-1], beklenen, dpi, 0, 470)
        bag, onceki = goreli[-1], goreli[-2]
        self.assertEqual(bag["x"], 0)
        alt96 = round((onceki["y"] + onceki["h"]) * 96 / dpi)
        self.assertAlmostEqual(bag["y"], olcekle(alt96 + 10, dpi), delta=1)
        # The guide is longer than the box, so it must scroll.
        self.assertGreater(bag["y"] + bag["h"], kutu["h"])
        o.ekran_goruntusu(pencere, "sonra-%d" % dpi)
        self.assertEqual(pencere.tasmalar(), [])

        # A page down moves the whole content up by one amount, and never sideways.
        o.gonder(kutu["hwnd"], W.WM_VSCROLL, W.SB_PAGEDOWN)
        kaydi = o.bekle(lambda w: w.cocuklari(kutu["hwnd"])[0]["y"] < icerik[0]["y"],
                        aciklama="scrolled")
        sonra_icerik = kaydi.cocuklari(kutu["hwnd"])
        kayma = {once["y"] - sonra_["y"] for once, sonra_ in zip(icerik, sonra_icerik)}
        self.assertEqual(len(kayma), 1)
        self.assertGreater(kayma.pop(), 0)
        self.assertEqual([d["x"] for d in sonra_icerik], [d["x"] for d in icerik])
        self.kapat_ve_bekle(p, tikla=kapat)

    def test_sonra_sayfasi_surum_gelmeden_hazir_liste(self):
        """"/sayfa=sonra" builds the page at start-up, before the release information arrives:
        the built-in list stays even after the document (which lists other applications) has
        been read."""
        o = self.oturum
        p, _ = self.baslat(96, self.surum_adresi(), "/sayfa=sonra")
        pencere = o.bekle(lambda w: w.bul(sinif="Button", tek=False)[0]["metin"] == SON_METNI,
                          aciklama="the release caption")
        kutu = pencere.bul(sinif="PeloraKaydirma")
        metinler = [d["metin"] for d in pencere.cocuklari(kutu["hwnd"])]
        uygulamalar = metinler[len(REHBER):-2]
        self.assertEqual(len(uygulamalar), 13)
        self.assertFalse(any("Zeta" in u for u in uygulamalar))
        self.kapat_ve_bekle(p)

    def test_aygit_degisimi_tek_yenileme(self):
        """A burst of device-change notifications leads to one refresh of the list, after the
        debounce; other device events do nothing."""
        o = self.oturum
        p, pencere = self.baslat(96, "/surum=http://127.0.0.1:%d/surum.json" % bos_port())
        form = pencere.veri["hwnd"]

        def yenilemeler():
            g = o.gunluk()
            bas = max(i for i, s in enumerate(g) if "--- Pelora Razada Vurezeruzur basladi" in s)
            return sum(1 for s in g[bas:] if s.endswith("] bellek listesi: 0"))

        o.bekle(lambda w: w.bul(sinif="Button", tek=False)[0]["metin"] == SON_YOK,
                aciklama="start-up done")
        self.assertEqual(yenilemeler(), 1)
        for olay in (0x0007, 0x8000, 0x8004, 0x0007):
            o.gonder(form, W.WM_DEVICECHANGE, olay)
            time.sleep(0.2)
        def bekle(sayi):
            son = time.monotonic() + 10
            while yenilemeler() < sayi and time.monotonic() < son:
                time.sleep(0.2)
            return yenilemeler()

        self.assertEqual(bekle(2), 2)
        # Query remove is not a change of the list. The later mark is the refresh after one
        # more change of the device tree: had the burst or the query remove refreshed the list
        # again, the count would now be past 3.
        o.gonder(form, W.WM_DEVICECHANGE, 0x8001)
        time.sleep(0.2)
        o.gonder(form, W.WM_DEVICECHANGE, 0x0007)  # the device tree changed
        self.assertEqual(bekle(3), 3)
        self.kapat_ve_bekle(p)


if __name__ == "__main__":
    W.testleri_calistir()
