#!/usr/bin/env python3
"""The Secure Boot key set and the six key blobs that the loader installs.

    keyset.py KEYS_DIR LOADER_GEN_DIR

KEYS_DIR (build/gen/keys) receives the key set and everything made from it:
    PK.crt PK.der KEK.crt KEK.der db.crt db.der   certificates (PEM and DER)
    db.key                                        signs BOOTX64.EFI (sbsign)
    PK.key KEK.key                                development key set only
    PK.esl KEK.esl db.esl                         the plain variable payloads
    PK.auth KEK.auth db.auth                      the authenticated forms
    origin                                        which key set this is
LOADER_GEN_DIR (build/gen/loader) receives secureboot_keys.h, the blobs and the boot loader
certificate as constant data for the loader.

The maker's key set comes from the setting PELORA_KEYS_DIR, a folder with PK.crt, KEK.crt,
db.crt and db.key, and for each variable either its signer's key (PK.key signs PK and KEK,
KEK.key signs db) or the finished authenticated blob (PK.auth, KEK.auth, db.auth), so that the
platform and key-exchange keys can stay off the build machine. An optional owner.guid holds
the SignatureOwner GUID. The maker's private keys are read in place; only db.key is copied
(the signing step needs it). Without the setting a development key set is generated once into
KEYS_DIR, and every run says so.

Every run checks the three Microsoft certificates against their digests, rebuilds the blobs,
checks their layout and signatures, and rewrites an output only when its bytes change, so that
nothing downstream rebuilds needlessly.
"""

import fcntl
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
CERTS = os.path.join(HERE, "certs")

# The public Microsoft certificates that db carries after the boot loader's own, in this order:
# option ROMs and an installed Windows keep starting.
MICROSOFT_CERTS = [
    ("microsoft-corporation-uefi-ca-2011.der", 1556,
     "48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507"),
    ("microsoft-windows-production-pca-2011.der", 1499,
     "e8e95f0733a55e8bad7be0a1413ee23c51fcea64b3c8fa6a786935fddcc71961"),
    ("windows-uefi-ca-2023.der", 1454,
     "076f1fea90ac29155ebf77c17682f75f1fdd1be196da302dc8461e350a9ae330"),
]

# SignatureOwner of every entry, unless the maker's folder holds owner.guid.
DEFAULT_OWNER = "53268776-bde3-4b56-82cf-83391cea20a2"
TIMESTAMP = "2026-11-02 12:00:00"
ATTRIBUTES = 0x27  # NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS | TIME_BASED_AUTH

EFI_GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
EFI_IMAGE_SECURITY_DATABASE_GUID = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
EFI_CERT_X509_GUID = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072")
EFI_CERT_TYPE_PKCS7_GUID = uuid.UUID("4aafd29d-68df-49ee-8aa9-347d375665a7")

# Variable, vendor GUID, signer, certificates of the payload (names in KEYS_DIR or certs/).
VARIABLES = [
    ("db", EFI_IMAGE_SECURITY_DATABASE_GUID, "KEK", ["db.der"] + [c[0] for c in MICROSOFT_CERTS]),
    ("KEK", EFI_GLOBAL_VARIABLE, "PK", ["KEK.der"]),
    ("PK", EFI_GLOBAL_VARIABLE, "PK", ["PK.der"]),
]

# The certificate sizes of the maker's key set (db: 916 + 1556 + 1499 + 1454 gives a payload
# of 5601 bytes). A development set is generated to the same sizes; a maker's set of other
# sizes still works and is only reported.
CERT_SIZES = {"db": 916, "KEK": 899, "PK": 927}
# dwLength of the WIN_CERTIFICATE in the blobs each key signs (PK: PK and KEK; KEK: db).
SIGNATURE_LENGTHS = {"PK": 1431, "KEK": 1389}

DEV_NAMES = {
    "PK": "Pelora Platform Anahtari 2026 (gelistirme)",
    "KEK": "Pelora KEK 2026 (gelistirme)",
    "db": "Pelora Onyukleyici 2026 (gelistirme)",
}


