"""A small reader of PE32+ files for the tests: headers, imports and the resource tree."""
import struct


class PeFile:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections = struct.unpack_from("<HH", data, pe + 4)
        optsize = struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        ndirs = struct.unpack_from("<I", data, opt + 108)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(ndirs)]
        self.sections = []
        sec = opt + optsize
        for i in range(nsections):
            name = data[sec:sec + 8].rstrip(b"\0").decode()
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, sec + 8)
            self.sections.append((name, va, max(vsize, rawsize), rawptr, rawsize))
            sec += 40

    def offset(self, rva: int) -> int:
        for _, va, size, rawptr, _ in self.sections:
            if va <= rva < va + size:
                return rawptr + rva - va
        raise ValueError(f"rva {rva:#x} outside every section")

    def imports(self):
        """Names of the DLLs the image imports."""
        rva, size = self.dirs[1] if len(self.dirs) > 1 else (0, 0)
        names = []
        if not rva:
            return names
        off = self.offset(rva)
        while True:
            desc = struct.unpack_from("<IIIII", self.data, off)
            if not any(desc):
                break
            name_off = self.offset(desc[3])
            names.append(self.data[name_off:self.data.index(b"\0", name_off)].decode())
            off += 20
        return names

    def resources(self):
        """{(type, name): bytes} of the resource tree (first language of each)."""
        rva, _ = self.dirs[2]
        base = self.offset(rva)
        out = {}

        def label(entry_name):
            if entry_name & 0x80000000:
                off = base + (entry_name & 0x7FFFFFFF)
                n = struct.unpack_from("<H", self.data, off)[0]
                return self.data[off + 2:off + 2 + 2 * n].decode("utf-16-le")
            return entry_name

        def walk(off, path):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + [label(name)])
                else:
                    drva, dsize = struct.unpack_from("<II", self.data, base + target)
                    key = (path[0], path[1]) if len(path) >= 2 else tuple(path)
                    if key not in out:
                        start = self.offset(drva)
                        out[key] = self.data[start:start + dsize]

        walk(0, [])
        return out
