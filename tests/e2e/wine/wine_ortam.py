"""Runs PeloraBellek.exe in a real window under Wine on a virtual X display, and looks at it.

A session owns one fresh Wine prefix in the build tree and one Xvfb on a display that Xvfb
picks itself (-displayfd), with a persistent wineserver so that the many short Wine processes of
a test start fast. Everything it starts is stopped when the session ends, and every wait has a
hard limit.

The window is inspected with pencere_bak.exe (built here with the same mingw toolchain as the
program): it finds the top-level window by caption and lists its child windows with class, text,
rectangle, enabled and visible state, so tests assert on the real controls, not on pixels.

Environment:
  PELORA_SOURCE       the source tree (default: three folders above this file)
  PELORA_BELLEK_EXE   the program to test (default: <source>/build/out/PeloraBellek.exe); the
                      test build PeloraBellekDeneme.exe is looked for beside it
  PELORA_WINE_WORK    the work folder with the prefix (default: <source>/build/wine-e2e)
  PELORA_WINE_ARTIFACTS  where screenshots go (default: <source>/build/test-artifacts/wine)
"""
import glob
import select
import json
import os
import shutil
import signal
import subprocess
import sys
import time

BURASI = os.path.dirname(os.path.abspath(__file__))
KAYNAK = os.environ.get("PELORA_SOURCE") or os.path.abspath(os.path.join(BURASI, "..", "..", ".."))
PROGRAM = os.environ.get("PELORA_BELLEK_EXE") or os.path.join(KAYNAK, "build", "out",
                                                              "PeloraBellek.exe")
# The test build: the same program, whose disk area offers an image file as a USB stick.
DENEME_PROGRAMI = os.path.join(os.path.dirname(PROGRAM), "PeloraBellekDeneme.exe")
IS_KLASORU = os.environ.get("PELORA_WINE_WORK") or os.path.join(KAYNAK, "build", "wine-e2e")
ARTEFAKT = os.environ.get("PELORA_WINE_ARTIFACTS") or os.path.join(KAYNAK, "build",
                                                                   "test-artifacts", "wine")
sys.path.insert(0, os.path.join(KAYNAK, "tests", "support"))
import http_fault_server  # noqa: E402
MINGW = "x86_64-w64-mingw32-g++-posix"

BASLIK = "Pelora Razada Razezudured"
GUNLUK_ADI = "zazize_vovorovizuz.log"

# Window styles the tests look at.
WS_THICKFRAME = 0x00040000
WS_MAXIMIZEBOX = 0x00010000
WS_MINIMIZEBOX = 0x00020000
WS_SYSMENU = 0x00080000
WS_VSCROLL = 0x00200000
WS_HSCROLL = 0x00100000
WM_CLOSE = 0x0010
WM_VSCROLL = 0x0115
WM_DEVICECHANGE = 0x0219
WM_DPICHANGED = 0x02E0
SB_PAGEDOWN = 3


class OrtamYok(Exception):
    """Something the tests need is not on this machine."""


def eksikler(araclar=(), programlar=(PROGRAM,)):
    """What is missing to run the Wine tests (empty when everything is there)."""
    yok = [a for a in ("wine", "wineserver", "wineboot", "Xvfb", "import", MINGW, *araclar)
           if shutil.which(a) is None]
    yok += [p for p in programlar if not os.path.isfile(p)]
    return yok


def windows_yolu(yol):
    """The path under Wine's drive Z:, which is the root of this machine's file system."""
    return "Z:" + os.path.abspath(yol).replace("/", "\\")


def _calistir(komut, sure, **kw):
    return subprocess.run(komut, timeout=sure, check=True, **kw)