class KeysetError(Exception):
    pass


def say(text):
    print(f"keyset: {text}", flush=True)


def run(argv, **kwargs):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if result.returncode != 0:
        raise KeysetError(f"{' '.join(argv)} failed:\n{result.stderr.decode(errors='replace')}")
    return result.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_if_changed(path, data, mode=0o644):
    """Writes data to path unless it holds these bytes already; true when written."""
    try:
        if read(path) == data:
            return False
    except OSError:
        pass
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def der_of(crt_path):
    return run(["openssl", "x509", "-in", crt_path, "-outform", "DER"])


# ------------------------------------------------------------ development key set

def dev_cert(key, crt, name, locality_len, note_len):
    """A self-signed certificate whose size two lengths steer: the locality's, which is in the
    subject and the issuer, and a comment extension's. The serial number has the 20 bytes
    that certificates allow at most."""
    serial = int.from_bytes(bytes([0x20, 0x26]) + bytes([0x11] * 18), "big")
    note = ("gelistirme anahtari" + "." * 120)[:note_len]
    with tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False) as cnf:
        cnf.write("[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n"
                  f"[dn]\nO = Pelora\nL = {'x' * locality_len}\nCN = {name}\n"
                  f"[ext]\nsubjectKeyIdentifier = none\nnsComment = \"{note}\"\n")
    try:
        run(["openssl", "req", "-new", "-x509", "-key", key, "-sha256", "-days", "7300",
             "-set_serial", str(serial), "-config", cnf.name, "-out", crt])
    finally:
        os.unlink(cnf.name)
    return len(der_of(crt))


def signature_length(key, crt, work):
    """dwLength of the WIN_CERTIFICATE_UEFI_GUID in a blob signed with this key."""
    dummy, auth = os.path.join(work, "dummy.esl"), os.path.join(work, "dummy.auth")
    with open(dummy, "wb") as f:
        f.write(bytes(64))
    run(["sign-efi-sig-list", "-t", TIMESTAMP, "-k", key, "-c", crt, "PK", dummy, auth])
    return struct.unpack_from("<I", read(auth), 16)[0]


def make_dev_key(out, var, work):
    """Generates VAR.key and VAR.crt sized like the maker's: the certificate, and for a
    signing key also the signatures it makes. A signature holds the signer's certificate and,
    once more, its issuer name: a locality character adds 2 bytes to the certificate and 3 to
    a signature, a comment character 1 to each. DER length fields grow at fixed thresholds,
    so each step is measured, not only computed."""
    key, crt = os.path.join(out, f"{var}.key"), os.path.join(out, f"{var}.crt")
    run(["openssl", "genrsa", "-out", key, "2048"])
    os.chmod(key, 0o600)
    want_cert, want_sig = CERT_SIZES[var], SIGNATURE_LENGTHS.get(var)
    locality, note = 20, 40
    for _ in range(12):
        size = dev_cert(key, crt, DEV_NAMES[var], locality, note)
        sig = signature_length(key, crt, work) if want_sig else None
        if size == want_cert and sig == want_sig:
            return
        name_step = (want_sig - want_cert) - (sig - size) if want_sig else 0
        locality += name_step
        note += want_cert - size - 2 * name_step
        if not (1 <= locality <= 120 and 1 <= note <= 120):
            break
    say(f"WARNING: could not size the development {var} key like the maker's "
        f"(certificate {size} bytes, signatures {sig})")


# ---------------------------------------------------------------------- the key set

