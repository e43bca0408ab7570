"""The UI call queue of PeloraBellek's Windows layer, run under Wine: no call posted to the UI
thread is lost or overtaken, however many pile up while the UI thread is busy.

kuyruk_deneme.cpp is built here with the program's mingw toolchain from the same platform
sources as PeloraBellek.exe (the queue, the Win32 system layer).
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_ortam as W  # noqa: E402

KAYNAKLAR = ["platform/cagri_kuyrugu.cpp", "platform/sistem_win32.cpp", "platform/platform.cpp",
             "platform/metin_win32.cpp"]


class Kuyruk(unittest.TestCase):
    def test_cagrilar_kaybolmaz_ve_sirasini_korur(self):
        yok = [a for a in ("wine", "wineserver", "wineboot", "Xvfb", W.MINGW)
               if W.shutil.which(a) is None]
        self.assertEqual(yok, [], "missing: %s" % yok)
        hazirlayici = os.path.join(W.KAYNAK, "preparer")
        with W.Oturum("kuyruk") as o:
            exe = os.path.join(o.kok, "kuyruk_deneme.exe")
            subprocess.run(
                [W.MINGW, "-std=c++20", "-O1", "-municode", "-static", "-DUNICODE", "-D_UNICODE",
                 "-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX", "-D_WIN32_WINNT=0x0A00",
                 "-I", hazirlayici, "-o", exe, os.path.join(W.BURASI, "kuyruk_deneme.cpp")] +
                [os.path.join(hazirlayici, k) for k in KAYNAKLAR] + ["-luser32"],
                check=True, timeout=300)
            r = subprocess.run(["wine", exe], env=o.ortam(), capture_output=True, timeout=120)
            cikti = r.stdout.decode("utf-8", "replace")
            self.assertEqual(r.returncode, 0, cikti + r.stderr.decode("utf-8", "replace"))
            self.assertIn("tamam", cikti)


if __name__ == "__main__":
    unittest.main()
