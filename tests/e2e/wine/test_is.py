#!/usr/bin/env python3
"""A whole preparation in PeloraBellek's real window under Wine, walked as a user would, with the
test build PeloraBellekDeneme.exe: the same program, whose disk area offers a 2 GiB image file as
a USB stick. No FAT driver mounts the image here, so the test build writes the job's files into
the image's new FAT32 volume with the preparer's own volume model; afterwards fsck.fat checks the
file system and mtools reads every file back out of the image.

The test build stops the job at named points (gates) until the test lets it go on, so every
stage is looked at while it lasts, with no timing guesses: the choice of the disk, the
confirmation box (No, then Yes), the download with "Vazgeç" offered and used, formatting with
the close refused, the copy and the read-back with their speed, the end with the completion page
and the release's applications; a local image that is not the release (the warning); a local
image on the stick itself (refused); closing while the download runs (cancel, then close); a
download from a server that stops sending (cancel and close at once). Screenshots of every stage
at 96 and 144 dpi go to the artefact folder.
"""
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_ortam as W  # noqa: E402

MiB = 1 << 20
BELLEK_BOYU = 2 * 1024 * MiB
SURUM = "3.0.2"
BASARI = ("Razada hazır. Bilgisayarı bu bellek takılıyken açın; açılışta F8, F11 ya da F12 ile "
          "USB belleği seçin.")
UYARI = "Seçilen ISO, sitedeki son sürüm değil; yine de kullanıldı."
YAZILIYOR = "Razada şu an yazılıyor. Bitmesini bekleyin."
BELLEKTE = ("ISO dosyası, silinecek olan bu bellekte duruyor. Önce ISO dosyasını bilgisayara "
            "kopyalayın ya da başka bir bellek seçin.")
UYGULAMALAR = [{"ad": "Zeta Düzenleyici", "aciklama": "çığır açan ölçüler"},
               {"ad": "Alfa Oynatıcı"}]
UYGULAMA_METINLERI = ["•  Zeta Düzenleyici — çığır açan ölçüler", "•  Alfa Oynatıcı"]
IDOK, IDYES, IDNO = 1, 6, 7
WM_CLOSE = 0x0010


def olcekle(n, dpi):
    return int(n * dpi / 96 + 0.5)


