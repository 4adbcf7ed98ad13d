#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# Idempotent: packages already present are left alone.
set -euo pipefail

# Packages by purpose; later features add theirs here.
packages=(
  build-essential cmake pkg-config binutils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libssl-dev
  libpcsclite-dev pcscd vsmartcard-vpcd
  # the Linux message box on GTK 3 (loaded at run time), and a display for its test
  libgtk-3-0 xvfb xauth xdotool
  # the packages: Debian's checker, the MSI builder and Authenticode signing,
  # and the dialog's fonts, which the plug-in package depends on
  lintian wixl osslsigncode fonts-arphic-uming
  # the confirmation dialog: its illustration is drawn by the build, and faces
  # for its Arial and Verdana texts on GTK and under Wine
  python3-pil fonts-liberation fonts-dejavu-core
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing <apt-get install options...> -- <packages...>
install_missing() {
  local options=()
  while [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_if_needed apt-get update -qq
  sudo_if_needed apt-get install -y -qq "${options[@]}" "${missing[@]}"
}

install_missing --no-install-recommends -- "${packages[@]}"

# The Windows cross build and Wine to run its tests: 32-bit Wine needs the
# i386 architecture. Installed with their recommends, as measured.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_if_needed dpkg --add-architecture i386
fi
install_missing -- g++-mingw-w64-i686 wine wine32:i386