class Oturum:
    """One Wine prefix and one virtual display."""

    def __init__(self, ad="pfx"):
        self.kok = IS_KLASORU
        self.onek = os.path.join(self.kok, ad)
        self.xvfb = None
        self.gorunum = None
        self.calisanlar = []
        self.denetci_exe = None

    # ---- start and stop ------------------------------------------------------------------

    def __enter__(self):
        try:
            self.baslat()
        except BaseException:
            self.kapat()
            raise
        return self

    def __exit__(self, *a):
        self.kapat()

    def ortam(self):
        e = dict(os.environ)
        e.update(WINEPREFIX=self.onek, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                 DISPLAY=self.gorunum or "", WINEARCH="win64", LC_ALL="C.UTF-8")
        return e

    def baslat(self):
        os.makedirs(self.kok, exist_ok=True)
        os.makedirs(ARTEFAKT, exist_ok=True)
        self.denetci_exe = self._denetci_derle()
        # The display: Xvfb picks a free number and writes it to the pipe.
        oku, yaz = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(yaz), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(yaz,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(yaz)
        metin = b""
        son = time.monotonic() + 20
        while not metin.endswith(b"\n") and time.monotonic() < son:
            r, _, _ = select.select([oku], [], [], 0.5)
            if r:
                parca = os.read(oku, 64)
                if not parca:
                    break
                metin += parca
        os.close(oku)
        if not metin.strip():
            raise OrtamYok("Xvfb did not start")
        self.gorunum = ":" + metin.decode().strip()

        # A fresh prefix every run: nothing of an earlier run (registry, log) is left over.
        if os.path.isdir(self.onek):  # whatever an interrupted earlier run left running
            subprocess.run(["wineserver", "-k"], env=self.ortam(), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.onek, ignore_errors=True)
        os.makedirs(self.onek)
        # The server outlives this call: it must not hold the test's output open.
        _calistir(["wineserver", "-p"], 30, env=self.ortam(), stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
        _calistir(["wineboot", "--init"], 180, env=self.ortam(), stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
        self.kayit({
            r"HKEY_CURRENT_USER\Software\Wine\Fonts": {"Path": r"Z:\usr\share\wine\fonts"},
            # No window manager runs here: Wine draws the caption and closes at once.
            r"HKEY_CURRENT_USER\Software\Wine\X11 Driver": {"Decorated": "N", "Managed": "N"},
        })

    def kapat(self):
        for p in self.calisanlar:
            self._durdur(p)
        self.calisanlar = []
        if self.gorunum is not None and os.path.isdir(self.onek):
            try:
                subprocess.run(["wineserver", "-k"], env=self.ortam(), timeout=30,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass
        if self.xvfb is not None:
            self._durdur(self.xvfb)
            self.xvfb = None

    @staticmethod
    def _durdur(p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except (ProcessLookupError, PermissionError):
                p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    p.kill()
                p.wait(timeout=10)

    def _denetci_derle(self):
        kaynak = os.path.join(BURASI, "pencere_bak.cpp")
        hedef = os.path.join(self.kok, "pencere_bak.exe")
        if (not os.path.isfile(hedef)) or os.path.getmtime(hedef) < os.path.getmtime(kaynak):
            # Built under a name of its own and moved into place: sessions of tests that run at
            # the same time share the inspector.
            gecici = "%s.%d" % (hedef, os.getpid())
            _calistir([MINGW, "-std=c++20", "-O1", "-municode", "-static", "-o", gecici, kaynak,
                       "-luser32", "-lgdi32"], 180)
            os.replace(gecici, hedef)
        return hedef

    # ---- registry --------------------------------------------------------------------------

    def kayit(self, anahtarlar):
        """Writes registry values: {key: {name: str | int}} (int as DWORD)."""
        satirlar = ["Windows Registry Editor Version 5.00", ""]
        for anahtar, degerler in anahtarlar.items():
            satirlar.append("[%s]" % anahtar)
            for ad, deger in degerler.items():
                if isinstance(deger, int):
                    satirlar.append('"%s"=dword:%08x' % (ad, deger))
                else:
                    satirlar.append('"%s"="%s"' % (ad, deger.replace("\\", "\\\\")))
            satirlar.append("")
        yol = self.onek + "-ayar.reg"
        with open(yol, "w", encoding="utf-16") as f:
            f.write("\r\n".join(satirlar) + "\r\n")
        # On a loaded machine regedit has been seen to exit with 1 and no message while the
        # prefix's other processes were still ending; the import is repeated once then.
        for deneme in (1, 2):
            try:
                _calistir(["wine", "regedit", "/S", yol], 60, env=self.ortam(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                return
            except subprocess.CalledProcessError:
                if deneme == 2:
                    raise
                time.sleep(2)

    def dpi_ayarla(self, dpi):
        self.kayit({r"HKEY_CURRENT_USER\Control Panel\Desktop": {"LogPixels": dpi}})

    # ---- the program -----------------------------------------------------------------------

    def program_baslat(self, *argumanlar, program=PROGRAM, ortam=None):
        """Starts the program with these arguments, and environment variables added."""
        e = self.ortam()
        e.update(ortam or {})
        p = subprocess.Popen(["wine", program, *argumanlar], env=e,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        self.calisanlar.append(p)
        return p

    def program_bekle(self, p, sure=15):
        """Waits for the program to end; True when it did within the time."""
        try:
            p.wait(timeout=sure)
            return True
        except subprocess.TimeoutExpired:
            return False

    def denetci(self, *argumanlar, sure=60):
        """Runs the inspector; `sure` bounds its start under Wine (slow on a loaded machine) on
        top of any wait of its own."""
        r = subprocess.run(["wine", self.denetci_exe, *argumanlar], env=self.ortam(),
                           capture_output=True, timeout=sure)
        return r.returncode, r.stdout.decode("utf-8")

    def bak(self, bekle_ms=30000):
        kod, cikti = self.denetci("bak", BASLIK, str(bekle_ms), sure=60 + bekle_ms / 1000)
        if kod != 0:
            raise AssertionError("window %r not found" % BASLIK)
        return Pencere(json.loads(cikti))

    def bekle(self, kosul, sure=15, aciklama="condition"):
        """Looks at the window until kosul(window) holds; the window then."""
        son = time.monotonic() + sure
        while True:
            p = self.bak()
            if kosul(p):
                return p
            if time.monotonic() > son:
                raise AssertionError("timed out waiting for " + aciklama)
            time.sleep(0.2)

    def tikla(self, denetim):
        kod, _ = self.denetci("tikla", denetim["hwnd"])
        if kod != 0:
            raise AssertionError("click on %r failed" % denetim.get("metin"))

    def gonder(self, hwnd, msg, w=0, l=0):
        kod, _ = self.denetci("gonder", hwnd, str(msg), str(w), str(l))
        if kod != 0:
            raise AssertionError("post to %s failed" % hwnd)

    def iletiler(self, bekle_ms=0):
        """The message boxes with the window's caption: rectangle, text and buttons."""
        kod, cikti = self.denetci("ileti", BASLIK, str(bekle_ms), sure=60 + bekle_ms / 1000)
        if kod != 0:
            raise AssertionError("inspector failed on the message boxes")
        return json.loads(cikti)

    def yanitla(self, ileti, dugme_no):
        kod, _ = self.denetci("yanitla", ileti["hwnd"], str(dugme_no))
        if kod != 0:
            raise AssertionError("answer to the message box failed")

    def dosya_sec(self, baslik, yol):
        """Picks a file in the open-file dialog with that caption."""
        kod, _ = self.denetci("dosya", baslik, yol, "20000", sure=90)
        if kod != 0:
            raise AssertionError("file dialog %r: inspector exit %d" % (baslik, kod))

    def ekran_goruntusu(self, pencere, ad):
        """A PNG of the window's client area in the artefact folder; its path."""
        ic = pencere.veri["istemci"]
        return self.ekran_parcasi(ic["x"], ic["y"], ic["w"], ic["h"], ad)

    def ekran_parcasi(self, x, y, w, h, ad):
        """A PNG of a rectangle of the screen in the artefact folder; its path."""
        yol = os.path.join(ARTEFAKT, ad + ".png")
        _calistir(["import", "-display", self.gorunum, "-window", "root", "-crop",
                   "%dx%d+%d+%d" % (w, h, x, y), "+repage", yol], 60,
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return yol

    def gecici_pelora(self):
        """The program's folder in the prefix's temporary folder (log, downloaded image)."""
        adaylar = glob.glob(os.path.join(self.onek, "drive_c", "users", "*", "**", "Pelora"),
                            recursive=True)
        return adaylar[0] if adaylar else None

    def gunluk(self):
        """The lines of the program's log in the prefix's temporary folder."""
        adaylar = glob.glob(os.path.join(self.onek, "drive_c", "users", "*", "**", "Pelora",
                                         GUNLUK_ADI), recursive=True)
        if not adaylar:
            return []
        with open(adaylar[0], "rb") as f:
            return f.read().decode("utf-8").split("\r\n")[:-1]


class Pencere:
    """What pencere_bak saw: the top-level window and its child windows."""

    def __init__(self, veri):
        self.veri = veri
        self.denetimler = veri["denetimler"]

    @property
    def istemci(self):
        return self.veri["istemci"]

    def cocuklari(self, ebeveyn):
        return [d for d in self.denetimler if d["ebeveyn"] == ebeveyn]

    def sayfalar(self):
        return [d for d in self.cocuklari(self.veri["hwnd"]) if d["sinif"] == "PeloraSayfa"]

    def tasmalar(self):
        """What runs out: every text that does not fit its control (measured by the inspector in
        the control's own font), every control that does not lie inside the client area (those
        in the scroll box scroll, so only their sides are held to the box), and visible controls
        that overlap."""
        ic = self.istemci
        kaydirma = {d["hwnd"]: d for d in self.denetimler if d["sinif"] == "PeloraKaydirma"}
        sorunlar = []
        for d in self.denetimler:
            ad = "%s %r" % (d["sinif"], d["metin"][:60])
            olcu = d.get("metin_olcusu")
            if olcu and not olcu["sigiyor"]:
                sorunlar.append("%s: text %dx%d in %dx%d" % (ad, olcu["w"], olcu["h"], d["w"],
                                                             d["h"]))
            kutu = kaydirma.get(d["ebeveyn"])
            if kutu is not None:
                if d["x"] < kutu["x"] or d["x"] + d["w"] > kutu["x"] + kutu["w"]:
                    sorunlar.append("%s: outside the scroll box sideways" % ad)
            elif (d["x"] < 0 or d["y"] < 0 or d["x"] + d["w"] > ic["w"]
                  or d["y"] + d["h"] > ic["h"]):
                sorunlar.append("%s: outside the client area (%d,%d %dx%d)"
                                % (ad, d["x"], d["y"], d["w"], d["h"]))
        # Visible controls of one parent never overlap (the pages lie over everything).
        gorunen = [d for d in self.denetimler if d["gorunur"] and d["sinif"] != "PeloraSayfa"]
        for i, a in enumerate(gorunen):
            for b in gorunen[i + 1:]:
                if (a["ebeveyn"] == b["ebeveyn"] and a["x"] < b["x"] + b["w"]
                        and b["x"] < a["x"] + a["w"] and a["y"] < b["y"] + b["h"]
                        and b["y"] < a["y"] + a["h"]):
                    sorunlar.append("%s %r overlaps %s %r" % (a["sinif"], a["metin"][:30],
                                                              b["sinif"], b["metin"][:30]))
        return sorunlar

    def bul(self, metin=None, sinif=None, ebeveyn=None, tek=True):
        bulunan = [d for d in self.denetimler
                   if (metin is None or d["metin"] == metin)
                   and (sinif is None or d["sinif"].lower() == sinif.lower())
                   and (ebeveyn is None or d["ebeveyn"] == ebeveyn)]
        if tek:
            if len(bulunan) != 1:
                raise AssertionError("expected one control %r/%r, found %d"
                                     % (metin, sinif, len(bulunan)))
            return bulunan[0]
        return bulunan


class Sunucu:
    """tests/support/http_fault_server.py serving one folder."""

    def __init__(self, kok):
        self.kok = kok
        self.calisan = None
        self.port = None

    def __enter__(self):
        try:
            self.calisan = http_fault_server.Started(self.kok)
        except RuntimeError as e:
            raise OrtamYok(str(e))
        self.port = self.calisan.port
        return self

    def durdur(self):
        if self.calisan:
            self.calisan.stop()

    def __exit__(self, *a):
        self.durdur()


def testleri_calistir():
    """The test script's tests (skips reported as skips, and failures under CI) under a hard
    limit for the whole run, whatever hangs: the sessions' clean-up still runs."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import skips

    def sure_doldu(*_):
        raise TimeoutError("wine e2e: time limit reached")

    def durduruldu(*_):
        raise SystemExit("wine e2e: stopped")

    signal.signal(signal.SIGALRM, sure_doldu)
    signal.signal(signal.SIGTERM, durduruldu)
    signal.alarm(int(os.environ.get("PELORA_WINE_TIMEOUT", "280")))
    skips.main()