def provide_keys(out):
    """Fills KEYS_DIR; returns (description, development?, owner GUID, the signing keys that
    are needed by name, the maker's finished blobs by variable)."""
    maker = os.environ.get("PELORA_KEYS_DIR", "").strip()
    origin_path = os.path.join(out, "origin")
    try:
        origin = read(origin_path).decode().strip()
    except OSError:
        origin = ""
    if maker:
        maker = os.path.abspath(maker)
        for name in ("PK.crt", "KEK.crt", "db.crt", "db.key"):
            if not os.path.isfile(os.path.join(maker, name)):
                raise KeysetError(f"{maker}/{name} missing")
        supplied, keys = {}, {}
        for var, _, signer, _ in VARIABLES:
            blob = os.path.join(maker, f"{var}.auth")
            signer_key = os.path.join(maker, f"{signer}.key")
            if os.path.isfile(blob):
                supplied[var] = read(blob)
            elif not os.path.isfile(signer_key):
                raise KeysetError(f"{maker} holds neither {var}.auth nor {signer}.key")
            else:
                keys[signer] = signer_key
        for name in ("PK.crt", "KEK.crt", "db.crt"):
            write_if_changed(os.path.join(out, name), read(os.path.join(maker, name)))
        write_if_changed(os.path.join(out, "db.key"), read(os.path.join(maker, "db.key")), 0o600)
        # A development key left from an earlier build must not be taken for the maker's.
        for stale in ("PK.key", "KEK.key"):
            if os.path.exists(os.path.join(out, stale)):
                os.unlink(os.path.join(out, stale))
        owner = DEFAULT_OWNER
        if os.path.isfile(os.path.join(maker, "owner.guid")):
            owner = read(os.path.join(maker, "owner.guid")).decode().strip()
        write_if_changed(origin_path, f"maker {maker}\n".encode())
        say(f"using the maker's key set from {maker}")
        return f"the maker's key set ({maker})", False, str(uuid.UUID(owner)), keys, supplied

    say(f"PELORA_KEYS_DIR is not set: using a DEVELOPMENT key set in {out} (not for release)")
    if origin.startswith("maker"):
        # The folder holds the maker's certificates: start a development set afresh.
        for var in CERT_SIZES:
            for ext in (".key", ".crt", ".der"):
                if os.path.exists(os.path.join(out, var + ext)):
                    os.unlink(os.path.join(out, var + ext))
    with tempfile.TemporaryDirectory(prefix="keyset-") as work:
        for var in ("PK", "KEK", "db"):
            if not (os.path.isfile(os.path.join(out, f"{var}.key"))
                    and os.path.isfile(os.path.join(out, f"{var}.crt"))):
                say(f"generating the development {var} key")
                make_dev_key(out, var, work)
    write_if_changed(origin_path, b"development\n")
    keys = {var: os.path.join(out, f"{var}.key") for var in ("PK", "KEK")}
    return "a development key set", True, DEFAULT_OWNER, keys, {}


def check_microsoft_certs():
    for name, length, digest in MICROSOFT_CERTS:
        data = read(os.path.join(CERTS, name))
        if len(data) != length or hashlib.sha256(data).hexdigest() != digest:
            raise KeysetError(f"{CERTS}/{name} is not the expected certificate "
                              f"(length {len(data)}, sha256 {hashlib.sha256(data).hexdigest()})")


# -------------------------------------------------------------------------- blobs

def signature_list(owner, cert_der, work):
    """One EFI_SIGNATURE_LIST of type X.509 holding cert_der, made by efitools."""
    pem, esl = os.path.join(work, "cert.pem"), os.path.join(work, "cert.esl")
    with open(pem, "wb") as f:
        f.write(run(["openssl", "x509", "-inform", "DER", "-outform", "PEM"], input=cert_der))
    run(["cert-to-efi-sig-list", "-g", owner, pem, esl])
    return read(esl)


