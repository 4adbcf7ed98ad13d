#!/usr/bin/env bash
# Installs what building, testing and the demo need on a fresh Debian 12
# machine, by group:
#   tools/setup.sh              every group (what tools/test.sh runs)
#   tools/setup.sh build demo   only the groups named
#   tools/setup.sh --list       the groups and their packages
# Idempotent: packages already present are left alone.
set -euo pipefail

# One array a group; a package is one more word in its group's array.

# build: the Linux tree as every preset configures and installs it, tests
# and benchmarks included (the illustration of the dialog is drawn by the
# build, with the Chinese Ming face and DejaVu; the extension is packed by
# Node.js with the packer of the lock file below, and cmake --install
# installs the packed file)
build=(
  build-essential cmake pkg-config binutils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl
  libpcsclite-dev
  python3-pil fonts-arphic-uming fonts-dejavu-core
  nlohmann-json3-dev rapidjson-dev
  nodejs
)
# demo: the Linux demo's card session, a private pcscd with the virtual
# reader, the GTK 3 dialog and message box (loaded at run time) on a display
# of its own (Xvfb) where xdotool clicks, with the dialog's Arial and
# Verdana faces, and the browser the bank's page runs in, driven by the
# build's Node.js (its packages: below; Debian's npm is added where Node.js
# came without one)
demo=(
  pcscd vsmartcard-vpcd
  libgtk-3-0
  chromium
  xvfb xauth xdotool
  fonts-liberation
)
# test: the rest of the Linux suites: the fuzz build, the packages'
# checker, MSI builder and table tool and Authenticode signing, the browser
# tests' second browser, and a locale with a decimal comma (made below) for
# the amount reader's test
test=(
  locales
  clang libclang-rt-14-dev
  lintian wixl msitools osslsigncode
  firefox-esr
)
# fresh: the fresh-machine check (tools/fresh-check.sh) builds a clean
# Debian root and clones the repository into it
fresh=(
  mmdebstrap git
)
# windows: the 32-bit Windows cross build and Wine to run its tests, with
# their recommends (as measured); 32-bit Wine needs the i386 architecture
windows=(
  g++-mingw-w64-i686 wine wine32:i386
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

# --list: each group and its packages, one line a group (the README's table).
if [ "${1:-}" = --list ]; then
  for group in build demo test windows fresh; do
    declare -n packages=$group
    extra=""
    [ "$group" = build ] && extra=" (npm where Node.js came without one)"
    echo "$group: ${packages[*]}$extra"
  done
  exit 0
fi

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build demo test windows fresh)
plain=()
cross=no
node_packages=no
for group in "${groups[@]}"; do
  case "$group" in
    build) plain+=("${build[@]}") node_packages=yes ;;
    demo) plain+=("${demo[@]}") node_packages=yes ;;
    test) plain+=("${test[@]}") node_packages=yes ;;
    windows) cross=yes ;;
    fresh) plain+=("${fresh[@]}") ;;
    *)
      echo "setup: unknown group '$group' (groups: build demo test windows fresh)" >&2
      exit 2
      ;;
  esac
done
# Node.js from Debian comes without npm; a Node.js of another source may
# carry its own, which Debian's npm would conflict with.
if [ "$node_packages" = yes ] && ! command -v npm >/dev/null 2>&1; then
  plain+=(npm)
fi
[ ${#plain[@]} -eq 0 ] || install_missing --no-install-recommends -- "${plain[@]}"
if [ "$cross" = yes ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    sudo_if_needed dpkg --add-architecture i386
  fi
  install_missing -- "${windows[@]}"
fi
# After every install: an upgrade of the locales package rebuilds the
# locale archive from its list and drops a locale made by hand.
for group in "${groups[@]}"; do
  if [ "$group" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "setup: making the de_DE.UTF-8 locale"
    sudo_if_needed localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
done

# The browser tests' and the demo's Node.js packages, exactly as the
# committed lock file pins them; nothing is fetched while it is unchanged.
if [ "$node_packages" = yes ]; then
  browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
  if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"; then
    echo "setup: installing the browser tests' Node.js packages"
    (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error &&
      cp package-lock.json node_modules/.installed-lock.json)
  fi
fi
