#!/usr/bin/env bash
# The build's key set step (target keyset, run on every build):
#   keyset.sh KEYS_DIR [LOADER_GEN_DIR]
# provides the Secure Boot key set in KEYS_DIR (build/gen/keys), builds the six key blobs and
# writes them, with the boot loader certificate, as constant data for the loader into
# LOADER_GEN_DIR (default: KEYS_DIR/../loader). The maker's key set comes from the setting
# PELORA_KEYS_DIR; without it a development key set is generated once, and every build says
# so. Details: keyset.py.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/keyset.py" "$@"
