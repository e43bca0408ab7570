#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo use.
# Idempotent: installs only what is missing and runs apt-get update only then.
set -euo pipefail

packages=(
  # build: three toolchains
  cmake ninja-build make g++ clang lld llvm
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  openssl efitools sbsigntool libclang-rt-14-dev
  # loader font (public-domain VGA console fonts)
  console-setup-linux
  # end-to-end tests: firmware, emulator, fixture tools
  qemu-system-x86 ovmf dosfstools mtools xorriso fdisk gdisk python3 curl
  e2fsprogs util-linux mount
  # the Windows program in a real window: Wine on a virtual display, screenshots
  wine64 wine fonts-wine xvfb xauth imagemagick
  # a real EFI application for the chain loading test
  systemd-boot-efi
  # loader fixtures read by tools nobody here wrote: hives (hivex), NTFS volumes (mkntfs,
  # ntfscp, libntfs-3g), PE export tables (pefile); Wine's PE images and NLS files come with wine
  python3-hivex libhivex-bin libwin-hivex-perl ntfs-3g ntfs-3g-dev python3-pefile
  # the peer of the RAM disk benchmark
  grub-efi-amd64-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all packages present"
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
