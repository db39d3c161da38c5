#!/usr/bin/env bash
# Installs what building, testing and running the program need, from Debian's packages.
# Idempotent and non-interactive; does nothing when everything is already there.
# --windows adds what the Windows build needs on top (tools/windows/build-toolchain.sh): Debian's
# source packages are unpacked and checked with dpkg-dev and the Debian keyrings, zlib comes cross-built,
# and libsodium's source needs the autotools to make its configure script, as Debian's build does.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-mysql qt6-translations-l10n
  libmariadb-dev libmariadb3 libxlsxwriter-dev libsodium-dev libcurl4-openssl-dev
  mariadb-server mariadb-client
  xvfb xauth openbox imagemagick fonts-wqy-zenhei
  libbenchmark-dev python3-openpyxl clang-format
  g++-mingw-w64-x86-64-posix wine64
)
WINDOWS_PACKAGES=(
  dpkg-dev debian-keyring binutils-mingw-w64-x86-64 libz-mingw-w64-dev make python3
  autoconf automake libtool
)
case "${1:-}" in
  "") ;;
  --windows) PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
