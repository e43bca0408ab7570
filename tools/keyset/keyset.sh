#!/usr/bin/env bash
# Provides the Secure Boot key set in OUT (default build/gen/keys): db.key, db.crt (PEM) and
# db.der, the boot loader certificate that the preparer writes to sticks and the loader embeds.
#
# The maker's key set comes from the setting PELORA_KEYS_DIR (a folder with db.key and db.crt).
# Without it a development key set is generated once into OUT and kept; every build says so.
# Private keys never enter the repository.
set -euo pipefail
out=${1:-build/gen/keys}
mkdir -p "$out"

if [ -n "${PELORA_KEYS_DIR:-}" ]; then
  for f in db.key db.crt; do
    [ -f "$PELORA_KEYS_DIR/$f" ] || { echo "keyset: $PELORA_KEYS_DIR/$f missing" >&2; exit 1; }
    cmp -s "$PELORA_KEYS_DIR/$f" "$out/$f" 2>/dev/null || cp "$PELORA_KEYS_DIR/$f" "$out/$f"
  done
  echo "keyset: using the maker's key set from $PELORA_KEYS_DIR"
else
  echo "keyset: PELORA_KEYS_DIR is not set: using a DEVELOPMENT key set in $out (not for release)"
  if [ ! -f "$out/db.key" ] || [ ! -f "$out/db.crt" ]; then
    openssl genrsa -out "$out/db.key" 2048 2>/dev/null
    # The certificate is sized to 916 bytes of DER, the size of the maker's certificate: the
    # locality field (in subject and issuer, so two bytes a character) takes the even part of
    # the difference, the serial number's length the odd byte.
    pad=40 serial=0x2026
    for _ in 1 2 3 4 5 6; do
      locality=$(printf '%*s' "$pad" '' | tr ' ' 'x')
      openssl req -new -x509 -key "$out/db.key" -sha256 -days 7300 -set_serial "$serial" \
        -subj "/O=Pelora/L=${locality}/CN=Pelora Onyukleyici 2026 (gelistirme)" \
        -out "$out/db.crt" 2>/dev/null
      size=$(openssl x509 -in "$out/db.crt" -outform DER | wc -c)
      [ "$size" -eq 916 ] && break
      diff=$((916 - size))
      if [ $((diff % 2)) -ne 0 ]; then
        if [ "$serial" = 0x2026 ]; then serial=0x202601; diff=$((diff - 1)); else serial=0x2026; diff=$((diff + 1)); fi
      fi
      pad=$((pad + diff / 2))
      [ "$pad" -ge 1 ] && [ "$pad" -le 128 ] || pad=1
    done
  fi
fi
openssl x509 -in "$out/db.crt" -outform DER -out "$out/db.der.tmp"
if cmp -s "$out/db.der.tmp" "$out/db.der"; then rm -f "$out/db.der.tmp"; else mv "$out/db.der.tmp" "$out/db.der"; fi