def signed_blob(var, payload, owner, key, crt, work):
    esl, auth = os.path.join(work, f"{var}.esl"), os.path.join(work, f"{var}.auth")
    with open(esl, "wb") as f:
        f.write(payload)
    run(["sign-efi-sig-list", "-g", owner, "-t", TIMESTAMP, "-k", key, "-c", crt, var, esl, auth])
    return read(auth)


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def check_payload(var, payload, owner, certs):
    """The payload is the certificates in order, each alone in an X.509 signature list with
    header size 0 and the given owner."""
    offset = 0
    for cert in certs:
        head = payload[offset:offset + 28 + 16]
        if len(head) < 44:
            raise KeysetError(f"{var}: payload ends inside a signature list")
        sig_type = uuid.UUID(bytes_le=head[0:16])
        list_size, header_size, sig_size = struct.unpack_from("<III", head, 16)
        if (sig_type != EFI_CERT_X509_GUID or header_size != 0 or sig_size != 16 + len(cert)
                or list_size != 28 + sig_size or uuid.UUID(bytes_le=head[28:44]) != owner
                or payload[offset + 44:offset + list_size] != cert):
            raise KeysetError(f"{var}: signature list {certs.index(cert) + 1} is not as expected")
        offset += list_size
    if offset != len(payload):
        raise KeysetError(f"{var}: {len(payload) - offset} bytes after the signature lists")


def check_blob(var, vendor, blob, payload, signer_crt, work):
    """The authenticated form: EFI_VARIABLE_AUTHENTICATION_2 with the fixed time stamp and a
    PKCS#7 signature by signer_crt over name, vendor, attributes, time stamp and payload,
    followed by the payload."""
    time_stamp = struct.pack("<HBBBBBBIhBB", 2026, 11, 2, 12, 0, 0, 0, 0, 0, 0, 0)
    if len(blob) < 40 or blob[0:16] != time_stamp:
        raise KeysetError(f"{var}.auth: the time stamp is not {TIMESTAMP}")
    length, revision, cert_type = struct.unpack_from("<IHH", blob, 16)
    if (revision != 0x0200 or cert_type != 0x0EF1 or length <= 24
            or uuid.UUID(bytes_le=blob[24:40]) != EFI_CERT_TYPE_PKCS7_GUID):
        raise KeysetError(f"{var}.auth: not a WIN_CERTIFICATE_UEFI_GUID with PKCS#7 data")
    if len(blob) != 16 + length + len(payload) or blob[16 + length:] != payload:
        raise KeysetError(f"{var}.auth: does not carry the payload built from the key set")
    signed = (var.encode("utf-16-le") + vendor.bytes_le + struct.pack("<I", ATTRIBUTES)
              + time_stamp + payload)
    signed_data = blob[40:16 + length]
    oid = bytes.fromhex("06092a864886f70d010702")  # pkcs7-signedData
    inner = b"\xa0" + der_length(len(signed_data)) + signed_data
    content_info = b"\x30" + der_length(len(oid) + len(inner)) + oid + inner
    p7, data = os.path.join(work, f"{var}.p7"), os.path.join(work, f"{var}.signed")
    with open(p7, "wb") as f:
        f.write(content_info)
    with open(data, "wb") as f:
        f.write(signed)
    try:
        run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", p7,
             "-content", data, "-CAfile", signer_crt, "-partial_chain", "-purpose", "any",
             "-no_check_time", "-out", os.devnull])
    except KeysetError as e:
        raise KeysetError(f"{var}.auth: the signature does not verify with {signer_crt}\n{e}")


# ------------------------------------------------------------------------- header

