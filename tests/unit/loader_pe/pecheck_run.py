"""Runs pecheck and reads what it prints: modules in load order and bound import slots."""
import subprocess


class Run:
    def __init__(self, pecheck, folder, images, dump=None, timeout=120):
        cmd = [pecheck] + (["--dump", dump] if dump else []) + [folder] + list(images)
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.modules = {}  # base name -> dict(base, size, entry, flags, loads, file)
        self.order = []
        self.slots = {}  # (importer, slot rva) -> (dll, symbol, value)
        self.announced = []
        for line in proc.stdout.splitlines():
            f = line.split()
            if not f:
                continue
            if f[0] == "module":
                self.modules[f[1]] = dict(base=int(f[3], 16), size=int(f[5], 16),
                                          entry=int(f[7], 16), flags=int(f[9], 16),
                                          loads=int(f[11]), file=f[13])
                self.order.append(f[1])
            elif f[0] == "slot":
                self.slots[(f[1], int(f[2], 16))] = (f[3], f[4], int(f[5], 16))
            elif f[0] == "announce":
                self.announced.append(f[1])

    def sanitizer_report(self):
        return "Sanitizer" in self.stderr or "runtime error" in self.stderr

    def module_named(self, name):
        """The module a DLL name binds to: the same name, or the name before its extension."""
        want = name.lower()
        for base in self.order:
            b = base.lower()
            if b == want or b.startswith(want + "."):
                return base
        return None