def iso_yap(klasor, ad, boyut, tohum):
    """An ISO 9660 image made by xorriso, holding one file of pseudo-random bytes."""
    icerik = os.path.join(klasor, ad + ".d")
    os.makedirs(icerik)
    with open(os.path.join(icerik, "veri.bin"), "wb") as f:
        blok = hashlib.sha256(tohum.encode()).digest() * (MiB // 32)
        for i in range(boyut // MiB):
            f.write(bytes([i & 0xFF]) + blok[1:])
    yol = os.path.join(klasor, ad)
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "PELORA", "-o", yol, icerik],
                   check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(icerik)
    return yol


def ozet(yol):
    h = hashlib.sha256()
    with open(yol, "rb") as f:
        for parca in iter(lambda: f.read(MiB), b""):
            h.update(parca)
    return h.hexdigest()


def okunan(yol, ofset, boy):
    with open(yol, "rb") as f:
        f.seek(ofset)
        return f.read(boy)


class IsTestleri(unittest.TestCase):
    oturum = None
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        yok = W.eksikler(("xorriso", "fsck.fat", "dd", "mdir", "mcopy"), (W.DENEME_PROGRAMI,))
        if yok:
            raise unittest.SkipTest("not available: " + ", ".join(yok))
        cls.kok = tempfile.mkdtemp(prefix="pelora-is-", dir=os.environ.get("TMPDIR"))
        cls.belge = os.path.join(cls.kok, "sunucu")
        os.makedirs(cls.belge)
        # The release image (downloaded) and another image (a local one that is not it).
        cls.iso = iso_yap(cls.belge, "pelora-3.0.2.iso", 40 * MiB, "surum")
        cls.yerel_iso = iso_yap(cls.kok, "yerel.iso", 24 * MiB, "yerel")
        with open(os.path.join(cls.belge, "surum.json"), "w", encoding="utf-8") as f:
            json.dump({"surum": SURUM, "tarih": "2026-12-01",
                       "iso": {"yol": "pelora.iso", "adres": "pelora-3.0.2.iso",
                               "boyut": os.path.getsize(cls.iso), "sha256": ozet(cls.iso)},
                       "uygulamalar": UYGULAMALAR}, f, ensure_ascii=False)
        # The same release from a server that sends the headers and then nothing more.
        with open(os.path.join(cls.belge, "surum-duran.json"), "w", encoding="utf-8") as f:
            json.dump({"surum": SURUM, "tarih": "2026-12-01",
                       "iso": {"yol": "pelora.iso", "adres": "pelora-3.0.2.iso?hold=1",
                               "boyut": os.path.getsize(cls.iso), "sha256": ozet(cls.iso)}}, f)
        cls.bellek = os.path.join(cls.kok, "bellek.img")
        with open(cls.bellek, "wb") as f:
            f.truncate(BELLEK_BOYU)
        cls.oturum = W.Oturum("pfx-is")
        cls.oturum.__enter__()
        cls.sunucu = W.Sunucu(cls.belge).__enter__()

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "sunucu", None):
            cls.sunucu.durdur()
        if cls.oturum:
            cls.oturum.kapat()
        if getattr(cls, "kok", None):
            shutil.rmtree(cls.kok, ignore_errors=True)

    # ---- the program and its gates -------------------------------------------------------------

    def baslat(self, dpi, belge="surum.json"):
        """The test build on the image, with an empty folder that counts as lying on the stick
        and no gate opened."""
        o = self.oturum
        for eski in o.calisanlar:
            o._durdur(eski)
        self.bellekte = os.path.join(self.kok, "bellekte")
        self.kapi = os.path.join(self.kok, "kapi")
        for k in (self.bellekte, self.kapi):
            shutil.rmtree(k, ignore_errors=True)
            os.makedirs(k)
        gecici = o.gecici_pelora()
        for eski in glob.glob(os.path.join(gecici, "*.iso*")) if gecici else []:
            os.remove(eski)  # a download of an earlier run would be taken as it is
        o.dpi_ayarla(dpi)
        ortam = {"PELORA_DENEME_DISK": W.windows_yolu(self.bellek),
                 "PELORA_DENEME_BELLEKTE": W.windows_yolu(self.bellekte) + "\\",
                 "PELORA_DENEME_KAPI": W.windows_yolu(self.kapi)}
        baslangiclar = self.baslangic_sayisi()
        p = o.program_baslat("/surum=http://127.0.0.1:%d/%s" % (self.sunucu.port, belge),
                             program=W.DENEME_PROGRAMI, ortam=ortam)
        self.addCleanup(o._durdur, p)
        # Looked at once its start-up has ended: the release information has reached the
        # window (its log line is written on the UI thread), so the window answers at once.
        son = time.monotonic() + 60
        while not (self.baslangic_sayisi() > baslangiclar
                   and any(s.startswith("surum: ") for s in self.bu_calisma())):
            self.assertLess(time.monotonic(), son, "the program did not start")
            time.sleep(0.1)
        pencere = o.bak()
        self.assertEqual(pencere.istemci["w"], olcekle(560, dpi))
        o.tikla(pencere.bul("Başla", "PeloraDugme"))
        return p, o.bekle(lambda w: "Pelora " + SURUM in self.son(w)["metin"], sure=30,
                          aciklama="the release caption")

    def kapi_bekle(self, ad, n, sure=60):
        """Waits until the job stands at the n-th pass of gate `ad`."""
        yol = os.path.join(self.kapi, "%s-%d.bekliyor" % (ad, n))
        son = time.monotonic() + sure
        while not os.path.exists(yol):
            if time.monotonic() > son:
                raise AssertionError("the job did not reach gate %s-%d" % (ad, n))
            time.sleep(0.05)

    def kapi_ac(self, ad, n=None):
        """Lets the job past the n-th pass of gate `ad`, or past every pass of it."""
        open(os.path.join(self.kapi, ad + (".devam" if n is None else "-%d.devam" % n)),
             "w").close()

    # ---- what the window shows ---------------------------------------------------------------

    @staticmethod
    def son(w):
        return w.bul(sinif="Button", tek=False)[0]

    @staticmethod
    def yerel(w):
        return w.bul(sinif="Button", tek=False)[1]

    @staticmethod
    def dugme(w):
        return next(d for d in w.bul(sinif="PeloraDugme", tek=False)
                    if d["ebeveyn"] == w.veri["hwnd"])

    @staticmethod
    def sonra(w):
        """The completion page (the page whose button reads "Kapat"), or None before it exists."""
        for sayfa in w.sayfalar():
            if any(d["metin"] == "Kapat" for d in w.cocuklari(sayfa["hwnd"])
                   if d["sinif"] == "PeloraDugme"):
                return sayfa
        return None

    @staticmethod
    def durum(w, dpi):
        """The status line: the static of the main page at (32, 368), however tall its text."""
        return next(d for d in w.cocuklari(w.veri["hwnd"]) if d["sinif"] == "Static"
                    and d["x"] == olcekle(32, dpi) and d["w"] == olcekle(496, dpi)
                    and d["y"] >= olcekle(360, dpi))

    def calisiyor(self, w, dugme_metni, etkin):
        """The controls while a job runs: choices disabled, links hidden, progress shown."""
        self.assertFalse(w.bul(sinif="ComboBox")["etkin"])
        self.assertFalse(self.son(w)["etkin"])
        self.assertFalse(self.yerel(w)["etkin"])
        self.assertFalse(w.bul("Yenile", "Static")["gorunur"])
        self.assertFalse(w.bul("Seç…", "Static")["gorunur"])
        self.assertTrue(w.bul(sinif="msctls_progress32")["gorunur"])
        self.assertEqual((self.dugme(w)["metin"], self.dugme(w)["etkin"]), (dugme_metni, etkin))
        self.assertEqual(w.tasmalar(), [])

    def goruntu(self, w, asama, dpi):
        self.oturum.ekran_goruntusu(w, "is-%s-%d" % (asama, dpi))

    def onayla(self, w, disk, evet):
        """Clicks the main button and answers the confirmation box; its screenshot."""
        o = self.oturum
        o.tikla(self.dugme(w))
        kutular = o.iletiler(bekle_ms=20000)
        self.assertEqual(len(kutular), 1)
        kutu = kutular[0]
        self.assertEqual(kutu["metin"],
                         '"%s" belleğindeki her şey silinecek.\r\n\r\nDevam edilsin mi?' % disk)
        self.assertEqual(sorted(d["id"] for d in kutu["dugmeler"]), [IDYES, IDNO])
        if not evet:
            o.ekran_parcasi(kutu["x"], kutu["y"], kutu["w"], kutu["h"],
                            "is-onay-%d" % w.veri["dpi"])
        o.yanitla(kutu, IDYES if evet else IDNO)
        son = time.monotonic() + 20
        while o.iletiler():
            self.assertLess(time.monotonic(), son, "the confirmation box stays")
            time.sleep(0.1)

    def baslangic_sayisi(self):
        return sum(1 for s in self.oturum.gunluk()
                   if " --- Pelora Razada Vurezeruzur basladi: " in s)

    def bu_calisma(self):
        g = self.oturum.gunluk()
        bas = max(i for i, s in enumerate(g) if " --- Pelora Razada Vurezeruzur basladi: " in s)
        return [s.split("] ", 1)[-1] for s in g[bas:]]

    def kapat_ve_bekle(self, p):
        """The close box, while no job runs: the program ends."""
        self.oturum.gonder(self.oturum.bak().veri["hwnd"], WM_CLOSE)
        self.assertTrue(self.oturum.program_bekle(p, 30), "the window did not close")

    # ---- the stick afterwards ----------------------------------------------------------------

    def bellek_denetle(self, iso):
        """The image holds the formatter's MBR and a FAT32 file system that fsck.fat finds clean,
        labelled PELORA, with the image and the boot files in it byte for byte and nothing
        else."""
        mbr = okunan(self.bellek, 0, 512)
        self.assertEqual(mbr[510:], b"\x55\xaa")
        self.assertEqual(mbr[446 + 4], 0x0C)
        self.assertEqual(int.from_bytes(mbr[446 + 8:446 + 12], "little"), MiB // 512)
        onyukleme = okunan(self.bellek, MiB, 512)
        self.assertEqual(onyukleme[71:82], b"PELORA     ")
        self.assertEqual(onyukleme[82:90], b"FAT32   ")
        bolum = os.path.join(self.kok, "bolum.img")
        subprocess.run(["dd", "if=" + self.bellek, "of=" + bolum, "bs=1M", "skip=1",
                        "conv=sparse", "status=none"], check=True, timeout=120)
        try:
            r = subprocess.run(["fsck.fat", "-n", bolum], capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        finally:
            os.remove(bolum)
        cikti = os.environ.get("PELORA_OUT") or os.path.join(W.KAYNAK, "build", "out")
        uretilen = os.environ.get("PELORA_GEN") or os.path.join(W.KAYNAK, "build", "gen")
        beklenen = {"pelora.iso": iso,
                    "EFI/BOOT/BOOTX64.EFI": os.path.join(cikti, "BOOTX64.EFI"),
                    "sarnvel.ini": os.path.join(W.KAYNAK, "preparer", "resources", "sarnvel.ini"),
                    "Pelora_Onyukleyici_2026.der": os.path.join(uretilen, "keys", "db.der")}
        # mtools reads the volume inside the image, at the partition's offset.
        imaj = "%s@@%d" % (self.bellek, MiB)
        ortam = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        r = subprocess.run(["mdir", "-i", imaj, "-/", "-b", "::"], capture_output=True,
                           env=ortam, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        dosyalar = sorted(y[3:] for y in r.stdout.decode().split() if not y.endswith("/"))
        self.assertEqual(dosyalar, sorted(beklenen))
        for ad, kaynak in beklenen.items():
            with self.subTest(dosya=ad):
                hedef = os.path.join(self.kok, "okunan.bin")
                subprocess.run(["mcopy", "-n", "-o", "-i", imaj, "::" + ad, hedef], check=True,
                               env=ortam, timeout=120)
                try:
                    self.assertEqual(ozet(hedef), ozet(kaynak))
                finally:
                    os.remove(hedef)

    # ---- tests -------------------------------------------------------------------------------

    def test_indirilen_surumle_hazirlama(self):
        """The latest release, downloaded: the whole road with every stage, at both DPIs."""
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self._indirilen_surumle(dpi)

    def _indirilen_surumle(self, dpi):
        o = self.oturum
        with open(self.bellek, "wb") as f:  # a blank stick
            f.truncate(BELLEK_BOYU)
        p, w = self.baslat(dpi)
        liste = w.bul(sinif="ComboBox")
        self.assertEqual(len(liste["ogeler"]), 1)
        disk = liste["ogeler"][0]
        self.assertTrue(disk.startswith("Pelora Deneme Bellek  —  2"), disk)
        self.assertTrue(liste["etkin"])
        self.assertTrue(self.son(w)["secili"])
        w = o.bekle(lambda w: self.dugme(w)["etkin"], aciklama="the button ready")
        self.assertEqual(self.dugme(w)["metin"], "Belleği Hazırla")
        self.assertEqual(w.tasmalar(), [])
        self.goruntu(w, "secim", dpi)

        # No changes nothing.
        self.onayla(w, disk, evet=False)
        self.assertEqual(self.bu_calisma()[-2:], ["Hazirla tiklandi: " + disk,
                                                  "kullanici onaylamadi"])
        w = o.bak()
        self.assertEqual((self.dugme(w)["metin"], self.dugme(w)["etkin"]),
                         ("Belleği Hazırla", True))

        # The download: "Vazgeç" is offered and cancels; the stick stays blank.
        self.kapi_ac("hazirlik")  # the copy's reads of the downloaded image go on
        for ad in ("yazma", "dogrulama"):  # the first block of each goes on, then it stops
            self.kapi_ac(ad, 1)
        self.onayla(w, disk, evet=True)
        self.kapi_bekle("indirme", 1)
        w = o.bekle(lambda w: self.durum(w, dpi)["metin"].startswith("Pelora indiriliyor…"),
                    aciklama="the download's status")
        self.assertEqual(w.bul(sinif="msctls_progress32")["konum"], 0)
        self.calisiyor(w, "Vazgeç", True)
        self.goruntu(w, "indirme", dpi)
        o.tikla(self.dugme(w))
        time.sleep(1)  # the click reaches the window before the job goes on
        self.kapi_ac("indirme")
        w = o.bekle(lambda w: self.durum(w, dpi)["metin"] == "Vazgeçildi.", sure=30,
                    aciklama="cancelled")
        self.assertEqual((self.dugme(w)["metin"], self.dugme(w)["etkin"]),
                         ("Belleği Hazırla", True))
        self.assertFalse(w.bul(sinif="msctls_progress32")["gorunur"])
        # The end handler reads the disk list again after the text; the stick may be busy for
        # a moment while the job lets go of it, so the list comes back with that refresh.
        w = o.bekle(lambda w: w.bul(sinif="ComboBox")["etkin"] and self.son(w)["etkin"],
                    sure=10, aciklama="the disk list and the release choice offered again")
        self.assertTrue(w.bul("Yenile", "Static")["gorunur"])
        self.assertEqual(w.tasmalar(), [])
        self.goruntu(w, "vazgecildi", dpi)
        self.assertEqual(okunan(self.bellek, 0, MiB), bytes(MiB))
        self.assertIn("VAZGECILDI", self.bu_calisma())

        # Again, to the end. Formatting: the button is disabled and closing is refused.
        self.onayla(w, disk, evet=True)
        self.kapi_bekle("bicim", 1)
        # Held at its first raw write, right after the formatter reported this step.
        w = o.bekle(lambda w: self.durum(w, dpi)["metin"] == "Eski bölüm tablosu siliniyor…",
                    aciklama="formatting")
        self.assertEqual(w.bul(sinif="msctls_progress32")["konum"], 48)
        self.calisiyor(w, "Hazırlanıyor…", False)
        self.goruntu(w, "bicim", dpi)
        o.gonder(w.veri["hwnd"], WM_CLOSE)
        kutular = o.iletiler(bekle_ms=20000)
        self.assertEqual([k["metin"] for k in kutular], [YAZILIYOR])
        self.assertEqual([d["id"] for d in kutular[0]["dugmeler"]], [IDOK])
        k = kutular[0]
        o.ekran_parcasi(k["x"], k["y"], k["w"], k["h"], "is-kapatma-reddi-%d" % dpi)
        o.yanitla(k, IDOK)
        o.tikla(self.dugme(w))  # disabled: no cancel while the stick is written
        self.kapi_ac("bicim")

        # The copy, then the read-back, each with its speed and time left once it has run a
        # while (each gate holds the job for longer than the rate needs). The copy writes parts
        # of 2 MiB and reports the first and then every whole 8 MiB: its next report after the
        # first comes with the fourth part; the read-back reports every 8 MiB block it reads.
        for ad, metin, bant, hiz in (("yazma", "Pelora belleğe yazılıyor… ", (50, 85), 5),
                                     ("dogrulama", "Razada doğrulanıyor…", (85, 98), 3)):
            self.kapi_bekle(ad, 2)
            w = o.bekle(lambda w: self.durum(w, dpi)["metin"].startswith(metin),
                        aciklama=ad)
            self.assertFalse(p.poll() is not None, "the window closed while writing")
            self.assertTrue(bant[0] < w.bul(sinif="msctls_progress32")["konum"] < bant[1])
            self.calisiyor(w, "Hazırlanıyor…", False)
            self.goruntu(w, ad, dpi)
            for n in range(2, hiz):
                self.kapi_ac(ad, n)
            self.kapi_bekle(ad, hiz)
            w = o.bekle(lambda w: "MB/s" in self.durum(w, dpi)["metin"], aciklama=ad + " rate")
            satirlar = self.durum(w, dpi)["metin"].split("\r\n")
            self.assertEqual(len(satirlar), 2, satirlar)
            self.assertTrue(satirlar[0].startswith(metin), satirlar)
            self.assertRegex(satirlar[1], r"^\d+\.\d MB/s  kalan \d+:\d\d$")
            self.calisiyor(w, "Hazırlanıyor…", False)
            self.goruntu(w, ad + "-hiz", dpi)
            self.kapi_ac(ad)

        # The end: the completion page with the release's applications, the success text.
        w = o.bekle(lambda w: (self.sonra(w) or {}).get("gorunur"), sure=60,
                    aciklama="the completion page")
        self.assertEqual(self.sonra(w)["sira"], 0)
        kutu = w.bul(sinif="PeloraKaydirma")
        metinler = [d["metin"] for d in w.cocuklari(kutu["hwnd"])]
        i = metinler.index("Pelora'te hazır gelenler")
        self.assertEqual(metinler[i + 1:i + 1 + len(UYGULAMALAR)], UYGULAMA_METINLERI)
        self.assertEqual(self.durum(w, dpi)["metin"], BASARI)
        self.assertEqual((self.dugme(w)["metin"], self.dugme(w)["etkin"]), ("Kapat", True))
        self.assertEqual(w.bul(sinif="msctls_progress32")["konum"], 100)
        self.assertEqual(w.tasmalar(), [])
        self.goruntu(w, "bitti", dpi)
        o.tikla(w.bul("Kapat", "PeloraDugme", ebeveyn=self.sonra(w)["hwnd"]))
        self.assertTrue(o.program_bekle(p, 30), "Kapat did not close the window")
        gunluk = self.bu_calisma()
        self.assertEqual(gunluk.count("kullanici onayladi"), 2)
        self.assertIn("BITTI: bellek hazir ve dogrulandi", gunluk)
        self.assertEqual(gunluk[-1], "is bitti; hata=")
        self.bellek_denetle(self.iso)

    def test_yerel_iso_uyariyla(self):
        """A local image through the file dialog that is not the release: hashing offers
        "Vazgeç", the job succeeds and the warning follows the success text; at both DPIs."""
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self._yerel_iso(dpi)

    def _yerel_iso(self, dpi):
        o = self.oturum
        p, w = self.baslat(dpi)
        disk = w.bul(sinif="ComboBox")["ogeler"][0]
        o.tikla(self.yerel(w))
        w = o.bekle(lambda w: w.bul("Seç…", "Static")["gorunur"], aciklama="the local choice")
        self.assertFalse(self.dugme(w)["etkin"])  # no file yet
        o.tikla(w.bul("Seç…", "Static"))
        o.dosya_sec("Pelora ISO dosyasını seçin", W.windows_yolu(self.yerel_iso))
        w = o.bekle(lambda w: self.dugme(w)["etkin"], aciklama="the file picked")
        self.assertEqual(w.bul(sinif="Edit")["metin"].lower(), W.windows_yolu(self.yerel_iso).lower())
        self.goruntu(w, "yerel", dpi)

        self.onayla(w, disk, evet=True)
        self.kapi_bekle("hazirlik", 1)
        w = o.bekle(lambda w: self.durum(w, dpi)["metin"] == "ISO dosyası denetleniyor…",
                    aciklama="hashing")
        self.calisiyor(w, "Vazgeç", True)
        self.goruntu(w, "hazirlik", dpi)
        for ad in ("hazirlik", "bicim", "yazma", "dogrulama"):
            self.kapi_ac(ad)
        w = o.bekle(lambda w: self.durum(w, dpi)["metin"].startswith("Razada hazır."), sure=60,
                    aciklama="the end")
        self.assertEqual(self.durum(w, dpi)["metin"], BASARI + "\r\n" + UYARI)
        self.assertEqual(w.tasmalar(), [])
        self.kapat_ve_bekle(p)
        self.bellek_denetle(self.yerel_iso)

    def test_indirirken_kapatma(self):
        """Closing the window while the image downloads cancels the job, waits for its end and
        closes: the download's temporary file is gone and the stick is untouched."""
        o = self.oturum
        p, w = self.baslat(96)
        disk = w.bul(sinif="ComboBox")["ogeler"][0]
        w = o.bekle(lambda w: self.dugme(w)["etkin"], aciklama="the button ready")
        once = okunan(self.bellek, 0, 2 * MiB)
        self.onayla(w, disk, evet=True)
        self.kapi_bekle("indirme", 1)
        o.gonder(w.veri["hwnd"], WM_CLOSE)
        time.sleep(0.5)
        self.assertIsNone(p.poll(), "closed before the job ended")
        self.assertEqual(o.iletiler(), [])  # no question, no refusal
        self.kapi_ac("indirme")
        self.assertTrue(o.program_bekle(p, 30), "the window did not close after the cancel")
        gunluk = self.bu_calisma()
        self.assertIn("VAZGECILDI", gunluk)
        self.assertIn("is bitti; hata=Vazgeçildi.", gunluk)
        self.assertEqual(okunan(self.bellek, 0, 2 * MiB), once)
        self.assertEqual(sorted(os.listdir(o.gecici_pelora())), [W.GUNLUK_ADI])  # no partial file

    def test_duran_indirme(self):
        """A download from a server that stops sending: "Vazgeç" ends it at once, and so does
        closing the window, which then closes; nothing is left of the download."""
        o = self.oturum
        p, w = self.baslat(96, "surum-duran.json")
        disk = w.bul(sinif="ComboBox")["ogeler"][0]
        w = o.bekle(lambda w: self.dugme(w)["etkin"], aciklama="the button ready")
        for kapat in (False, True):
            self.onayla(w, disk, evet=True)
            w = o.bekle(lambda w: self.durum(w, 96)["metin"].startswith("Pelora indiriliyor…"),
                        aciklama="the download's status")
            time.sleep(1)  # the request is open and waits for the server
            bas = time.monotonic()
            if kapat:
                o.gonder(w.veri["hwnd"], WM_CLOSE)
                self.assertTrue(o.program_bekle(p, 10), "the window did not close")
            else:
                o.tikla(self.dugme(w))
                w = o.bekle(lambda w: self.durum(w, 96)["metin"] == "Vazgeçildi.", sure=10,
                            aciklama="cancelled")
            # The inspector's own start under Wine is most of this.
            self.assertLess(time.monotonic() - bas, 8)
        self.assertEqual(self.bu_calisma().count("VAZGECILDI"), 2)
        self.assertEqual(sorted(os.listdir(o.gecici_pelora())), [W.GUNLUK_ADI])

    def test_bellekteki_iso_reddedilir(self):
        """A local image that lies on the chosen stick is refused before anything is written:
        the job's text in the status line, the controls back, the stick as it was."""
        o = self.oturum
        p, w = self.baslat(96)
        disk = w.bul(sinif="ComboBox")["ogeler"][0]
        bellekteki = os.path.join(self.bellekte, "pelora.iso")
        shutil.copyfile(self.yerel_iso, bellekteki)
        once = okunan(self.bellek, 0, 2 * MiB)
        o.tikla(self.yerel(w))
        w = o.bekle(lambda w: w.bul("Seç…", "Static")["gorunur"], aciklama="the local choice")
        o.tikla(w.bul("Seç…", "Static"))
        o.dosya_sec("Pelora ISO dosyasını seçin", W.windows_yolu(bellekteki))
        w = o.bekle(lambda w: self.dugme(w)["etkin"], aciklama="the file picked")
        for ad in ("hazirlik", "bicim", "yazma", "dogrulama"):
            self.kapi_ac(ad)
        self.onayla(w, disk, evet=True)
        w = o.bekle(lambda w: self.durum(w, 96)["metin"] != "", sure=30, aciklama="the refusal")
        w = o.bekle(lambda w: self.dugme(w)["metin"] == "Belleği Hazırla", aciklama="the end")
        self.assertEqual(self.durum(w, 96)["metin"], BELLEKTE)
        self.assertTrue(w.bul(sinif="ComboBox")["etkin"] and self.yerel(w)["etkin"])
        self.assertEqual(w.tasmalar(), [])
        self.goruntu(w, "bellekteki-iso", 96)
        self.assertEqual(okunan(self.bellek, 0, 2 * MiB), once)
        self.kapat_ve_bekle(p)


if __name__ == "__main__":
    W.testleri_calistir()
