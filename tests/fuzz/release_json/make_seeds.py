#!/usr/bin/env python3
"""Writes the seeds of the release_json fuzz target into SEED_DIR: inputs for the release document
reader: a full document, wrong types, an array, broken UTF-8 and an HTML page.

usage: make_seeds.py SEED_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from seed_dir import write_seeds  # noqa: E402

SEEDS = {
    'bozuk_utf8.json': (
    b'{"surum":"2026\xff\xc3","iso":{"adres":"HTTPS://A/../p.iso?x=/y","boyut":"12","sha256":null}}'),
    'dizi.json': (
    b'[{"surum":"1"}]'),
    'sayfa.html': (
    b'<!DOCTYPE html><html><body>Bak\xc4\xb1m</body></html>'),
    'tam.json': (
    b'{"surum":"2026.1","tarih":"2026-01-15","iso":{"adres":"pelora.iso","boyut":3000000000,"sha256":"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},"dosyalar":[{"yol":"EFI/BOOT/BOOTX64.EFI","adres":"https://cdn.example/b.efi","boyut":120000,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},"x",{"adres":"yolsuz"}],"uygulamalar":[{"ad":"Dosya Y\xc3\xb6neticisi","aciklama":"Dosyalar ve klas\xc3\xb6rler"},{"ad":"Terminal"},7]}'),
    'turler.json': (
    b'{"iso":{"boyut":-1,"sha256":1e400,"adres":["a"]},"dosyalar":{},"uygulamalar":null}'),
}


def main():
    write_seeds(SEEDS)


if __name__ == "__main__":
    main()