def c_array(name, data, comment):
    lines = [f"// {comment}", f"inline constexpr uint8_t {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def header(description, development, owner, cert, payloads, blobs, cert_lengths):
    names = {"db": "Db", "KEK": "Kek", "PK": "Pk"}
    parts = [
        "// Generated by tools/keyset/keyset.py from " + description + "; do not edit.",
        "// The Secure Boot key data that the loader installs, and the boot loader's own",
        "// certificate. The blobs are signed at build time: no private key is in here.",
        "#pragma once",
        "",
        "#include <stdint.h>",
        "",
        f"inline constexpr bool kKeySetIsDevelopment = {'true' if development else 'false'};",
        "",
        c_array("kKeyOwnerGuid", uuid.UUID(owner).bytes_le,
                f"SignatureOwner of every signature list entry: {owner}."),
        "",
        c_array("kBootloaderCertificate", cert,
                "The boot loader certificate (DER), the first entry of db."),
    ]
    for var, _, _, _ in VARIABLES:
        n = names[var]
        lengths = ", ".join(str(x) for x in cert_lengths[var])
        parts += [
            "",
            f"// {var}: certificate lengths of the signature lists, in order.",
            f"inline constexpr uint32_t k{n}CertificateLengths[{len(cert_lengths[var])}] = "
            f"{{{lengths}}};",
            c_array(f"k{n}Payload", payloads[var], f"{var}: the plain form (signature lists)."),
            c_array(f"k{n}Authenticated", blobs[var],
                    f"{var}: the authenticated form (EFI_VARIABLE_AUTHENTICATION_2 + payload)."),
        ]
    return ("\n".join(parts) + "\n").encode()


# --------------------------------------------------------------------------- main

def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[1])
    loader_gen = os.path.abspath(argv[2] if len(argv) == 3
                                 else os.path.join(os.path.dirname(out), "loader"))
    for tool in ("openssl", "cert-to-efi-sig-list", "sign-efi-sig-list"):
        if not shutil.which(tool):
            raise KeysetError(f"{tool} not found (packages openssl, efitools)")
    os.makedirs(out, exist_ok=True)
    os.makedirs(loader_gen, exist_ok=True)
    check_microsoft_certs()
    # Several builds may share one generated-files folder: one run at a time.
    with open(os.path.join(out, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return build(out, loader_gen)


def build(out, loader_gen):
    description, development, owner, keys, supplied = provide_keys(out)
    owner_uuid = uuid.UUID(owner)

    for var in CERT_SIZES:
        write_if_changed(os.path.join(out, f"{var}.der"), der_of(os.path.join(out, f"{var}.crt")))

    microsoft = {name for name, _, _ in MICROSOFT_CERTS}

    def cert_bytes(name):
        return read(os.path.join(CERTS if name in microsoft else out, name))

    payloads, blobs, cert_lengths = {}, {}, {}
    with tempfile.TemporaryDirectory(prefix="keyset-") as work:
        for var, vendor, signer, cert_names in VARIABLES:
            certs = [cert_bytes(name) for name in cert_names]
            payload = b"".join(signature_list(owner, cert, work) for cert in certs)
            check_payload(var, payload, owner_uuid, certs)
            signer_crt = os.path.join(out, f"{signer}.crt")
            blob = supplied.get(var)
            if blob is None:
                blob = signed_blob(var, payload, owner, keys[signer], signer_crt, work)
            check_blob(var, vendor, blob, payload, signer_crt, work)
            payloads[var], blobs[var] = payload, blob
            cert_lengths[var] = [len(c) for c in certs]
            write_if_changed(os.path.join(out, f"{var}.esl"), payload)
            write_if_changed(os.path.join(out, f"{var}.auth"), blob)

    say("; ".join(f"{var}: {len(payloads[var])} bytes plain, {len(blobs[var])} authenticated"
                  for var, _, _, _ in VARIABLES))
    # The payload sizes follow from the certificates'; a signature's length may differ with
    # another signer and is only shown.
    differ = [f"{var} certificate {cert_lengths[var][0]} bytes (not {CERT_SIZES[var]})"
              for var in CERT_SIZES if cert_lengths[var][0] != CERT_SIZES[var]]
    if differ:
        say("note: " + "; ".join(differ))

    text = header(description, development, owner, read(os.path.join(out, "db.der")),
                  payloads, blobs, cert_lengths)
    if write_if_changed(os.path.join(loader_gen, "secureboot_keys.h"), text):
        say(f"wrote {os.path.join(loader_gen, 'secureboot_keys.h')}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except KeysetError as e:
        print(f"keyset: error: {e}", file=sys.stderr)
        sys.exit(1)
